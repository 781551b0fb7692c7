/*
 * Computes an MD5 digest in one call, keeping no state between calls. The input is copied and
 * padded to a whole number of 64-byte blocks with its bit length at the end. Each block is read as
 * sixteen little-endian words and mixed into four running words over 64 steps. The four words are
 * then written out low byte first as hex.
 */
#pragma once
// MD5 of a byte string as 32 lower-case hex digits: the case-file runner
// compares large query results by the digest the corpus files record.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace halvex::testing {

inline std::string Md5Hex(std::string_view data) {
  static constexpr std::uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                               5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                               4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                               6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  static constexpr std::uint32_t kSine[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  std::string message(data);
  // The length is taken from the input before padding and is counted in bits, as the trailer needs
  // it.
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  // Padding is a 0x80 byte, then zeros until the size is 56 mod 64, which leaves exactly 8 bytes
  // for the length. For example, "abc" becomes 4 bytes, then 56, then 64 (one block), while a
  // 56-byte input runs on to 120 and then 128 (two blocks).
  message += static_cast<char>(0x80);
  while (message.size() % 64 != 56) message += '\0';
  // The 64-bit length is appended least significant byte first.
  for (int i = 0; i < 8; ++i) message += static_cast<char>((bits >> (8 * i)) & 0xff);
  std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (std::size_t block = 0; block < message.size(); block += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(message.data() + block + 4 * i);
      // The top byte is widened to 32 bits first because unsigned char promotes to int, and
      // shifting it by 24 could overflow int.
      w[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    // There are four rounds of 16 steps, and each round has its own f and word order. For example,
    // i=17 picks w[6], i=33 picks w[8] and i=49 picks w[7].
    for (std::uint32_t i = 0; i < 64; ++i) {
      std::uint32_t f, g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      // The registers rotate: old d becomes a, a is replaced by the rotated sum, and b takes that
      // sum. kShift only holds 4 to 23, so the right shift is never by 32.
      const std::uint32_t next = d;
      d = c;
      c = b;
      const std::uint32_t sum = a + f + kSine[i] + w[g];
      b = b + ((sum << kShift[i]) | (sum >> (32 - kShift[i])));
      a = next;
    }
    // Each block's result is added into the running state modulo 2^32.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Each word is emitted low byte first, high nibble before low, so 0x67452301 prints as
  // "01234567".
  for (std::uint32_t word : h)
    for (int i = 0; i < 4; ++i) {
      const unsigned byte = (word >> (8 * i)) & 0xff;
      hex += kHex[byte >> 4];
      hex += kHex[byte & 15];
    }
  return hex;
}

}  // namespace halvex::testing
