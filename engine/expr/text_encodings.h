#pragma once
// Text forms of binary values in SQL: the BLOB literals TOBLOB('...') and
// TOBLOB('...', MIME64) and the BLOB values of table scripts.
//
// MIME base64, standard alphabet:
//   A-Z a-z 0-9 + /   the values 0 to 63, six bits each
//   =                 padding
// Encoding writes each group of three bytes (most significant bits first) as
// four characters; a last group of one or two bytes is filled with zero bits
// and written as two or three characters followed by "==" or "=". The text is
// one line of 4 * ceil(n / 3) characters: no line breaks.
//
// Decoding skips blanks, tabs, CR, LF, both quotes and $ ( ) [ ] { } , ; : - _ \ *
// and refuses any other character outside the alphabet and "=". The
// remaining characters are read in groups of four, the last group padded
// with "=" as needed; a group gives one byte less than its characters before
// the first "=" (4 give 3 bytes, 3 give 2, 2 give 1, fewer give none), and
// an alphabet character after "=" in the same group is refused.
//
// Hexadecimal: two digits per byte, the high nibble first, digits in either
// case. Decoding skips blanks, tabs, CR, LF, both quotes and
// h H ( ) [ ] { } , ; : - _ / \ * +; a "$", "x" or "X" drops the digits
// before it, so "$616263" and "0x616263" read as "616263". Any other
// character is refused, and so is an odd number of digits (half a byte).
//
// Thread-safe: no shared state.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/memory_manager.h"

namespace halvex {

// Decoded bytes in a block of engine memory; no block when Count is 0.
struct THalvexDecodedBytes {
  THalvexMemoryBlock Buffer;
  std::int32_t Count = 0;
};

// REQUIRES: count >= 0 and bytes points at count bytes (may be null for 0).
std::string EncodeMime64(const void* bytes, std::int32_t count);

// Raises EHalvexException "Cannot decode %s text: invalid character '%s' at
// position %d" with "MIME64", the character (control characters as "#" and
// their code) and its 1-based position: 30500 for a character outside the
// accepted set, 30501 for an alphabet character after "=" in its group.
// Raises "Cannot decode %s text: the result would exceed %d bytes" (30502)
// when the bytes would not fit one engine block. An empty text, or one of
// skipped characters only, gives no bytes.
THalvexDecodedBytes DecodeMime64(std::string_view text);
// As DecodeMime64, into out (resized to the bytes, its buffer reused).
void DecodeMime64Into(std::string_view text, std::string& out);

// Raises "Cannot decode %s text: invalid character '%s' at position %d"
// (30503) with "HEX", the character (control characters as "#" and their
// code) and its 1-based position; "Cannot decode %s text: an odd number of
// digits leaves half a byte" (30504) with "HEX". An empty text, or one
// without digits after its last "$", gives no bytes.
THalvexDecodedBytes DecodeHex(std::string_view text);

}  // namespace halvex
