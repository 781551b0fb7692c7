// The local cursor's change-journal operations: a table loaded from its
// stream file with its journal replayed, saved with a new journal, and the
// journal counted and stopped (engine/storage/table_journal_file.h).

#include <cstdio>
#include <cstring>

#include "engine/access/local_cursor.h"
#include "engine/client/base_session.h"
#include "engine/storage/crc_file_stream.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exception.h"
#include "engine/storage/journal_reader.h"
#include "engine/storage/table_data.h"
#include "engine/storage/table_journal_file.h"
#include "engine/storage/table_stream.h"

namespace halvex {
namespace {

// The table lock for a scope (re-entered by the table's own operations).
class TTableLockHold {
 public:
  explicit TTableLockHold(THalvexTableData& table) : table_(table) { table_.Lock(true); }
  ~TTableLockHold() { table_.Unlock(); }
  TTableLockHold(const TTableLockHold&) = delete;
  TTableLockHold& operator=(const TTableLockHold&) = delete;

 private:
  THalvexTableData& table_;
};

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
  stream.OnProgress = progress;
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
    attached.Recover(*staged, replay, identity, notices);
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
