// The table component's maintenance operations: each runs one cursor
// operation on a cursor of its own while the component stays inactive.

#include "engine/client/database_error.h"
#include "engine/client/local_session.h"
#include "engine/client/table.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "engine/storage/file_stream.h"
#include "platform/rtl/file.h"

namespace halvex {

using namespace platform;

namespace {

// Lets the engine read and write a stream of the platform's own kind.
class TPlatformStreamAdapter final : public THalvexStream {
 public:
  // The adapter keeps only a reference, so the wrapped stream must outlive it; each override hands
  // its call to that stream unchanged.
  explicit TPlatformStreamAdapter(TStream& inner) : inner_(inner) {}
  std::int64_t GetSize() override { return inner_.GetSize(); }
  using THalvexStream::SetSize;
  // The using-declaration above keeps the base class's other SetSize overloads visible, which
  // declaring this override would otherwise hide; Seek below is treated the same way.
  void SetSize(std::int64_t newSize) override { inner_.SetSize(newSize); }
  std::int64_t Read(void* buffer, std::int64_t count) override { return inner_.Read(buffer, count); }
  std::int64_t Write(const void* buffer, std::int64_t count) override { return inner_.Write(buffer, count); }
  using THalvexStream::Seek;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return inner_.Seek(offset, origin); }

 private:
  TStream& inner_;  // not owned
};

// A stream that already is an engine stream is passed on as it is, so the progress and compression
// holds change that stream's own settings. Any other stream is wrapped in an adapter on the stack
// for this call only, so operation must not keep the stream it receives after returning.
template <typename Operation>
void WithEngineStream(TStream& stream, Operation&& operation) {
  if (auto* own = dynamic_cast<THalvexStream*>(&stream)) {
    operation(*own);
    return;
  }
  TPlatformStreamAdapter adapter(stream);
  operation(adapter);
}

// For as long as it lives, a save on stream compresses with the table's
// CompressionThreads; the stream's own setting is given back afterwards.
class TCompressionThreadsHold {
 public:
  // The stream's current setting is read before it is overwritten, and the destructor puts it back
  // even when the save throws.
  TCompressionThreadsHold(THalvexStream& stream, std::int32_t threads)
      : stream_(stream), previous_(stream.CompressionThreads()) {
    stream_.SetCompressionThreads(threads);
  }
  ~TCompressionThreadsHold() { stream_.SetCompressionThreads(previous_); }
  TCompressionThreadsHold(const TCompressionThreadsHold&) = delete;
  TCompressionThreadsHold& operator=(const TCompressionThreadsHold&) = delete;

 private:
  THalvexStream& stream_;
  const std::int32_t previous_;
};

// For as long as it lives, a table save or load on stream reports its
// progress to the table's OnProgress as operation; an event the stream had
// already runs first and is given back afterwards.
class TProgressForward {
 public:
  // The stream's existing event is always saved. When the table has no OnProgress the event is
  // left as it was, and the destructor only assigns back the same value.
  TProgressForward(THalvexStream& stream, THalvexTable& table, THalvexTableOperation operation)
      : stream_(stream), previous_(stream.OnProgress) {
    if (!table.OnProgress) return;
    // The new handler keeps its own copy of the earlier event and a reference to the table, so the
    // table must outlive any progress reported while this hold lives.
    stream_.OnProgress = [&table, operation, previous = previous_](THalvexStream* sender, bool& abort,
                                                                    double percent) {
      // The earlier handler runs first and may already set abort; the table's handler then sees
      // that flag and may set it as well.
      if (previous) previous(sender, abort, percent);
      table.OnProgress(&table, percent, operation, abort);
    };
  }
  ~TProgressForward() { stream_.OnProgress = std::move(previous_); }
  TProgressForward(const TProgressForward&) = delete;
  TProgressForward& operator=(const TProgressForward&) = delete;

 private:
  THalvexStream& stream_;
  THalvexProgressEvent previous_;
};

// The narrow name is used whenever it is non-empty; otherwise the wide name is used, even when it
// is empty too.
std::unique_ptr<THalvexFileStream> OpenFile(const std::string& fileName, const std::u16string& wideFileName,
                                            std::uint16_t mode) {
  if (!fileName.empty()) return std::make_unique<THalvexFileStream>(fileName, mode);
  return std::make_unique<THalvexFileStream>(wideFileName, mode);
}

}  // namespace

// Null is returned only when there is no database and the owner is still loading. With no database
// in any other state this raises 10915. Otherwise it returns an exclusive, writable cursor that
// carries the table's name, session and mode settings.
std::unique_ptr<THalvexLocalCursor> THalvexTable::MakeMaintenanceCursor() {
  if (Database() == nullptr) {
    // While the owner form is being read in, the operation reports that it
    // could not make a cursor instead.
    if (Owner() != nullptr && Owner()->InState(csLoading)) return nullptr;
    RaiseHalvex(10915, THalvexMessage::NilPointer);
  }
  auto cursor = std::make_unique<THalvexLocalCursor>();
  cursor->Repairing = Repairing();
  cursor->DesignMode = EngineDesignMode();
  cursor->Session = Database()->EngineSession();
  cursor->TableName = tableName_;
  cursor->Temporary = Temporary();
  cursor->InMemory = InMemory();
  cursor->ReadOnly = false;
  cursor->Exclusive = true;
  return cursor;
}

// Steps run in a fixed order: inactive check, name check, maintenance flag, read-only check, then
// cursor creation. A temporary table may have no name at this point. The code is the error number
// raised when no cursor can be made. The cursor is destroyed when this call returns.
void THalvexTable::RunMaintenance(std::int32_t code, bool needsName, bool refuseReadOnly,
                                  const std::function<void(THalvexLocalCursor&)>& operation) {
  CheckInactive();
  if (needsName && tableName_.empty() && !Temporary()) RaiseDatabaseError(THalvexMessage::MissingTableName);
  SetDatabaseFlag(kDbUseMaintenance, true);
  // The guard clears the maintenance flag on every exit, including a throw from the read-only
  // check, from cursor creation or from operation.
  struct TClear {
    THalvexTable& table;
    ~TClear() { table.SetDatabaseFlag(kDbUseMaintenance, false); }
  } clear{*this};
  if (refuseReadOnly && Database() != nullptr && Database()->ReadOnly())
    RaiseDatabaseError(THalvexMessage::DatabaseReadOnlyMode);
  std::unique_ptr<THalvexLocalCursor> cursor = MakeMaintenanceCursor();
  if (!cursor) RaiseHalvex(code, THalvexMessage::CannotCreateCursor);
  operation(*cursor);
}

void THalvexTable::CreateTable() {
  // The definitions are prepared, turned into engine index definitions and completed from the
  // advanced definitions before the cursor creates the table from them.
  RunMaintenance(10919, true, true, [this](THalvexLocalCursor& cursor) {
    cursor.Loading = true;
    cursor.MemoryTableAllocBy = memoryTableAllocBy_;
    PrepareDefinitionsForCreate();
    BuildEngineIndexDefs();
    BuildFromAdvancedDefs();
    try {
      cursor.CreateTable(engineFieldDefs_, engineIndexDefs_, constraintDefs_);
    } catch (...) {
      // Refused definitions must not ride along into a later open, which
      // would create a missing table from them.
      constraintDefs_.Clear();
      throw;
    }
    // For a temporary table the cursor chose the name, and it is kept so later operations reach
    // the same table.
    if (Temporary()) tableName_ = cursor.TableName;
  });
}

void THalvexTable::DeleteTable(bool force) {
  RunMaintenance(10920, true, true, [force](THalvexLocalCursor& cursor) { cursor.DeleteTable(force); });
}

void THalvexTable::RenameTable(const std::string& newName) {
  // Passing false means the table needs no name beforehand.
  RunMaintenance(10922, false, true, [&newName](THalvexLocalCursor& cursor) { cursor.RenameTable(newName); });
  // This line runs only after the rename succeeded, because a throw from RunMaintenance skips it.
  tableName_ = newName;
}

void THalvexTable::RenameField(const std::string& oldName, const std::string& newName) {
  RunMaintenance(10959, false, false,
                 [&](THalvexLocalCursor& cursor) { cursor.RenameField(oldName, newName); });
}

void THalvexTable::AddForeignKey(const THalvexForeignKeyDef& definition) {
  RunMaintenance(11580, false, false, [&](THalvexLocalCursor& cursor) {
    // The existence check runs inside the maintenance run, so the maintenance flag is already set,
    // and it raises with the table name.
    if (!Exists()) RaiseDatabaseError(THalvexMessage::TableDoesNotExist, {tableName_});
    const std::unique_ptr<THalvexConstraintDefForeignKey> key = EngineForeignKey(definition);
    // The key is converted before the table is opened, and the field definitions are refreshed
    // before the key is added.
    cursor.OpenTable();
    cursor.RefreshFieldDefs();
    cursor.AddForeignKey(*key);
  });
}

void THalvexTable::DropConstraint(const std::string& name, bool ignoreReferences) {
  RunMaintenance(11579, false, false, [&](THalvexLocalCursor& cursor) {
    cursor.OpenTable();
    cursor.DropConstraint(name, false, ignoreReferences);
  });
}

void THalvexTable::LoadFromStream(TStream& stream) {
  // Cleared first, so a load that fails before assigning leaves no notices from an earlier load.
  loadNotices_.clear();
  RunMaintenance(10923, false, false, [&](THalvexLocalCursor& cursor) {
    WithEngineStream(stream, [&](THalvexStream& engineStream) {
      // The progress hold lives only inside the stream call, so the stream's event is restored
      // before the table name is read back.
      TProgressForward forward(engineStream, *this, tbopImport);
      loadNotices_ = cursor.LoadTableFromStream(engineStream);
    });
    tableName_ = cursor.TableName;
  });
}

void THalvexTable::SaveToStream(TStream& stream, std::uint8_t algorithm, std::uint8_t mode, std::int64_t sizeValue) {
  // The algorithm is passed through KnownCompression once, before the run, and the lambda uses
  // that result.
  const std::uint8_t known = KnownCompression(algorithm);
  RunMaintenance(10924, false, false, [&](THalvexLocalCursor& cursor) {
    WithEngineStream(stream, [&](THalvexStream& engineStream) {
      TProgressForward forward(engineStream, *this, tbopExport);
      // This hold is built after the progress forward, so it is destroyed first and the thread
      // count is restored before the progress event.
      const TCompressionThreadsHold threads(engineStream, compressionThreads_);
      cursor.SaveTableToStream(engineStream, known, mode, sizeValue, false, false);
    });
  });
}

void THalvexTable::LoadFromFile(const std::string& fileName, const std::u16string& wideFileName) {
  // With a journal file name set, the cursor loads by file name instead of from a stream. A
  // non-empty narrow name is used; otherwise the wide name is converted to UTF-8.
  if (!journalFileName_.empty()) {
    const std::string name = fileName.empty() ? Utf16ToUtf8(wideFileName) : fileName;
    loadNotices_.clear();
    RunMaintenance(10923, false, false, [&](THalvexLocalCursor& cursor) {
      THalvexProgressEvent progress;
      if (OnProgress)
        progress = [this](THalvexStream*, bool& abort, double percent) { OnProgress(this, percent, tbopImport, abort); };
      loadNotices_ = cursor.LoadTableWithJournal(name, journalFileName_, journalOptions_, progress);
      tableName_ = cursor.TableName;
    });
    return;
  }
  // Without a journal the file is opened for reading with writes denied to others and goes through
  // the stream load. The file closes when this call returns.
  std::unique_ptr<THalvexFileStream> file = OpenFile(fileName, wideFileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(*file);
}

void THalvexTable::SaveToFile(const std::string& fileName, std::uint8_t algorithm, std::uint8_t mode,
                              std::int64_t sizeValue, const std::u16string& wideFileName) {
  if (!journalFileName_.empty()) {
    const std::string name = fileName.empty() ? Utf16ToUtf8(wideFileName) : fileName;
    const std::uint8_t known = KnownCompression(algorithm);
    RunMaintenance(10924, false, false, [&](THalvexLocalCursor& cursor) {
      THalvexProgressEvent progress;
      if (OnProgress)
        progress = [this](THalvexStream*, bool& abort, double percent) { OnProgress(this, percent, tbopExport, abort); };
      cursor.SaveTableWithJournal(name, journalFileName_, known, mode, sizeValue, journalOptions_, false, progress,
                                  compressionThreads_);
    });
    return;
  }
  // A table journaled over this very file is saved with its journal: the
  // journal must go on extending what the file holds.
  bool journaled = false;
  // This run only asks the cursor to save over a journaled file. When the cursor reports that it
  // did not, the file is created below and written through SaveToStream, which makes a second
  // maintenance run.
  RunMaintenance(10924, false, false, [&](THalvexLocalCursor& cursor) {
    THalvexProgressEvent progress;
    if (OnProgress)
      progress = [this](THalvexStream*, bool& abort, double percent) { OnProgress(this, percent, tbopExport, abort); };
    const std::string name = fileName.empty() ? Utf16ToUtf8(wideFileName) : fileName;
    journaled = cursor.SaveJournaledTableFile(name, KnownCompression(algorithm), mode, sizeValue, progress);
  });
  if (journaled) return;
  std::unique_ptr<THalvexFileStream> file = OpenFile(fileName, wideFileName, fmCreate);
  SaveToStream(*file, algorithm, mode, sizeValue);
}

// --- Change journal ---------------------------------------------------------------------------

void THalvexTable::SetJournalFileName(const std::string& name) {
  // Journal settings can only change while the table is inactive.
  CheckInactive();
  journalFileName_ = name;
}

void THalvexTable::SetJournalDurability(THalvexJournalDurability durability) {
  CheckInactive();
  journalOptions_.Durability = durability;
}

void THalvexTable::SetJournalGroupInterval(std::chrono::milliseconds interval) {
  CheckInactive();
  // An interval of zero or less, such as 0 ms, is refused before anything is stored.
  if (interval.count() <= 0) RaiseDatabaseError(THalvexMessage::JournalIntervalNotPositive);
  journalOptions_.GroupInterval = interval;
}

std::int64_t THalvexTable::JournalChangeCount() {
  // An open table asks its own cursor. An inactive one uses a maintenance cursor, which requires a
  // table name unless the table is temporary.
  if (Active()) return Cursor()->JournalChangeCount();
  std::int64_t count = 0;
  RunMaintenance(10924, true, false, [&](THalvexLocalCursor& cursor) { count = cursor.JournalChangeCount(); });
  return count;
}

void THalvexTable::StopJournal() {
  if (Active()) {
    Cursor()->StopJournal();
    return;
  }
  // The inactive path works like JournalChangeCount, through its own exclusive maintenance cursor.
  RunMaintenance(10924, true, false, [](THalvexLocalCursor& cursor) { cursor.StopJournal(); });
}

// --- Auto-increment values ------------------------------------------------------------------

std::int64_t THalvexTable::GetLastAutoInc(std::int32_t fieldIndex) {
  // TableFieldNo converts the dataset field index into the field number the cursor uses.
  CheckActive();
  return Cursor()->GetLastAutoInc(TableFieldNo(fieldIndex));
}

std::int64_t THalvexTable::GetLastAutoInc(const std::string& fieldName) {
  // The name is turned into its field index and handed to the index overload, so the same active
  // check applies.
  return GetLastAutoInc(FieldByName(fieldName).Index());
}

void THalvexTable::SetLastAutoInc(std::int32_t fieldIndex, std::int64_t value) {
  CheckActive();
  Cursor()->SetLastAutoInc(TableFieldNo(fieldIndex), value);
}

}  // namespace halvex
