#include "platform/ui/jpeg.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include "platform/ui/ansi_text.h"

namespace platform::ui {

QImage DecodeJpeg(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "jpeg");
  reader.setDecideFormatFromContent(false);
  QImage image = reader.read();
  if (image.isNull()) throw EJpegError(QStringToAnsi(QStringLiteral("JPEG error: ") + reader.errorString()));
  return image;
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

QImage LoadJpegFile(const QString& path) { return DecodeJpeg(ReadWholeFile(path)); }

}  // namespace platform::ui
