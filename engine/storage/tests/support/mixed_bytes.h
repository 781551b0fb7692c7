#pragma once
// Text-like runs between stretches of noise, as a catalogue's pictures and
// texts mix: some of it compresses, some does not.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace halvex::testing {

// size bytes; each run (text or noise) is 1 to maxRun bytes long.
inline std::vector<std::uint8_t> MixedBytes(std::size_t size, std::uint32_t seed, std::size_t maxRun = 5000) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(size);
  static const char kWords[] = "a katalogus kepei es szovegei ";
  while (bytes.size() < size) {
    const std::size_t run = 1 + random() % maxRun;
    const bool noise = random() % 2 == 0;
    for (std::size_t i = 0; i < run && bytes.size() < size; ++i)
      bytes.push_back(noise ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(kWords[i % 30]));
  }
  return bytes;
}

}  // namespace halvex::testing
