#pragma once
// Expected bytes of persistent formats, built field by field in tests:
// little-endian numbers, short strings with a length byte, raw characters.
// Kept free of engine code, so that an expectation never repeats the writer.

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace halvex::testing {

class TStreamBytes {
 public:
  TStreamBytes& U8(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  TStreamBytes& U16(std::uint16_t v) { return Le(v, 2); }
  TStreamBytes& I32(std::int32_t v) { return Le(static_cast<std::uint32_t>(v), 4); }
  TStreamBytes& I64(std::int64_t v) { return Le(static_cast<std::uint64_t>(v), 8); }
  TStreamBytes& F64(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return Le(bits, 8);
  }
  TStreamBytes& Chars(std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  // A short string: its length in one byte, then the characters.
  TStreamBytes& Name(std::string_view text) { return U8(static_cast<std::uint8_t>(text.size())).Chars(text); }
  TStreamBytes& Raw(const std::vector<std::uint8_t>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  TStreamBytes& Fill(std::size_t count, std::uint8_t value) {
    bytes.insert(bytes.end(), count, value);
    return *this;
  }
  std::int64_t Size() const { return static_cast<std::int64_t>(bytes.size()); }

  std::vector<std::uint8_t> bytes;

 private:
  TStreamBytes& Le(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
};

// The engine's checksum: reflected polynomial EDB88320, start 0, no final
// inversion; bit by bit, unlike the engine's table.
inline std::uint32_t BitwiseCrc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

// zlib's own one-shot deflate at a level.
inline std::vector<std::uint8_t> Deflate(const std::uint8_t* data, std::size_t size, int level) {
  uLongf length = compressBound(static_cast<uLong>(size));
  std::vector<std::uint8_t> out(length);
  if (compress2(out.data(), &length, data, static_cast<uLong>(size), level) != Z_OK) return {};
  out.resize(length);
  return out;
}

}  // namespace halvex::testing
