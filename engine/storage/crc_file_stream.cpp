/*
 * Hooks the file stream's Read, Write and SetSize so that every byte that moves reaches Pass
 * together with its file offset. Pass mirrors the head and extends the running CRC only when the
 * bytes continue the counted range without a gap. CatchUp fills a gap before a read, and Identity
 * finishes the count up to the file's size, then joins the head's CRC with the tail's. Nothing
 * clears lost_ once it is set, so from then on Identity reads the whole file.
 */
#include "engine/storage/crc_file_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/storage/journal_reader.h"

namespace halvex {

THalvexCrcFileStream::THalvexCrcFileStream(const std::string& fileName, std::uint16_t mode)
    : THalvexFileStream(fileName, mode) {
  // Created or truncated: the file is empty and every byte will pass.
  // Opened: its bytes pass as they are read.
}

void THalvexCrcFileStream::Pass(const std::uint8_t* bytes, std::int64_t at, std::int64_t count,
                                bool written) noexcept {
  if (lost_ || count <= 0) return;
  const std::int64_t end = at + count;
  // A gap cannot be folded in: with frontier_ at 5000, a write at 6000 would leave [5000, 6000)
  // uncounted.
  if (at > frontier_) {
    // Only a write gets here (reads catch up first): a hole, or bytes of
    // the old file, lie between.
    lost_ = true;
    return;
  }
  // The head is mirrored on every pass, whether read or rewritten. A header of 100 bytes written
  // again at offset 0 with frontier_ at 10000 just updates the mirror and returns below.
  if (at < kHead) std::memcpy(head_.data() + at, bytes, static_cast<std::size_t>(std::min(end, kHead) - at));
  if (written && end > kHead && std::max(at, kHead) < frontier_) {
    // Bytes already folded into the CRC are replaced.
    lost_ = true;
    return;
  }
  if (end <= frontier_) return;
  // Only the part past both the frontier and kHead is new to the tail: a read of 1000 bytes at
  // 4500 with frontier_ at 5000 folds the 500 bytes from offset 5000.
  const std::int64_t from = std::max(frontier_, kHead);
  if (end > from)
    tailCrc_ = JournalCrc32(bytes + (from - at), static_cast<std::size_t>(end - from), tailCrc_);
  frontier_ = end;
}

void THalvexCrcFileStream::CatchUp(std::int64_t to) {
  if (lost_ || frontier_ >= to) return;
  // The base Seek and Read are used so this pass does not run through the override again, and the
  // buffer is capped at 1 MiB per chunk.
  const std::int64_t position = THalvexFileStream::Seek(0, platform::TSeekOrigin::soCurrent);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(to - frontier_, 1 << 20)));
  THalvexFileStream::Seek(frontier_, platform::TSeekOrigin::soBeginning);
  while (frontier_ < to) {
    const std::int64_t at = frontier_;
    const std::int64_t got =
        THalvexFileStream::Read(buffer.data(), std::min<std::int64_t>(to - at, static_cast<std::int64_t>(buffer.size())));
    if (got <= 0) {
      lost_ = true;
      break;
    }
    Pass(buffer.data(), at, got, false);
  }
  THalvexFileStream::Seek(position, platform::TSeekOrigin::soBeginning);
}

void THalvexCrcFileStream::SetSize(std::int64_t newSize) {
  THalvexFileStream::SetSize(newSize);
  if (newSize >= frontier_) return;
  // A cut inside the head leaves the mirror valid up to newSize and the tail empty; a cut into the
  // tail cannot be taken back out of a running CRC.
  if (newSize <= kHead) {
    frontier_ = newSize;
    tailCrc_ = 0;
  } else {
    lost_ = true;
  }
}

std::int64_t THalvexCrcFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return THalvexFileStream::Read(buffer, count);
  const std::int64_t at = THalvexFileStream::Seek(0, platform::TSeekOrigin::soCurrent);
  if (at > frontier_) CatchUp(at);
  const std::int64_t got = THalvexFileStream::Read(buffer, count);
  if (got > 0) Pass(static_cast<const std::uint8_t*>(buffer), at, got, false);
  return got;
}

std::int64_t THalvexCrcFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return THalvexFileStream::Write(buffer, count);
  const std::int64_t at = THalvexFileStream::Seek(0, platform::TSeekOrigin::soCurrent);
  const std::int64_t written = THalvexFileStream::Write(buffer, count);
  if (written > 0) Pass(static_cast<const std::uint8_t*>(buffer), at, written, true);
  return written;
}

THalvexJournalIdentity THalvexCrcFileStream::Identity() {
  const std::int64_t size = GetSize();
  CatchUp(size);
  if (lost_ || frontier_ != size) {
    lost_ = true;
    // JournalIdentityOfStream reads through Read, which passes nothing now.
    return JournalIdentityOfStream(*this, SystemFileName());
  }
  THalvexJournalIdentity identity;
  identity.StreamSize = size;
  // The head's CRC comes from the mirror, so it covers the bytes as last written. crc32_combine
  // then appends the tail's CRC, given only the tail's length.
  identity.StreamCrc = JournalCrc32(head_.data(), static_cast<std::size_t>(std::min(size, kHead)));
  if (size > kHead)
    identity.StreamCrc =
        static_cast<std::uint32_t>(::crc32_combine(identity.StreamCrc, tailCrc_, static_cast<z_off_t>(size - kHead)));
  return identity;
}

}  // namespace halvex
