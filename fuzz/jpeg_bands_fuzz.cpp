// Cutting a JPEG into bands at its restart markers reads pictures from
// anywhere: any bytes must give no bands, or bands that start and end a
// JPEG, lie one below the other from the top and keep to a bounded size.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/ui/jpeg_bands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (int parts = 2; parts <= 4; ++parts) {
    const auto bands = platform::ui::CutJpegIntoBands(data, size, parts);
    if (bands.size() > std::size_t(parts)) std::abort();
    int top = 0;
    for (const auto& band : bands) {
      const auto& b = band.bytes;
      if (b.size() < 4 || b.size() > size + 2 || b[0] != 0xFF || b[1] != 0xD8 || b[b.size() - 2] != 0xFF ||
          b.back() != 0xD9)
        std::abort();
      if (band.top != top || band.height <= 0) std::abort();
      top += band.height;
    }
  }
  return 0;
}
