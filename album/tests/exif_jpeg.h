#pragma once
// JPEG pictures the picture tests make: a landscape with two coloured
// squares along its top edge (red at the left, blue at the right) on white,
// and an EXIF block put in by hand, field by field, holding an orientation
// value (or broken on purpose).

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QSize>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

namespace exif_jpeg {

// Where the squares' centres lie, as fractions of the stored picture.
inline const QPointF kRed(1.0 / 6, 0.25);
inline const QPointF kBlue(5.0 / 6, 0.25);

inline QImage Squares(QSize size, QColor left = Qt::red, QColor right = Qt::blue) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  const int side = size.width() / 3;
  painter.fillRect(QRect(0, 0, side, size.height() / 2), left);
  painter.fillRect(QRect(size.width() - side, 0, side, size.height() / 2), right);
  return image;
}

inline QByteArray Encode(const QImage& image, int quality = 95) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", quality);
  return bytes;
}

// `image` as a camera writes it: baseline, 4:2:0 (or one grey component),
// with a restart marker after every `restartRows` MCU rows or, with
// `restartRows` 0, every `restartMcus` MCUs (both 0: none).
inline QByteArray EncodeWithRestarts(const QImage& image, int quality, int restartRows, int restartMcus = 0,
                                     bool grey = false) {
  const QImage pixels = image.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);  // libjpeg's own exit: a test picture that cannot be made ends the test
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = JDIMENSION(pixels.width());
  info.image_height = JDIMENSION(pixels.height());
  info.input_components = grey ? 1 : 3;
  info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  info.restart_in_rows = restartRows;
  info.restart_interval = restartRows == 0 ? unsigned(restartMcus) : 0;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<uchar*>(pixels.constScanLine(int(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  const QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
  std::free(out);
  return bytes;
}

// An APP1 segment around `payload`.
inline QByteArray Segment(const QByteArray& payload) {
  const int length = int(payload.size()) + 2;
  QByteArray segment;
  segment.append(char(0xFF)).append(char(0xE1)).append(char(length >> 8)).append(char(length & 0xFF));
  return segment + payload;
}

// An APP1 segment: "Exif", two zero bytes, then a TIFF header and one IFD of
// one entry, the orientation (tag 0x0112, SHORT, count 1).
inline QByteArray ExifSegment(int orientation, bool bigEndian) {
  QByteArray tiff;
  auto put16 = [&](int value) {
    if (bigEndian)
      tiff.append(char(value >> 8)).append(char(value & 0xFF));
    else
      tiff.append(char(value & 0xFF)).append(char(value >> 8));
  };
  auto put32 = [&](quint32 value) {
    if (bigEndian) {
      put16(int(value >> 16));
      put16(int(value & 0xFFFF));
    } else {
      put16(int(value & 0xFFFF));
      put16(int(value >> 16));
    }
  };
  tiff.append(bigEndian ? "MM" : "II");
  put16(42);
  put32(8);  // the first IFD right after the header
  put16(1);  // one entry
  put16(0x0112);
  put16(3);  // SHORT
  put32(1);
  put16(orientation);
  put16(0);  // the value field's unused half
  put32(0);  // no next IFD
  QByteArray payload = QByteArray("Exif", 4) + QByteArray(2, '\0') + tiff;
  return Segment(payload);
}

// Where the thumbnail's fields go wrong on purpose.
enum class TThumbnailFault { None, OffsetPastEnd, LengthPastEnd, Ifd1PastEnd, Ifd1IsIfd0, NotJpeg, ShortType };

// An APP1 EXIF segment whose IFD0 holds the orientation and whose IFD1
// points at `thumbnail` (a JPEG), placed after the IFDs.
inline QByteArray ExifSegmentWithThumbnail(int orientation, const QByteArray& thumbnail, bool bigEndian = false,
                                           TThumbnailFault fault = TThumbnailFault::None) {
  QByteArray tiff;
  auto put16 = [&](quint32 value) {
    if (bigEndian)
      tiff.append(char((value >> 8) & 0xFF)).append(char(value & 0xFF));
    else
      tiff.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
  };
  auto put32 = [&](quint32 value) {
    if (bigEndian) {
      put16(value >> 16);
      put16(value & 0xFFFF);
    } else {
      put16(value & 0xFFFF);
      put16(value >> 16);
    }
  };
  const quint32 ifd1 = 8 + 2 + 12 + 4;
  const quint32 at = ifd1 + 2 + 2 * 12 + 4;
  tiff.append(bigEndian ? "MM" : "II");
  put16(42);
  put32(8);
  put16(1);  // IFD0: the orientation
  put16(0x0112);
  put16(3);
  put32(1);
  put16(quint32(orientation));
  put16(0);
  put32(fault == TThumbnailFault::Ifd1PastEnd ? 0xFFFFFFF0u : fault == TThumbnailFault::Ifd1IsIfd0 ? 8 : ifd1);
  put16(2);  // IFD1: where the thumbnail is, and its length
  put16(0x0201);
  put16(4);
  put32(1);
  put32(fault == TThumbnailFault::OffsetPastEnd ? at + 100000 : at);
  put16(0x0202);
  if (fault == TThumbnailFault::ShortType) {
    put16(3);
    put32(1);
    put16(quint32(thumbnail.size()));
    put16(0);
  } else {
    put16(4);
    put32(1);
    put32(fault == TThumbnailFault::LengthPastEnd ? quint32(thumbnail.size()) + 100000 : quint32(thumbnail.size()));
  }
  put32(0);
  QByteArray embedded = thumbnail;
  if (fault == TThumbnailFault::NotJpeg) embedded[0] = 'x';
  return Segment(QByteArray("Exif", 4) + QByteArray(2, '\0') + tiff + embedded);
}

// `jpeg` with `segment` put in after the start marker and the JFIF block.
inline QByteArray WithSegment(const QByteArray& jpeg, const QByteArray& segment) {
  qsizetype at = 2;
  if (uchar(jpeg[2]) == 0xFF && uchar(jpeg[3]) == 0xE0) at = 4 + ((uchar(jpeg[4]) << 8) | uchar(jpeg[5]));
  return jpeg.left(at) + segment + jpeg.mid(at);
}

inline QByteArray WithOrientation(const QByteArray& jpeg, int orientation, bool bigEndian = false) {
  return WithSegment(jpeg, ExifSegment(orientation, bigEndian));
}

// Where a point of the stored picture (fractions) is shown under each EXIF
// orientation value, as the EXIF definition of the tag says.
inline QPointF Shown(QPointF stored, int orientation) {
  const double x = stored.x(), y = stored.y();
  switch (orientation) {
    case 2: return {1 - x, y};
    case 3: return {1 - x, 1 - y};
    case 4: return {x, 1 - y};
    case 5: return {y, x};
    case 6: return {1 - y, x};
    case 7: return {1 - y, 1 - x};
    case 8: return {y, 1 - x};
    default: return {x, y};
  }
}

inline QColor At(const QImage& image, QPointF fraction) {
  return image.pixelColor(qBound(0, int(fraction.x() * image.width()), image.width() - 1),
                          qBound(0, int(fraction.y() * image.height()), image.height() - 1));
}

inline bool Near(QColor got, QColor want) {
  return qAbs(got.red() - want.red()) < 60 && qAbs(got.green() - want.green()) < 60 &&
         qAbs(got.blue() - want.blue()) < 60;
}

// Whether `image` shows the squares the right way for `orientation`.
inline bool ShowsTurned(const QImage& image, int orientation, QColor left = Qt::red, QColor right = Qt::blue) {
  return !image.isNull() && Near(At(image, Shown(kRed, orientation)), left) &&
         Near(At(image, Shown(kBlue, orientation)), right);
}

}  // namespace exif_jpeg
