#pragma once
// The table stream: one table, its structure and its records, as one
// self-contained unit. All numbers little-endian, strings single-byte.
//
// Header, 43 bytes, then the name and the object-ID counter:
//   offset  width  field
//   0       4      Signature "ACS1"
//   4       8      Version, IEEE double, written as 4.2 (CD CC CC CC CC CC 10 40)
//   12      8      RecordCount, signed 64-bit
//   20      8      BodySize, signed 64-bit: uncompressed body size when the
//                  body is compressed, else 0
//   28      8      reserved, 0
//   36      4      StoredBodySize, signed 32-bit: compressed body size when
//                  compressed, else the value the caller passed
//   40      1      CompressionAlgorithm (compression.h; 0: body not compressed)
//   41      1      CompressionMode (a requested 0 is written as 1)
//   42      1      NameLength L
//   43      L      table name
//   43 + L  8      ObjectIDCounter, signed 64-bit: the database's counter at save time
//
// Then the body: raw, or StoredBodySize bytes that decompress to it.
//
// Body, in this order:
//   4      sequence count: auto-increment fields of the table, then one
//          sequence definition per distinct sequence of those fields, in
//          field order (this engine gives every such field its own)
//   4      field count, then the field definitions
//   4      constraint count, then per constraint a type byte and the definition
//   4      index count (non-temporary), the index definitions, then the page
//          section (page_section.h)
//   only when RecordCount > 0:
//          the storage layout (memory_record_manager.h), then the records
//
// The definitions' formats open meta_object_def.h, field_def.h, index_def.h,
// constraint_def.h and sequence_def.h.
//
// Records: each occupied slot in slot order, RecordSize bytes (field_def.h),
// where the 8-byte slot of each non-null BLOB field holds the absolute
// position (signed 64-bit; within the uncompressed body when compressed) of
// its entry. Right behind the record, per non-null BLOB field in field order:
//   offset  width  field
//   0       4      BlockCount, signed 32-bit     } the first 12 bytes of the
//   4       8      UncompressedSize, signed 64-bit } in-memory BLOB block
//   12      8      StoredSize S, signed 64-bit
//   20      S      the stored form (compressed_blob_stream.h)
// The first entry starts right behind the record, each next one 20 + S later.
// A NULL BLOB field writes no entry; its slot bytes are written as they are.
//
// Reading accepts versions 1.02 to 4.2 and refuses an empty name. BLOB
// entries must lie at or after the end of what was read before them, so
// that no byte is read twice: a compressed body is read as it decompresses.
//
// A body whose compressed form would not fit StoredBodySize (signed 32-bit)
// is written uncompressed instead, with the header of an uncompressed body,
// so that every stream written can be read back.

#include <cstdint>
#include <exception>
#include <string>

#include "platform/rtl/stream.h"

namespace halvex {

class THalvexStream;

inline constexpr char kTableStreamSignature[4] = {'A', 'C', 'S', '1'};
inline constexpr double kTableStreamVersion = 4.2;
inline constexpr std::int32_t kTableStreamHeaderSize = 43;
inline constexpr std::int32_t kBlobEntryHeaderSize = 20;

struct TTableStreamHeader {
  double Version = kTableStreamVersion;
  std::int64_t RecordCount = 0;
  std::int64_t BodySize = 0;
  std::int64_t Reserved = 0;
  std::int32_t StoredBodySize = 0;
  std::uint8_t CompressionAlgorithm = 0;
  std::uint8_t CompressionMode = 1;
};

// Writes the header, the name and the counter at the current position, each
// field under the write codes 10156, 10157 and 10416. A name longer than 255
// characters raises ERangeError before anything is written.
void WriteTableStreamHeader(platform::TStream& stream, const TTableStreamHeader& header, const std::string& name,
                            std::int64_t objectIDCounter);

// Reads the 43-byte header (10160) and checks it: a signature other than
// "ACS1" raises 10161; a version above 4.2 raises 10162, below 1.02 10443,
// 10454 or 10455 by how far below.
TTableStreamHeader ReadTableStreamHeader(platform::TStream& stream, std::uint8_t& nameLength);

// The largest compressed body a header can name: 2^31 - 1 bytes. Tests
// lower it through SetMaxStoredBodySizeForTesting (0 restores it).
std::int64_t MaxStoredBodySize() noexcept;
void SetMaxStoredBodySizeForTesting(std::int64_t limit) noexcept;

// Reports how far a table save or load has come through the OnProgress event
// of the stream it works on (stream.h): 0 first, then each time the whole
// number of percent grows, 100 last. An Abort set by the event raises
// "Operation aborted" under abortCode. Without an event it costs nothing.
class TTableStreamProgress {
 public:
  TTableStreamProgress(THalvexStream& stream, std::int32_t abortCode) noexcept
      : stream_(stream), abortCode_(abortCode) {}

  bool Active() const noexcept;
  void Report(double percent);
  // done of total, mapped onto the percent range [from, to].
  void Report(std::int64_t done, std::int64_t total, double from = 0, double to = 100) {
    if (Active() && total > 0) Report(from + (to - from) * static_cast<double>(done) / static_cast<double>(total));
  }

 private:
  THalvexStream& stream_;
  const std::int32_t abortCode_;
  int last_ = -1;
};

// Whether a failed load says that the stream itself is damaged (its bytes
// are not a table stream this engine reads), as opposed to a load that could
// not be done: memory ran out, the table is in use, the load was aborted, a
// file could not be opened, a key index holds keys that the collation in
// force makes equal, or anything that is not an engine error.
bool IsTableStreamDamage(const std::exception& failure) noexcept;

// The name in a table stream's header at the current position, which is
// restored; empty when the header or the name cannot be read.
std::string PeekTableName(platform::TStream& stream);

}  // namespace halvex
