#pragma once
// THalvexCrcFileStream: a file stream that takes the size and CRC-32 of the
// file's bytes (the journal's CRC, journal_record.h) as they pass through it,
// so that a table stream's identity (THalvexJournalIdentity) comes out of the
// same pass that loads or saves the stream instead of a second read of what
// may be gigabytes.
//
// Bytes are counted up to a frontier, from offset 0 without a gap:
//   [0, kHead)         mirrored in a buffer, so that the header a save
//                      writes again after the body is seen as it ends up
//   [kHead, frontier)  folded into a running CRC as they first pass
// A read that starts past the frontier reads the gap first; a read below it
// adds only what lies beyond. A write below the frontier and past kHead, a
// write past the frontier or a cut below it is more than the running CRC can
// follow: Identity then reads the whole file again.
//
// Owns its handle, as the file stream does. Not thread-safe.

#include <array>
#include <cstdint>
#include <string>

#include "engine/storage/file_stream.h"
#include "engine/storage/journal_record.h"

namespace halvex {

class THalvexCrcFileStream final : public THalvexFileStream {
 public:
  static constexpr std::int64_t kHead = 4096;

  // As THalvexFileStream (10104, 10105).
  THalvexCrcFileStream(const std::string& fileName, std::uint16_t mode);

  using THalvexFileStream::SetSize;
  void SetSize(std::int64_t newSize) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;

  // The file's size and the CRC-32 of all its bytes (StreamId all zero);
  // what has not passed yet is read now. The position is kept. Raises
  // "Cannot read journal '%s' at offset %d: %s" (30995), naming the file,
  // when the file gives fewer bytes than its size.
  THalvexJournalIdentity Identity();
  // False once the running CRC has lost track and Identity reads the file again.
  bool Following() const noexcept { return !lost_; }

 private:
  // count bytes that are now at offset at in the file.
  void Pass(const std::uint8_t* bytes, std::int64_t at, std::int64_t count, bool written) noexcept;
  // Reads [frontier_, to) through Pass; the position is kept.
  void CatchUp(std::int64_t to);

  std::array<std::uint8_t, kHead> head_{};
  std::int64_t frontier_ = 0;
  std::uint32_t tailCrc_ = 0;  // of [kHead, frontier_)
  bool lost_ = false;
};

}  // namespace halvex
