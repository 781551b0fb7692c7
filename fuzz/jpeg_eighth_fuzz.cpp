// The 1/8 decode reads pictures from anywhere: any bytes must give false or
// the pixels of the size it stated, never a read or write outside them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/ui/jpeg_eighth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::ui::TJpegEighthSize eighth;
  if (!platform::ui::JpegEighthSize(data, size, eighth)) return 0;
  if (eighth.width <= 0 || eighth.height <= 0) std::abort();
  if (std::size_t(eighth.width) * std::size_t(eighth.height) > (std::size_t{1} << 22)) return 0;
  std::vector<std::uint32_t> pixels(std::size_t(eighth.width) * std::size_t(eighth.height));
  platform::ui::DecodeJpegEighth(data, size, pixels.data(), std::ptrdiff_t(eighth.width) * 4, eighth.width,
                                 eighth.height);
  return 0;
}
