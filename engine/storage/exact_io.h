#pragma once
// Exact stream I/O: every field of every persistent format is read, written
// or positioned through these, each with the native code of its own field,
// so a short stream names exactly the field that was missing.

#include <cstddef>
#include <cstdint>

#include "platform/rtl/stream.h"

namespace halvex {

// Reads exactly count bytes; fewer raises "Cannot read from stream..." with
// the position before the read, the stream size, count and the bytes read.
void ReadExact(void* buffer, std::int64_t count, platform::TStream& stream, std::int32_t nativeError);
// Writes exactly count bytes; fewer raises "Cannot write to stream...".
void WriteExact(const void* buffer, std::int64_t count, platform::TStream& stream, std::int32_t nativeError);
// Moves to position and reads it back; a difference raises "Cannot set stream
// position to %d..." with the wanted position, the one before and the size.
void SeekExact(platform::TStream& stream, std::int32_t nativeError, std::int64_t position);

// Copies count bytes from source's position to destination's position in
// blocks of engine memory; a short read or write raises as ReadExact or
// WriteExact do, with the codes given.
void CopyExact(platform::TStream& source, platform::TStream& destination, std::int64_t count, std::int32_t readError,
               std::int32_t writeError);

// Little-endian fixed-width fields, one call per field.
void WriteUInt8(platform::TStream& stream, std::uint8_t value, std::int32_t nativeError);
std::uint8_t ReadUInt8(platform::TStream& stream, std::int32_t nativeError);
void WriteUInt16(platform::TStream& stream, std::uint16_t value, std::int32_t nativeError);
std::uint16_t ReadUInt16(platform::TStream& stream, std::int32_t nativeError);
void WriteInt32(platform::TStream& stream, std::int32_t value, std::int32_t nativeError);
std::int32_t ReadInt32(platform::TStream& stream, std::int32_t nativeError);
void WriteInt64(platform::TStream& stream, std::int64_t value, std::int32_t nativeError);
std::int64_t ReadInt64(platform::TStream& stream, std::int32_t nativeError);

// For sizes and counts read from a stream, before anything is allocated for
// them: bytes below 0, or more than the stream holds from its position,
// raise "Cannot read from stream..." under nativeError with the position,
// the stream size, bytes and what is left.
// A decompressing stream's size is what its header declares, not what it
// holds, so arrays read after this check still grow with the items actually
// read (InitialCapacity) rather than being sized from the count up front.
void RequireAvailable(platform::TStream& stream, std::int64_t bytes, std::int32_t nativeError);

// The capacity to reserve for count items read from a stream.
constexpr std::size_t InitialCapacity(std::int32_t count) {
  return count < 0 ? 0 : count < 64 ? static_cast<std::size_t>(count) : 64;
}

}  // namespace halvex
