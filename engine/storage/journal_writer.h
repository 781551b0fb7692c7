#pragma once
// THalvexJournalWriter: appends change records to a journal file (format in
// journal_record.h) so that a change acknowledged to its caller survives a
// crash, as far as the chosen durability promises.
//
// Durability:
//   jdSync     every Append has reached the disk (fdatasync) before it returns
//   jdGrouped  a background thread syncs what was appended, at most once per
//              GroupInterval, and Close syncs the rest; a crash may lose the
//              changes of the last interval, never leave a partial record
//              that a reader would take for whole
//   jdNoSync   written to the system, synced only by an explicit Sync
//
// In jdSync the file is kept ahead of its records, extended with zeros in
// steps (kJournalAheadStep) by the append that reaches its end: a sync that
// overwrites bytes already in the file need not commit a new size, which the
// disk would otherwise write with every change. A reader takes the zeros
// after the last whole record as the end; Close cuts them off.
//
// A refused change leaves nothing behind: when writing a record fails, the
// file is cut back to the end of the last whole record before the failure is
// raised. A failure after which the journal can no longer vouch for its
// contents (a failed sync, a failed cut) makes the writer refuse every later
// change; the table must then be saved afresh.
//
// Owns its file descriptor and, in jdGrouped, its sync thread (joined by
// Close and the destructor). Holds an exclusive advisory lock (flock) on the
// file, so a second writer on the same journal is refused.
//
// Thread-safe: appends from several threads are serialised by one mutex; the
// order in which Append calls take it is the order of the records in the file.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/journal_record.h"
#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

// The system calls the journal makes on its open file. The writer uses the
// real calls unless given another implementation: tests count syncs and fail
// writes through it. Each returns what the system call does (-1 with errno
// set on failure).
class THalvexJournalSystem {
 public:
  virtual ~THalvexJournalSystem() = default;
  virtual std::int64_t Write(int fd, const void* buffer, std::size_t count, std::int64_t offset);  // pwrite
  virtual int SyncData(int fd);                                                                   // fdatasync
  virtual int Truncate(int fd, std::int64_t size);                                                // ftruncate

  static THalvexJournalSystem& Real();
};

// How far a synced journal's file is extended ahead of its last record.
inline constexpr std::int64_t kJournalAheadStep = 1 << 20;

enum class THalvexJournalDurability : std::uint8_t { jdSync, jdGrouped, jdNoSync };

// How a journal writer makes changes durable: the durability and the group interval.
struct THalvexJournalOptions {
  THalvexJournalDurability Durability = THalvexJournalDurability::jdSync;
  // jdGrouped only: the least time between two background syncs. Above 0.
  std::chrono::milliseconds GroupInterval{100};
  // Not owned; outlives the writer. Null means THalvexJournalSystem::Real().
  THalvexJournalSystem* System = nullptr;
  // joAppend only: where the whole records end, for a caller that has just
  // read them all (a replay); the file must end there, or hold only zeros
  // after it (checked by that caller), and only its header is read again.
  // -1: the records are read and checked again.
  std::int64_t KnownEnd = -1;
};

enum class THalvexJournalOpen : std::uint8_t {
  // A new empty journal: the header is written to "<path>.new", synced and
  // renamed over path, and the directory synced, so that a crash leaves
  // either the old file or the whole new header under the name.
  joCreate,
  // An existing journal, to add to: its header must name `identity` and its
  // records must be whole up to the end (keep a damaged tail aside first).
  joAppend,
};

// Appends change records to a journal file with the chosen durability.
class THalvexJournalWriter {
 public:
  // Raises "Cannot create journal '%s': %s" (30990) when joCreate fails at any
  // step (nothing is left under "<path>.new"); for joAppend "Cannot open
  // journal '%s': %s" (30995) when the file cannot be opened, read or locked,
  // "Journal '%s' does not extend this table stream" (30996) when its header
  // names another stream or format version, and "Journal '%s' is damaged at
  // offset %d" (30997) when its header or a record is damaged.
  THalvexJournalWriter(std::string path, const THalvexJournalIdentity& identity, const THalvexJournalOptions& options,
                       THalvexJournalOpen open);
  THalvexJournalWriter(const THalvexJournalWriter&) = delete;
  THalvexJournalWriter& operator=(const THalvexJournalWriter&) = delete;
  // Closes as Close does but cannot report a failure: call Close to see one.
  ~THalvexJournalWriter();

  // Appends one record in a single write (short writes continued). Raises
  // "Journal record of %d bytes is larger than the limit of %d bytes" (30994)
  // for a payload above kJournalMaxPayload, "Cannot write to journal '%s': %s.
  // The change was refused" (30991) when writing fails (the file is cut back
  // first), "Cannot sync journal '%s': %s" (30992) when the sync of jdSync
  // fails (the record is cut off again and the writer refuses from then on),
  // and "Journal '%s' refuses changes after an earlier failure: %s" (30993)
  // once refusing or after Close. REQUIRES: kind is a valid record kind.
  void Append(THalvexJournalRecordKind kind, std::span<const std::uint8_t> payload);

  // Syncs everything appended so far. Raises 30992 (and refuses from then on)
  // when the sync fails, 30993 when already refusing or closed.
  void Sync();

  // Stops the sync thread, syncs what is not yet synced (unless jdNoSync) and
  // closes the file. Raises 30992 when that sync, or an earlier background
  // sync, failed. A second call does nothing.
  void Close();

  const std::string& Path() const noexcept { return path_; }
  THalvexJournalDurability Durability() const noexcept { return durability_; }
  const THalvexJournalIdentity& Identity() const noexcept { return identity_; }
  // The end of the last whole record.
  std::int64_t Size() const;

  // While open and taking changes: Size is at or past the header, the file
  // holds only zeros after it, and its header names Identity. Raises "Broken journal
  // invariant in '%s': %s" (30997) otherwise.
  void CheckInvariants() const;

 private:
  void CreateFile();
  void OpenForAppend();
  // Writes all bytes at offset; 0 or the errno of the failure.
  int WriteAll(const std::uint8_t* bytes, std::size_t count, std::int64_t offset);
  // Writes zeros from `from` up to `to`; 0 or the errno of the failure.
  int WriteZeros(std::int64_t from, std::int64_t to);
  // REQUIRES: mutex_ held. Cuts the file back to end_ (the zeros ahead go
  // too); false with errno set when it cannot.
  bool CutBack();
  // REQUIRES: mutex_ held. Raises 30993 when closed or refusing.
  void RequireUsable() const;
  // REQUIRES: mutex_ held. Sets failure_ and raises 30992.
  [[noreturn]] void SyncFailed(int error);
  void GroupLoop();
  // Close without raising: the failure text, empty when none.
  std::string CloseQuietly();

  // Constant after construction.
  const std::string path_;
  const THalvexJournalIdentity identity_;
  const THalvexJournalDurability durability_;
  const std::chrono::milliseconds interval_;
  THalvexJournalSystem& system_;
  const std::int64_t knownEnd_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_.
  int fd_ = -1;  // owned; closed by Close
  std::int64_t end_ = 0;
  std::int64_t fileEnd_ = 0;  // the file's size: end_, or past it with zeros
  bool dirty_ = false;     // appended since the last sync
  bool stopping_ = false;  // Close asked the sync thread to end
  std::string failure_;    // why changes are refused; empty when they are not
  std::chrono::steady_clock::time_point lastSync_;
  std::vector<std::uint8_t> record_;  // the encoded record, reused

  std::thread syncThread_;  // jdGrouped only; joined by Close
};

}  // namespace halvex
