// The PPM decoder alone, on any bytes with any expected size and model
// order: it must return false or fill exactly the expected size, never read
// or write outside its buffers, never run away. Small model memory keeps
// every run fast; the orders cover the whole range.
//
// Input: 0 order - 2 (low 4 bits), 1-2 expected size (LE16), then the coded
// bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/storage/ppm_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const halvex::TPpmParams params{2 + (data[0] & 15), 1};
  const std::size_t expected = static_cast<std::size_t>(data[1] | data[2] << 8);
  std::vector<std::uint8_t> output(expected);
  halvex::PpmDecode(data + 3, size - 3, output.data(), expected, params);
  return 0;
}
