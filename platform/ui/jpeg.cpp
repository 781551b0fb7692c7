#include "platform/ui/jpeg.h"

#include <QBuffer>
#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>
#include <QTransform>
#include <cstdlib>

#include "platform/ui/ansi_text.h"
#include "platform/ui/exif_thumbnail.h"

namespace platform::ui {

namespace {

// The EXIF orientation value of a reader's transformation.
int OrientationOf(QImageIOHandler::Transformations t) {
  switch (static_cast<int>(t)) {
    case QImageIOHandler::TransformationMirror: return 2;
    case QImageIOHandler::TransformationRotate180: return 3;
    case QImageIOHandler::TransformationFlip: return 4;
    case QImageIOHandler::TransformationFlipAndRotate90: return 5;
    case QImageIOHandler::TransformationRotate90: return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90: return 7;
    case QImageIOHandler::TransformationRotate270: return 8;
    default: return 1;
  }
}

[[noreturn]] void RaiseReader(const QImageReader& reader) {
  throw EJpegError(QStringToAnsi(QStringLiteral("JPEG error: ") + reader.errorString()));
}

// Reader over `buffer`, JPEG only, turning the picture as its EXIF says.
void SetUp(QImageReader& reader) {
  reader.setDecideFormatFromContent(false);
  reader.setAutoTransform(true);
}

TJpegHeader HeaderOf(QImageReader& reader) {
  TJpegHeader header;
  header.stored = reader.size();
  if (!header.stored.isValid()) RaiseReader(reader);
  header.orientation = OrientationOf(reader.transformation());
  header.shown = header.orientation >= 5 ? header.stored.transposed() : header.stored;
  return header;
}

}  // namespace

TJpegHeader ReadJpegHeader(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "jpeg");
  SetUp(reader);
  return HeaderOf(reader);
}

QSize FitJpegSize(QSize shown, QSize box) {
  if (!box.isValid() || box.isEmpty() || (shown.width() <= box.width() && shown.height() <= box.height()))
    return shown;
  return shown.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage DecodeJpeg(const QByteArray& bytes, QSize box) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "jpeg");
  SetUp(reader);
  if (box.isValid() && !box.isEmpty()) {
    const TJpegHeader header = HeaderOf(reader);
    const QSize fit = FitJpegSize(header.shown, box);
    // The decoder scales the stored pixels; the turn comes after.
    if (fit != header.shown) reader.setScaledSize(header.orientation >= 5 ? fit.transposed() : fit);
  }
  QImage image = reader.read();
  if (image.isNull()) RaiseReader(reader);
  return image;
}

QImage TurnedByOrientation(const QImage& image, int orientation) {
  const QImage quarter = orientation >= 5 ? image.transformed(QTransform().rotate(orientation == 8 ? -90 : 90)) : image;
  switch (orientation) {
    case 2: return image.mirrored(true, false);
    case 3: return image.mirrored(true, true);
    case 4: return image.mirrored(false, true);
    case 5: return quarter.mirrored(true, false);
    case 6: return quarter;
    case 7: return quarter.mirrored(false, true);
    case 8: return quarter;
    default: return image;
  }
}

QImage DecodeJpegThumbnail(const QByteArray& bytes, QSize box) {
  const TJpegHeader header = ReadJpegHeader(bytes);
  const QSize fit = FitJpegSize(header.shown, box);
  const auto span =
      FindExifThumbnail(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
  if (span) {
    QBuffer buffer;
    buffer.setData(bytes.constData() + span->offset, static_cast<qsizetype>(span->length));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false);  // the picture's orientation holds for its thumbnail
    const QSize small = reader.size();
    const QSize wanted = header.orientation >= 5 ? fit.transposed() : fit;
    // A thumbnail with bars (other proportions) or too small is not used.
    // Proportions within 2 %: |w/h - W/H| <= W/H / 50.
    const bool proportional = small.isValid() && std::abs(qint64(small.width()) * header.stored.height() -
                                                          qint64(small.height()) * header.stored.width()) <=
                                                     qint64(small.height()) * header.stored.width() / 50;
    if (proportional && small.width() >= wanted.width() && small.height() >= wanted.height()) {
      if (small != wanted) reader.setScaledSize(wanted);
      const QImage image = reader.read();
      if (!image.isNull()) return TurnedByOrientation(image, header.orientation);
    }
  }
  return DecodeJpeg(bytes, box);
}

QByteArray ReadWholeFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw EJpegError(QStringToAnsi(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString())));
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError)
    throw EJpegError(QStringToAnsi(QStringLiteral("Cannot read file \"%1\". %2").arg(path, file.errorString())));
  return bytes;
}

QImage LoadJpegFile(const QString& path, QSize box) { return DecodeJpeg(ReadWholeFile(path), box); }

}  // namespace platform::ui
