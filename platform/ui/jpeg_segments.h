#pragma once
// The marker segments of a JPEG before its entropy-coded data, as the
// picture decoders that look at a file before libjpeg does walk them. No Qt:
// the fuzz targets build it alone.

#include <cstddef>
#include <cstdint>

namespace platform::ui {

inline std::uint32_t JpegBig16(const unsigned char* at) { return (std::uint32_t{at[0]} << 8) | at[1]; }

struct TJpegSegment {
  unsigned char marker = 0;
  const unsigned char* bytes = nullptr;  // the segment after its length field
  std::size_t size = 0;
  std::size_t offset = 0;  // of `bytes` in the file
  std::size_t end = 0;     // first byte after the segment
};

class TJpegSegments {
 public:
  // Nothing to walk unless the data starts with the start-of-image marker.
  TJpegSegments(const unsigned char* data, std::size_t size) noexcept
      : data_(data), size_(size), at_(size >= 4 && data[0] == 0xFF && data[1] == 0xD8 ? 2 : size) {}

  // The next segment; false at the end of the data or at anything that is
  // not a whole segment (a stray byte, a marker that stands alone).
  bool Next(TJpegSegment& segment) noexcept {
    while (size_ - at_ >= 4) {
      if (data_[at_] != 0xFF) return false;
      const unsigned char marker = data_[at_ + 1];
      if (marker == 0xFF) {  // fill byte
        ++at_;
        continue;
      }
      if (marker == 0xD8 || marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) return false;
      const std::size_t length = JpegBig16(data_ + at_ + 2);
      if (length < 2 || length > size_ - at_ - 2) return false;
      segment = {marker, data_ + at_ + 4, length - 2, at_ + 4, at_ + 2 + length};
      at_ = segment.end;
      return true;
    }
    return false;
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t at_;
};

}  // namespace platform::ui
