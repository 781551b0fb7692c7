#pragma once
// JPEG decoding through Qt's image reader, with its failures as exceptions.
//
// Every decoded picture is turned the way its EXIF orientation says (the
// eight values of the tag); a missing or damaged EXIF block leaves it as it
// is stored. The bytes themselves are never changed. A decode into a box
// is libjpeg's scaled decode (1/2, 1/4, 1/8) at the smallest scale that still
// covers the box, straight into 32-bit pixels, so a large photo shown small
// is never decoded whole; a picture whose scan has restart markers (as
// cameras write them) may be decoded in bands on several threads at once.
// Each call is independent: safe from any thread.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include "platform/rtl/exception.h"

namespace platform::ui {

// A picture that could not be decoded, or a file that could not be read.
class EJpegError : public Exception {
 public:
  using Exception::Exception;
};

// What the header says, without decoding the picture.
struct TJpegHeader {
  QSize stored;  // as the pixels are stored
  QSize shown;   // turned by the EXIF orientation
  int orientation = 1;  // the EXIF value 1..8 (1 when absent or unreadable)
};

// Raises EJpegError when `bytes` do not start a JPEG image Qt can read.
TJpegHeader ReadJpegHeader(const QByteArray& bytes);
// Raises EJpegError when `bytes` are not a JPEG image Qt can decode. With a
// valid `box`, a picture larger than the box comes out scaled down to fit
// it (proportions kept); a smaller one comes out at its size. With
// `threads` > 1 the decode into a box may use that many threads (this one
// and threads of its own, joined before it returns), when the picture has
// restart markers to cut it at. `bands`, when given, is set to the number
// of bands decoded at once (1: the picture was decoded in one piece).
QImage DecodeJpeg(const QByteArray& bytes, QSize box = QSize(), int threads = 1, int* bands = nullptr);
// A picture for a small box, as DecodeJpeg(bytes, box) gives it, but made
// from the thumbnail a camera embeds in the EXIF block when that one is
// large enough for the box and has the picture's proportions (turned by the
// picture's orientation); the picture itself is decoded otherwise.
QImage DecodeJpegThumbnail(const QByteArray& bytes, QSize box);
// `image` turned as the EXIF orientation value says (1..8; others: as is).
QImage TurnedByOrientation(const QImage& image, int orientation);
// The size DecodeJpeg(bytes, box) gives for a picture shown at `shown`.
QSize FitJpegSize(QSize shown, QSize box);
// Reads and decodes the file; raises EJpegError for a file that cannot be
// read or is not a JPEG image.
QImage LoadJpegFile(const QString& path, QSize box = QSize());
// The whole file; raises EJpegError (with the file's name) when it cannot
// be read.
QByteArray ReadWholeFile(const QString& path);

}  // namespace platform::ui
