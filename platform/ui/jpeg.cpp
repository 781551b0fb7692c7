#include "platform/ui/jpeg.h"

#include <QBuffer>
#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>
#include <QTransform>
#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "platform/ui/ansi_text.h"
#include "platform/ui/exif_thumbnail.h"
#include "platform/ui/jpeg_bands.h"
#include "platform/ui/jpeg_eighth.h"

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

// libjpeg reports a failure by calling error_exit, which must not return:
// it jumps back to the setjmp of the call under way. No object with a
// destructor lives between a setjmp and the libjpeg calls it guards.
struct TJpegErrors {
  jpeg_error_mgr manager;  // first: libjpeg sees the whole as its manager
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

extern "C" void JumpOut(j_common_ptr info) {
  auto* errors = reinterpret_cast<TJpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings about damaged data (the decode goes on, as Qt's reader's does)
// are not printed.
extern "C" void Quiet(j_common_ptr) {}

enum class TStart { Started, Refused, Unsupported };

// One libjpeg decompression, decoding at 1/denom straight into 32-bit
// pixels in Qt's RGB32 order, without fancy upsampling (the picture is
// made smaller afterwards, so its finer chroma would be lost anyway).
class TDecompressor {
 public:
  TDecompressor() {
    info_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = JumpOut;
    errors_.manager.output_message = Quiet;
    if (setjmp(errors_.jump)) return;
    jpeg_create_decompress(&info_);
    created_ = true;
  }
  ~TDecompressor() {
    if (created_) jpeg_destroy_decompress(&info_);
  }
  TDecompressor(const TDecompressor&) = delete;
  TDecompressor& operator=(const TDecompressor&) = delete;

  // Reads the header and starts the decode; Unsupported for colour spaces
  // libjpeg does not turn into RGB (CMYK: Qt's reader converts those).
  TStart Start(const unsigned char* data, std::size_t size, unsigned denom) {
    if (!created_) return TStart::Refused;
    if (setjmp(errors_.jump)) return TStart::Refused;
    jpeg_mem_src(&info_, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info_, TRUE);
    if (info_.jpeg_color_space != JCS_GRAYSCALE && info_.jpeg_color_space != JCS_YCbCr &&
        info_.jpeg_color_space != JCS_RGB)
      return TStart::Unsupported;
    info_.out_color_space = JCS_EXT_BGRA;
    info_.scale_num = 1;
    info_.scale_denom = denom;
    info_.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info_);
    return TStart::Started;
  }
  QSize Size() const { return QSize(int(info_.output_width), int(info_.output_height)); }
  // Every row, into lines of `stride` bytes from `first`.
  bool ReadInto(uchar* first, qsizetype stride) {
    if (setjmp(errors_.jump)) return false;
    while (info_.output_scanline < info_.output_height) {
      JSAMPROW rows[16];
      const JDIMENSION count = std::min<JDIMENSION>(16, info_.output_height - info_.output_scanline);
      for (JDIMENSION i = 0; i < count; ++i) rows[i] = first + qsizetype(info_.output_scanline + i) * stride;
      jpeg_read_scanlines(&info_, rows, count);
    }
    return true;
  }
  const char* Message() const { return errors_.message; }

 private:
  jpeg_decompress_struct info_{};
  TJpegErrors errors_{};
  bool created_ = false;
};

// Decodes `band` (a JPEG of rows of the picture starting at `top`) into its
// rows of `image`; false when it fails or does not fit those rows.
bool DecodeBand(const TJpegBand& band, unsigned denom, QImage& image, uchar* bits) noexcept {
  // What the whole picture's decode would use decides, so that bands give
  // what one thread gives: a band the DC decode refuses fails.
  TJpegEighthSize eighth;
  if (denom == 8 && JpegEighthSize(band.bytes.data(), band.bytes.size(), eighth)) {
    const int top = band.top / 8;
    return band.top % 8 == 0 && eighth.width == image.width() && top + eighth.height <= image.height() &&
           DecodeJpegEighth(band.bytes.data(), band.bytes.size(),
                            reinterpret_cast<std::uint32_t*>(bits + qsizetype(top) * image.bytesPerLine()),
                            image.bytesPerLine(), eighth.width, eighth.height);
  }
  TDecompressor decompressor;
  if (decompressor.Start(band.bytes.data(), band.bytes.size(), denom) != TStart::Started) return false;
  const int top = band.top / int(denom);
  const QSize size = decompressor.Size();
  if (band.top % int(denom) != 0 || size.width() != image.width() || top + size.height() > image.height()) return false;
  return decompressor.ReadInto(bits + qsizetype(top) * image.bytesPerLine(), image.bytesPerLine());
}

// The stored picture decoded at the smallest of libjpeg's scales (1/8, 1/4,
// 1/2, 1) that still covers `want`; its bands on `threads` threads at once
// when the scan has restart markers to cut at. Nothing when libjpeg cannot
// give RGB (Qt's reader decodes it then).
std::optional<QImage> DecodeCovering(const QByteArray& bytes, QSize stored, QSize want, int threads, int& bands) {
  unsigned denom = 8;
  auto scaled = [&](unsigned d) { return QSize(int((stored.width() + d - 1) / d), int((stored.height() + d - 1) / d)); };
  while (denom > 1 && (scaled(denom).width() < want.width() || scaled(denom).height() < want.height())) denom /= 2;
  const QSize size = scaled(denom);
  if (qint64(size.width()) * size.height() * 4 > qint64(QImageReader::allocationLimit()) * 1024 * 1024)
    throw EJpegError(QStringToAnsi(QStringLiteral("JPEG error: the picture is too large")));
  QImage image(size, QImage::Format_RGB32);
  if (image.isNull()) throw EJpegError(QStringToAnsi(QStringLiteral("JPEG error: out of memory")));
  uchar* bits = image.bits();
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
  const auto length = static_cast<std::size_t>(bytes.size());

  const std::vector<TJpegBand> cut = threads > 1 ? CutJpegIntoBands(data, length, threads) : std::vector<TJpegBand>();
  if (!cut.empty()) {
    std::vector<char> done(cut.size(), 0);
    {
      std::vector<std::jthread> helpers;
      for (std::size_t b = 1; b < cut.size(); ++b) {
        try {
          helpers.emplace_back([&, b] { done[b] = DecodeBand(cut[b], denom, image, bits); });
        } catch (const std::system_error&) {  // no thread to be had: this one does it
          done[b] = DecodeBand(cut[b], denom, image, bits);
        }
      }
      done[0] = DecodeBand(cut[0], denom, image, bits);
    }  // the helpers join here
    // A band that failed is decoded again with the whole picture, whose
    // decode reports the damage as a whole decode does.
    if (std::all_of(done.begin(), done.end(), [](char ok) { return ok != 0; })) {
      bands = int(cut.size());
      return image;
    }
  }

  // At 1/8 the DC terms alone make the picture; libjpeg takes what that
  // decode does not (and damage, which it reports or mends).
  if (denom == 8) {
    TJpegEighthSize eighth;
    if (JpegEighthSize(data, length, eighth) && QSize(eighth.width, eighth.height) == size &&
        DecodeJpegEighth(data, length, reinterpret_cast<std::uint32_t*>(bits), image.bytesPerLine(), eighth.width,
                         eighth.height))
      return image;
  }
  TDecompressor decompressor;
  switch (decompressor.Start(data, length, denom)) {
    case TStart::Unsupported:
      return std::nullopt;
    case TStart::Refused:
      throw EJpegError(QStringToAnsi(QStringLiteral("JPEG error: ") + QString::fromLatin1(decompressor.Message())));
    case TStart::Started:
      break;
  }
  if (decompressor.Size() != size) return std::nullopt;  // Qt's reader read another frame: it decides
  if (!decompressor.ReadInto(bits, image.bytesPerLine()))
    throw EJpegError(QStringToAnsi(QStringLiteral("JPEG error: ") + QString::fromLatin1(decompressor.Message())));
  return image;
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

QImage DecodeJpeg(const QByteArray& bytes, QSize box, int threads, int* bands) {
  int used = 1;
  if (bands != nullptr) *bands = used;
  if (box.isValid() && !box.isEmpty()) {
    const TJpegHeader header = ReadJpegHeader(bytes);
    const QSize fit = FitJpegSize(header.shown, box);
    if (fit != header.shown) {
      const QSize want = header.orientation >= 5 ? fit.transposed() : fit;
      if (std::optional<QImage> image = DecodeCovering(bytes, header.stored, want, threads, used)) {
        if (bands != nullptr) *bands = used;
        if (image->size() != want) *image = image->scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return TurnedByOrientation(*image, header.orientation);
      }
    }
  }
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
