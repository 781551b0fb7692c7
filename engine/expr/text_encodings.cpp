/*
 * Converts between bytes and their base64 ("MIME64") or hexadecimal text. Two compile-time tables
 * map every byte value either to a digit value or to a negative class, so each decoder does one
 * lookup per character. Each decoder makes two passes: the first checks and counts, then the size
 * is checked and memory taken, and the second writes exactly that many bytes.
 */
#include "engine/expr/text_encodings.h"

#include <array>
#include <limits>

#include "engine/storage/exception.h"

namespace halvex {
namespace {

constexpr std::string_view kMime64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kMime64Skipped = " \t\r\n\"'$()[]{},;:-_\\*";

// Negative classes stay clear of the digit values 0 to 63, so one sign test tells data from
// everything else.
enum : std::int8_t { kRefused = -1, kSkipped = -2, kPadding = -3 };

constexpr std::array<std::int8_t, 256> Mime64Codes() {
  std::array<std::int8_t, 256> codes{};
  codes.fill(kRefused);
  for (std::size_t i = 0; i < kMime64Alphabet.size(); ++i)
    codes[static_cast<unsigned char>(kMime64Alphabet[i])] = static_cast<std::int8_t>(i);
  for (const char c : kMime64Skipped) codes[static_cast<unsigned char>(c)] = kSkipped;
  codes['='] = kPadding;
  return codes;
}
constexpr std::array<std::int8_t, 256> kMime64Codes = Mime64Codes();

// index is 0-based and the message is 1-based: a refused character at index 4 is reported at
// position 5.
[[noreturn]] void RaiseInvalidCharacter(std::int32_t code, char c, std::size_t index, const char* encoding = "MIME64") {
  const auto byte = static_cast<unsigned char>(c);
  // Control characters would vanish or break the message line.
  const std::string shown = byte < 0x20 || byte == 0x7F ? "#" + std::to_string(byte) : std::string(1, c);
  RaiseHalvex(code, THalvexMessage::EncodedTextInvalidCharacter,
              {encoding, shown, static_cast<std::int64_t>(index) + 1});
}

// One pass over the text: checks it and returns the number of bytes it
// decodes to; with out set, also writes them there. The counting pass runs
// first, so the writing pass never raises.
std::int64_t WalkMime64(std::string_view text, std::uint8_t* out) {
  std::int64_t produced = 0;
  std::uint32_t bits = 0;  // the group's data, left-aligned in 24 bits
  int inGroup = 0;
  int dataInGroup = 0;
  bool padded = false;
  // Closes a group whose data characters give one byte fewer than their count. With three, bits
  // holds 18 bits at shifts 18, 12 and 6, and bytes at shifts 16 and 8 are written. It also clears
  // padded so an "=" does not carry into the next group.
  const auto endGroup = [&] {
    const int bytes = dataInGroup > 1 ? dataInGroup - 1 : 0;
    if (out)
      for (int i = 0; i < bytes; ++i) out[produced + i] = static_cast<std::uint8_t>(bits >> (16 - 8 * i));
    produced += bytes;
    bits = 0;
    inGroup = dataInGroup = 0;
    padded = false;
  };
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (inGroup == 0 && i + 4 <= n) {
      // Four data characters, the common case, make a group at once.
      const std::int8_t a = kMime64Codes[static_cast<unsigned char>(text[i])];
      const std::int8_t b = kMime64Codes[static_cast<unsigned char>(text[i + 1])];
      const std::int8_t c = kMime64Codes[static_cast<unsigned char>(text[i + 2])];
      const std::int8_t d = kMime64Codes[static_cast<unsigned char>(text[i + 3])];
      // Each int8 code is promoted with its sign, so the OR is negative when any of the four is
      // skipped, refused or padding; those four are then read one at a time below.
      if ((a | b | c | d) >= 0) {
        if (out) {
          const std::uint32_t group = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                                      (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
          out[produced] = static_cast<std::uint8_t>(group >> 16);
          out[produced + 1] = static_cast<std::uint8_t>(group >> 8);
          out[produced + 2] = static_cast<std::uint8_t>(group);
        }
        produced += 3;
        i += 3;
        continue;
      }
    }
    const std::int8_t code = kMime64Codes[static_cast<unsigned char>(text[i])];
    // Skipped characters do not count toward the group's four, so blanks may fall inside a group.
    if (code == kSkipped) continue;
    if (code == kRefused) RaiseInvalidCharacter(30500, text[i], i);
    // "=" counts toward the four but adds no bits; after it only "=" or skipped characters may
    // follow in that group.
    if (code == kPadding) {
      padded = true;
    } else {
      if (padded) RaiseInvalidCharacter(30501, text[i], i);
      bits |= static_cast<std::uint32_t>(code) << (18 - 6 * dataInGroup);
      ++dataInGroup;
    }
    // "AB==" reaches four counted characters with two data characters, giving 1 byte.
    if (++inGroup == 4) endGroup();
  }
  // A last group without "=" is closed as if padded: "ABC" gives 2 bytes, and a lone character
  // gives none.
  if (inGroup > 0) endGroup();
  return produced;
}

constexpr std::string_view kHexSkipped = " \t\r\n\"'hH()[]{},;:-_/\\*+";

enum : std::int8_t { kHexRefused = -1, kHexSkippedChar = -2, kHexRestart = -3 };

constexpr std::array<std::int8_t, 256> HexCodes() {
  std::array<std::int8_t, 256> codes{};
  codes.fill(kHexRefused);
  for (int i = 0; i < 10; ++i) codes['0' + i] = static_cast<std::int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    codes['a' + i] = static_cast<std::int8_t>(10 + i);
    codes['A' + i] = static_cast<std::int8_t>(10 + i);
  }
  for (const char c : kHexSkipped) codes[static_cast<unsigned char>(c)] = kHexSkippedChar;
  // "$" and the x of "0x" mark a prefix: what came before is not data.
  codes['$'] = kHexRestart;
  codes['x'] = kHexRestart;
  codes['X'] = kHexRestart;
  return codes;
}
constexpr std::array<std::int8_t, 256> kHexCodes = HexCodes();

}  // namespace

std::string EncodeMime64(const void* bytes, std::int32_t count) {
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  const auto n = static_cast<std::size_t>(count);
  // Sized at once and prefilled with "=": for 4 bytes that is 8 characters, one full group plus
  // two data characters, with "==" already at the end.
  std::string text(4 * ((n + 2) / 3), '=');
  char* out = text.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3, out += 4) {
    // The first byte sits in bits 23 to 16, so group >> 18 is its top six bits and each "& 63"
    // takes the next six.
    const std::uint32_t group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out[0] = kMime64Alphabet[group >> 18];
    out[1] = kMime64Alphabet[(group >> 12) & 63];
    out[2] = kMime64Alphabet[(group >> 6) & 63];
    out[3] = kMime64Alphabet[group & 63];
  }
  if (i < n) {
    // One or two bytes left; the "=" already in place pad the rest.
    const std::uint32_t group = (in[i] << 16) | (i + 1 < n ? in[i + 1] << 8 : 0);
    out[0] = kMime64Alphabet[group >> 18];
    out[1] = kMime64Alphabet[(group >> 12) & 63];
    // Only with two bytes left is the third character data; with one, it stays "=".
    if (i + 1 < n) out[2] = kMime64Alphabet[(group >> 6) & 63];
  }
  return text;
}

THalvexDecodedBytes DecodeMime64(std::string_view text) {
  const std::int64_t count = WalkMime64(text, nullptr);
  THalvexDecodedBytes result;
  if (count == 0) return result;
  constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
  // count is 64-bit, so a result past INT32_MAX bytes is caught here, before the narrowing casts.
  if (count > kLargest) RaiseHalvex(30502, THalvexMessage::EncodedTextTooLong, {"MIME64", kLargest});
  result.Buffer = THalvexMemoryBlock(static_cast<std::int32_t>(count));
  result.Count = static_cast<std::int32_t>(count);
  // The first pass already accepted this text, so the writing pass fills exactly count bytes and
  // raises nothing.
  WalkMime64(text, result.Buffer.Bytes());
  return result;
}

void DecodeMime64Into(std::string_view text, std::string& out) {
  const std::int64_t count = WalkMime64(text, nullptr);
  constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
  if (count > kLargest) RaiseHalvex(30502, THalvexMessage::EncodedTextTooLong, {"MIME64", kLargest});
  out.resize(static_cast<std::size_t>(count));
  if (count > 0) WalkMime64(text, reinterpret_cast<std::uint8_t*>(out.data()));
}

THalvexDecodedBytes DecodeHex(std::string_view text) {
  // First pass: check every character and find where the data starts.
  std::size_t start = 0;
  std::int64_t digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::int8_t code = kHexCodes[static_cast<unsigned char>(text[i])];
    if (code == kHexRefused) RaiseInvalidCharacter(30503, text[i], i, "HEX");
    // A prefix drops the digits before it: in "12$3456" start moves past "$", digits ends at 4,
    // and 2 bytes result.
    if (code == kHexRestart) {
      start = i + 1;
      digits = 0;
    } else if (code >= 0) {
      ++digits;
    }
  }
  if (digits % 2 != 0) RaiseHalvex(30504, THalvexMessage::EncodedTextHalfByte, {"HEX"});
  THalvexDecodedBytes result;
  const std::int64_t count = digits / 2;
  if (count == 0) return result;
  constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
  if (count > kLargest) RaiseHalvex(30505, THalvexMessage::EncodedTextTooLong, {"HEX", kLargest});
  result.Buffer = THalvexMemoryBlock(static_cast<std::int32_t>(count));
  result.Count = static_cast<std::int32_t>(count);
  std::uint8_t* out = result.Buffer.Bytes();
  int high = -1;
  // From start on, restarts are gone and refused characters already raised, so every negative code
  // here is a skipped one. Digits pair high nibble first: "a" then "B" make 0xAB.
  for (std::size_t i = start; i < text.size(); ++i) {
    const std::int8_t code = kHexCodes[static_cast<unsigned char>(text[i])];
    if (code < 0) continue;
    if (high < 0) {
      high = code;
    } else {
      *out++ = static_cast<std::uint8_t>(high << 4 | code);
      high = -1;
    }
  }
  return result;
}

}  // namespace halvex
