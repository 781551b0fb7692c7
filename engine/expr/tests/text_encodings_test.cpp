/*
 * Checks the MIME64 and hex decoders, and the MIME64 encoder, that turn BLOB literal text into
 * bytes. The tests cover exact output for standard vectors, round trips at every length, the
 * characters decoding skips, and how padding and prefix markers end or reset a group. They also
 * cover the engine memory block holding decoded bytes, and each error with its code and 1-based
 * position. Decoded results are copied into std::string so they compare directly with the expected
 * bytes.
 */
#include "engine/expr/text_encodings.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

using testing::ExpectHalvexError;

std::string BytesOf(const THalvexDecodedBytes& decoded) {
  // Copies exactly Count bytes, so zero bytes inside the data survive the comparison.
  return std::string(reinterpret_cast<const char*>(decoded.Buffer.Bytes()), static_cast<std::size_t>(decoded.Count));
}

std::string Encoded(std::string_view bytes) {
  return EncodeMime64(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

std::string Sequence(int count) {
  // Byte i holds the value i; callers ask for at most 256, so no value repeats within one run.
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += static_cast<char>(i);
  return bytes;
}

struct Vector {
  // string_view with an explicit length lets a vector carry a zero byte.
  std::string_view bytes;
  std::string_view text;
};

// RFC 4648 section 10, and the examples of the BLOB literals.
constexpr Vector kVectors[] = {
    {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"}, {"ab", "YWI="},
    {std::string_view("\xFF\xFE\xFD\x00\x80", 5), "//79AIA="},
};

TEST(Mime64, EncodesTheStandardVectors) {
  for (const auto& v : kVectors) EXPECT_EQ(Encoded(v.bytes), v.text) << v.text;
}

TEST(Mime64, DecodesTheStandardVectors) {
  for (const auto& v : kVectors) {
    const THalvexDecodedBytes decoded = DecodeMime64(v.text);
    EXPECT_EQ(BytesOf(decoded), v.bytes) << v.text;
  }
}

// The output stays on one line with no break at 76 characters: 60 bytes give exactly 80
// characters.
TEST(Mime64, WritesOneLineWhateverTheLength) {
  // 60 bytes: past the 57 that fill a 76-character line in mail.
  EXPECT_EQ(Encoded(Sequence(60)), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7");
  EXPECT_EQ(Encoded(Sequence(256)),
            "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xN"
            "Tk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqb"
            "nJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp"
            "6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==");
}

TEST(Mime64, EveryLengthReadsBack) {
  const std::string all = Sequence(256) + Sequence(256);
  for (int n = 0; n <= 70; ++n) {
    // Each window starts at n*5, so the contents differ between lengths; the last one ends at byte
    // 420 of 512.
    const std::string bytes = all.substr(static_cast<std::size_t>(n) * 5, static_cast<std::size_t>(n));
    const std::string text = Encoded(bytes);
    // Padding rounds the length up to whole groups: 4 bytes give 4*((4+2)/3) = 8 characters, two
    // of them '='.
    EXPECT_EQ(text.size(), 4 * ((bytes.size() + 2) / 3)) << n;
    EXPECT_EQ(BytesOf(DecodeMime64(text)), bytes) << n;
  }
}

TEST(Mime64, DecodingSkipsLayoutQuotesAndPunctuation) {
  // Decoding drops blanks, line breaks, quotes, brackets and the listed punctuation wherever they
  // fall.
  const Vector cases[] = {
      {"abc", "YW Jj"},
      {"abc", "'YWJj'"},
      {"abc", "\"YWJj\""},
      {"abc", "Y\r\nW\tJ j"},
      {"abc", "$(YW)[Jj]{},;:-_\\*"},
      {"foobar", "Zm9v\r\nYmFy\r\n"},
      {"", " \t\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(BytesOf(DecodeMime64(c.text)), c.bytes) << c.text;
}

TEST(Mime64, DecodingCompletesTheLastGroup) {
  // Missing padding is accepted: two characters yield one byte and a lone character none. An '='
  // closes only its own group, so decoding carries on after it.
  const Vector cases[] = {
      {"ab", "YWI"},        // no padding written
      {"a", "YQ"},          //
      {"", "Y"},            // six bits make no byte
      {"a", "YQ="},         // short padding
      {"aabc", "YQ==YWJj"}, // padding inside the text ends its group only
      {"", "===="},
      {"", "="},
  };
  for (const auto& c : cases) EXPECT_EQ(BytesOf(DecodeMime64(c.text)), c.bytes) << c.text;
}

TEST(Mime64, DecodedBytesLieInAnEngineBlockOfTheirSize) {
  // Decoded bytes sit in an engine block of exactly Count bytes; text with nothing to decode gives
  // no block and a Count of 0.
  const THalvexDecodedBytes decoded = DecodeMime64("Zm9vYmE=");
  ASSERT_TRUE(decoded.Buffer);
  EXPECT_EQ(decoded.Count, 5);
  EXPECT_EQ(MemoryManager().BlockSize(decoded.Buffer.Get()), 5);

  const THalvexDecodedBytes none = DecodeMime64(" = ");
  EXPECT_FALSE(none.Buffer);
  EXPECT_EQ(none.Count, 0);
}

struct BadText {
  std::string_view text;
  std::int32_t code;
  const char* message;
};

TEST(Mime64, RefusesWhatItCannotRead) {
  // Positions count every character from 1, skipped ones included, and control or zero bytes are
  // shown as '#' with their code. A data character after '=' in the same group raises 30501, as
  // the 'Q' in "YQ=Q" does.
  const BadText cases[] = {
      {"YWJ?", 30500, "Cannot decode MIME64 text: invalid character '?' at position 4"},
      {"YWJj.", 30500, "Cannot decode MIME64 text: invalid character '.' at position 5"},
      {"YW Jj!", 30500, "Cannot decode MIME64 text: invalid character '!' at position 6"},
      {std::string_view("YW\x01J", 4), 30500, "Cannot decode MIME64 text: invalid character '#1' at position 3"},
      {std::string_view("\0", 1), 30500, "Cannot decode MIME64 text: invalid character '#0' at position 1"},
      {"YW\xE9", 30500, "Cannot decode MIME64 text: invalid character '\xE9' at position 3"},
      {"YQ=Q", 30501, "Cannot decode MIME64 text: invalid character 'Q' at position 4"},
      {"YWJjY=\r\nQ=", 30501, "Cannot decode MIME64 text: invalid character 'Q' at position 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ExpectHalvexError(c.code, c.message, [&] { DecodeMime64(c.text); });
  }
}

// ---------------------------------------------------------------------------
// Hexadecimal

TEST(Hex, DecodesDigitsInEitherCase) {
  // A '$', "0x" or "0X" marker discards the digits before it, so "61$62$63" keeps only 'c'. An 'h'
  // or 'H' after a pair is skipped.
  const Vector cases[] = {
      {"abc", "616263"},
      {"abc", "61 62 63"},
      {std::string_view("\xFF\xFE\x00\xAB", 4), "FFfe00aB"},
      {"abc", "'61''62''63'"},
      {"abc", "\"61\r\n62\t63\""},
      {"abc", "(61)[62]{63},;:-_/\\*+"},
      {"abc", "61h 62H 63h"},
      // A prefix marker drops what came before it.
      {"abc", "$616263"},
      {"abc", "0x616263"},
      {"abc", "0X61 62 63"},
      {"c", "61$62$63"},
      {"", ""},
      {"", "$"},
      {"", " - "},
  };
  for (const auto& c : cases) EXPECT_EQ(BytesOf(DecodeHex(c.text)), c.bytes) << c.text;
}

TEST(Hex, EveryByteReadsBack) {
  // Builds the two-digit text of every byte value in ascending order.
  std::string text;
  static const char kDigits[] = "0123456789ABCDEF";
  for (int b = 0; b < 256; ++b) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  EXPECT_EQ(BytesOf(DecodeHex(text)), Sequence(256));
}

TEST(Hex, DecodedBytesLieInAnEngineBlockOfTheirSize) {
  const THalvexDecodedBytes decoded = DecodeHex("0102030405");
  ASSERT_TRUE(decoded.Buffer);
  EXPECT_EQ(decoded.Count, 5);
  EXPECT_EQ(MemoryManager().BlockSize(decoded.Buffer.Get()), 5);
  const THalvexDecodedBytes none = DecodeHex("$ ");
  EXPECT_FALSE(none.Buffer);
  EXPECT_EQ(none.Count, 0);
}

TEST(Hex, RefusesWhatItCannotRead) {
  // Odd digit counts raise 30504 with no position and are counted after the last marker, so
  // "1$616" fails on "616".
  const BadText cases[] = {
      {"6G", 30503, "Cannot decode HEX text: invalid character 'G' at position 2"},
      {"61 62 6?", 30503, "Cannot decode HEX text: invalid character '?' at position 8"},
      {"YWJj", 30503, "Cannot decode HEX text: invalid character 'Y' at position 1"},
      {"61.62", 30503, "Cannot decode HEX text: invalid character '.' at position 3"},
      {std::string_view("6\0" "1", 3), 30503, "Cannot decode HEX text: invalid character '#0' at position 2"},
      // An invalid character counts even before a prefix marker.
      {"zz$61", 30503, "Cannot decode HEX text: invalid character 'z' at position 1"},
      {"616", 30504, "Cannot decode HEX text: an odd number of digits leaves half a byte"},
      {"6", 30504, "Cannot decode HEX text: an odd number of digits leaves half a byte"},
      {"1$616", 30504, "Cannot decode HEX text: an odd number of digits leaves half a byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ExpectHalvexError(c.code, c.message, [&] { DecodeHex(c.text); });
  }
}

}  // namespace
}  // namespace halvex
