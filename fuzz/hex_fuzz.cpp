// Hexadecimal BLOB literals come from SQL text: any text must decode or raise
// an engine error, and the decoded bytes written as plain digits must decode
// to them again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/expr/text_encodings.h"
#include "engine/storage/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  halvex::THalvexDecodedBytes decoded;
  try {
    decoded = halvex::DecodeHex(text);
  } catch (const halvex::EHalvexException&) {
    return 0;
  }
  if ((decoded.Count == 0) != !decoded.Buffer) std::abort();
  if (static_cast<std::size_t>(decoded.Count) * 2 > size) std::abort();
  static const char kDigits[] = "0123456789abcdef";
  std::string digits;
  for (std::int32_t i = 0; i < decoded.Count; ++i) {
    digits += kDigits[decoded.Buffer.Bytes()[i] >> 4];
    digits += kDigits[decoded.Buffer.Bytes()[i] & 15];
  }
  const halvex::THalvexDecodedBytes again = halvex::DecodeHex(digits);
  if (again.Count != decoded.Count ||
      (decoded.Count > 0 && std::memcmp(again.Buffer.Get(), decoded.Buffer.Get(), decoded.Count) != 0))
    std::abort();
  return 0;
}
