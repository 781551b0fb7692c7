// The local cursor's change-journal operations: a table loaded from its
// stream file with its journal replayed, saved with a new journal, and the
// journal counted and stopped (engine/storage/table_journal_file.h).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/access/local_cursor.h"
#include "engine/client/base_session.h"
#include "engine/storage/crc_file_stream.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exception.h"
#include "engine/storage/journal_reader.h"
#include "engine/storage/table_data.h"
#include "engine/storage/table_lock_hold.h"
#include "engine/storage/table_journal_file.h"
#include "engine/storage/table_stream.h"

namespace halvex {
namespace {

THalvexTableJournalFile* JournalFileOf(THalvexTableData& table) {
  return dynamic_cast<THalvexTableJournalFile*>(table.Journal());
}

// The compression a stream was saved with, so that the saves a journal makes
// by itself (after a change of structure) write it the same way.
THalvexTableStreamSave SaveOfStream(platform::TStream& stream) {
  std::uint8_t nameLength = 0;
  const TTableStreamHeader header = ReadTableStreamHeader(stream, nameLength);
  stream.Seek(0, platform::TSeekOrigin::soBeginning);
  THalvexTableStreamSave save;
  save.Algorithm = header.CompressionAlgorithm;
  save.Mode = header.CompressionMode;
  save.HeaderValue = header.CompressionAlgorithm == 0 ? header.StoredBodySize : 0;
  return save;
}

// Whether two names lead to the same file; names of files not there yet
// are compared as absolute paths with links resolved.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error)) return true;
  const std::filesystem::path left = std::filesystem::weakly_canonical(a, error);
  if (error) return a == b;
  const std::filesystem::path right = std::filesystem::weakly_canonical(b, error);
  if (error) return a == b;
  return left == right;
}

// One progress for a journaled load: the stream's load and the journal's
// replay each take the share of the whole that their bytes make, so that
// the report goes from 0 to 100 once, however the two are sized.
class TJournaledLoadProgress {
 public:
  TJournaledLoadProgress(const THalvexProgressEvent& progress, THalvexStream& stream, std::int64_t streamBytes,
                         std::int64_t journalBytes)
      : progress_(progress), stream_(stream) {
    const double total = static_cast<double>(streamBytes) + static_cast<double>(journalBytes);
    streamShare_ = total > 0 ? static_cast<double>(streamBytes) / total : 1.0;
  }
  // The stream's own reports, scaled into its share.
  THalvexProgressEvent ForStream() {
    if (!progress_) return {};
    return [this](THalvexStream*, bool& abort, double percent) {
      if (Forward(percent * streamShare_)) abort = true;
    };
  }
  // The replay's fraction; raises "Operation aborted" (10461) as a stopped load does.
  std::function<void(double)> ForReplay() {
    if (!progress_) return {};
    return [this](double fraction) {
      if (Forward(100.0 * streamShare_ + (100.0 - 100.0 * streamShare_) * fraction))
        RaiseHalvex(10461, THalvexMessage::OperationAborted);
    };
  }

 private:
  // Whole percents, each once and rising; true when the caller asks to stop.
  bool Forward(double percent) {
    const int whole = static_cast<int>(std::floor(std::clamp(percent, 0.0, 100.0)));
    if (whole <= last_) return false;
    last_ = whole;
    bool abort = false;
    progress_(&stream_, abort, static_cast<double>(whole));
    return abort;
  }

  const THalvexProgressEvent& progress_;
  THalvexStream& stream_;
  double streamShare_ = 1.0;
  int last_ = -1;
};

std::int64_t FileBytes(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace

std::vector<std::string> THalvexLocalCursor::LoadTableWithJournal(const std::string& fileName,
                                                                  const std::string& journalFileName,
                                                                  const THalvexJournalOptions& options,
                                                                  const THalvexProgressEvent& progress) {
  CloseTable();
  struct TLoadingFlag {
    bool& flag;
    ~TLoadingFlag() { flag = false; }
  } loading{Loading};
  Loading = true;
  THalvexDatabaseData& database = TakeDatabaseData(10154);
  // A temporary table's saved state has no name to come back under.
  if (Temporary) RaiseHalvex(11392, THalvexMessage::OperationNotSupported);
  THalvexCrcFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  TJournaledLoadProgress loadProgress(progress, stream, stream.Size(), FileBytes(journalFileName));
  stream.OnProgress = loadProgress.ForStream();
  TableName = PeekTableName(stream);
  if (TableName.empty()) {
    // Let the load itself say what is wrong with the header.
    std::vector<std::string> ignored;
    LoadTableApart(database, stream, ignored);
  }
  auto journal =
      std::make_unique<THalvexTableJournalFile>(fileName, journalFileName, SaveOfStream(stream), options);
  THalvexTableData* existing = database.FindTable(TableName);
  if (existing) {
    if (THalvexTableJournalFile* current = JournalFileOf(*existing);
        current && current->JournalFileName() == journalFileName)
      RaiseHalvex(30973, THalvexMessage::JournalInUse, {journalFileName, existing->TableName()});
  }
  std::vector<std::string> notices;
  std::unique_ptr<THalvexTableData> staged = LoadTableApart(database, stream, notices);
  if (!staged) RaiseHalvex(11392, THalvexMessage::OperationNotSupported);
  const THalvexJournalIdentity identity = stream.Identity();
  THalvexTableJournalFile& attached = *journal;
  // Refuses a table that cannot be journaled before the journal is touched.
  staged->AttachJournal(std::move(journal));
  {
    THalvexLocalCursor replay;
    replay.Session = Session;
    replay.InMemory = InMemory;
    replay.TableName = TableName;
    replay.AttachToTableData(*staged);
    struct TBuffer {
      THalvexLocalCursor& cursor;
      ~TBuffer() { cursor.FreeRecordBuffer(cursor.RecordBuffer); }
    } buffer{replay};
    replay.RecordBuffer = replay.AllocRecordBuffer();
    attached.Recover(*staged, replay, identity, notices, loadProgress.ForReplay());
    // With nothing to replay the stream's share was the whole.
    if (const auto done = loadProgress.ForReplay()) done(1.0);
  }
  // As a plain load: the table it replaces goes only once this one stands.
  if (existing) existing->DeleteTable(this, true, false);
  TableName = database.AddTable(std::move(staged))->TableName();
  return notices;
}

void THalvexLocalCursor::SaveTableWithJournal(const std::string& fileName, const std::string& journalFileName,
                                              std::uint8_t algorithm, std::uint8_t mode, std::int64_t sizeValue,
                                              const THalvexJournalOptions& options, bool ignoreOpenCursors,
                                              const THalvexProgressEvent& progress, std::int32_t compressionThreads) {
  if (!Session) RaiseHalvex(11762, THalvexMessage::NilPointer);
  TakeDatabaseData(11762);
  THalvexTableData* table = tableData_ ? tableData_ : FindTable(false, 0);
  if (!table) RaiseHalvex(10154, THalvexMessage::TableNotFound, {TableName});
  auto fresh = std::make_unique<THalvexTableJournalFile>(
      fileName, journalFileName, THalvexTableStreamSave{algorithm, mode, sizeValue, compressionThreads}, options);
  THalvexTableJournalFile& journal = *fresh;
  // No change may fall between the stream and its journal.
  const TTableLockHold hold(*table);
  std::unique_ptr<THalvexTableJournal> previous = table->DetachJournal();
  try {
    table->AttachJournal(std::move(fresh));
  } catch (...) {
    if (previous) table->AttachJournal(std::move(previous));
    throw;
  }
  try {
    journal.SaveStream(*table, ignoreOpenCursors, progress);
  } catch (...) {
    // Nothing on the disk changed unless the new stream replaced the file:
    // then the new journal stays, refusing changes until a save succeeds.
    if (!journal.Refusing()) {
      table->DetachJournal();
      if (previous) table->AttachJournal(std::move(previous));
    }
    throw;
  }
  // The previous journal closes with it: everything it held is in the file.
}

bool THalvexLocalCursor::SaveJournaledTableFile(const std::string& fileName, std::uint8_t algorithm,
                                                std::uint8_t mode, std::int64_t sizeValue,
                                                const THalvexProgressEvent& progress) {
  if (!Session) return false;
  TakeDatabaseData(11762);
  THalvexTableData* table = tableData_ ? tableData_ : FindTable(false, 0);
  if (!table) return false;
  std::string streamFile;
  std::string journalFile;
  THalvexJournalOptions options;
  {
    const TTableLockHold hold(*table);
    const THalvexTableJournalFile* journal = JournalFileOf(*table);
    if (!journal || !SameFile(journal->StreamFileName(), fileName)) return false;
    streamFile = journal->StreamFileName();
    journalFile = journal->JournalFileName();
    options = journal->Options();
  }
  SaveTableWithJournal(streamFile, journalFile, algorithm, mode, sizeValue, options, false, progress);
  return true;
}

std::int64_t THalvexLocalCursor::JournalChangeCount() {
  if (!tableData_) TakeDatabaseData(10154);
  THalvexTableData* table = tableData_ ? tableData_ : FindTable(false, 0);
  if (!table) RaiseHalvex(10154, THalvexMessage::TableNotFound, {TableName});
  const TTableLockHold hold(*table);
  const THalvexTableJournal* journal = table->Journal();
  return journal ? journal->ChangeCount() : 0;
}

void THalvexLocalCursor::StopJournal() {
  if (!tableData_) TakeDatabaseData(10154);
  THalvexTableData* table = tableData_ ? tableData_ : FindTable(false, 0);
  if (!table) RaiseHalvex(10154, THalvexMessage::TableNotFound, {TableName});
  std::unique_ptr<THalvexTableJournal> journal = table->DetachJournal();
  auto* file = dynamic_cast<THalvexTableJournalFile*>(journal.get());
  if (!file) return;
  const bool empty = file->ChangeCount() == 0;
  if (!file->Close() || !empty) return;
  // Nothing in it: the stream file alone holds the table.
  if (std::remove(file->JournalFileName().c_str()) != 0)
    RaiseHalvex(30974, THalvexMessage::JournalCannotStop, {file->JournalFileName(), std::strerror(errno)});
  if (const int error = SyncJournalDirectoryOf(file->JournalFileName()))
    RaiseHalvex(30974, THalvexMessage::JournalCannotStop, {file->JournalFileName(), std::strerror(error)});
}

}  // namespace halvex
