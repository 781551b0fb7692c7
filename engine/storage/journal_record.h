#pragma once
// The change journal's file format, and the field-by-field encoding of the
// payloads its records carry.
//
// A journal sits beside a table stream and holds the changes made since that
// stream was saved. All numbers are little-endian.
//
// Header (48 bytes):
//
//   offset  width  field
//   0       4      signature: the characters "HXJL"
//   4       4      format version, unsigned 32-bit: 1
//   8       16     StreamId: random bytes chosen when the stream was saved
//   24      8      StreamSize: signed 64-bit, the saved stream's size in bytes
//   32      4      StreamCrc: CRC-32 (below) of the saved stream's bytes
//   36      8      reserved, written as 0 and not interpreted
//   44      4      CRC-32 of bytes 0 to 43
//
// Records follow, packed, each of 9 + L bytes:
//
//   offset  width  field
//   0       4      payload length L, unsigned 32-bit, at most 1 GiB
//   4       1      kind (THalvexJournalRecordKind; 0 and above 6 are invalid)
//   5       L      payload, opaque to this layer
//   5 + L   4      CRC-32 of bytes 0 to 4 + L (length, kind and payload)
//
//   +--------+------+-------------------+--------+--------+------+-----
//   | length | kind | payload (L bytes) | CRC-32 | length | kind | ...
//   +--------+------+-------------------+--------+--------+------+-----
//   0        4      5                   5+L      9+L
//
// CRC-32 here is the usual one (zlib's crc32: reflected polynomial EDB88320
// hex, register started at FFFFFFFF hex and inverted at the end), not the
// engine's name hash of crc32.h: that one leaves a run of zero bytes at CRC 0,
// so a zero-filled tail, which a crash can leave behind the last write, would
// read as a valid record of kind 0 with a zero CRC. With the inversion, five
// zero bytes have the CRC 0B16CB7A hex (kept in the tests).
//
// A reader takes records up to the first one that is cut short, has a length
// beyond the bound or beyond the file, an invalid kind, or a CRC that does not
// match; what follows is a damaged tail, unless it is all zeros to the end of
// the file: then it is the journal's end (a synced journal's file is extended
// with zeros ahead of its records; no record is all zeros, its kind is not 0).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

// An open file descriptor of the journal's files, closed unless released.
class TJournalDescriptor {
 public:
  explicit TJournalDescriptor(int fd) : fd_(fd) {}
  TJournalDescriptor(const TJournalDescriptor&) = delete;
  TJournalDescriptor& operator=(const TJournalDescriptor&) = delete;
  ~TJournalDescriptor();
  int Get() const noexcept { return fd_; }
  int Release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Syncs the directory holding path, so that a rename in it lasts; 0 or errno.
// Some file systems cannot sync a directory: the rename then lasts as long as
// the system keeps it, which is all they offer.
int SyncJournalDirectoryOf(const std::string& path);

enum class THalvexJournalRecordKind : std::uint8_t {
  jrkInsert = 1,
  jrkUpdate = 2,
  jrkDelete = 3,
  jrkEmptyTable = 4,
  // Brackets of an atomic group of records (a change that spans tables).
  jrkGroupBegin = 5,
  jrkGroupCommit = 6,
};

inline constexpr bool IsJournalRecordKind(std::uint8_t kind) noexcept { return kind >= 1 && kind <= 6; }

inline constexpr char kJournalSignature[4] = {'H', 'X', 'J', 'L'};
inline constexpr std::uint32_t kJournalVersion = 1;
inline constexpr std::int64_t kJournalHeaderSize = 48;
inline constexpr std::int64_t kJournalRecordHeadSize = 5;   // length and kind
inline constexpr std::int64_t kJournalRecordOverhead = 9;   // head and CRC
inline constexpr std::uint32_t kJournalMaxPayload = 1u << 30;

// The CRC-32 of the format (see above); continues `crc` over more bytes,
// starting from 0: JournalCrc32(b, m, JournalCrc32(a, n)) is the CRC of a
// followed by b.
std::uint32_t JournalCrc32(const void* data, std::size_t size, std::uint32_t crc = 0) noexcept;

// The table stream a journal extends. A loader computes StreamSize and
// StreamCrc from the stream file it loads; StreamId is the token chosen at
// the save, known to whoever still holds it (the table that saved), and all
// zero when the caller does not know it.
struct THalvexJournalIdentity {
  std::array<std::uint8_t, 16> StreamId{};
  std::int64_t StreamSize = 0;
  std::uint32_t StreamCrc = 0;

  bool operator==(const THalvexJournalIdentity&) const = default;
  bool HasStreamId() const noexcept;
  // True when a journal whose header holds *this extends the stream described
  // by `expected`: same size and CRC, and the same StreamId when `expected`
  // has one.
  bool Extends(const THalvexJournalIdentity& expected) const noexcept;
};

// A fresh StreamId from the system's random source. Raises
// "Cannot create journal '%s': %s" (30990) when there is none.
std::array<std::uint8_t, 16> NewJournalStreamId();

// Encodes the 48-byte header.
std::array<std::uint8_t, kJournalHeaderSize> EncodeJournalHeader(const THalvexJournalIdentity& identity);

enum class THalvexJournalHeaderState : std::uint8_t {
  jhsValid,
  jhsEmpty,        // the file holds no byte
  jhsCutShort,     // fewer than 48 bytes
  jhsDamaged,      // wrong signature or header CRC
  jhsUnsupported,  // a whole header of another format version
};

// Decodes a header; `identity` is set only for jhsValid.
THalvexJournalHeaderState DecodeJournalHeader(std::span<const std::uint8_t> bytes, THalvexJournalIdentity& identity);

// Replaces `out` with the encoded record (9 + payload size bytes); the
// vector's capacity is reused. REQUIRES: payload.size() <= kJournalMaxPayload
// (the writer checks it before).
void EncodeJournalRecord(THalvexJournalRecordKind kind, std::span<const std::uint8_t> payload,
                         std::vector<std::uint8_t>& out);

// Builds a payload field by field, little-endian, on a caller's buffer.
class THalvexJournalPayloadWriter {
 public:
  // Appends to `out`; does not clear it.
  explicit THalvexJournalPayloadWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void WriteUInt8(std::uint8_t value);
  void WriteUInt16(std::uint16_t value);
  void WriteUInt32(std::uint32_t value);
  void WriteInt32(std::int32_t value) { WriteUInt32(static_cast<std::uint32_t>(value)); }
  void WriteInt64(std::int64_t value);
  // The bytes as they are, with no length.
  void WriteRaw(std::span<const std::uint8_t> bytes);
  // A 32-bit length followed by the bytes. A BLOB value travels whole this way.
  void WriteBytes(std::span<const std::uint8_t> bytes);
  void WriteString(std::string_view text);

 private:
  std::vector<std::uint8_t>& out_;
};

// Reads a payload field by field. Every read is checked against what is left
// of the payload: a field (or a length) that runs past its end raises
// "Journal record field cut short: %d bytes wanted at offset %d of %d"
// (30999). Reads return views into the payload; nothing is allocated.
class THalvexJournalPayloadReader {
 public:
  explicit THalvexJournalPayloadReader(std::span<const std::uint8_t> payload) : payload_(payload) {}

  std::uint8_t ReadUInt8();
  std::uint16_t ReadUInt16();
  std::uint32_t ReadUInt32();
  std::int32_t ReadInt32() { return static_cast<std::int32_t>(ReadUInt32()); }
  std::int64_t ReadInt64();
  std::span<const std::uint8_t> ReadRaw(std::size_t count);
  std::span<const std::uint8_t> ReadBytes();
  std::string_view ReadString();

  std::size_t Position() const noexcept { return position_; }
  std::size_t Remaining() const noexcept { return payload_.size() - position_; }
  bool AtEnd() const noexcept { return position_ == payload_.size(); }

 private:
  const std::uint8_t* Take(std::size_t count);

  std::span<const std::uint8_t> payload_;
  std::size_t position_ = 0;
};

}  // namespace halvex
