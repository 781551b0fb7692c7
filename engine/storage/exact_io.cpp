/*
 * Wraps platform stream reads, writes and seeks so that any shortfall raises a Halvex error
 * carrying the caller's native code and the positions involved. The integer helpers build
 * little-endian byte arrays by shifting, so the layout on the stream does not depend on the host
 * byte order. RequireAvailable checks a count against what remains in the stream before anything
 * is allocated for it, and CopyExact moves data in bounded blocks through ReadExact and
 * WriteExact.
 */
#include "engine/storage/exact_io.h"

#include <algorithm>

#include "engine/storage/exception.h"
#include "engine/storage/wipe.h"

namespace halvex {

void ReadExact(void* buffer, std::int64_t count, platform::TStream& stream, std::int32_t nativeError) {
  // The position is taken before the read because the read advances it, so the error reports where
  // the missing field started.
  const std::int64_t position = stream.Position();
  const std::int64_t read = stream.Read(buffer, count);
  if (read != count)
    RaiseHalvex(nativeError, THalvexMessage::CannotReadFromStream, {position, stream.Size(), count, read});
}

void WriteExact(const void* buffer, std::int64_t count, platform::TStream& stream, std::int32_t nativeError) {
  const std::int64_t position = stream.Position();
  const std::int64_t written = stream.Write(buffer, count);
  if (written != count)
    RaiseHalvex(nativeError, THalvexMessage::CannotWriteToStream, {position, stream.Size(), count, written});
}

void SeekExact(platform::TStream& stream, std::int32_t nativeError, std::int64_t position) {
  // Taken first so the error can report where the stream stood before the failed move.
  const std::int64_t before = stream.Position();
  const std::int64_t reached = stream.Seek(position, platform::TSeekOrigin::soBeginning);
  if (reached != position)
    RaiseHalvex(nativeError, THalvexMessage::CannotSetStreamPosition, {position, before, stream.Size()});
}

void WriteUInt8(platform::TStream& stream, std::uint8_t value, std::int32_t nativeError) {
  WriteExact(&value, 1, stream, nativeError);
}

std::uint8_t ReadUInt8(platform::TStream& stream, std::int32_t nativeError) {
  std::uint8_t value = 0;
  ReadExact(&value, 1, stream, nativeError);
  return value;
}

void WriteUInt16(platform::TStream& stream, std::uint16_t value, std::int32_t nativeError) {
  // Low byte first: 0x1234 goes out as 0x34 then 0x12.
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  WriteExact(bytes, 2, stream, nativeError);
}

std::uint16_t ReadUInt16(platform::TStream& stream, std::int32_t nativeError) {
  std::uint8_t b[2];
  ReadExact(b, 2, stream, nativeError);
  return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

void WriteInt32(platform::TStream& stream, std::int32_t value, std::int32_t nativeError) {
  // The value is converted to unsigned so that shifting a negative value is well defined; -1 is
  // written as FF FF FF FF.
  const auto u = static_cast<std::uint32_t>(value);
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                                 static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
  WriteExact(bytes, 4, stream, nativeError);
}

std::int32_t ReadInt32(platform::TStream& stream, std::int32_t nativeError) {
  std::uint8_t b[4];
  ReadExact(b, 4, stream, nativeError);
  // The value is assembled as unsigned and then converted, so the bytes FF FF FF FF read back as
  // -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                   static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
}

void WriteInt64(platform::TStream& stream, std::int64_t value, std::int32_t nativeError) {
  const auto u = static_cast<std::uint64_t>(value);
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(u >> (8 * i));
  WriteExact(bytes, 8, stream, nativeError);
}

std::int64_t ReadInt64(platform::TStream& stream, std::int32_t nativeError) {
  std::uint8_t b[8];
  ReadExact(b, 8, stream, nativeError);
  std::uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  return static_cast<std::int64_t>(u);
}

void RequireAvailable(platform::TStream& stream, std::int64_t bytes, std::int32_t nativeError) {
  const std::int64_t position = stream.Position();
  // For example, with size 100 and position 90, available is 10: a request for 10 bytes passes,
  // and one for 16 raises.
  const std::int64_t available = stream.Size() - position;
  if (bytes < 0 || bytes > available)
    RaiseHalvex(nativeError, THalvexMessage::CannotReadFromStream, {position, stream.Size(), bytes, available});
}

void CopyExact(platform::TStream& source, platform::TStream& destination, std::int64_t count, std::int32_t readError,
               std::int32_t writeError) {
  // A zero or negative count returns without touching either stream or allocating.
  if (count <= 0) return;
  constexpr std::int64_t kBlock = 65536;
  // The buffer is at most 64 KiB, and smaller for short copies; for example, a count of 150000 is
  // copied in chunks of 65536, 65536 and 18928 bytes.
  THalvexStreamBuffer buffer(static_cast<std::int32_t>(std::min(count, kBlock)));
  for (std::int64_t copied = 0; copied < count;) {
    const std::int64_t chunk = std::min<std::int64_t>(buffer.Size(), count - copied);
    ReadExact(buffer.Bytes(), chunk, source, readError);
    WriteExact(buffer.Bytes(), chunk, destination, writeError);
    copied += chunk;
  }
}

}  // namespace halvex
