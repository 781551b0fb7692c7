// BLOB literals come from SQL text: any text must decode or raise an engine
// error, and decoded bytes must encode to a text that decodes to them again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/expr/text_encodings.h"
#include "engine/storage/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  halvex::THalvexDecodedBytes decoded;
  try {
    decoded = halvex::DecodeMime64(text);
  } catch (const halvex::EHalvexException&) {
    return 0;
  }
  if ((decoded.Count == 0) != !decoded.Buffer) std::abort();
  const std::string encoded = halvex::EncodeMime64(decoded.Buffer.Get(), decoded.Count);
  const halvex::THalvexDecodedBytes again = halvex::DecodeMime64(encoded);
  if (again.Count != decoded.Count ||
      (decoded.Count > 0 && std::memcmp(again.Buffer.Get(), decoded.Buffer.Get(), decoded.Count) != 0))
    std::abort();
  return 0;
}
