// The streaming decompression of table stream bodies against the one-shot
// selector on any bytes: both give the same bytes, or both refuse them
// (except where libdeflate and zlib differ, see compression.h).
//
// Input: 0 algorithm (low bit: ZLIB or BZIP), 1-3 expected size (LE24, at
// least 1), 4 read size step, then the compressed bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/storage/compression.h"
#include "engine/storage/compression_stream.h"
#include "engine/storage/exception.h"
#include "engine/storage/memory_stream.h"
#include "fuzz/zlib_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::uint8_t algorithm = (data[0] & 1) ? halvex::caBzip : halvex::caZlib;
  const std::int64_t expected = 1 + (data[1] | data[2] << 8 | data[3] << 16);
  const std::int64_t step = 1 + data[4] * 97;
  const std::uint8_t* stored = data + 5;
  const auto storedSize = static_cast<std::int64_t>(size - 5);

  std::int64_t oneShotSize = expected;
  halvex::THalvexHeapBytes oneShot;
  const bool oneShotOk = halvex::DecompressBuffer(algorithm, stored, storedSize, oneShotSize, oneShot);

  halvex::THalvexMemoryStream source;
  source.Write(stored, storedSize);
  source.SetPosition(0);
  std::vector<std::uint8_t> streamed;
  bool streamedOk = true;
  try {
    halvex::THalvexDecompressingStream body(source, algorithm, storedSize, expected, 1);
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(step));
    for (;;) {
      const std::int64_t n = body.Read(chunk.data(), step);
      streamed.insert(streamed.end(), chunk.begin(), chunk.begin() + n);
      if (n < step) break;
    }
    body.Finish();
  } catch (const halvex::EHalvexException&) {
    streamedOk = false;
  }
  // The one-shot selector inflates through libdeflate, the stream through
  // zlib: they may differ only where those two do.
  const bool knownDifference = algorithm == halvex::caZlib && oneShotOk && !streamedOk &&
                               halvex::fuzz::ZlibRefusesForCodesLibdeflateReads(stored, static_cast<std::size_t>(storedSize));
  if (oneShotOk != streamedOk && !knownDifference) std::abort();
  if (oneShotOk && streamedOk && (static_cast<std::size_t>(oneShotSize) != streamed.size() ||
                    std::memcmp(oneShot.data(), streamed.data(), streamed.size()) != 0))
    std::abort();
  return 0;
}
