// Draws the main window of a small sample catalogue offscreen into a PNG
// file: with a search typed in (the README's picture of searching), or with
// --pictures, the whole list with its thumbnails and a phone's portrait
// photo (stored lying on its side, with the EXIF orientation 6) as the
// current entry.
//   mirelka_screenshot docs/mirelka-search.png
//   mirelka_screenshot --pictures docs/mirelka-pictures.png

#include <QApplication>
#include <QDeadlineTimer>
#include <QTransform>
#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QLineEdit>
#include <QPainter>
#include <QSplitter>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

#include "album.h"
#include "engine/client/blob_stream.h"
#include "engine/client/database_list.h"
#include "engine/client/table.h"
#include "platform/db/field.h"
#include "entry_pictures.h"
#include "platform/ui/ansi_text.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/db_grid_model.h"
#include "platform/ui/picture_box.h"
#include "tests/exif_jpeg.h"
#include "uMain.h"
#include "ui_uMain.h"

namespace {

// A landscape of two colours with a sun, as JPEG bytes.
QByteArray Landscape(QColor sky, QColor land) {
  QImage image(480, 320, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 0, 320);
  gradient.setColorAt(0, sky.lighter(140));
  gradient.setColorAt(1, sky);
  painter.fillRect(image.rect(), gradient);
  painter.setBrush(QColor(255, 214, 90));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPoint(360, 80), 40, 40);
  painter.setBrush(land);
  painter.drawEllipse(QRect(-120, 200, 460, 260));
  painter.drawEllipse(QRect(160, 180, 460, 280));
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes;
}

// A portrait scene (a lighthouse by the sea), stored as a phone stores it:
// the pixels turned a quarter to the left, and the EXIF orientation 6 that
// turns them back.
QByteArray PortraitPhoto() {
  QImage image(320, 480, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient sky(0, 0, 0, 300);
  sky.setColorAt(0, QColor(70, 120, 200));
  sky.setColorAt(1, QColor(190, 215, 240));
  painter.fillRect(image.rect(), sky);
  painter.fillRect(QRect(0, 300, 320, 180), QColor(30, 90, 150));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(120, 100, 80));
  painter.drawPolygon(QPolygon({QPoint(60, 480), QPoint(120, 330), QPoint(220, 330), QPoint(280, 480)}));
  painter.setBrush(Qt::white);
  painter.drawPolygon(QPolygon({QPoint(135, 340), QPoint(150, 120), QPoint(190, 120), QPoint(205, 340)}));
  painter.setBrush(QColor(200, 40, 40));
  for (int band : {160, 230, 300}) painter.drawRect(QRect(143, band, 54, 18));
  painter.setBrush(QColor(255, 220, 90));
  painter.drawRect(QRect(148, 90, 44, 30));
  painter.setBrush(QColor(200, 40, 40));
  painter.drawPolygon(QPolygon({QPoint(140, 90), QPoint(170, 55), QPoint(200, 90)}));
  painter.end();
  const QImage stored = image.transformed(QTransform().rotate(-90));
  return exif_jpeg::WithOrientation(exif_jpeg::Encode(stored, 90), 6);
}

void Store(halvex::THalvexTable& table, const char* title, const char* text, const QByteArray& picture) {
  table.Insert();
  table.FieldByName("Title").SetAsString(platform::ui::QStringToAnsi(QString::fromUtf8(title)));
  table.FieldByName("ImageName").SetAsString("kep.jpg");
  table.FieldByName("Text").SetAsString(platform::ui::QStringToAnsi(QString::fromUtf8(text)));
  {
    halvex::THalvexBlobStream stream(table.FieldByName("Image"), platform::bmWrite);
    stream.Write(picture.constData(), picture.size());
  }
  table.Post();
}

// Lets the decoding threads finish: the preview and every thumbnail in view.
bool WaitForPictures(TfrmMain& main) {
  QDeadlineTimer deadline(20000);
  platform::ui::TDBGrid& list = *main.Form().DBG1;
  while (!deadline.hasExpired()) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (main.Form().Image1->Picture().isNull()) continue;
    bool all = true;
    for (int row = 0; row < list.Model().rowCount() && all; ++row)
      if (list.visualRect(list.model()->index(row, 0)).intersects(list.viewport()->rect()))
        all = !main.Pictures().Thumbnail(row).isNull();
    if (all) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool pictures = argc == 3 && std::strcmp(argv[1], "--pictures") == 0;
  if (argc != 2 && !pictures) {
    std::fprintf(stderr, "usage: mirelka_screenshot [--pictures] FILE.png\n");
    return 2;
  }
  const char* const target = argv[argc - 1];
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  halvex::THalvexEngineScope engine;
  QApplication application(argc, argv);
  QTemporaryDir folder;
  TAlbum album = CreateAlbum(folder.path());
  TfrmMain& main = *album.frmMain;
  halvex::THalvexTable& table = main.HalvexTable1();
  struct TSample {
    const char* title;
    const char* text;
    QColor sky, land;
  };
  const TSample samples[] = {
      {"Őszi erdő a Bükkben", "Október eleje, avar és köd a fák között.", QColor(120, 150, 190), QColor(190, 110, 40)},
      {"Balaton, Tihany", "Nyári délután a kilátóból, vitorlásokkal.", QColor(80, 160, 230), QColor(70, 140, 70)},
      {"Erdei tisztás", "Piknik a család erdei kirándulásán.", QColor(110, 180, 230), QColor(60, 150, 60)},
      {"Hortobágy", "Gémeskút és szürkemarhák naplementében.", QColor(230, 150, 90), QColor(150, 140, 60)},
      {"Téli Budapest", "Hó a Lánchídon, reggel.", QColor(170, 190, 210), QColor(235, 235, 240)},
  };
  for (const TSample& sample : samples) Store(table, sample.title, sample.text, Landscape(sample.sky, sample.land));
  if (pictures) Store(table, "Világítótorony", "Telefonnal, állva fényképezve.", PortraitPhoto());
  main.resize(760, pictures ? 600 : 520);
  main.show();
  if (pictures) {
    // Room for the whole list above the text.
    application.processEvents();
    QSplitter& split = *main.Form().Splitter2;
    split.setSizes({430, split.height() - 430 - split.handleWidth()});
    table.Locate("Title", platform::TVariant::String(platform::ui::QStringToAnsi(QStringLiteral("Világítótorony"))), {});
  } else {
    main.SearchBox().setText(QStringLiteral("erd"));
    main.ApplySearch();
  }
  application.processEvents();
  if (!WaitForPictures(main)) {
    std::fprintf(stderr, "the pictures did not arrive\n");
    return 1;
  }
  const bool saved = main.grab().save(QString::fromLocal8Bit(target), "PNG");
  table.Close();  // no catalogue file for a sample
  album = TAlbum();
  return saved ? 0 : 1;
}
