/*
 * Implements the format described in journal_record.h: little-endian put and get helpers feed the
 * header and record encoders and decoders, and the payload writer and reader that build and parse
 * record contents field by field. JournalCrc32 is the one checksum behind the header CRC at byte
 * 44 and each record's trailing CRC, so encoding and decoding must cover the same byte ranges.
 * Stream identities get their random StreamId here, and Extends compares them. A descriptor holder
 * and a directory sync serve the writer's create-and-rename steps.
 */
#include "engine/storage/journal_record.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#include <libdeflate.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "engine/storage/exception.h"

namespace halvex {
namespace {

// Least significant byte first, whatever the host's byte order: 0x11223344 is stored as 44 33 22
// 11.
void PutUInt32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The low 32 bits go first, so the 8 bytes are little-endian as a whole.
void PutUInt64(std::uint8_t* p, std::uint64_t v) noexcept {
  PutUInt32(p, static_cast<std::uint32_t>(v));
  PutUInt32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// Each byte is widened to 32 bits before the shift, so p[3] << 24 cannot overflow a promoted int
// when p[3] is 0x80 or more.
std::uint32_t GetUInt32(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t GetUInt64(const std::uint8_t* p) noexcept {
  return static_cast<std::uint64_t>(GetUInt32(p)) | static_cast<std::uint64_t>(GetUInt32(p + 4)) << 32;
}

}  // namespace

std::uint32_t JournalCrc32(const void* data, std::size_t size, std::uint32_t crc) noexcept {
  // The same CRC as zlib's crc32, several times faster where the processor
  // multiplies carry-less: a replay checks every byte of the journal.
  // libdeflate answers a null buffer with the starting value, whatever crc says.
  if (size == 0) return crc;
  return libdeflate_crc32(crc, data, size);
}

// One non-zero byte among the 16 is enough for the id to count as known.
bool THalvexJournalIdentity::HasStreamId() const noexcept {
  for (const std::uint8_t b : StreamId)
    if (b != 0) return true;
  return false;
}

bool THalvexJournalIdentity::Extends(const THalvexJournalIdentity& expected) const noexcept {
  if (StreamSize != expected.StreamSize || StreamCrc != expected.StreamCrc) return false;
  // The header's own id is not tested for zero: a header with an all-zero id extends only an
  // expected identity that lacks one too.
  return !expected.HasStreamId() || StreamId == expected.StreamId;
}

std::array<std::uint8_t, 16> NewJournalStreamId() {
  std::array<std::uint8_t, 16> id{};
  std::size_t filled = 0;
  // getrandom may fill fewer bytes than asked or be interrupted by a signal; the loop resumes at
  // `filled` until all 16 are set.
  while (filled < id.size()) {
    const ssize_t got = ::getrandom(id.data() + filled, id.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // No journal path is known here, so the message's name is left empty.
      RaiseHalvex(30990, THalvexMessage::JournalCannotCreate, {"", std::strerror(errno)});
    }
    filled += static_cast<std::size_t>(got);
  }
  // All zero means "unknown" to Extends; a random draw of it is replaced.
  if (!THalvexJournalIdentity{id, 0, 0}.HasStreamId()) id[0] = 1;
  return id;
}

std::array<std::uint8_t, kJournalHeaderSize> EncodeJournalHeader(const THalvexJournalIdentity& identity) {
  // Value-initialized, so the reserved bytes 36 to 43 are zero when the CRC over bytes 0 to 43 is
  // taken.
  std::array<std::uint8_t, kJournalHeaderSize> header{};
  std::memcpy(header.data(), kJournalSignature, 4);
  PutUInt32(header.data() + 4, kJournalVersion);
  std::memcpy(header.data() + 8, identity.StreamId.data(), 16);
  PutUInt64(header.data() + 24, static_cast<std::uint64_t>(identity.StreamSize));
  PutUInt32(header.data() + 32, identity.StreamCrc);
  PutUInt32(header.data() + 44, JournalCrc32(header.data(), 44));
  return header;
}

THalvexJournalHeaderState DecodeJournalHeader(std::span<const std::uint8_t> bytes, THalvexJournalIdentity& identity) {
  if (bytes.empty()) return THalvexJournalHeaderState::jhsEmpty;
  // 1 to 47 bytes is a cut-short header; only a file with no byte at all is jhsEmpty.
  if (bytes.size() < static_cast<std::size_t>(kJournalHeaderSize)) return THalvexJournalHeaderState::jhsCutShort;
  const std::uint8_t* p = bytes.data();
  // Signature and CRC are checked before the version, so random bytes never read as an unsupported
  // version; `identity` is written only after all checks pass.
  if (std::memcmp(p, kJournalSignature, 4) != 0 || GetUInt32(p + 44) != JournalCrc32(p, 44))
    return THalvexJournalHeaderState::jhsDamaged;
  if (GetUInt32(p + 4) != kJournalVersion) return THalvexJournalHeaderState::jhsUnsupported;
  std::memcpy(identity.StreamId.data(), p + 8, 16);
  identity.StreamSize = static_cast<std::int64_t>(GetUInt64(p + 24));
  identity.StreamCrc = GetUInt32(p + 32);
  return THalvexJournalHeaderState::jhsValid;
}

void EncodeJournalRecord(THalvexJournalRecordKind kind, std::span<const std::uint8_t> payload,
                         std::vector<std::uint8_t>& out) {
  // A 3-byte payload gives 12 bytes: length 4, kind 1, payload 3, CRC 4, the CRC covering the
  // first 8.
  const std::size_t size = payload.size() + kJournalRecordOverhead;
  out.resize(size);
  std::uint8_t* p = out.data();
  PutUInt32(p, static_cast<std::uint32_t>(payload.size()));
  p[4] = static_cast<std::uint8_t>(kind);
  if (!payload.empty()) std::memcpy(p + kJournalRecordHeadSize, payload.data(), payload.size());
  PutUInt32(p + size - 4, JournalCrc32(p, size - 4));
}

void THalvexJournalPayloadWriter::WriteUInt8(std::uint8_t value) { out_.push_back(value); }

void THalvexJournalPayloadWriter::WriteUInt16(std::uint16_t value) {
  out_.push_back(static_cast<std::uint8_t>(value));
  out_.push_back(static_cast<std::uint8_t>(value >> 8));
}

void THalvexJournalPayloadWriter::WriteUInt32(std::uint32_t value) {
  std::uint8_t bytes[4];
  PutUInt32(bytes, value);
  out_.insert(out_.end(), bytes, bytes + 4);
}

void THalvexJournalPayloadWriter::WriteInt64(std::int64_t value) {
  std::uint8_t bytes[8];
  PutUInt64(bytes, static_cast<std::uint64_t>(value));
  out_.insert(out_.end(), bytes, bytes + 8);
}

void THalvexJournalPayloadWriter::WriteRaw(std::span<const std::uint8_t> bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void THalvexJournalPayloadWriter::WriteBytes(std::span<const std::uint8_t> bytes) {
  // Larger than any record could carry: the writer would refuse the record.
  if (bytes.size() > kJournalMaxPayload)
    RaiseHalvex(30994, THalvexMessage::JournalRecordTooLarge,
                {static_cast<std::int64_t>(bytes.size()), static_cast<std::int64_t>(kJournalMaxPayload)});
  WriteUInt32(static_cast<std::uint32_t>(bytes.size()));
  WriteRaw(bytes);
}

void THalvexJournalPayloadWriter::WriteString(std::string_view text) {
  WriteBytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Comparing with Remaining, rather than adding count to position_, cannot overflow for a huge
// count; a failed take leaves the position where it was.
const std::uint8_t* THalvexJournalPayloadReader::Take(std::size_t count) {
  if (count > Remaining())
    RaiseHalvex(30999, THalvexMessage::JournalFieldCutShort,
                {static_cast<std::int64_t>(count), static_cast<std::int64_t>(position_),
                 static_cast<std::int64_t>(payload_.size())});
  const std::uint8_t* at = payload_.data() + position_;
  position_ += count;
  return at;
}

std::uint8_t THalvexJournalPayloadReader::ReadUInt8() { return *Take(1); }

std::uint16_t THalvexJournalPayloadReader::ReadUInt16() {
  const std::uint8_t* p = Take(2);
  // The expression is computed in int, where it fits; the cast keeps the 16 bits.
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t THalvexJournalPayloadReader::ReadUInt32() { return GetUInt32(Take(4)); }

std::int64_t THalvexJournalPayloadReader::ReadInt64() { return static_cast<std::int64_t>(GetUInt64(Take(8))); }

std::span<const std::uint8_t> THalvexJournalPayloadReader::ReadRaw(std::size_t count) { return {Take(count), count}; }

// Two checks: Take raises when fewer than 4 bytes remain for the length, then a length longer than
// what follows is refused. A 10-byte payload whose length field says 20 reports 20 bytes wanted at
// offset 4 of 10.
std::span<const std::uint8_t> THalvexJournalPayloadReader::ReadBytes() {
  const std::size_t start = position_;
  const std::uint32_t length = ReadUInt32();
  if (length > Remaining()) {
    position_ = start;  // the field was not read
    RaiseHalvex(30999, THalvexMessage::JournalFieldCutShort,
                {static_cast<std::int64_t>(length), static_cast<std::int64_t>(start + 4),
                 static_cast<std::int64_t>(payload_.size())});
  }
  return ReadRaw(length);
}

// The view lasts only as long as the payload; the bytes are not checked as text.
std::string_view THalvexJournalPayloadReader::ReadString() {
  const std::span<const std::uint8_t> bytes = ReadBytes();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A negative descriptor, from a failed open or after Release, is left alone.
TJournalDescriptor::~TJournalDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int SyncJournalDirectoryOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name has an empty parent path, so its directory is the current one.
  const std::string directory = parent.empty() ? "." : parent.string();
  const TJournalDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0) return errno;
  // EINVAL and EBADF are taken as a file system that cannot sync a directory, as the declaration
  // allows, and count as success.
  if (::fsync(fd.Get()) != 0 && errno != EINVAL && errno != EBADF) return errno;
  return 0;
}

}  // namespace halvex
