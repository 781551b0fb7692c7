// DecompressBuffer on any bytes with any expected size: it must return false
// or a result no larger than the expected size, never crash or run away.
//
// Differential checks: decoding into the caller's buffer gives what
// DecompressBuffer gives; and for ZLIB with an expected size (libdeflate),
// zlib's inflate without one is the reference: a stream it reads whole comes
// back byte for byte when it fits, and fails when it does not; a stream it
// refuses is refused, except for the codes libdeflate reads and zlib does
// not (the known differences, see compression.h).
//
// Input: 0 algorithm (low 2 bits), 1-4 expected size (LE32, signed), then
// the compressed bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/storage/compression.h"
#include "fuzz/zlib_reference.h"

namespace {

using halvex::THalvexHeapBytes;

void CheckAgainstZlib(const std::uint8_t* data, std::int64_t size, std::int64_t expected, bool ok,
                      const THalvexHeapBytes& output) {
  std::int64_t referenceSize = 0;
  THalvexHeapBytes reference;
  const bool zlibReads = halvex::DecompressBuffer(halvex::caZlib, data, size, referenceSize, reference);
  const bool fits = zlibReads && referenceSize <= expected;
  if (fits && !(ok && output == reference)) std::abort();
  if (!fits && ok && (zlibReads || !halvex::fuzz::ZlibRefusesForCodesLibdeflateReads(data, static_cast<std::size_t>(size))))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint8_t algorithm = data[0] & 3;
  const auto expected = static_cast<std::int32_t>(static_cast<std::uint32_t>(data[1]) | data[2] << 8 | data[3] << 16 |
                                                  static_cast<std::uint32_t>(data[4]) << 24);
  const std::uint8_t* packed = data + 5;
  const auto packedSize = static_cast<std::int64_t>(size) - 5;
  std::int64_t outputSize = expected;
  THalvexHeapBytes output;
  const bool ok = halvex::DecompressBuffer(algorithm, packed, packedSize, outputSize, output);
  if (ok && (outputSize != static_cast<std::int64_t>(output.size()) || (expected > 0 && outputSize > expected)))
    std::abort();

  // Room the caller owns: only for sizes a fuzzing run can afford.
  if (expected > 0 && expected <= (1 << 20)) {
    std::vector<std::uint8_t> into(static_cast<std::size_t>(expected));
    std::int64_t produced = -1;
    const bool intoOk = halvex::DecompressBufferInto(algorithm, packed, packedSize, into.data(), expected, produced);
    if (intoOk != ok || (ok && (produced != outputSize || std::memcmp(into.data(), output.data(), output.size()) != 0)))
      std::abort();
  }
  if (algorithm == halvex::caZlib && expected > 0) CheckAgainstZlib(packed, packedSize, expected, ok, output);
  return 0;
}
