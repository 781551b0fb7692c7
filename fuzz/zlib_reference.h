#pragma once
// zlib's inflate as the reference of the differential fuzz targets.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace halvex::fuzz {

// Whether zlib refuses the stream for a code libdeflate (the engine's
// inflate when the size is known) reads: a block declaring more codes than
// zlib takes, or a reserved literal/length symbol (see compression.h).
inline bool ZlibRefusesForCodesLibdeflateReads(const std::uint8_t* data, std::size_t size) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) std::abort();
  std::vector<std::uint8_t> out(1 << 16);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    result = inflate(&z, Z_NO_FLUSH);
  }
  const bool known = result == Z_DATA_ERROR && z.msg != nullptr &&
                     (std::strcmp(z.msg, "too many length or distance symbols") == 0 ||
                      std::strcmp(z.msg, "invalid literal/length code") == 0);
  inflateEnd(&z);
  return known;
}

}  // namespace halvex::fuzz
