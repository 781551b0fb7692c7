#pragma once
// THalvexJournalReader: reads a journal (format in journal_record.h) up to
// its last whole record; keeping a damaged journal, or its damaged tail,
// aside; the identity of a table stream.
//
// Nothing read is trusted: a length is bounded by kJournalMaxPayload and by
// what the file holds before anything is allocated for it, every record's CRC
// is checked before it is handed out, and the first record that fails ends
// the reading. Bytes the file's size promises but a read does not deliver are
// an I/O failure, raised, and never taken for a torn tail (which would be cut
// off and kept aside). Zeros after the last whole record, to the end of the
// file, are the end and no damage: a synced journal is kept ahead of its
// records that way (journal_writer.h).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/journal_record.h"
#include "platform/rtl/stream.h"

namespace halvex {

struct THalvexJournalRecord {
  THalvexJournalRecordKind Kind = THalvexJournalRecordKind::jrkInsert;
  std::int64_t Offset = 0;             // where the record starts in the file
  std::vector<std::uint8_t> Payload;   // capacity reused from record to record
  // A reader of a file leaves Payload empty and points here instead, into
  // its read window, when the record lies in it: valid until the reader
  // reads on or goes.
  std::span<const std::uint8_t> View;

  // The payload, wherever it is.
  std::span<const std::uint8_t> Bytes() const noexcept {
    return View.data() ? View : std::span<const std::uint8_t>(Payload);
  }
};

// Why the reading ended.
enum class THalvexJournalStop : std::uint8_t {
  jsReading,    // not yet ended
  jsEnd,        // at the end of the file, after a whole record (or the header)
                // and any zeros that follow it
  jsBadHeader,  // the header is not valid (HeaderState says how)
  jsCutShort,   // a record runs past the end of the file
  jsBadLength,  // a length above kJournalMaxPayload
  jsBadKind,    // a record whose CRC matches but whose kind is not known
  jsBadCrc,     // a CRC that does not match
};

class THalvexJournalReader {
 public:
  // Reads `stream` (not owned; outlives the reader) from offset 0; the header
  // is read at once. `name` only names the journal in messages.
  THalvexJournalReader(platform::TStream& stream, std::string name);
  // Opens the file for reading (shared) and owns it; records that fit its
  // read window are checked and handed out where they lie there (View)
  // rather than copied again. Raises "Cannot open journal '%s': %s" (30995)
  // when it cannot.
  explicit THalvexJournalReader(const std::string& path);
  ~THalvexJournalReader();

  class TFileWindow;  // the file read through a window (journal_reader.cpp)

  THalvexJournalHeaderState HeaderState() const noexcept { return headerState_; }
  // The header's identity; all zero unless HeaderState is jhsValid.
  const THalvexJournalIdentity& Identity() const noexcept { return identity_; }
  // A valid header naming the stream `expected` describes.
  bool Extends(const THalvexJournalIdentity& expected) const noexcept {
    return headerState_ == THalvexJournalHeaderState::jhsValid && identity_.Extends(expected);
  }

  // The next whole record into `record`; false when the reading has ended
  // (see Stop). Raises "Cannot read journal '%s' at offset %d: %s" (30995) when
  // the stream does not deliver bytes its size promises.
  bool Next(THalvexJournalRecord& record);

  THalvexJournalStop Stop() const noexcept { return stop_; }
  // After the reading ended: bytes after WholeEnd that are not whole records,
  // or a header that is not valid (also a file without one): a loader keeps
  // such a journal aside rather than adding to it.
  bool HasDamagedTail() const noexcept {
    return stop_ != THalvexJournalStop::jsReading && stop_ != THalvexJournalStop::jsEnd;
  }
  // The end of the header and the whole records read so far (0 when the header
  // is not valid).
  std::int64_t WholeEnd() const noexcept { return wholeEnd_; }
  std::int64_t FileSize() const noexcept { return size_; }
  std::int64_t RecordCount() const noexcept { return recordCount_; }

 private:
  void ReadHeader();
  // Reads exactly count bytes at offset, which the size says are there.
  void ReadAt(std::int64_t offset, void* buffer, std::int64_t count);
  // True when the file holds only zeros from offset to its end.
  bool OnlyZerosFrom(std::int64_t offset);
  // Ends the reading at wholeEnd_: jsEnd when only zeros follow, else `why`.
  // Returns false, for Next.
  bool EndAt(THalvexJournalStop why);

  THalvexJournalReader(std::unique_ptr<TFileWindow> file, const std::string& path);

  std::unique_ptr<platform::TStream> ownedStream_;
  TFileWindow* window_ = nullptr;  // the owned stream, when it is a file
  platform::TStream& stream_;
  std::string name_;
  std::int64_t size_ = 0;
  THalvexJournalHeaderState headerState_ = THalvexJournalHeaderState::jhsEmpty;
  THalvexJournalIdentity identity_;
  THalvexJournalStop stop_ = THalvexJournalStop::jsReading;
  std::int64_t wholeEnd_ = 0;
  std::int64_t recordCount_ = 0;
};

// Copies the journal's bytes from wholeEnd to its end into a new file
// "<path>.damaged-<n>" (the first n from 1 whose name is free; an existing
// file is never overwritten), syncs it and the directory, then cuts the
// journal at wholeEnd and syncs it. Returns the new file's name. Raises
// "Cannot keep journal '%s' aside: %s" (30998) when any step fails, or when
// wholeEnd is below the header or beyond the file. A failure before the cut
// leaves the journal whole.
std::string KeepDamagedJournalTail(const std::string& path, std::int64_t wholeEnd);

// Renames the whole journal to "<path>.<label>-<n>" (the first free n from 1,
// never replacing a file) and syncs the directory; for a damaged header
// (label "damaged") or a journal of another stream (label "other"). Returns
// the new name. Raises 30998 when it cannot.
std::string KeepJournalAside(const std::string& path, std::string_view label);

// The identity of a saved table stream as a loader sees it: its size and the
// CRC-32 of its bytes from offset 0 (StreamId all zero). The stream's position
// is kept. Raises "Cannot read journal '%s' at offset %d: %s" (30995), naming
// `name`, when the stream does not deliver what its size says.
THalvexJournalIdentity JournalIdentityOfStream(platform::TStream& stream, const std::string& name);

}  // namespace halvex
