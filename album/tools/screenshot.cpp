// Draws the main window of a small sample catalogue with a search typed in,
// offscreen, into a PNG file: the README's picture of searching.
//   mirelka_screenshot docs/mirelka-search.png

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>

#include "album.h"
#include "engine/client/blob_stream.h"
#include "engine/client/database_list.h"
#include "engine/client/table.h"
#include "platform/db/field.h"
#include "platform/ui/ansi_text.h"
#include "uMain.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mirelka_screenshot FILE.png\n");
    return 2;
  }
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
  for (const TSample& sample : samples) {
    const QByteArray picture = Landscape(sample.sky, sample.land);
    table.Insert();
    table.FieldByName("Title").SetAsString(platform::ui::QStringToAnsi(QString::fromUtf8(sample.title)));
    table.FieldByName("ImageName").SetAsString("kep.jpg");
    table.FieldByName("Text").SetAsString(platform::ui::QStringToAnsi(QString::fromUtf8(sample.text)));
    {
      halvex::THalvexBlobStream stream(table.FieldByName("Image"), platform::bmWrite);
      stream.Write(picture.constData(), picture.size());
    }
    table.Post();
  }
  main.resize(760, 520);
  main.show();
  main.SearchBox().setText(QStringLiteral("erd"));
  main.ApplySearch();
  application.processEvents();
  const bool saved = main.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
  table.Close();  // no catalogue file for a sample
  album = TAlbum();
  return saved ? 0 : 1;
}
