/*
 * Implements a table whose records, BLOB values and index pages are all kept in engine memory, on
 * top of the generic table data. Record slots come from a memory record manager built by
 * CreateRecordManager. Index pages come from a page manager the table owns and hands to its index
 * manager at construction. Most overrides take the table lock, and some also take the foreign-key
 * hold, the table-change hold or the structure lock, before they delegate to the base class; the
 * ones that touch pages open a TPageWorkCommit scope. A record identifier carries only a slot
 * number in PageNo, with the second part zero, so record numbers, slots and identifiers map onto
 * each other directly.
 */
#include "engine/storage/memory_table_data.h"

#include "engine/access/btree_index.h"
#include "engine/access/cursor.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exception.h"
#include "engine/storage/foreign_keys.h"
#include "engine/storage/memory_page_manager.h"
#include "engine/storage/memory_record_manager.h"
#include "engine/storage/session_context.h"
#include "platform/rtl/exception.h"

namespace halvex {

// The page manager is built in the initializer list, so it exists before the body points the index
// manager at it; allocBy_ is kept for CreateRecordManager.
THalvexMemoryTableData::THalvexMemoryTableData(THalvexDatabaseData* database, std::string_view tableName,
                                               std::int32_t allocBy)
    : THalvexTableData(database, tableName, false),
      allocBy_(allocBy),
      pageManager_(std::make_unique<THalvexMemoryPageManager>()) {
  // Every index object made later takes its pages from this manager; the destructor clears the
  // link again once the indexes are gone.
  IndexManager()->SetPageManager(pageManager_.get());
}

THalvexMemoryTableData::~THalvexMemoryTableData() {
  // Frees every BLOB block and record; nothing here may throw out of a destructor.
  if (MemoryRecordManager()) ClearRecords(nullptr);
  // The index objects work on pages of the page manager: they go first.
  IndexManager()->Indexes().clear();
  // Cleared so the index manager keeps no pointer into the page manager, which unique_ptr frees
  // after this body has run.
  IndexManager()->SetPageManager(nullptr);
  try {
    // Only EHalvexException is caught below; any other exception type from the commit is not
    // handled here.
    pageManager_->CommitSession(kNoSessionID);
  } catch (const EHalvexException&) {
    // Only pages still fetched refuse the commit; the manager frees every
    // page object with itself, so nothing is left behind.
  }
}

// Hands out the owned manager without giving up ownership.
THalvexPageManager* THalvexMemoryTableData::GetPageManager() { return pageManager_.get(); }

// Each occupied slot from MinSlot to MaxSlot has its BLOB blocks freed before Clear drops the
// record storage. With no BLOB fields, or zero records, the slot walk is skipped.
void THalvexMemoryTableData::ClearRecords(THalvexSessionContext* session) {
  // Needs a record manager: the destructor, EmptyTable and DeleteAllRecords each check for one
  // before they call this.
  THalvexMemoryRecordManager& records = *MemoryRecordManager();
  if (HasBlobs() && records.GetRecordCount() > 0)
    for (std::int32_t slot = records.MinSlot(); slot <= records.MaxSlot(); ++slot)
      if (!records.SlotIsFree(slot)) FreeStoredBlobs(records.SlotBytes(slot));
  // Clear must come after the walk, because the walk reads each slot's bytes to find the BLOB
  // blocks they point to.
  records.Clear(session);
}

THalvexMemoryRecordManager* THalvexMemoryTableData::MemoryRecordManager() const noexcept {
  // The cast holds because CreateRecordManager stores a THalvexMemoryRecordManager; the result can
  // be null, which the destructor and EmptyTable test for.
  return static_cast<THalvexMemoryRecordManager*>(recordManager_.get());
}

void THalvexMemoryTableData::CreateRecordManager() {
  // The old manager is released first, so its memory is freed before the new one is allocated.
  recordManager_.reset();
  // The record size is read from the current field definitions, so this must run after they are
  // set; allocBy_ sizes the first allocation.
  auto manager = std::make_unique<THalvexMemoryRecordManager>(this, FieldDefs().RecordSize(), allocBy_);
  // The handler is attached before the manager becomes visible through recordManager_.
  manager->SetReplacedBlobsHandler(&THalvexTableData::ReleaseReplacedBlobs);
  recordManager_ = std::move(manager);
}

void THalvexMemoryTableData::CreateTable(THalvexCursor& cursor, const THalvexFieldDefs& fields,
                                         const THalvexConstraintDefs& constraints, const THalvexIndexDefs& indexes) {
  // Foreign keys register their mirrors in the tables they reference.
  THalvexForeignKeyHold foreignKeys(*this);
  // The foreign-key hold comes before the table lock, the same order DeleteTable, RenameTable and
  // LoadFromStream use.
  THalvexSyncHold hold = HoldTableLock();
  BuildTable(cursor, fields, constraints, indexes);
}

void THalvexMemoryTableData::DeleteTable(THalvexCursor* cursor, bool ignoreForeignKeys, bool ignoreOpenCursors) {
  // Decided inside the lock scope but acted on only after the scope ends.
  bool freeSelf = false;
  {
    // Dropping the table drops the partners of its foreign keys elsewhere.
    THalvexForeignKeyHold foreignKeys(*this);
    THalvexSyncHold hold = HoldTableLock();
    THalvexTableData::DeleteTable(cursor, ignoreForeignKeys, ignoreOpenCursors);
    // A dropped table has nothing left to journal: its journal is closed.
    DetachJournal();
    if (IndexManager()->HasIndexes()) {
      // The commit scope covers DropAllIndexes and uses the cursor's session, or none when cursor
      // is null.
      TPageWorkCommit commit(*this, cursor ? cursor->SessionContext() : nullptr);
      // DropAllIndexes takes the table lock itself as well, nested inside the one already held
      // here.
      DropAllIndexes(cursor);
    }
    // Example: with ignoreOpenCursors true and 2 cursors open, freeSelf is false and the object
    // survives; with 0 cursors, or with ignoreOpenCursors false, freeSelf is true.
    freeSelf = !(ignoreOpenCursors && CursorCount() > 0);
  }
  // Outside the table lock: the lock is part of what is freed.
  if (freeSelf && Database()) Database()->FreeTable(this);
}

void THalvexMemoryTableData::EmptyTable(THalvexCursor* cursor, bool ignoreForeignKeyActions) {
  THalvexSyncHold hold = HoldTableLock();
  // A journaled table emptied through a cursor takes EmptyJournaledTable and returns early, so
  // none of the commit or ClearRecords below runs for it.
  if (Journal() && cursor) {
    EmptyJournaledTable(*cursor, ignoreForeignKeyActions);
    return;
  }
  THalvexSessionContext* session = cursor ? cursor->SessionContext() : nullptr;
  // One commit scope covers both the base emptying and ClearRecords.
  TPageWorkCommit commit(*this, session);
  THalvexTableData::EmptyTable(cursor, ignoreForeignKeyActions);
  // Without a record manager there are no records to clear, though the base emptying above has
  // already run.
  if (!MemoryRecordManager()) return;
  ClearRecords(session);
}

void THalvexMemoryTableData::RenameTable(THalvexCursor& cursor, std::string_view newName) {
  // The name hash is what catalogue lookups read under the database lock.
  // Renaming tells the partners of its foreign keys; the foreign-key lock
  // also comes before the database lock taken below.
  THalvexForeignKeyHold foreignKeys(*this);
  THalvexDatabaseData* database = Database();
  // A table with no database has no catalogue to check, so only the table lock is taken.
  if (!database) {
    THalvexSyncHold hold = HoldTableLock();
    THalvexTableData::RenameTable(cursor, newName);
    return;
  }
  // The duplicate-name check runs before the database write lock is taken.
  if (database->FindTable(newName))
    RaiseHalvex(11491, THalvexMessage::RenameTableExists, {TableName(), newName});
  // Lock order here is foreign-key hold, then the database lock in write mode, then the table
  // lock.
  THalvexSyncHold databaseHold(database->DatabaseLock(), THalvexSyncHold::Mode::Write);
  THalvexSyncHold hold = HoldTableLock();
  THalvexTableData::RenameTable(cursor, newName);
}

void THalvexMemoryTableData::LoadFromStream(THalvexCursor* cursor, THalvexStream& stream) {
  // Loading holds the database lock while it takes the table lock.
  THalvexForeignKeyHold foreignKeys(*this);
  // The foreign-key hold is taken here, before LoadTable runs.
  LoadTable(cursor, stream, true);
}

void THalvexMemoryTableData::SaveToStream(THalvexStream& stream, std::uint8_t algorithm, bool ignoreOpenCursors,
                                          std::int64_t headerValue, std::uint8_t mode) {
  // Unlike LoadFromStream, no foreign-key hold is taken before SaveTable.
  SaveTable(stream, algorithm, ignoreOpenCursors, headerValue, mode, true);
}

void THalvexMemoryTableData::OpenCursor(THalvexCursor& cursor) { THalvexTableData::OpenCursor(cursor); }

void THalvexMemoryTableData::CloseCursor(THalvexCursor& cursor) { THalvexTableData::CloseCursor(cursor); }

void THalvexMemoryTableData::RenameField(THalvexSessionContext* session, std::string_view oldName,
                                         std::string_view newName) {
  THalvexSyncHold hold = HoldTableLock();
  THalvexTableData::RenameField(session, oldName, newName);
}

void THalvexMemoryTableData::CreateIndex(const THalvexIndexDef& definition, THalvexCursor& cursor) {
  THalvexSyncHold hold = HoldTableLock();
  {
    // The structure lock is held for writing only around the base call and is released before
    // JournalStructureChanged; the table lock spans the whole method.
    THalvexSyncHold structure(StructureLock(), THalvexSyncHold::Mode::Write);
    THalvexTableData::CreateIndex(definition, cursor);
  }
  // Outside the structure lock: the journal may save the table.
  JournalStructureChanged(&cursor);
}

void THalvexMemoryTableData::DropIndex(std::int32_t indexID, THalvexCursor* cursor) {
  THalvexSyncHold hold = HoldTableLock();
  {
    THalvexSyncHold structure(StructureLock(), THalvexSyncHold::Mode::Write);
    THalvexTableData::DropIndex(indexID, cursor);
  }
  // As in CreateIndex, the journal is told after the structure lock is released; cursor may be
  // null here.
  JournalStructureChanged(cursor);
}

void THalvexMemoryTableData::DropAllIndexes(THalvexCursor* cursor) {
  THalvexSyncHold hold = HoldTableLock();
  THalvexTableData::DropAllIndexes(cursor);
}

void THalvexMemoryTableData::ClearIndex(THalvexSessionContext* session, std::int32_t indexID) {
  THalvexSyncHold hold = HoldTableLock();
  // The commit scope takes the session directly, which may be null.
  TPageWorkCommit commit(*this, session);
  THalvexTableData::ClearIndex(session, indexID);
}

void THalvexMemoryTableData::ClearAllIndexes(THalvexSessionContext* session) {
  THalvexSyncHold hold = HoldTableLock();
  TPageWorkCommit commit(*this, session);
  THalvexTableData::ClearAllIndexes(session);
}

TRecordID THalvexMemoryTableData::NumberToRecordID(std::int64_t number) const {
  // Record numbers are slot numbers, so anything outside the int32 range throws ERangeError.
  // Example: 2147483648 throws, while 42 gives {42, 0}, which RecordIDToNumber turns back into 42.
  if (number < INT32_MIN || number > INT32_MAX) throw platform::ERangeError("Range check error");
  return TRecordID{static_cast<std::int32_t>(number), 0};
}

bool THalvexMemoryTableData::IsRecordValid(THalvexCursor& cursor) {
  THalvexSyncHold hold = HoldTableLock();
  return THalvexTableData::IsRecordValid(cursor);
}

std::int32_t THalvexMemoryTableData::Navigate(THalvexCursor& cursor, std::uint8_t mode) {
  THalvexSyncHold hold = HoldTableLock();
  return THalvexTableData::Navigate(cursor, mode);
}

void THalvexMemoryTableData::CheckConstraints(THalvexCursor& cursor, THalvexSessionContext* session,
                                              const TRecordID& recordID, bool isInsert, const std::uint8_t* newBuffer,
                                              const std::uint8_t* oldBuffer) {
  // The constraint check runs under the same table-change hold that InsertRecord, DeleteRecord and
  // UpdateRecord use, not under the plain table lock.
  THalvexTableChangeHold hold(*this);
  THalvexTableData::CheckConstraints(cursor, session, recordID, isInsert, newBuffer, oldBuffer);
}

void THalvexMemoryTableData::ApplyDefaults(THalvexCursor& cursor, std::uint8_t* buffer, bool withAutoInc) {
  // Sequence values are drawn under the table lock, so no two sessions get the same one.
  THalvexSyncHold hold = HoldTableLock();
  // The base call fills the defaults into buffer, including auto-increment values when withAutoInc
  // is set.
  THalvexTableData::ApplyDefaults(cursor, buffer, withAutoInc);
}

bool THalvexMemoryTableData::InsertRecord(THalvexCursor& cursor) {
  THalvexTableChangeHold hold(*this);
  return InsertRecordCore(cursor);
}

bool THalvexMemoryTableData::DeleteRecord(THalvexCursor& cursor) {
  THalvexTableChangeHold hold(*this);
  return DeleteRecordCore(cursor);
}

bool THalvexMemoryTableData::UpdateRecord(THalvexCursor& cursor) {
  THalvexTableChangeHold hold(*this);
  return UpdateRecordCore(cursor);
}

void THalvexMemoryTableData::DeleteAllRecords(THalvexCursor& cursor) {
  THalvexTableChangeHold hold(*this);
  SettleBulkLoad();
  auto* records = MemoryRecordManager();
  if (!records) RaiseHalvex(11312, THalvexMessage::NilPointer);
  // A restricted cursor deletes only what it shows, also before it showed anything.
  EnsureRecordList(cursor);
  // The captured count is also stored in deleteAllCount_. n is the cursor's visible count when it
  // has a record list, and otherwise every record.
  const std::int64_t captured = records->GetRecordCount();
  deleteAllCount_ = captured;
  const std::int64_t n = cursor.RecordList ? cursor.RecordList->Count() : captured;
  // A record list that shows more records than the table holds raises before anything is deleted;
  // for example, n = 12 with captured = 10.
  if (n > captured) RaiseHalvex(11311, THalvexMessage::InvalidRecordCount, {n, captured});
  if (n > 0) {
    // A journaled table deletes in runs, each journaled before it goes: a
    // failure halfway leaves what its journal says.
    if (n < captured || ConstraintManager()->HasDeleteActions() || Journal()) {
      DeleteRecordsOneByOne(cursor, n);
    } else {
      // The third argument passes to the commit scope whether the table has indexes.
      TPageWorkCommit commit(*this, cursor.SessionContext(), IndexManager()->HasIndexes());
      ClearRecords(cursor.SessionContext());
      // Record page work is committed with a null session before the indexes are cleared.
      CommitPageWork(nullptr);
      // The base ClearAllIndexes is called directly, because this class's override would take the
      // table lock again and open a second commit scope.
      THalvexTableData::ClearAllIndexes(cursor.SessionContext());
      // The list is walked from the last index down, so each Item(i) is read before anything at a
      // lower index is removed.
      if (cursor.RecordList)
        for (std::int64_t i = cursor.RecordList->Count() - 1; i >= 0; --i)
          cursor.RecordList->RemoveRecord(cursor.RecordList->Item(i));
    }
  }
  // Whichever path ran, including n = 0, the cursor is left before the first record with an empty
  // identifier.
  cursor.CurrentRecordID = TRecordID{};
  cursor.BOF = true;
  cursor.EOF_ = false;
}

void THalvexMemoryTableData::UpdateAllRecords(THalvexCursor& cursor, const std::vector<std::string>& fieldNames,
                                              const std::vector<THalvexVariant>& values) {
  THalvexTableChangeHold hold(*this);
  THalvexTableData::UpdateAllRecords(cursor, fieldNames, values);
}

void THalvexMemoryTableData::SetStorageRecNo(THalvexCursor& cursor, std::int64_t number) {
  auto* records = MemoryRecordManager();
  if (!records) RaiseHalvex(10074, THalvexMessage::NilPointer);
  const std::int32_t slot = records->RecordNumberToSlot(number);
  // A number with no slot, shown by a negative result, leaves the cursor where it was without
  // raising.
  if (slot < 0) return;
  cursor.CurrentRecordID = TRecordID{slot, 0};
  cursor.BOF = cursor.EOF_ = false;
}

std::int64_t THalvexMemoryTableData::GetStorageRecNo(THalvexCursor& cursor) {
  auto* records = MemoryRecordManager();
  if (!records) RaiseHalvex(10033, THalvexMessage::NilPointer);
  // For this table, PageNo holds the slot.
  return records->SlotToRecordNumber(cursor.CurrentRecordID.PageNo);
}

std::int64_t THalvexMemoryTableData::GetTotalRecordCount() {
  // Tests the base pointer directly, since only the generic record count is needed.
  if (!recordManager_) RaiseHalvex(10009, THalvexMessage::NilPointer);
  return recordManager_->GetRecordCount();
}

std::int64_t THalvexMemoryTableData::GetLastAutoIncValue(std::int32_t fieldNo, THalvexSessionContext* session) {
  THalvexSyncHold hold = HoldTableLock();
  // fieldNo is zero-based, so the valid values run from 0 to Count() - 1.
  if (fieldNo < 0 || fieldNo >= FieldDefs().Count())
    RaiseHalvex(30335, THalvexMessage::FieldNumberNotFound, {fieldNo});
  // The last value is looked up for the given session.
  return SequenceManager()->GetLastValue(session, FieldDefs().Items(fieldNo)->SequenceID);
}

void THalvexMemoryTableData::SetAutoIncValue(std::int32_t fieldNo, std::int64_t value) {
  THalvexSyncHold hold = HoldTableLock();
  // The same zero-based bounds as GetLastAutoIncValue apply, reported with a different error code.
  if (fieldNo < 0 || fieldNo >= FieldDefs().Count())
    RaiseHalvex(10575, THalvexMessage::FieldNumberNotFound, {fieldNo});
  // Writes the sequence's current value directly, with no check on value itself.
  SequenceManager()->GetSequence(FieldDefs().Items(fieldNo)->SequenceID).CurrentValue = value;
}

std::int64_t THalvexMemoryTableData::LockedGetRecordCount(THalvexCursor& cursor) {
  THalvexSyncHold hold = HoldTableLock();
  return GetRecordCount(cursor);
}

void THalvexMemoryTableData::LockedSetRecNo(THalvexCursor& cursor, std::int64_t number) {
  THalvexSyncHold hold = HoldTableLock();
  SetRecNo(cursor, number);
}

std::int64_t THalvexMemoryTableData::LockedGetRecNo(THalvexCursor& cursor) {
  THalvexSyncHold hold = HoldTableLock();
  return GetRecNo(cursor);
}

}  // namespace halvex
