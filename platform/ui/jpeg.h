#pragma once
// JPEG decoding through Qt's image reader, with its failures as exceptions.

#include <QByteArray>
#include <QImage>
#include <QString>

#include "platform/rtl/exception.h"

namespace platform::ui {

// A picture that could not be decoded, or a file that could not be read.
class EJpegError : public Exception {
 public:
  using Exception::Exception;
};

// Raises EJpegError when `bytes` are not a JPEG image Qt can decode.
QImage DecodeJpeg(const QByteArray& bytes);
// Reads and decodes the file; raises EJpegError for a file that cannot be
// read or is not a JPEG image.
QImage LoadJpegFile(const QString& path);
// The whole file; raises EJpegError (with the file's name) when it cannot
// be read.
QByteArray ReadWholeFile(const QString& path);

}  // namespace platform::ui
