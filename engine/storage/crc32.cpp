#include "engine/storage/crc32.h"

#include <libdeflate.h>

#include "platform/rtl/code_page.h"

namespace halvex {

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc) noexcept {
  // libdeflate's CRC (the usual one: carry-less multiply where the processor
  // has it, several times zlib's speed) inverts the value on entry and on
  // exit; inverting around it leaves the plain register update we need.
  if (size == 0) return crc;
  return ~libdeflate_crc32(~crc, data, size);
}

std::uint32_t NameHash(std::string_view name) { return Crc32(platform::AnsiUpperCase(name)); }

}  // namespace halvex
