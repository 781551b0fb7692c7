// The EXIF thumbnail search reads JPEG files from anywhere: any bytes must
// give nothing or a span inside them that starts a JPEG.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/ui/exif_thumbnail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto span = platform::ui::FindExifThumbnail(data, size);
  if (!span) return 0;
  if (span->length < 4 || span->offset > size || span->length > size - span->offset) std::abort();
  if (data[span->offset] != 0xFF || data[span->offset + 1] != 0xD8) std::abort();
  return 0;
}
