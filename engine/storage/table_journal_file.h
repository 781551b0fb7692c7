#pragma once
// THalvexTableJournalFile: the journal of a table kept in a stream file, and
// how the two files are loaded and saved together so that a crash at any
// moment leaves a pair that loads to the last change a caller saw succeed.
//
// Files, for the stream file F and the journal file J:
//   F              the table stream (table_stream.h)
//   F.new          a save in progress: the new stream before it replaces F
//   J              the journal (journal_record.h) of the changes since F was saved
//   J.new          the empty journal of a save in progress; it exists, whole and
//                  synced, before the new stream replaces F, and never holds a record
//   J.damaged-<n>  a damaged tail, a record the table refused and what followed
//                  it, or a journal with a damaged header, kept aside
//   J.other-<n>    a journal written for another save of F, kept aside
//
// Saving (SaveStream), under the table lock, so that no change falls between
// the stream and its journal:
//   1 jssStreamWritten    the table is written to F.new, its size and CRC-32
//                         taken on the way (THalvexCrcFileStream)
//   2 jssStreamSynced     F.new is on the disk
//   3 jssJournalWritten   J.new holds the header naming F.new with a fresh
//                         StreamId, synced with its directory
//   4 jssStreamReplaced   F.new is renamed over F, the directory synced
//   5 jssJournalReplaced  J.new is renamed over J, the directory synced
//   6 jssJournalOpened    the table appends to the new J; the old one is closed
// A crash before 4 leaves the old pair (F.new and J.new are left over); between
// 4 and 5 the new F beside the old J, whose changes are all in the new F: the
// loader finds J.new extending F and takes it; from 5 on the new pair.
//
// Loading (Recover), once the stream file is loaded into the table: a J that
// extends F is replayed, record by record, up to its last whole record (a
// damaged tail, or a record the table refuses, and what follows is kept aside);
// else a J.new that extends F is taken (see above); else a J that names
// another stream, or whose header is damaged, is kept aside; a missing J is
// created. A J.new not taken is removed: it never holds a record. Whatever the
// loader had to keep aside it reports as a notice.
//
// Owns its journal writer. Append, ChangeCount and Close may come from any
// thread; the table calls Append and StructureChanged under its table lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/journal_record.h"
#include "engine/storage/journal_writer.h"
#include "engine/storage/stream.h"
#include "engine/storage/table_journal.h"

namespace halvex {

class THalvexTableData;

// How the table stream is written: compression (0 none) and the header's
// stored-size value of an uncompressed body (THalvexTableData::SaveToStream).
struct THalvexTableStreamSave {
  std::uint8_t Algorithm = 0;
  std::uint8_t Mode = 0;
  std::int64_t HeaderValue = 0;
  // THalvexStream::CompressionThreads of the stream written.
  std::int32_t CompressionThreads = 0;
};

enum class THalvexJournalSaveStep : std::uint8_t {
  jssStreamWritten,
  jssStreamSynced,
  jssJournalWritten,
  jssStreamReplaced,
  jssJournalReplaced,
  jssJournalOpened,
};

// Called after each step of every save (tests stop a save there, by raising
// or by ending the process); an empty function for none.
void SetJournalSaveHookForTesting(std::function<void(THalvexJournalSaveStep)> hook);

class THalvexTableJournalFile final : public THalvexTableJournal {
 public:
  // Opens nothing: a journal starts with SaveStream or Recover. Raises
  // "Journal '%s' cannot be the table stream file itself" (30972) when both
  // names are the same, or one is the other's ".new".
  THalvexTableJournalFile(std::string streamFileName, std::string journalFileName, const THalvexTableStreamSave& save,
                          const THalvexJournalOptions& options);
  // Closes the writer as Close does, without reporting a failure.
  ~THalvexTableJournalFile() override;

  // Raises "Journal '%s' refuses changes until table '%s' is saved with it
  // again: %s" (30971) when no journal is open for the stream on disk, and
  // the writer's errors (30991 to 30994) when the record cannot be written.
  void Append(THalvexJournalRecordKind kind, std::span<const std::uint8_t> payload) override;
  // SaveStream with open cursors ignored.
  void StructureChanged(THalvexTableData& table, THalvexCursor& cursor) override;
  std::int64_t ChangeCount() const override { return changes_.load(std::memory_order_relaxed); }

  // The steps in the header above, under the table lock. A failure before
  // step 4 leaves the files and this journal as they were (F.new and J.new
  // removed) and raises; from step 4 on the new stream is F, and a failure
  // leaves this journal refusing changes (30971) until a save succeeds.
  // Step failures raise "Cannot save table '%s' to '%s' with journal '%s':
  // %s" (30970); the table's own save raises what it raises.
  // `progress` hears the new stream being written (and may stop the save).
  void SaveStream(THalvexTableData& table, bool ignoreOpenCursors, const THalvexProgressEvent& progress = {});

  // After the stream file was loaded into table (stream: its size and CRC),
  // settles the journal beside it, replays its whole records through cursor
  // (open on table) and opens it for appending; see the header above.
  // Notices are appended to notices. Raises "Cannot open journal '%s': %s"
  // (30995) when another writer holds the journal, 30998 when damage
  // cannot be kept aside, the writer's errors, and an out-of-memory error of
  // the replay as it is (the load then fails; the journal keeps its records).
  // `replayed`, when set, hears the fraction (0 to 1) of the journal's bytes
  // replayed so far, and may stop the load by raising.
  void Recover(THalvexTableData& table, THalvexCursor& cursor, const THalvexJournalIdentity& stream,
               std::vector<std::string>& notices, const std::function<void(double)>& replayed = {});

  // Syncs and closes the journal (30992 when the sync fails); Append refuses
  // from then on. False when no journal was open (never started, closed, or
  // refusing after a failed save).
  bool Close();
  // A save failed after its stream replaced the file: changes are refused.
  bool Refusing() const;

  const std::string& StreamFileName() const noexcept { return streamFileName_; }
  const std::string& JournalFileName() const noexcept { return journalFileName_; }
  const THalvexTableStreamSave& Save() const noexcept { return save_; }
  void SetSave(const THalvexTableStreamSave& save) noexcept { save_ = save; }
  THalvexJournalDurability Durability() const noexcept { return options_.Durability; }
  const THalvexJournalOptions& Options() const noexcept { return options_; }
  // The identity the open journal's header names (all zero when none is open).
  THalvexJournalIdentity Identity() const;

  // While a journal is open: the writer's invariants (30997).
  void CheckInvariants() const;

 private:
  // Replaces the writer; the old one is closed. REQUIRES: mutex_ not held.
  void ReplaceWriter(std::unique_ptr<THalvexJournalWriter> writer, std::int64_t changes);
  void Refuse(std::string why);

  // Constant after construction.
  const std::string streamFileName_;
  const std::string journalFileName_;
  THalvexJournalOptions options_;

  THalvexTableStreamSave save_;  // table lock
  mutable std::mutex mutex_;
  std::unique_ptr<THalvexJournalWriter> writer_;  // mutex_; null before a start and after Close
  std::string refusal_;                           // mutex_; why changes are refused, empty when they are not
  std::string tableName_;                         // mutex_; for messages
  std::atomic<std::int64_t> changes_{0};
};

}  // namespace halvex
