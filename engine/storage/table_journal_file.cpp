#include "engine/storage/table_journal_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "engine/storage/crc_file_stream.h"
#include "engine/storage/exception.h"
#include "engine/storage/journal_reader.h"
#include "engine/storage/table_data.h"
#include "engine/storage/table_lock_hold.h"

namespace halvex {
namespace {

std::function<void(THalvexJournalSaveStep)>& SaveHook() {
  static std::function<void(THalvexJournalSaveStep)> hook;
  return hook;
}

void Reached(THalvexJournalSaveStep step) {
  if (SaveHook()) SaveHook()(step);
}

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string ErrorText(int error) { return std::strerror(error); }

// Writes the header of an empty journal for identity to path (replacing a
// file there), syncs it and its directory; 0 or the errno of the failure.
int WriteEmptyJournal(const std::string& path, const THalvexJournalIdentity& identity) {
  const TJournalDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.Get() < 0) return errno;
  const auto header = EncodeJournalHeader(identity);
  for (std::size_t done = 0; done < header.size();) {
    const ssize_t n = ::write(fd.Get(), header.data() + done, header.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.Get()) != 0) return errno;
  return SyncJournalDirectoryOf(path);
}

// An engine error that says memory ran out, also when a layer wrapped it:
// a replay that meets it fails the load instead of judging the record.
bool IsOutOfMemory(const EHalvexException& e) {
  const std::int32_t code = e.NativeError();
  if (code == 30004 || code == 30014 || code == 30015) return true;
  const std::string& text = e.Message();
  for (const char* inner : {"Native error: 30004", "Native error: 30014", "Native error: 30015", "Out of memory"})
    if (text.find(inner) != std::string::npos) return true;
  return false;
}

// The other stream's journal and the damaged one are told apart by their header.
bool HeaderIsWhole(THalvexJournalHeaderState state) {
  return state == THalvexJournalHeaderState::jhsValid || state == THalvexJournalHeaderState::jhsUnsupported;
}

}  // namespace

void SetJournalSaveHookForTesting(std::function<void(THalvexJournalSaveStep)> hook) { SaveHook() = std::move(hook); }

THalvexTableJournalFile::THalvexTableJournalFile(std::string streamFileName, std::string journalFileName,
                                                 const THalvexTableStreamSave& save,
                                                 const THalvexJournalOptions& options)
    : streamFileName_(std::move(streamFileName)),
      journalFileName_(std::move(journalFileName)),
      options_(options),
      save_(save) {
  options_.KnownEnd = -1;
  if (journalFileName_.empty() || journalFileName_ == streamFileName_ || journalFileName_ == streamFileName_ + ".new" ||
      streamFileName_ == journalFileName_ + ".new")
    RaiseHalvex(30972, THalvexMessage::JournalSameFile, {journalFileName_});
}

THalvexTableJournalFile::~THalvexTableJournalFile() = default;  // the writer closes itself

void THalvexTableJournalFile::Append(THalvexJournalRecordKind kind, std::span<const std::uint8_t> payload) {
  const std::lock_guard lock(mutex_);
  if (!writer_) {
    const std::string why = refusal_.empty() ? std::string("the journal is not open") : refusal_;
    RaiseHalvex(30971, THalvexMessage::JournalNeedsSave, {journalFileName_, tableName_, why});
  }
  writer_->Append(kind, payload);
  changes_.fetch_add(1, std::memory_order_relaxed);
}

void THalvexTableJournalFile::StructureChanged(THalvexTableData& table, THalvexCursor&) { SaveStream(table, true); }

THalvexJournalIdentity THalvexTableJournalFile::Identity() const {
  const std::lock_guard lock(mutex_);
  return writer_ ? writer_->Identity() : THalvexJournalIdentity{};
}

void THalvexTableJournalFile::CheckInvariants() const {
  const std::lock_guard lock(mutex_);
  if (writer_) writer_->CheckInvariants();
}

void THalvexTableJournalFile::ReplaceWriter(std::unique_ptr<THalvexJournalWriter> writer, std::int64_t changes) {
  std::unique_ptr<THalvexJournalWriter> old;
  {
    const std::lock_guard lock(mutex_);
    old = std::move(writer_);
    writer_ = std::move(writer);
    refusal_.clear();
    changes_.store(changes, std::memory_order_relaxed);
  }
  if (!old) return;
  try {
    old->Close();
  } catch (const EHalvexException&) {
    // The old journal is no longer the one beside the stream: what it held
    // is in the stream now, so its last sync does not matter.
  }
}

void THalvexTableJournalFile::Refuse(std::string why) {
  std::unique_ptr<THalvexJournalWriter> old;
  {
    const std::lock_guard lock(mutex_);
    old = std::move(writer_);
    refusal_ = std::move(why);
  }
  if (!old) return;
  try {
    old->Close();
  } catch (const EHalvexException&) {
    // Refusing already: the journal will not be added to again.
  }
}

bool THalvexTableJournalFile::Close() {
  std::unique_ptr<THalvexJournalWriter> writer;
  {
    const std::lock_guard lock(mutex_);
    writer = std::move(writer_);
    if (writer) refusal_ = "the journal was closed";
  }
  if (!writer) return false;
  writer->Close();
  return true;
}

bool THalvexTableJournalFile::Refusing() const {
  const std::lock_guard lock(mutex_);
  return !writer_ && !refusal_.empty();
}

void THalvexTableJournalFile::SaveStream(THalvexTableData& table, bool ignoreOpenCursors,
                                         const THalvexProgressEvent& progress) {
  const TTableLockHold hold(table);
  {
    const std::lock_guard lock(mutex_);
    tableName_ = table.TableName();
  }
  const std::string streamNew = streamFileName_ + ".new";
  const std::string journalNew = journalFileName_ + ".new";
  const auto fail = [&](const std::string& what) {
    RaiseHalvex(30970, THalvexMessage::JournalCannotSaveTable,
                {table.TableName(), streamFileName_, journalFileName_, what});
  };
  // Until the new stream is F, a failure takes back what was made beside it.
  struct TLeftovers {
    const std::string& stream;
    const std::string& journal;
    bool active = true;
    ~TLeftovers() {
      if (!active) return;
      std::remove(stream.c_str());
      std::remove(journal.c_str());
    }
  } leftovers{streamNew, journalNew};

  THalvexJournalIdentity identity;
  {
    THalvexCrcFileStream stream(streamNew, fmCreate);
    stream.OnProgress = progress;
    stream.SetCompressionThreads(save_.CompressionThreads);
    table.SaveToStream(stream, save_.Algorithm, ignoreOpenCursors, save_.HeaderValue, save_.Mode);
    Reached(THalvexJournalSaveStep::jssStreamWritten);
    if (const int error = stream.Sync()) fail("cannot sync " + streamNew + ": " + ErrorText(error));
    identity = stream.Identity();
  }
  Reached(THalvexJournalSaveStep::jssStreamSynced);
  identity.StreamId = NewJournalStreamId();
  if (const int error = WriteEmptyJournal(journalNew, identity))
    fail("cannot write " + journalNew + ": " + ErrorText(error));
  Reached(THalvexJournalSaveStep::jssJournalWritten);
  if (std::rename(streamNew.c_str(), streamFileName_.c_str()) != 0)
    fail("cannot rename " + streamNew + ": " + ErrorText(errno));
  // The new stream is F: from here on the old journal extends nothing on
  // the disk, and only the new one may take changes.
  leftovers.active = false;
  try {
    if (const int error = SyncJournalDirectoryOf(streamFileName_))
      fail("cannot sync the directory of " + streamFileName_ + ": " + ErrorText(error));
    Reached(THalvexJournalSaveStep::jssStreamReplaced);
    if (std::rename(journalNew.c_str(), journalFileName_.c_str()) != 0)
      fail("cannot rename " + journalNew + ": " + ErrorText(errno));
    if (const int error = SyncJournalDirectoryOf(journalFileName_))
      fail("cannot sync the directory of " + journalFileName_ + ": " + ErrorText(error));
    Reached(THalvexJournalSaveStep::jssJournalReplaced);
    // The old writer holds the lock of the file that was J until now, not
    // of the new J.
    THalvexJournalOptions append = options_;
    append.KnownEnd = kJournalHeaderSize;
    ReplaceWriter(std::make_unique<THalvexJournalWriter>(journalFileName_, identity, append,
                                                         THalvexJournalOpen::joAppend),
                  0);
    Reached(THalvexJournalSaveStep::jssJournalOpened);
  } catch (const platform::Exception& e) {
    Refuse(e.Message());
    throw;
  } catch (const std::bad_alloc&) {
    Refuse("Out of memory");
    throw;
  }
}

void THalvexTableJournalFile::Recover(THalvexTableData& table, THalvexCursor& cursor,
                                      const THalvexJournalIdentity& stream, std::vector<std::string>& notices,
                                      const std::function<void(double)>& replayed) {
  const std::string& path = journalFileName_;
  const std::string journalNew = path + ".new";
  {
    const std::lock_guard lock(mutex_);
    tableName_ = table.TableName();
  }
  // Nothing is moved or cut while another writer holds the journal.
  std::optional<TJournalDescriptor> probe;
  if (FileExists(path)) {
    probe.emplace(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (probe->Get() < 0 || ::flock(probe->Get(), LOCK_EX | LOCK_NB) != 0)
      RaiseHalvex(30995, THalvexMessage::JournalCannotOpen, {path, ErrorText(errno)});
  }
  const auto newJournalExtends = [&]() -> bool {
    if (!FileExists(journalNew)) return false;
    THalvexJournalReader reader(journalNew);
    return reader.Extends(stream);
  };
  const auto takeNewJournal = [&] {
    if (std::rename(journalNew.c_str(), path.c_str()) != 0 || SyncJournalDirectoryOf(path) != 0)
      RaiseHalvex(30995, THalvexMessage::JournalCannotOpen, {journalNew, ErrorText(errno)});
  };

  bool replay = false;
  if (probe) {
    THalvexJournalReader reader(path);
    if (reader.Extends(stream)) {
      replay = true;
    } else if (newJournalExtends()) {
      // A save stopped between its two renames: its stream is F, and every
      // change in the old J is in it.
      takeNewJournal();
    } else {
      const bool whole = HeaderIsWhole(reader.HeaderState());
      const std::string aside = KeepJournalAside(path, whole ? "other" : "damaged");
      if (whole)
        notices.push_back(platform::Format(LoadMessage(THalvexMessage::JournalNoticeOtherStream),
                                           {path, streamFileName_, aside}));
      else
        notices.push_back(platform::Format(LoadMessage(THalvexMessage::JournalNoticeDamagedHeader), {path, aside}));
    }
  } else if (newJournalExtends()) {
    takeNewJournal();
  }
  // A J.new not taken is the header of a save that never replaced F.
  if (FileExists(journalNew)) std::remove(journalNew.c_str());

  if (!FileExists(path)) {
    probe.reset();
    THalvexJournalIdentity identity = stream;
    identity.StreamId = NewJournalStreamId();
    ReplaceWriter(std::make_unique<THalvexJournalWriter>(path, identity, options_, THalvexJournalOpen::joCreate), 0);
    return;
  }
  std::int64_t applied = 0;
  THalvexJournalIdentity identity;
  std::int64_t end = kJournalHeaderSize;
  if (replay) {
    THalvexJournalReader reader(path);
    identity = reader.Identity();
    THalvexJournalRecord record;
    std::optional<std::int64_t> refusedAt;
    std::string refusal;
    const double size = static_cast<double>(std::max<std::int64_t>(reader.FileSize(), 1));
    if (replayed) replayed(0.0);
    while (reader.Next(record)) {
      if (replayed) replayed(static_cast<double>(record.Offset) / size);
      try {
        table.ApplyJournalRecord(cursor, record);
      } catch (const EHalvexException& e) {
        if (IsOutOfMemory(e)) throw;
        refusedAt = record.Offset;
        refusal = e.Message();
        break;
      }
      ++applied;
    }
    if (replayed) replayed(1.0);
    end = refusedAt ? *refusedAt : reader.WholeEnd();
    if (refusedAt) {
      const std::string aside = KeepDamagedJournalTail(path, *refusedAt);
      notices.push_back(platform::Format(LoadMessage(THalvexMessage::JournalNoticeRefusedRecord),
                                         {path, *refusedAt, table.TableName(), refusal, applied, aside}));
    } else if (reader.HasDamagedTail()) {
      const std::string aside = KeepDamagedJournalTail(path, reader.WholeEnd());
      notices.push_back(platform::Format(LoadMessage(THalvexMessage::JournalNoticeDamagedTail),
                                         {path, reader.WholeEnd(), applied, aside}));
    }
  } else {
    // A J.new taken: the header of an empty journal.
    THalvexJournalReader reader(path);
    identity = reader.Identity();
    end = reader.FileSize();
  }
  probe.reset();
  // Every record was just read and checked: the writer needs only the header.
  THalvexJournalOptions append = options_;
  append.KnownEnd = end;
  ReplaceWriter(std::make_unique<THalvexJournalWriter>(path, identity, append, THalvexJournalOpen::joAppend),
                applied);
}

}  // namespace halvex
