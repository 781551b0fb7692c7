// Pictures as the album shows them, with JPEGs the tests make: the EXIF
// orientation applied wherever a picture is drawn (decoder, preview,
// thumbnails, full-size window, entry dialog), a decode into a box, damaged
// EXIF blocks, thumbnails from the one a camera embeds, pictures with
// restart markers decoded in bands on two threads (also damaged ones), the
// interface thread never waiting for a decode (a decoder held up through the
// loader's hook), the neighbours decoded after the current picture, bounded
// caches, duplicates left out of imports, and the full-size window's two
// modes.

#include <QAbstractItemModel>
#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QImageWriter>
#include <QMenu>
#include <QScreen>
#include <QSemaphore>
#include <QStatusBar>
#include <QThread>
#include <atomic>
#include <mutex>

#include "album_support.h"
#include "entry_pictures.h"
#include "exif_jpeg.h"
#include "picture_index.h"
#include "picture_loader.h"
#include "platform/db/field.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/db_grid_model.h"
#include "platform/ui/exif_thumbnail.h"
#include "platform/ui/jpeg.h"
#include "platform/ui/jpeg_bands.h"
#include "platform/ui/jpeg_eighth.h"
#include "platform/ui/picture_box.h"
#include "uEdit.h"
#include "uFull.h"
#include "uMain.h"
#include "uNew.h"
#include "ui_uFull.h"
#include "ui_uMain.h"
#include "ui_uNew.h"

using namespace exif_jpeg;
using platform::ui::QStringToAnsi;

namespace {

// Holds every decode in the loader's hook until released; counts them. The
// state lives as long as the last decoding thread that holds the hook.
struct THeldDecoder {
  struct TState {
    QSemaphore gate;
    std::mutex mutex;
    std::vector<quint64> started;
  };
  THeldDecoder() {
    TPictureLoader::SetDecodeHook([state = state](quint64 key) {
      {
        std::lock_guard lock(state->mutex);
        state->started.push_back(key);
      }
      state->gate.acquire();
    });
  }
  ~THeldDecoder() {
    TPictureLoader::SetDecodeHook(nullptr);
    Release();
  }
  void Release() { state->gate.release(1000); }
  std::vector<quint64> Started() {
    std::lock_guard lock(state->mutex);
    return state->started;
  }
  std::shared_ptr<TState> state = std::make_shared<TState>();
};

// Squares with a little noise, so that a band put at the wrong rows shows.
QImage NoisySquares(QSize size, QColor left = Qt::red, QColor right = Qt::blue) {
  QImage image = Squares(size, left, right);
  quint32 state = 12345;
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      state = state * 1664525u + 1013904223u;
      const int d = int(state >> 27) - 16;
      const QRgb p = line[x];
      line[x] = qRgb(qBound(0, qRed(p) + d, 255), qBound(0, qGreen(p) - d, 255), qBound(0, qBlue(p) + d, 255));
    }
  }
  return image;
}

// A photo as a camera writes it: EXIF orientation, a restart marker after
// every MCU row.
QByteArray CameraPhoto(int orientation, QSize size = QSize(1600, 1200)) {
  return WithOrientation(EncodeWithRestarts(NoisySquares(size), 90, 1), orientation);
}

// Where the `n`th restart marker of the scan lies (its FF byte).
qsizetype RestartMarker(const QByteArray& jpeg, int n) {
  for (qsizetype at = jpeg.indexOf(QByteArray("\xFF\xDA", 2)) + 2; at + 1 < jpeg.size(); ++at)
    if (uchar(jpeg[at]) == 0xFF && (uchar(jpeg[at + 1]) & 0xF8) == 0xD0 && n-- == 0) return at;
  qFatal("no restart marker %d", n);
}

}  // namespace

class PicturesTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<halvex::THalvexEngineScope> engine_;
  std::unique_ptr<QTemporaryDir> folder_;
  std::unique_ptr<TAlbumHarness> harness_;
  TAlbum album_;

  QString Folder() const { return folder_->path(); }
  TfrmMain& Main() { return *album_.frmMain; }
  Ui::TfrmMain& Form() { return Main().Form(); }
  halvex::THalvexTable& Table() { return Main().HalvexTable1(); }
  QStringList Titles() { return ListTitles(*Form().DBG1->model()); }

  void Start() {
    album_ = CreateAlbum(Folder());
    Main().show();
    QVERIFY(QTest::qWaitForWindowExposed(&Main()));
  }
  // An entry straight into the table, shown as the dialogs show theirs.
  void Add(const QString& title, const QByteArray& picture, bool show = true) {
    Table().Insert();
    Table().FieldByName("Title").SetAsString(QStringToAnsi(title));
    Table().FieldByName("ImageName").SetAsString(QStringToAnsi(title + ".jpg"));
    Table().FieldByName("Text").SetAsString("t");
    if (!picture.isNull()) {
      halvex::THalvexBlobStream stream(Table().FieldByName("Image"), platform::bmWrite);
      stream.Write(picture.constData(), picture.size());
    }
    Table().Post();
    if (show) Main().HalvexTable1AfterScroll();
  }
  void Go(const QString& title) {
    QVERIFY(Table().Locate("Title", platform::TVariant::String(QStringToAnsi(title)), {}));
  }
  QString Write(const QString& name, const QByteArray& bytes) {
    const QString path = Folder() + "/" + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("cannot write %s", qPrintable(path));
    return path;
  }
  static QByteArray Turned(int orientation, QSize size = QSize(240, 160)) {
    return WithOrientation(Encode(Squares(size)), orientation);
  }

 private slots:
  void init() {
    engine_ = std::make_unique<halvex::THalvexEngineScope>();
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    harness_ = std::make_unique<TAlbumHarness>();
  }
  void cleanup() {
    TPictureLoader::SetDecodeHook(nullptr);
    if (album_.frmMain) album_.frmMain->HalvexTable1().Close();
    album_ = TAlbum();
    harness_.reset();
    engine_.reset();
    folder_.reset();
  }

  void theDecoderTurnsEachOrientationAndKeepsTheBytes_data() {
    QTest::addColumn<int>("orientation");
    QTest::addColumn<bool>("bigEndian");
    for (int value = 1; value <= 8; ++value) {
      QTest::addRow("%d little-endian", value) << value << false;
      QTest::addRow("%d big-endian", value) << value << true;
    }
  }
  void theDecoderTurnsEachOrientationAndKeepsTheBytes() {
    QFETCH(int, orientation);
    QFETCH(bool, bigEndian);
    const QByteArray bytes = WithOrientation(Encode(Squares(QSize(480, 320))), orientation, bigEndian);
    const QByteArray kept = bytes;
    const QSize shown = orientation >= 5 ? QSize(320, 480) : QSize(480, 320);
    const platform::ui::TJpegHeader header = platform::ui::ReadJpegHeader(bytes);
    QCOMPARE(header.orientation, orientation);
    QCOMPARE(header.stored, QSize(480, 320));
    QCOMPARE(header.shown, shown);
    // Whole, and decoded into a box (scaled by the decoder, turned after).
    const QImage whole = platform::ui::DecodeJpeg(bytes);
    QCOMPARE(whole.size(), shown);
    QVERIFY(ShowsTurned(whole, orientation));
    const QImage boxed = platform::ui::DecodeJpeg(bytes, QSize(100, 100));
    QCOMPARE(boxed.size(), shown.scaled(100, 100, Qt::KeepAspectRatio));
    QVERIFY(ShowsTurned(boxed, orientation));
    QCOMPARE(bytes, kept);
  }

  void aDamagedExifBlockStillShowsThePicture_data() {
    QTest::addColumn<QByteArray>("payload");
    const QByteArray exif("Exif\0\0", 6);
    QTest::newRow("no TIFF header") << exif;
    QTest::newRow("unknown byte order") << exif + QByteArray("XX\x2a\0\x08\0\0\0", 8);
    QTest::newRow("IFD offset past the end") << exif + QByteArray("II\x2a\0\xff\xff\0\0", 8);
    QTest::newRow("entry count past the end") << exif + QByteArray("II\x2a\0\x08\0\0\0\xff\xff\x12\x01", 12);
    QTest::newRow("orientation 0") << ExifSegment(0, false).mid(4);
    QTest::newRow("orientation 9") << ExifSegment(9, false).mid(4);
    QTest::newRow("orientation 65535") << ExifSegment(0xFFFF, true).mid(4);
    QTest::newRow("cut inside the entry") << ExifSegment(6, false).mid(4).left(20);
    QTest::newRow("not EXIF at all") << QByteArray("http://ns.adobe.com/xap/1.0/\0<x/>", 33);
  }
  void aDamagedExifBlockStillShowsThePicture() {
    QFETCH(QByteArray, payload);
    const QByteArray bytes = WithSegment(Encode(Squares(QSize(240, 160))), Segment(payload));
    const QImage image = platform::ui::DecodeJpeg(bytes, QSize(120, 120));
    QCOMPARE(image.size(), QSize(120, 80));
    QVERIFY(ShowsTurned(image, 1));
    QCOMPARE(platform::ui::ReadJpegHeader(bytes).orientation, 1);
    // And the album shows it.
    Start();
    Add("Sérült EXIF", bytes);
    QTRY_VERIFY(ShowsTurned(Form().Image1->Picture(), 1));
    QVERIFY(harness_->messages.empty());
  }

  void everyPlaceAPictureIsShownTurnsIt_data() {
    QTest::addColumn<int>("orientation");
    for (int value = 1; value <= 8; ++value) QTest::addRow("%d", value) << value;
  }
  void everyPlaceAPictureIsShownTurnsIt() {
    QFETCH(int, orientation);
    Start();
    const QByteArray bytes = Turned(orientation, QSize(1200, 800));
    const QString path = Write("telefon.jpg", bytes);
    const QSize shown = orientation >= 5 ? QSize(800, 1200) : QSize(1200, 800);

    // The new-entry dialog's picture, then the entry through it.
    InModal([&] { Form().btnNew->trigger(); },
            [&](QWidget*) {
              harness_->files.push_back(path);
              QTest::mouseClick(album_.frmNew->Form().btnImage, Qt::LeftButton);
              const QImage picture = album_.frmNew->Image1().Picture();
              QVERIFY(ShowsTurned(picture, orientation));
              QCOMPARE(picture.size(), shown.scaled(album_.frmNew->Image1().size(), Qt::KeepAspectRatio));
              QTest::mouseClick(album_.frmNew->Form().btnOK, Qt::LeftButton);
            });
    QCOMPARE(CurrentEntry(Table()).picture, bytes);  // stored as it came

    // The preview, fitted to its box.
    QTRY_VERIFY(!Form().Image1->Picture().isNull());
    QVERIFY(ShowsTurned(Form().Image1->Picture(), orientation));
    QCOMPARE(Form().Image1->Picture().size(), shown.scaled(Form().Image1->size(), Qt::KeepAspectRatio));

    // The list's thumbnail.
    QTRY_VERIFY(!Main().Pictures().Thumbnail(0).isNull());
    const QImage thumbnail = Main().Pictures().Thumbnail(0);
    QVERIFY(ShowsTurned(thumbnail, orientation));
    QCOMPARE(thumbnail.size(), shown.scaled(TEntryPictures::ThumbnailBox(), Qt::KeepAspectRatio));

    // The full-size window (larger than the offscreen screen: fitted).
    InModal([&] { emit Form().Image1->DoubleClicked(); },
            [&](QWidget* modal) {
              QCOMPARE(modal, album_.frmFull);
              QCOMPARE(album_.frmFull->Image1().NaturalSize(), shown);
              QTRY_VERIFY(album_.frmFull->Image1().Picture().size() ==
                          album_.frmFull->Image1().PictureRect().size());
              QVERIFY(ShowsTurned(album_.frmFull->Image1().Picture(), orientation));
              // At its natural size too.
              QTest::keyClick(album_.frmFull, Qt::Key_Space);
              QTRY_COMPARE(album_.frmFull->Image1().Picture().size(), shown);
              QVERIFY(ShowsTurned(album_.frmFull->Image1().Picture(), orientation));
              album_.frmFull->close();
            });
    // Exported as stored.
    QCOMPARE(CurrentEntry(Table()).picture, bytes);
    QVERIFY2(harness_->messages.empty(), qPrintable(harness_->MessageTexts().join('|')));
  }

  // The camera's embedded thumbnail (green and yellow squares, so that it
  // shows apart from the photo's red and blue) is used when it fits.
  void aThumbnailComesFromTheEmbeddedOneWhenItFits_data() {
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("embedded");
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("used");
    const int none = int(TThumbnailFault::None);
    for (int value = 1; value <= 8; ++value)
      QTest::addRow("orientation %d", value) << value << QSize(180, 120) << none << true;
    QTest::newRow("as large as the box needs") << 6 << QSize(96, 64) << none << true;
    QTest::newRow("length as SHORT") << 3 << QSize(180, 120) << int(TThumbnailFault::ShortType) << true;
    QTest::newRow("too small for the box") << 1 << QSize(60, 40) << none << false;
    QTest::newRow("with bars (4:3 for 3:2)") << 1 << QSize(160, 120) << none << false;
    QTest::newRow("offset past the end") << 6 << QSize(180, 120) << int(TThumbnailFault::OffsetPastEnd) << false;
    QTest::newRow("length past the end") << 6 << QSize(180, 120) << int(TThumbnailFault::LengthPastEnd) << false;
    QTest::newRow("IFD1 past the end") << 6 << QSize(180, 120) << int(TThumbnailFault::Ifd1PastEnd) << false;
    QTest::newRow("IFD1 is IFD0") << 6 << QSize(180, 120) << int(TThumbnailFault::Ifd1IsIfd0) << false;
    QTest::newRow("not a JPEG") << 6 << QSize(180, 120) << int(TThumbnailFault::NotJpeg) << false;
  }
  void aThumbnailComesFromTheEmbeddedOneWhenItFits() {
    QFETCH(int, orientation);
    QFETCH(QSize, embedded);
    QFETCH(int, fault);
    QFETCH(bool, used);
    const QByteArray small = Encode(Squares(embedded, Qt::green, Qt::yellow));
    const QByteArray photo = WithSegment(Encode(Squares(QSize(1200, 800))),
                                         ExifSegmentWithThumbnail(orientation, small, orientation % 2 == 0,
                                                                  TThumbnailFault(fault)));
    const QSize box = TEntryPictures::ThumbnailBox();
    const QSize shown = orientation >= 5 ? QSize(800, 1200) : QSize(1200, 800);
    const QImage thumbnail = platform::ui::DecodeJpegThumbnail(photo, box);
    QCOMPARE(thumbnail.size(), shown.scaled(box, Qt::KeepAspectRatio));
    if (used)
      QVERIFY(ShowsTurned(thumbnail, orientation, Qt::green, Qt::yellow));
    else
      QVERIFY(ShowsTurned(thumbnail, orientation));
    // The preview never takes it.
    QVERIFY(ShowsTurned(platform::ui::DecodeJpeg(photo, QSize(300, 300)), orientation));
    // Nothing the search finds lies outside the bytes, however they are cut.
    for (qsizetype cut = 0; cut < photo.size(); cut += 7) {
      const auto span = platform::ui::FindExifThumbnail(reinterpret_cast<const unsigned char*>(photo.constData()),
                                                        static_cast<std::size_t>(cut));
      QVERIFY(!span || span->offset + span->length <= std::size_t(cut));
    }
  }

  void theListShowsTheEmbeddedThumbnail() {
    Start();
    const QByteArray small = Encode(Squares(QSize(180, 120), Qt::green, Qt::yellow));
    Add("Telefon", WithSegment(Encode(Squares(QSize(1200, 800))), ExifSegmentWithThumbnail(6, small)));
    QTRY_VERIFY(!Main().Pictures().Thumbnail(0).isNull());
    QVERIFY(ShowsTurned(Main().Pictures().Thumbnail(0), 6, Qt::green, Qt::yellow));
    QTRY_VERIFY(ShowsTurned(Form().Image1->Picture(), 6));
  }

  // A picture with restart markers is cut into bands decoded on two threads
  // at once; what comes out is what one thread decodes, turned and fitted.
  void aPictureWithRestartMarkersDecodesInBandsAsOnOneThread_data() {
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("restartRows");
    QTest::addColumn<int>("restartMcus");
    QTest::addColumn<bool>("grey");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<int>("bands");  // 0: not cut
    QTest::newRow("every MCU row, 1/8") << 1 << QSize(1600, 1200) << 1 << 0 << false << QSize(200, 150) << 2;
    QTest::newRow("every MCU row, portrait, 1/4") << 6 << QSize(1600, 1200) << 1 << 0 << false << QSize(300, 400) << 2;
    QTest::newRow("every 7 MCUs, 1/2") << 8 << QSize(1600, 1200) << 0 << 7 << false << QSize(500, 700) << 2;
    QTest::newRow("grey, every 3 MCUs, odd sizes") << 3 << QSize(1001, 755) << 0 << 3 << true << QSize(250, 250) << 2;
    QTest::newRow("one interval for the picture") << 1 << QSize(800, 600) << 0 << 65535 << false << QSize(200, 200) << 0;
    QTest::newRow("no restart markers") << 5 << QSize(800, 600) << 0 << 0 << false << QSize(200, 200) << 0;
  }
  void aPictureWithRestartMarkersDecodesInBandsAsOnOneThread() {
    QFETCH(int, orientation);
    QFETCH(QSize, size);
    QFETCH(int, restartRows);
    QFETCH(int, restartMcus);
    QFETCH(bool, grey);
    QFETCH(QSize, box);
    QFETCH(int, bands);
    // Grey squares for a grey picture, told apart by their lightness.
    const QColor left = grey ? QColor(Qt::black) : QColor(Qt::red), right = grey ? QColor(Qt::gray) : QColor(Qt::blue);
    const QByteArray bytes = WithOrientation(
        EncodeWithRestarts(NoisySquares(size, left, right), 90, restartRows, restartMcus, grey), orientation);
    const auto cut = platform::ui::CutJpegIntoBands(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                                    std::size_t(bytes.size()), 2);
    QCOMPARE(int(cut.size()), bands);
    // Each band is a JPEG of its rows alone, the next one below it.
    int top = 0;
    for (const auto& band : cut) {
      QCOMPARE(band.top, top);
      QByteArray alone(reinterpret_cast<const char*>(band.bytes.data()), qsizetype(band.bytes.size()));
      QBuffer buffer(&alone);
      QImageReader reader(&buffer, "jpeg");
      reader.setAutoTransform(false);
      QCOMPARE(reader.read().size(), QSize(size.width(), band.height));
      top += band.height;
    }
    if (bands != 0) QCOMPARE(top, size.height());

    int used = 0;
    const QImage two = platform::ui::DecodeJpeg(bytes, box, 2, &used);
    QCOMPARE(used, bands == 0 ? 1 : bands);
    QCOMPARE(two, platform::ui::DecodeJpeg(bytes, box, 1));
    const QSize shown = orientation >= 5 ? size.transposed() : size;
    QCOMPARE(two.size(), shown.scaled(box, Qt::KeepAspectRatio));
    QVERIFY(ShowsTurned(two, orientation, left, right));
  }

  // Damage to a picture with restart markers: decoded on two threads it
  // comes out (or is refused) exactly as on one.
  void aDamagedPictureWithRestartMarkersDecodesAsOnOneThread_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("bands");
    QTest::addColumn<bool>("refused");
    const QByteArray photo = CameraPhoto(1);
    QByteArray changed = photo;
    qsizetype at = RestartMarker(photo, 60) + 40;  // in the lower band
    auto plain = [&](qsizetype i) { return uchar(photo[i]) != 0xFF && (uchar(photo[i]) ^ 0x5A) != 0xFF; };
    while (uchar(photo[at - 1]) == 0xFF || !plain(at) || !plain(at + 1) || uchar(photo[at + 2]) == 0xFF) ++at;
    changed[at] = char(uchar(changed[at]) ^ 0x5A);
    changed[at + 1] = char(uchar(changed[at + 1]) ^ 0x5A);
    QTest::newRow("bytes of the lower band's scan changed") << changed << 2 << false;
    QTest::newRow("cut in the scan") << photo.left(RestartMarker(photo, 50) + 100) << 1 << false;
    QByteArray misnumbered = photo;
    misnumbered[RestartMarker(photo, 30) + 1] = char(0xD0 + (30 + 3) % 8);
    QTest::newRow("a restart marker out of sequence") << misnumbered << 1 << false;
    QByteArray lost = photo;
    lost.remove(RestartMarker(photo, 30), 2);
    QTest::newRow("a restart marker lost") << lost << 1 << false;
    const qsizetype scan = photo.indexOf(QByteArray("\xFF\xDA", 2));
    QTest::newRow("noise instead of the scan") << photo.left(scan + 14) + QByteArray(5000, char(0x3C)) + QByteArray("\xFF\xD9", 2)
                                               << 1 << false;
    QByteArray empty = photo;
    const qsizetype frame = photo.indexOf(QByteArray("\xFF\xC0", 2));
    empty[frame + 5] = 0;
    empty[frame + 6] = 0;
    QTest::newRow("a height of 0") << empty << 1 << true;
  }
  void aDamagedPictureWithRestartMarkersDecodesAsOnOneThread() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, bands);
    QFETCH(bool, refused);
    const QSize box(200, 200);
    if (refused) {
      QVERIFY_THROWS_EXCEPTION(platform::ui::EJpegError, platform::ui::DecodeJpeg(bytes, box, 2));
      QVERIFY_THROWS_EXCEPTION(platform::ui::EJpegError, platform::ui::DecodeJpeg(bytes, box, 1));
      return;
    }
    int used = 0;
    const QImage two = platform::ui::DecodeJpeg(bytes, box, 2, &used);
    QCOMPARE(used, bands);
    QCOMPARE(two.size(), QSize(200, 150));
    QCOMPARE(two, platform::ui::DecodeJpeg(bytes, box, 1));
  }

  // At 1/8 the picture comes from the blocks' DC terms alone: grey and luma
  // exactly as libjpeg's own 1/8 decode gives them; a picture the DC decode
  // does not take, or damaged, is libjpeg's.
  void theEighthFromTheDcTermsIsLibjpegsEighth_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("grey");
    // A gradient with noise that stays clear of black and white, so that no
    // colour is clipped and each pixel's luma can be told from its RGB.
    QImage image(1003, 757, QImage::Format_RGB32);
    quint32 state = 99;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        state = state * 1664525u + 1013904223u;
        const int d = int(state >> 28);
        image.setPixel(x, y, qRgb(40 + x * 150 / image.width() + d, 60 + y * 120 / image.height() + d, 90 + d));
      }
    QTest::newRow("4:2:0, no restarts") << Encode(image, 90) << true << false;
    QTest::newRow("4:2:0, every 5 MCUs, EXIF") << WithOrientation(EncodeWithRestarts(image, 85, 0, 5), 6) << true << false;
    QTest::newRow("grey, every MCU row") << EncodeWithRestarts(image, 90, 1, 0, true) << true << true;
    QByteArray progressive;
    {
      QBuffer buffer(&progressive);
      buffer.open(QIODevice::WriteOnly);
      QImageWriter writer(&buffer, "jpeg");
      writer.setProgressiveScanWrite(true);
      QVERIFY(writer.write(image));
    }
    QTest::newRow("progressive") << progressive << false << false;
    QByteArray cut = Encode(image, 90);
    cut.truncate(cut.size() * 2 / 3);
    QTest::newRow("cut in the scan") << cut << true << false;
  }
  void theEighthFromTheDcTermsIsLibjpegsEighth() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, taken);
    QFETCH(bool, grey);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = std::size_t(bytes.size());
    // libjpeg's own decode at 1/8, as the album asks for it.
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    errors.output_message = [](j_common_ptr) {};  // damage is only warned about
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRA;
    info.scale_denom = 8;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    QImage reference(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = reference.scanLine(int(info.output_scanline));
      jpeg_read_scanlines(&info, &row, 1);
    }
    const bool damaged = errors.num_warnings != 0;
    jpeg_destroy_decompress(&info);

    platform::ui::TJpegEighthSize eighth;
    QCOMPARE(platform::ui::JpegEighthSize(data, size, eighth), taken);
    if (!taken) return;
    QCOMPARE(QSize(eighth.width, eighth.height), reference.size());
    QImage ours(reference.size(), QImage::Format_RGB32);
    const bool decoded = platform::ui::DecodeJpegEighth(data, size, reinterpret_cast<std::uint32_t*>(ours.bits()),
                                                        ours.bytesPerLine(), eighth.width, eighth.height);
    QCOMPARE(decoded, !damaged);
    if (damaged) {  // left to libjpeg
      const QSize want = platform::ui::FitJpegSize(platform::ui::ReadJpegHeader(bytes).stored, reference.size());
      QCOMPARE(platform::ui::DecodeJpeg(bytes, reference.size()),
               reference.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
      return;
    }
    if (grey) {
      QCOMPARE(ours, reference);
      return;
    }
    // Chroma at half rate is the block's average here and a 2 x 2
    // transform in libjpeg; luma is the same, up to the rounding of RGB.
    auto luma = [](QRgb p) { return (299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p)) / 1000.0; };
    double worst = 0;
    for (int y = 0; y < ours.height(); ++y)
      for (int x = 0; x < ours.width(); ++x)
        worst = std::max(worst, std::abs(luma(ours.pixel(x, y)) - luma(reference.pixel(x, y))));
    QVERIFY2(worst <= 2.0, qPrintable(QString::number(worst)));
  }

  // The entries beside the current one are decoded ahead only once its
  // picture is shown, so that they do not take the cores it is decoded on.
  void theNeighboursWaitForTheCurrentPicture() {
    Start();
    const QByteArray a = CameraPhoto(1), b = CameraPhoto(6), c = CameraPhoto(8);
    Add("A", a, false);
    Add("B", b, false);
    Add("C", c, false);
    for (int row = 0; row < 3; ++row) QTRY_VERIFY(!Main().Pictures().Thumbnail(row).isNull());
    THeldDecoder held;
    Go("B");
    QTRY_VERIFY(!held.Started().empty());
    QTest::qWait(100);
    QCOMPARE(held.Started(), std::vector<quint64>{Main().Pictures().KeyOf(2)});
    held.Release();
    // Decoded in bands as one thread decodes it, turned.
    const QSize box = Main().Pictures().PreviewBox();
    QTRY_VERIFY(!Form().Image1->Picture().isNull());
    QCOMPARE(Form().Image1->Picture(), platform::ui::DecodeJpeg(b, box, 1));
    QVERIFY(ShowsTurned(Form().Image1->Picture(), 6));
    // Then the neighbours come.
    QTRY_VERIFY(!Main().Pictures().Previews().Cached(Main().Pictures().KeyOf(1), box).isNull());
    QTRY_VERIFY(!Main().Pictures().Previews().Cached(Main().Pictures().KeyOf(3), box).isNull());
  }

  void theInterfaceThreadNeverWaitsAndTheNewestSelectionWins() {
    Start();
    // Not shown yet, so that none is decoded before the decoder is held.
    Add("A", Turned(1), false);
    Add("B", Turned(6), false);
    Add("C", Turned(8), false);
    Add("D", {}, false);
    Go("A");
    QTRY_VERIFY(ShowsTurned(Form().Image1->Picture(), 1));
    // B (RecID 2), beside A in the list, is decoded ahead; C is not.
    const quint64 keyOfB = Main().Pictures().KeyOf(2);
    QTRY_VERIFY(!Main().Pictures().Previews().Cached(keyOfB, Main().Pictures().PreviewBox()).isNull());
    THeldDecoder held;
    // Every decode is held up from here; moves still return at once and
    // events keep flowing.
    Go("B");
    QVERIFY(ShowsTurned(Form().Image1->Picture(), 6));
    Go("C");
    QVERIFY(Form().Image1->Picture().isNull());
    QCOMPARE(Form().StatusBar1->currentMessage(), QStringLiteral("C"));
    QTRY_VERIFY(!held.Started().empty());
    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    QTRY_VERIFY(ticked);
    Go("D");  // no picture: the box stays empty
    QCOMPARE(Form().StatusBar1->currentMessage(), QStringLiteral("D"));
    QVERIFY(Form().Image1->Picture().isNull());
    Go("C");
    QVERIFY(Form().Image1->Picture().isNull());
    held.Release();
    QTRY_VERIFY(ShowsTurned(Form().Image1->Picture(), 8));
    // The decodes that had not started when the user moved on were dropped.
    const quint64 keyOfC = Main().Pictures().KeyOf(Table().FieldByName("RecID").AsInteger());
    QTest::qWait(50);
    QVERIFY(ShowsTurned(Form().Image1->Picture(), 8));
    const std::vector<quint64> started = held.Started();
    QVERIFY(std::count(started.begin(), started.end(), keyOfC) <= 2);
    // Cached now: moving back shows it without a decode.
    Go("D");
    const std::size_t decodes = held.Started().size();
    Go("C");
    QVERIFY(ShowsTurned(Form().Image1->Picture(), 8));
    QCOMPARE(held.Started().size(), decodes);
  }

  void aChangedPictureIsNotShownFromTheCache() {
    Start();
    Add("A", Turned(1));
    QTRY_VERIFY(ShowsTurned(Form().Image1->Picture(), 1));
    QTRY_VERIFY(ShowsTurned(Main().Pictures().Thumbnail(0), 1));
    // Shown again, it comes from the cache at once.
    QTRY_VERIFY(!Main().Pictures().Previews().Cached(Main().Pictures().KeyOf(1), Main().Pictures().PreviewBox()).isNull());
    Main().HalvexTable1AfterScroll();
    QVERIFY(ShowsTurned(Form().Image1->Picture(), 1));
    Table().Edit();
    {
      halvex::THalvexBlobStream stream(Table().FieldByName("Image"), platform::bmWrite);
      const QByteArray turned = Turned(3);
      stream.Write(turned.constData(), turned.size());
    }
    Table().Post();
    Main().HalvexTable1AfterScroll();
    QTRY_VERIFY(ShowsTurned(Form().Image1->Picture(), 3));
    QTRY_VERIFY(ShowsTurned(Main().Pictures().Thumbnail(0), 3));
  }

  void thumbnailsComeForTheRowsInViewAndTheCachesStayBounded() {
    Start();
    // Added with the list held still: it shows the top rows only.
    Table().DisableControls();
    for (int i = 0; i < 60; ++i)
      Add(QStringLiteral("Kép %1").arg(i, 2, 10, QLatin1Char('0')), Turned(1 + i % 8, QSize(90, 60)), false);
    Table().First();
    Table().EnableControls();
    Form().DBG1->scrollToTop();
    const int inView = Form().DBG1->rowAt(Form().DBG1->viewport()->height() - 1);
    QVERIFY(inView > 0 && inView < 50);
    for (int row = 0; row <= inView; ++row) {
      QTRY_VERIFY(!Main().Pictures().Thumbnail(row).isNull());
      QVERIFY(ShowsTurned(Main().Pictures().Thumbnail(row), 1 + row % 8));
    }
    // Far below the view nothing was made ("Kép 40" has RecID 41).
    QVERIFY(inView + TEntryPictures::kRowsAhead < 40);
    QVERIFY(Main().Pictures().Thumbnails().Cached(Main().Pictures().KeyOf(41), TEntryPictures::ThumbnailBox()).isNull());
    QVERIFY(!Main().Pictures().Thumbnails().Pending(Main().Pictures().KeyOf(41), TEntryPictures::ThumbnailBox()));
    // Scrolled there, it comes.
    Form().DBG1->scrollTo(Form().DBG1->model()->index(40, 0), QAbstractItemView::PositionAtTop);
    QTRY_VERIFY(ShowsTurned(Main().Pictures().Thumbnails().Cached(Main().Pictures().KeyOf(41), TEntryPictures::ThumbnailBox()), 1 + 40 % 8));
    QVERIFY(Main().Pictures().Thumbnails().CachePixels() <= TEntryPictures::kThumbnailPixels);
    QVERIFY(Main().Pictures().Previews().CachePixels() <= TEntryPictures::kPreviewPixels);
  }

  void aLoaderCacheKeepsNoMoreThanItsPixels() {
    QThreadPool pool;
    pool.setMaxThreadCount(1);  // in the order asked
    TPictureLoader loader(pool, 100 * 100);
    const QByteArray bytes = Encode(Squares(QSize(240, 160)));
    int decoded = 0;
    connect(&loader, &TPictureLoader::Decoded, [&] { ++decoded; });
    for (quint64 key = 1; key <= 4; ++key) loader.Request(TPictureLoader::TLane::Ahead, key, bytes, QSize(90, 60));
    loader.Request(TPictureLoader::TLane::Ahead, 9, bytes, QSize());  // larger than the cache: handed over only
    QTRY_COMPARE(decoded, 5);
    QVERIFY(loader.CachePixels() <= 100 * 100);
    QVERIFY(!loader.Cached(4, QSize(90, 60)).isNull());
    QVERIFY(loader.Cached(9, QSize()).isNull());
  }

  void importsLeaveOutPicturesTheCatalogueHolds() {
    Start();
    const QByteArray a = Turned(1), b = Turned(6), c = Turned(3);
    // The same size as a, one byte apart: not a duplicate.
    QByteArray nearlyA = a;
    nearlyA[nearlyA.size() / 2] = char(nearlyA[nearlyA.size() / 2] ^ 1);
    Add("régi a", a);
    const QString folder = Folder() + "/telefon";
    Write("telefon/1.jpg", a);          // in the catalogue
    Write("telefon/2.jpg", b);
    Write("telefon/3.jpg", b);          // earlier in this import
    Write("telefon/4.jpg", nearlyA);
    Write("telefon/al/5.jpg", c);
    Write("telefon/al/6.jpg", nearlyA);  // earlier in this import
    Write("telefon/7.txt", "nem kép");
    Main().ImportPictures({folder});
    Main().PictureIndex().CheckInvariants();
    QCOMPARE(Main().PictureIndex().Count(), std::size_t{4});
    QCOMPARE(Titles(), (QStringList{"2", "4", "5", "régi a"}));
    QCOMPARE(harness_->MessageTexts(),
             QStringList{"3 kép importálva\n3 kép már szerepelt a katalógusban, nem vettük fel újra\n"
                         "1 fájl kihagyva: 7.txt"});
    // The same folder again: everything is there.
    harness_->messages.clear();
    Main().ImportPictures({folder});
    QCOMPARE(Table().RecordCount(), 4);
    QCOMPARE(harness_->MessageTexts(),
             QStringList{"0 kép importálva\n6 kép már szerepelt a katalógusban, nem vettük fel újra\n"
                         "1 fájl kihagyva: 7.txt"});

    // An entry whose picture changed and one deleted no longer count; the
    // new picture does.
    Go("2");
    Table().Edit();
    {
      halvex::THalvexBlobStream stream(Table().FieldByName("Image"), platform::bmWrite);
      const QByteArray d = Turned(7);
      stream.Write(d.constData(), d.size());
    }
    Table().Post();
    Go("5");
    Table().Delete();
    Write("újra/2.jpg", b);
    Write("újra/5.jpg", c);
    Write("újra/d.jpg", Turned(7));
    harness_->messages.clear();
    Main().ImportPictures({Folder() + "/újra"});
    Main().PictureIndex().CheckInvariants();
    QCOMPARE(Main().PictureIndex().Count(), std::size_t{5});
    QCOMPARE(harness_->MessageTexts(),
             QStringList{"2 kép importálva\n1 kép már szerepelt a katalógusban, nem vettük fel újra"});
    QCOMPARE(Titles(), (QStringList{"2", "2", "4", "5", "régi a"}));
  }

  // The digest reads only a picture's two ends: pictures that share them
  // and differ in the middle have one digest, and the bytes decide.
  void picturesAlikeAtBothEndsAreToldApartByTheirBytes() {
    Start();
    const QByteArray big = Turned(1) + QByteArray(3 * TPictureDigest::kEdge, 'x');
    QByteArray middle = big;
    middle[big.size() / 2] = char(middle[big.size() / 2] ^ 1);
    // Fed in chunks that straddle the head's and the tail's edges, as a file
    // is read, the digest is the same as of the whole.
    TPictureDigest whole, chunked, other;
    whole.Add(big.constData(), big.size(), big.size());
    for (qint64 at = 0; at < big.size(); at += 1000)
      chunked.Add(big.constData() + at, std::min<qint64>(1000, big.size() - at), big.size());
    other.Add(middle.constData(), middle.size(), middle.size());
    QVERIFY(whole == chunked);
    QVERIFY(whole == other);
    QVERIFY(!(whole == TPictureDigest{}));

    Add("régi", big);
    Write("x/1.jpg", middle);
    Write("x/2.jpg", big);
    Main().ImportPictures({Folder() + "/x"});
    Main().PictureIndex().CheckInvariants();
    QCOMPARE(Titles(), (QStringList{"1", "régi"}));
    QCOMPARE(harness_->MessageTexts(),
             QStringList{"1 kép importálva\n1 kép már szerepelt a katalógusban, nem vettük fel újra"});
  }

  void theDigestsFollowTheTableAcrossASave() {
    Start();
    const QByteArray a = Turned(1);
    Add("a", a);
    Write("x/a.jpg", a);
    Main().ImportPictures({Folder() + "/x"});
    QCOMPARE(Table().RecordCount(), 1);
    QVERIFY(Main().PictureIndex().Built());
    // A save closes the table: the digests are made again at the next use,
    // and the catalogue can still be replaced (no reader holds it open).
    Main().SaveDataFile();
    QVERIFY(!Main().PictureIndex().Built());
    Main().ImportPictures({Folder() + "/x"});
    QCOMPARE(Table().RecordCount(), 1);
    Main().LoadDataFile();
    QCOMPARE(Titles(), QStringList{"a"});
  }

  void theFullSizeWindowFitsALargePictureAndShowsItAtItsSizeOnRequest() {
    Start();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize natural = available.size() * 2;
    Add("Nagy", Encode(Squares(natural)));
    QTRY_VERIFY(!Form().Image1->Picture().isNull());
    InModal([&] { emit Form().Image1->DoubleClicked(); },
            [&](QWidget* modal) {
              TfrmFull& full = *album_.frmFull;
              platform::ui::TPictureBox& picture = full.Image1();
              QCOMPARE(modal, &full);
              QVERIFY(full.Large());
              QCOMPARE(full.frameGeometry(), available);
              QCOMPARE(full.windowTitle(), QStringLiteral("Nagy"));
              // Fitted into the window, decoded at that size.
              QCOMPARE(picture.PictureRect().size(), natural.scaled(picture.size(), Qt::KeepAspectRatio));
              QTRY_COMPARE(picture.Picture().size(), picture.PictureRect().size());
              QVERIFY(!picture.Pannable());
              // A double click: 1:1, centred, then the arrow keys move it,
              // never past its edges.
              QTest::mouseDClick(&picture, Qt::LeftButton);
              QVERIFY(full.ActualSize());
              QVERIFY(full.Form().mnuActualSize->isChecked());
              QCOMPARE(picture.PictureRect().size(), natural);
              const QRect centred = picture.PictureRect();
              QCOMPARE(centred.center(), picture.rect().center());
              QTest::keyClick(&full, Qt::Key_Right);
              QCOMPARE(picture.PictureRect().topLeft(), centred.topLeft() - QPoint(TfrmFull::kPanStep, 0));
              QTest::keyClick(&full, Qt::Key_Down);
              QCOMPARE(picture.PictureRect().topLeft(), centred.topLeft() - QPoint(TfrmFull::kPanStep, TfrmFull::kPanStep));
              for (int i = 0; i < 100; ++i) QTest::keyClick(&full, Qt::Key_Left);
              QCOMPARE(picture.PictureRect().left(), 0);
              for (int i = 0; i < 100; ++i) QTest::keyClick(&full, Qt::Key_Up);
              QCOMPARE(picture.PictureRect().top(), 0);
              // Dragging moves it too.
              QTest::mousePress(&picture, Qt::LeftButton, {}, QPoint(300, 300));
              QTest::mouseMove(&picture, QPoint(250, 260));
              QTest::mouseRelease(&picture, Qt::LeftButton, {}, QPoint(250, 260));
              QCOMPARE(picture.PictureRect().topLeft(), QPoint(-50, -40));
              QTRY_COMPARE(picture.Picture().size(), natural);
              // The space bar fits it again; Esc closes.
              QTest::keyClick(&full, Qt::Key_Space);
              QVERIFY(!full.ActualSize());
              QCOMPARE(picture.PictureRect().size(), natural.scaled(picture.size(), Qt::KeepAspectRatio));
              QTest::keyClick(&full, Qt::Key_Escape);
            });
    QVERIFY(!album_.frmFull->isVisible());
    QVERIFY(album_.frmFull->Image1().Picture().isNull());  // the whole picture went with the window

    // A picture that fits opens at its natural size, and a double click closes.
    Add("Kicsi", Encode(Squares(QSize(300, 200))));
    InModal([&] { emit Form().Image1->DoubleClicked(); },
            [&](QWidget*) {
              TfrmFull& full = *album_.frmFull;
              QVERIFY(!full.Large());
              QCOMPARE(full.size(), QSize(300, 200));
              QCOMPARE(full.Image1().PictureRect(), QRect(0, 0, 300, 200));
              QVERIFY(!full.Form().mnuActualSize->isVisible());
              QTest::keyClick(&full, Qt::Key_Space);  // nothing to toggle
              QCOMPARE(full.Image1().PictureRect(), QRect(0, 0, 300, 200));
              QTest::mouseDClick(&full.Image1(), Qt::LeftButton);
            });
    QVERIFY(!album_.frmFull->isVisible());
  }
};

QTEST_MAIN(PicturesTest)
#include "pictures_test.moc"
