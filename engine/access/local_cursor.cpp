/*
 * Runs a cursor against table data held in the session's database. TakeDatabaseData records the
 * session's database in databaseData_, which FindTable and RequireTable read, so it must come
 * first. Attach and Detach register the cursor with the found table through tableData_ and
 * attached_, while AttachToTableData borrows a table without registering and marks it with
 * attachedToForeignData_. Maintenance calls close the cursor first and look the table up by name;
 * record calls forward to the table data and report refusals through LastResult and LastErrorText.
 * BLOB streams live in openBlobs_ until closed, when the writable ones store their values into the
 * table.
 */
#include "engine/access/local_cursor.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/access/scan_condition.h"
#include "engine/access/table_script.h"
#include "engine/expr/expression.h"
#include "engine/client/base_session.h"
#include "engine/storage/constraint_check.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exception.h"
#include "engine/storage/foreign_keys.h"
#include "engine/storage/local_blob_stream.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/memory_table_data.h"
#include "engine/storage/table_data.h"
#include "engine/storage/table_stream.h"
#include "platform/rtl/format.h"

namespace halvex {

namespace {

// Never returns: raises NotAvailableYet with the given code and text, which lets RepairTable end
// on it without a return value.
[[noreturn]] void NotAvailable(std::int32_t code, const char* what) {
  RaiseHalvex(code, THalvexMessage::NotAvailableYet, {what});
}

// Every mode but bomRead counts as writable, so only read streams may share a field with another
// open stream.
bool Writable(THalvexBlobOpenMode mode) noexcept { return mode != THalvexBlobOpenMode::bomRead; }

// Index definitions as the table gets them at creation: without pages yet.
void CopyWithoutPages(const THalvexIndexDefs& source, THalvexIndexDefs& target) {
  target.Assign(source);
  for (std::int32_t i = 0; i < target.Count(); ++i) target.Items(i)->RootPageNo = -1;
}

}  // namespace

THalvexLocalCursor::THalvexLocalCursor() = default;

THalvexLocalCursor::~THalvexLocalCursor() {
  // A destructor cannot report: writable BLOB streams still open are stored
  // into the caller's buffer if they can be, and the table is let go of in
  // every case.
  try {
    CloseTable();
  } catch (const platform::Exception&) {
    // Reached only when CloseTable raised a platform::Exception: the BLOB list is dropped without
    // storing, and Detach, which cannot throw, lets the table go.
    openBlobs_.clear();
    Detach();
  }
}

// --- attachment ---------------------------------------------------------------------

THalvexDatabaseData& THalvexLocalCursor::TakeDatabaseData(std::int32_t code) {
  // A missing session or database raises NilPointer under the caller's code, so each operation
  // keeps its own error number.
  THalvexDatabaseData* database = Session ? Session->DatabaseData() : nullptr;
  if (!database) RaiseHalvex(code, THalvexMessage::NilPointer);
  databaseData_ = database;
  return *database;
}

THalvexTableData* THalvexLocalCursor::FindTable(bool refuseInTransaction, std::int32_t transactionCode) {
  // Reads databaseData_, so TakeDatabaseData must have run first; for in-memory and temporary
  // cursors the table is looked up by TableName.
  if (InMemory || Temporary) return databaseData_->FindTable(TableName);
  // Only in-memory and temporary databases exist in this engine: a table of
  // any other kind is never found.
  if (refuseInTransaction && Session && Session->InTransaction())
    RaiseHalvex(transactionCode, THalvexMessage::InsideTransaction);
  return nullptr;
}

THalvexTableData& THalvexLocalCursor::RequireTable(std::int32_t code) {
  THalvexTableData* table = FindTable(false, 0);
  // Never refuses inside a transaction: it passes false to FindTable.
  if (!table) RaiseHalvex(code, THalvexMessage::TableNotFound, {TableName});
  return *table;
}

void THalvexLocalCursor::Attach(THalvexTableData& table) {
  // The table is told first, so a refusal from OpenCursor leaves tableData_ and attached_ as they
  // were.
  table.OpenCursor(*this);
  tableData_ = &table;
  attached_ = true;
}

void THalvexLocalCursor::Detach() noexcept {
  // A cursor borrowed through AttachToTableData has attached_ false and is not closed on the
  // table; without a session the table only forgets the cursor. tableData_ stays set, and callers
  // clear it themselves.
  if (tableData_ && attached_) {
    if (Session)
      tableData_->CloseCursor(*this);
    else
      tableData_->ForgetCursor(*this);
  }
  attached_ = false;
  IsOpen = false;
}

THalvexTableData& THalvexLocalCursor::Table() {
  if (!tableData_) RaiseHalvex(10114, THalvexMessage::NilPointer);
  return *tableData_;
}

bool THalvexLocalCursor::StructureDiffers(const THalvexFieldDefs& fields, const THalvexIndexDefs* indexes,
                                          const THalvexConstraintDefs* constraints) const {
  // Uses tableData_ unchecked, so it is called only after Attach. A field, index or constraint
  // found at another position than in the given list counts as a difference, as does a changed
  // type, size, column count, uniqueness, primary flag or column direction; no other property is
  // compared.
  const THalvexFieldDefs& own = tableData_->FieldDefs();
  if (own.Count() != fields.Count()) return true;
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    const THalvexFieldDef& a = *own.Items(i);
    const THalvexFieldDef& b = *fields.Items(i);
    if (own.IndexOfName(b.Name()) != i || a.FieldType() != b.FieldType() || a.Size() != b.Size()) return true;
  }
  const THalvexIndexDefs& ownIndexes = tableData_->IndexManager()->IndexDefs();
  const std::int32_t indexCount = indexes ? indexes->Count() : 0;
  if (ownIndexes.Count() != indexCount) return true;
  for (std::int32_t i = 0; i < indexCount; ++i) {
    const THalvexIndexDef& a = *ownIndexes.Items(i);
    const THalvexIndexDef& b = *indexes->Items(i);
    if (ownIndexes.IndexOfName(b.Name()) != i || a.Columns.size() != b.Columns.size() || a.Unique != b.Unique ||
        a.Primary != b.Primary)
      return true;
    for (std::size_t c = 0; c < a.Columns.size(); ++c)
      if (a.Columns[c].Descending != b.Columns[c].Descending) return true;
  }
  const THalvexConstraintDefs& ownConstraints = tableData_->ConstraintManager()->ConstraintDefs();
  const std::int32_t constraintCount = constraints ? constraints->Count() : 0;
  if (ownConstraints.Count() != constraintCount) return true;
  for (std::int32_t i = 0; i < constraintCount; ++i)
    if (ownConstraints.IndexOfName(constraints->Items(i)->Name()) != i ||
        ownConstraints.Items(i)->ConstraintType() != constraints->Items(i)->ConstraintType())
      return true;
  return false;
}

void THalvexLocalCursor::OpenTable(const THalvexFieldDefs* fields, const THalvexIndexDefs* indexes,
                                   const THalvexConstraintDefs* constraints) {
  // Frees the saved position even when the cursor is already open and the call does nothing more.
  FreePosition(savedPosition_);
  if (IsOpen) return;
  THalvexDatabaseData& database = TakeDatabaseData(10120);
  THalvexTableData* table = FindTable(false, 0);
  // The table is compared with the given definitions only for an in-memory cursor given fields,
  // and only when the table is missing or the cursor is in design mode.
  bool check = InMemory && fields && (!table || DesignMode);
  const THalvexIndexDefs noIndexes;
  const THalvexConstraintDefs noConstraints;
  if (!table) {
    // Opening a table that does not exist, with nothing to create it from,
    // must not leave an empty shell in the catalogue.
    if (!check) RaiseHalvex(10154, THalvexMessage::TableNotFound, {TableName});
    // The new table is built from copies without root pages and freed again if building fails, so
    // no half-made table stays in the database.
    table = database.CreateTableData(*this);
    if (!table) RaiseHalvex(10523, THalvexMessage::NilPointer);
    try {
      THalvexIndexDefs copies;
      CopyWithoutPages(indexes ? *indexes : noIndexes, copies);
      table->CreateTable(*this, *fields, constraints ? *constraints : noConstraints, copies);
    } catch (...) {
      database.FreeTable(table);
      throw;
    }
    // Just built from the given definitions, so there is nothing to compare.
    check = false;
  }
  Attach(*table);
  // A table holding records is never rebuilt, whatever differs; it opens with its own layout.
  if (check && StructureDiffers(*fields, indexes, constraints) && table->GetTotalRecordCount() == 0) {
    // This cursor lets go before the cursor count is read and attaches again afterwards, whether
    // or not the table was rebuilt.
    Detach();
    // Other cursors would keep buffers of the old layout: only a table
    // nobody else has open is rebuilt.
    if (table->CursorCount() == 0) {
      THalvexIndexDefs copies;
      CopyWithoutPages(indexes ? *indexes : noIndexes, copies);
      table->CreateTable(*this, *fields, constraints ? *constraints : noConstraints, copies);
    }
    Attach(*table);
  }
  SetBOF();
  RecordList.reset();
  IsOpen = true;
  // Marks the table as found by this cursor, so CloseTable detaches it.
  attachedToForeignData_ = false;
}

void THalvexLocalCursor::AttachToTableData(THalvexTableData& table) {
  // Borrows the table without OpenCursor: attached_ stays false, so Detach and CloseTable leave
  // the table's cursor list alone. Open BLOB streams are dropped without storing.
  tableData_ = &table;
  attached_ = false;
  SetBOF();
  IndexDefs.Assign(table.IndexManager()->IndexDefs());
  openBlobs_.clear();
  RefreshFieldDefs();
  RecordList.reset();
  IsOpen = true;
  attachedToForeignData_ = true;
}

void THalvexLocalCursor::CloseTable() {
  FreePosition(savedPosition_);
  MemoryManager().FreeAndNil(SpareBuffer);
  // Writable streams hand their values to the record buffer while the table is still there.
  if (tableData_) CloseAllBlobs(false);
  openBlobs_.clear();
  // A cursor made for a temporary result may own the session made for it;
  // it goes once the cursor has let its temporary table go.
  const bool ownTemporaryTable =
      tableData_ && attached_ && !attachedToForeignData_ && tableData_->IsTemporary();
  // ownTemporaryTable was worked out before this Detach, which clears attached_, and before
  // tableData_ is nulled.
  if (!attachedToForeignData_) Detach();
  tableData_ = nullptr;
  if (OwnsSession && Temporary && ownTemporaryTable && Session) {
    // The unique_ptr deletes the owned session when this block ends; databaseData_ came from that
    // session and is cleared with it.
    std::unique_ptr<THalvexBaseSession> owned(Session);
    Session = nullptr;
    databaseData_ = nullptr;
  }
  attached_ = false;
  attachedToForeignData_ = false;
  RecordList.reset();
  HasFilter = false;
  ExternalFilter = nullptr;
  FieldDefs.Clear();
  // With KeepProjection set the projection outlives the close, and RefreshFieldDefs keeps it on
  // the next open.
  if (!KeepProjection) VisibleFieldDefs.Clear();
  IndexDefs.Clear();
  ConstraintDefs.Clear();
  IsOpen = false;
}

void THalvexLocalCursor::RefreshFieldDefs() {
  // Raises 10114 when no table is attached.
  THalvexTableData& table = Table();
  FieldDefs.Assign(table.FieldDefs());
  SetLayout(FieldDefs.NullBitmapSize(), FieldDefs.RecordSize());
  if (!KeepProjection) {
    VisibleFieldDefs.Assign(FieldDefs);
    // Without a projection every field is visible, and AuxID maps each visible field to the same
    // table field number, as SetProjection does for chosen fields.
    for (std::int32_t i = 0; i < VisibleFieldDefs.Count(); ++i) VisibleFieldDefs.Items(i)->AuxID = i;
  }
  ConstraintDefs.Assign(table.ConstraintManager()->ConstraintDefs());
}

void THalvexLocalCursor::RefreshIndexAndConstraintDefs() {
  // Nothing for a closed cursor; the field definitions are refreshed last, after the index and
  // constraint lists.
  if (!IsOpen) return;
  IndexDefs.Assign(Table().IndexManager()->IndexDefs());
  ConstraintDefs.Assign(Table().ConstraintManager()->ConstraintDefs());
  RefreshFieldDefs();
}

// --- maintenance ----------------------------------------------------------------------

void THalvexLocalCursor::CreateTable(const THalvexFieldDefs& fields, const THalvexIndexDefs& indexes,
                                     const THalvexConstraintDefs& constraints) {
  CloseTable();
  THalvexDatabaseData& database = TakeDatabaseData(10523);
  // A table of the same name is deleted before the new one is created.
  if (InMemory || Temporary)
    if (THalvexTableData* existing = database.FindTable(TableName)) existing->DeleteTable(this, false, false);
  THalvexTableData* table = database.CreateTableData(*this);
  if (!table) RaiseHalvex(10523, THalvexMessage::NilPointer);
  try {
    THalvexIndexDefs copies;
    CopyWithoutPages(indexes, copies);
    table->CreateTable(*this, fields, constraints, copies);
  } catch (...) {
    database.FreeTable(table);
    throw;
  }
}

void THalvexLocalCursor::DeleteTable(bool ignoreForeignKeys) {
  CloseTable();
  TakeDatabaseData(10027);
  // Passes true so that, where FindTable checks it, a session inside a transaction is refused with
  // 10838.
  THalvexTableData* table = FindTable(true, 10838);
  if (!table) RaiseHalvex(10027, THalvexMessage::TableNotFound, {TableName});
  table->DeleteTable(this, ignoreForeignKeys, false);
}

void THalvexLocalCursor::EmptyTable() {
  CloseTable();
  TakeDatabaseData(10073);
  THalvexTableData* table = FindTable(true, 10838);
  if (!table) RaiseHalvex(10073, THalvexMessage::TableNotFound, {TableName});
  table->EmptyTable(this, false);
}

void THalvexLocalCursor::SettleForeignKeyNames() {
  CloseTable();
  TakeDatabaseData(10151);
  THalvexTableData* table = FindTable(true, 10839);
  if (!table) RaiseHalvex(10151, THalvexMessage::TableNotFound, {TableName});
  table->SettleForeignKeyNames();
}

void THalvexLocalCursor::RenameTable(std::string_view newName) {
  CloseTable();
  TakeDatabaseData(10151);
  THalvexTableData* table = FindTable(true, 10839);
  if (!table) RaiseHalvex(10151, THalvexMessage::TableNotFound, {TableName});
  table->RenameTable(*this, newName);
  // Set only after the table's rename succeeded, so a refusal leaves the cursor naming the old
  // table.
  TableName = newName;
}

void THalvexLocalCursor::RenameField(std::string_view oldName, std::string_view newName) {
  const bool wasOpen = IsOpen;
  // An open cursor renames through its own table and refreshes its field definitions; a closed one
  // attaches only for the rename.
  if (wasOpen) {
    Table().RenameField(Session, oldName, newName);
    RefreshFieldDefs();
    Table().JournalStructureChanged(this);
    return;
  }
  TakeDatabaseData(11166);
  THalvexTableData* table = FindTable(true, 11165);
  if (!table) RaiseHalvex(11166, THalvexMessage::TableNotFound, {TableName});
  Attach(*table);
  // The guard detaches and clears tableData_ on every exit, a raise included, so the closed cursor
  // stays closed.
  struct TDetachGuard {
    THalvexLocalCursor& cursor;
    ~TDetachGuard() {
      cursor.Detach();
      cursor.tableData_ = nullptr;
    }
  } guard{*this};
  table->RenameField(Session, oldName, newName);
  table->JournalStructureChanged(this);
}

bool THalvexLocalCursor::RepairTable(std::string&, THalvexBaseSession*) {
  // In-memory and temporary tables live in memory only: nothing stored can
  // be damaged.
  if (InMemory || Temporary) return true;
  if (!Exclusive) RaiseHalvex(11165, THalvexMessage::NotExclusive, {TableName});
  try {
    OpenTable();
    RefreshFieldDefs();
  } catch (const platform::Exception&) {
    // A table that cannot be opened cannot be repaired; the caller reports it.
    return false;
  }
  // Only in-memory and temporary databases exist, whose tables were handled
  // above, so no table of another kind can have been opened here.
  CloseTable();
  NotAvailable(11392, "repairing a table of this kind");
}

void THalvexLocalCursor::AddForeignKey(const THalvexConstraintDef& definition) {
  // Needs exclusive use; an unattached cursor takes the database and checks that the table exists
  // before RequireTable fetches it.
  if (!Exclusive) RaiseHalvex(11583, THalvexMessage::NotExclusive, {TableName});
  if (!tableData_) {
    TakeDatabaseData(11582);
    if (!FindTable(false, 0)) RaiseHalvex(11582, THalvexMessage::TableNotFound, {TableName});
  }
  THalvexTableData& table = tableData_ ? *tableData_ : RequireTable(11582);
  table.AddForeignKey(*this, definition);
  try {
    RefreshIndexAndConstraintDefs();
  } catch (...) {
    // The key is in both tables, but the caller hears of a failure: take
    // it back, so that a failed operation changed nothing. The key is the
    // last constraint of the table. Dropping a foreign key takes both
    // entries out before anything else that can fail, so the tables agree
    // even when the drop fails too; the caller sees the first failure.
    const THalvexConstraintDefs& list = table.ConstraintManager()->ConstraintDefs();
    // The name is copied before the drop, which changes the list it comes from.
    const std::string added = list.Items(list.Count() - 1)->Name();
    try {
      table.DropConstraint(*this, added, false, false);
    } catch (...) {
    }
    throw;
  }
}

void THalvexLocalCursor::DropConstraint(std::string_view name, bool keepPartner, bool ignoreReferences) {
  // Needs exclusive use; the definitions are refreshed only when the drop succeeded.
  if (!Exclusive) RaiseHalvex(11486, THalvexMessage::NotExclusive, {TableName});
  if (!tableData_) TakeDatabaseData(11484);
  THalvexTableData& table = tableData_ ? *tableData_ : RequireTable(11484);
  table.DropConstraint(*this, name, keepPartner, ignoreReferences);
  RefreshIndexAndConstraintDefs();
}

std::vector<std::string> THalvexLocalCursor::LoadTableFromStream(THalvexStream& stream) {
  CloseTable();
  // The guard clears Loading on every exit, so a failed load does not leave the cursor marked as
  // loading.
  struct TLoadingFlag {
    bool& flag;
    ~TLoadingFlag() { flag = false; }
  } loading{Loading};
  Loading = true;
  THalvexDatabaseData& database = TakeDatabaseData(10154);
  THalvexTableData* table = nullptr;
  if (Temporary) {
    // A temporary table's saved state carries no name: the loaded table
    // gets a new one.
    table = database.CreateTableData(*this);
  } else {
    // The name comes from the stream, so that the table it replaces can be found.
    TableName = PeekTableName(stream);
    if (THalvexTableData* existing = database.FindTable(TableName)) {
      // Read beside the table it replaces, which goes only once the new one
      // stands: a load that fails leaves it as it was.
      std::vector<std::string> notices;
      if (std::unique_ptr<THalvexTableData> staged = LoadTableApart(database, stream, notices)) {
        // The old table goes only after the staged one loaded; the staged table then enters the
        // database, and its name becomes the cursor's.
        existing->DeleteTable(this, true, false);
        TableName = database.AddTable(std::move(staged))->TableName();
        return notices;
      }
      // No standalone table could be made: the old table is deleted and the stream is loaded into
      // the one GetTableData gives.
      existing->DeleteTable(this, true, false);
    }
    table = database.GetTableData(*this);
  }
  if (!table) RaiseHalvex(10154, THalvexMessage::TableNotFound, {TableName});
  try {
    table->LoadFromStream(this, stream);
  } catch (...) {
    // A Loading cursor's table is left to it on failure.
    database.FreeTable(table);
    throw;
  }
  // The loaded table's own name wins over the one read from the stream.
  TableName = table->TableName();
  return table->TakeLoadNotices();
}

std::unique_ptr<THalvexTableData> THalvexLocalCursor::LoadTableApart(THalvexStream& stream,
                                                                    std::vector<std::string>& notices) {
  CloseTable();
  struct TLoadingFlag {
    bool& flag;
    ~TLoadingFlag() { flag = false; }
  } loading{Loading};
  Loading = true;
  THalvexDatabaseData& database = TakeDatabaseData(10154);
  TableName = PeekTableName(stream);
  std::unique_ptr<THalvexTableData> table = LoadTableApart(database, stream, notices);
  // A database that cannot make a standalone table is reported as an unsupported operation.
  if (!table) RaiseHalvex(11392, THalvexMessage::OperationNotSupported);
  return table;
}

std::unique_ptr<THalvexTableData> THalvexLocalCursor::LoadTableApart(THalvexDatabaseData& database,
                                                                    THalvexStream& stream,
                                                                    std::vector<std::string>& notices) {
  std::unique_ptr<THalvexTableData> table = database.NewTableData(*this);
  // Null only when the database makes no standalone table; a raising load destroys the table
  // through the pointer and passes the raise on.
  if (!table) return nullptr;
  // A Loading cursor's table is left to it on failure: the pointer frees it.
  table->LoadFromStream(this, stream);
  TableName = table->TableName();
  notices = table->TakeLoadNotices();
  return table;
}

void THalvexLocalCursor::SaveTableToStream(THalvexStream& stream, std::uint8_t algorithm, std::uint8_t mode,
                                           std::int64_t sizeValue, bool ignoreOpenCursors, bool keepAttached) {
  if (!Session) RaiseHalvex(11762, THalvexMessage::NilPointer);
  THalvexDatabaseData* database = Session->DatabaseData();
  if (!database) {
    // The UTF-16 file name is narrowed one code unit at a time for the message: units below 0x80
    // are kept and every other becomes '?', so a name with two accented letters shows two question
    // marks.
    std::string wide;
    for (char16_t c : Session->DatabaseFileNameUnicode) wide.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    RaiseHalvex(11761, THalvexMessage::DatabaseDataNotFound,
                {Session->DatabaseName, Session->DatabaseFileName, wide, Session->InMemory ? "True" : "False",
                 Session->Temporary ? "True" : "False"});
  }
  databaseData_ = database;
  // The attached table is saved when there is one; otherwise it is looked up by TableName.
  THalvexTableData* table = tableData_ ? tableData_ : FindTable(false, 0);
  if (!table) RaiseHalvex(10154, THalvexMessage::TableNotFound, {TableName});
  table->SaveToStream(stream, algorithm, ignoreOpenCursors, sizeValue, mode);
  // Unless keepAttached is set, the cursor is closed after a successful save.
  if (!keepAttached) CloseTable();
}

std::string THalvexLocalCursor::GetTableScript(const THalvexTableScriptOptions& options) {
  return BuildTableScript(*this, options);
}

// --- records -----------------------------------------------------------------------------

void THalvexLocalCursor::InitRecordBuffer(std::uint8_t* buffer, bool applyDefaults) {
  if (!buffer) RaiseHalvex(10121, THalvexMessage::NilPointer);
  // Every byte before FirstFieldOffset becomes 0xFF; the field bytes are left as they were.
  std::memset(buffer, 0xFF, static_cast<std::size_t>(FirstFieldOffset));
  // Defaults are applied only for cursors that are not temporary.
  if (applyDefaults && !Temporary) Table().ApplyDefaults(*this, buffer, true);
}

const THalvexIndexDefs& THalvexLocalCursor::GetIndexDefs() {
  if (tableData_) IndexDefs.Assign(tableData_->IndexManager()->IndexDefs());
  return IndexDefs;
}

void THalvexLocalCursor::AddIndex(const THalvexIndexDef& definition) {
  // Refreshed from the table first, so that the name check sees every index the table has now.
  GetIndexDefs();
  if (IndexDefs.IndexOfName(definition.Name()) >= 0)
    RaiseHalvex(20022, THalvexMessage::IndexAlreadyExists, {definition.Name()});
  Table().CreateIndex(definition, *this);
  RefreshIndexAndConstraintDefs();
}

void THalvexLocalCursor::DeleteIndex(std::string_view indexName) {
  GetIndexDefs();
  const THalvexMetaObjectDef* index = IndexDefs.FindByName(indexName);
  if (!index) RaiseHalvex(20021, THalvexMessage::DeleteIndexNotFound, {indexName});
  // Dropped by object ID, found by name in the refreshed list; an unknown name raises 20021 before
  // anything changes.
  Table().DropIndex(index->ObjectID, this);
  RefreshIndexAndConstraintDefs();
  // When the cursor's current index was the one dropped, its index name is cleared.
  if (IndexDefs.IndexOfObjectID(IndexID) < 0) SetIndexName("");
}

void THalvexLocalCursor::DeleteAllIndexes() {
  // Drops every index, refreshes the lists and clears the current index name in every case.
  Table().DropAllIndexes(this);
  RefreshIndexAndConstraintDefs();
  SetIndexName("");
}

std::string THalvexLocalCursor::FindIndexByFields(const std::vector<std::string>& names,
                                                  const std::vector<std::string>& directions,
                                                  const std::vector<std::string>& caseOptions) {
  const std::int32_t id = FindIndexByColumns(&IndexDefs, &names, &directions, &caseOptions);
  // No matching index gives an empty name; an ID found but missing from IndexDefs raises 11384.
  if (id < 0) return {};
  const THalvexMetaObjectDef* index = IndexDefs.FindByObjectID(id);
  if (!index) RaiseHalvex(11384, THalvexMessage::IndexByIDNotFound, {id});
  return index->Name();
}

void THalvexLocalCursor::UnsupportedOperationA(std::int32_t, std::int32_t) {
  RaiseHalvex(11394, THalvexMessage::OperationNotSupported);
}

void THalvexLocalCursor::UnsupportedOperationB(std::int32_t, std::int32_t) {
  RaiseHalvex(11393, THalvexMessage::OperationNotSupported);
}

// Both report false when no table is attached; otherwise exactly one is true, by whether the table
// is temporary.
bool THalvexLocalCursor::GetRecordIDsAre48BitNumbers() { return tableData_ && tableData_->IsTemporary(); }

bool THalvexLocalCursor::GetRecordIDsAre32BitNumbers() { return tableData_ && !tableData_->IsTemporary(); }

bool THalvexLocalCursor::IsCurrentRecordValid() { return Table().IsRecordValid(*this); }

std::int64_t THalvexLocalCursor::GetRecordCount() {
  // Memory table data has its own calls for counting and record numbers; any other table data uses
  // the generic ones.
  if (auto* memory = dynamic_cast<THalvexMemoryTableData*>(&Table())) return memory->LockedGetRecordCount(*this);
  return Table().GetRecordCount(*this);
}

std::int32_t THalvexLocalCursor::GetRecord(std::uint8_t mode) { return Table().Navigate(*this, mode); }

void THalvexLocalCursor::SetRecNo(std::int64_t number) {
  const std::int64_t count = GetRecordCount();
  // Nothing on an empty table; a number past the end goes to the last record, so 10 with 7 records
  // becomes 7.
  if (count == 0) return;
  number = std::min(number, count);
  BOF = EOF_ = false;
  if (auto* memory = dynamic_cast<THalvexMemoryTableData*>(&Table()))
    memory->LockedSetRecNo(*this, number);
  else
    Table().SetRecNo(*this, number);
}

std::int64_t THalvexLocalCursor::GetRecNo() {
  if (auto* memory = dynamic_cast<THalvexMemoryTableData*>(&Table())) return memory->LockedGetRecNo(*this);
  return Table().GetRecNo(*this);
}

void THalvexLocalCursor::EditRecord() {
  // Only sets LastResult: a temporary cursor gets kResultTemporaryEdit, and nothing else is done
  // here.
  LastResult = kResultOK;
  if (Temporary) LastResult = kResultTemporaryEdit;
}

void THalvexLocalCursor::InsertRecord(bool) {
  LastResult = kResultOK;
  if (Temporary) {
    LastResult = kResultTemporaryInsert;
    return;
  }
  // Writable BLOB streams store their values here; a temporary cursor has already returned with
  // kResultTemporaryInsert.
  CloseAllBlobs(true);
}

void THalvexLocalCursor::PostRecord(bool isInsert) {
  LastErrorText.clear();
  LastResult = kResultOK;
  THalvexTableData& table = Table();
  if (!RecordBuffer) RaiseHalvex(10121, THalvexMessage::NilPointer);
  // Checked and stored under one hold: no other session's record can come
  // between the check and the change.
  THalvexTableChangeHold hold(table);
  try {
    table.CheckConstraints(*this, Session, CurrentRecordID, isInsert, RecordBuffer,
                           isInsert ? nullptr : OldRecordBuffer);
  } catch (const EHalvexException& e) {
    // A refused record is the caller's to report; nothing has been changed.
    // Any other failure while checking is not a refusal and passes on.
    if (!IsConstraintCheckFailure(e.NativeError())) throw;
    LastResult = kResultConstraintViolated;
    LastErrorText = e.Message();
    return;
  }
  // Reached only when the check passed, so a refused record keeps its streams open.
  CloseAllBlobs(true);
  if (isInsert) {
    if (!table.InsertRecord(*this)) {
      // The message names the table and gives its in-memory and temporary flags as -1 or 0.
      LastResult = kResultInsertFailed;
      LastErrorText = platform::Format(LoadMessage(THalvexMessage::ErrorAddingRecord),
                                       {TableName, InMemory ? "-1" : "0", Temporary ? "-1" : "0"});
    }
    // The record ID the table gave is written back into the buffer, followed by the
    // kBookmarkInserted flag byte.
    StoreRecordID(RecordBuffer + RecordIDOffset, CurrentRecordID);
    RecordBuffer[RecordIDOffset + kRecordIDSize] = kBookmarkInserted;
    return;
  }
  // An update takes its record ID from the buffer, not from the cursor's position.
  CurrentRecordID = LoadRecordID(RecordBuffer + RecordIDOffset);
  // The text is made only for a failure: an update allocates nothing.
  try {
    if (!table.UpdateRecord(*this)) {
      LastResult = kResultUpdateFailed;
      LastErrorText = LoadMessage(THalvexMessage::ErrorUpdatingRecord);
    }
  } catch (const platform::Exception& e) {
    // A raise during the update becomes kResultUpdateFailed, with the fixed text followed by the
    // exception's message.
    LastResult = kResultUpdateFailed;
    LastErrorText = std::string(LoadMessage(THalvexMessage::ErrorUpdatingRecord)) + e.Message();
  }
}

void THalvexLocalCursor::DeleteRecord() {
  LastErrorText.clear();
  LastResult = kResultOK;
  if (Temporary) {
    LastResult = kResultTemporaryDelete;
    return;
  }
  THalvexTableData& table = Table();
  if (!RecordBuffer) RaiseHalvex(10121, THalvexMessage::NilPointer);
  CurrentRecordID = LoadRecordID(RecordBuffer + RecordIDOffset);
  // Failures are reported through LastResult and, for a raise, its message; only a
  // platform::Exception is caught.
  try {
    if (!table.DeleteRecord(*this)) LastResult = kResultDeleteFailed;
  } catch (const platform::Exception& e) {
    LastResult = kResultDeleteFailed;
    LastErrorText = e.Message();
  }
}

void THalvexLocalCursor::DeleteAllRecords() { Table().DeleteAllRecords(*this); }

void THalvexLocalCursor::UpdateAllRecords(const std::vector<std::string>& fieldNames,
                                          const std::vector<THalvexVariant>& values) {
  Table().UpdateAllRecords(*this, fieldNames, values);
}

void THalvexLocalCursor::ResetRecordList() { RecordList.reset(); }

void THalvexLocalCursor::SetProjection(const std::vector<std::string>& names, const std::vector<std::string>& aliases) {
  // Worked example: names {A, B} with aliases {"", X} give two visible fields, A under its own
  // name and B renamed X, each with AuxID set to its table field number.
  if (names.size() != aliases.size())
    RaiseHalvex(10321, THalvexMessage::DifferentListsLength,
                {static_cast<std::int64_t>(names.size()), static_cast<std::int64_t>(aliases.size())});
  if (names.empty()) RaiseHalvex(10322, THalvexMessage::ProjectionNoFields);
  THalvexFieldDefs projection;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::int32_t fieldNo = FieldDefs.IndexOfName(names[i]);
    if (fieldNo < 0) RaiseHalvex(10323, THalvexMessage::CannotFindField, {names[i]});
    THalvexMetaObjectDef* copy = projection.InternalAddCreated(nullptr);
    copy->Assign(*FieldDefs.Items(fieldNo));
    copy->AuxID = fieldNo;
    if (!aliases[i].empty()) copy->SetName(aliases[i]);
  }
  // Built aside first, so that a bad name leaves the old projection.
  VisibleFieldDefs.Clear();
  for (std::int32_t i = 0; i < projection.Count(); ++i) {
    THalvexMetaObjectDef* copy = VisibleFieldDefs.InternalAddCreated(nullptr);
    copy->Assign(*projection.Items(i));
  }
}

void THalvexLocalCursor::SetFilter(std::string_view text, std::int32_t options, std::int32_t moreOptions) {
  // Parsed aside first: a bad text leaves the old filter in force.
  auto parsed = std::make_unique<THalvexExpression>();
  // The two option numbers pass on only as flags, non-zero meaning true.
  parsed->ParseFilter(this, text, moreOptions != 0, options != 0);
  FilterExpression = std::move(parsed);
  HasFilter = true;
  // Any change of filter or range drops the record list.
  ResetRecordList();
}

void THalvexLocalCursor::ClearFilter() {
  // Nothing while an external filter is set; HasFilter and the parsed expression are then kept
  // too.
  if (ExternalFilter) return;
  HasFilter = false;
  FilterExpression.reset();
  ResetRecordList();
}

namespace {

// The cursor put at BOF for a search of the first match in its order, and
// back where it was unless the search found a record.
class TSearchFromStart {
 public:
  explicit TSearchFromStart(THalvexCursor& cursor)
      : cursor_(cursor), id_(cursor.CurrentRecordID), bof_(cursor.BOF), eof_(cursor.EOF_) {
    cursor_.BOF = true;
    cursor_.EOF_ = false;
  }
  // Restores the saved record ID, BOF and EOF unless Found was called, so a failing or raising
  // search leaves the cursor where it was.
  ~TSearchFromStart() {
    if (found_) return;
    cursor_.CurrentRecordID = id_;
    cursor_.BOF = bof_;
    cursor_.EOF_ = eof_;
  }
  TSearchFromStart(const TSearchFromStart&) = delete;
  TSearchFromStart& operator=(const TSearchFromStart&) = delete;
  // Marks success and moves the cursor onto the found record, which the destructor then leaves in
  // place.
  void Found(const TRecordID& id) noexcept {
    found_ = true;
    cursor_.CurrentRecordID = id;
    cursor_.BOF = cursor_.EOF_ = false;
  }

 private:
  THalvexCursor& cursor_;
  TRecordID id_;
  bool bof_, eof_;
  bool found_ = false;
};

}  // namespace

bool THalvexLocalCursor::LocateRecord(std::string_view keyFields, const std::vector<THalvexVariant>& keyValues,
                                      std::int32_t options) {
  THalvexExpression condition;
  // The lowest two bits of options are passed on as the two flags of the condition.
  condition.BuildLocateCondition(this, keyFields, keyValues, (options & 1) != 0, (options & 2) != 0);
  if (!condition.Root()) RaiseHalvex(11375, THalvexMessage::NilPointer);
  THalvexSearchRequest request;
  request.Expression = &condition;
  TSearchFromStart position(*this);
  if (!Table().Search(*this, request)) return false;
  position.Found(request.Found);
  // The found record is also read in here; FindKey only moves the position.
  Table().Navigate(*this, kNavCurrent);
  return true;
}

bool THalvexLocalCursor::FindKey(std::int32_t searchType) {
  // Needs a current index and a filled key buffer.
  if (IndexID == -1) RaiseHalvex(11497, THalvexMessage::IndexByIDNotFound, {IndexID});
  if (!KeyBuffer) RaiseHalvex(10019, THalvexMessage::NilPointer);
  // Any other type would leave a condition that restricts nothing.
  if (searchType < kConditionEqual || searchType > kConditionGreaterOrEqual)
    RaiseHalvex(10388, THalvexMessage::InvalidScanCondition, {IndexID, 0});
  THalvexScanSearchCondition condition;
  condition.ConditionType = static_cast<std::uint8_t>(searchType);
  condition.Key = KeyBuffer;
  condition.KeyFieldCount = KeyFieldCount;
  condition.IndexID = IndexID;
  THalvexSearchRequest request;
  request.Condition = &condition;
  TSearchFromStart position(*this);
  if (!Table().Search(*this, request)) return false;
  position.Found(request.Found);
  return true;
}

void THalvexLocalCursor::CancelRange() {
  // Both bounds are dropped together with the record list.
  RangeStart = RangeEnd = nullptr;
  ResetRecordList();
}

void THalvexLocalCursor::SetRange(std::uint8_t* startKey, std::uint8_t* endKey, bool startExclusive, bool endExclusive,
                                  std::int32_t startFieldCount, std::int32_t endFieldCount) {
  // The key pointers are kept, not the keys: the caller's buffers must stay valid while the range
  // is set.
  RangeStart = startKey;
  RangeEnd = endKey;
  RangeStartExclusive = startExclusive;
  RangeEndExclusive = endExclusive;
  RangeStartFieldCount = startFieldCount;
  RangeEndFieldCount = endFieldCount;
  ResetRecordList();
}

void THalvexLocalCursor::SetExternalFilter(void* expression) {
  // Only the pointer is held; the record list is dropped as for a range change.
  ExternalFilter = expression;
  ResetRecordList();
}

// --- BLOBs ----------------------------------------------------------------------------------

THalvexLocalBLOBStream* THalvexLocalCursor::OpenBlob(bool newRecord, std::int32_t visibleFieldNo,
                                                     THalvexBlobOpenMode mode) {
  if (visibleFieldNo < 0 || visibleFieldNo >= VisibleFieldDefs.Count())
    RaiseHalvex(10110, THalvexMessage::InvalidFieldNumber, {visibleFieldNo, VisibleFieldDefs.Count()});
  if (!IsOpen) RaiseHalvex(10113, THalvexMessage::NilPointer);
  const std::int32_t tableField = TableFieldNo(visibleFieldNo);
  // Only a second writable stream on one table field is refused; read streams may be open beside
  // any other.
  if (Writable(mode))
    for (const TOpenBlob& open : openBlobs_)
      if (open.TableFieldNo == tableField && Writable(open.Mode))
        RaiseHalvex(10115, THalvexMessage::BlobFieldAlreadyOpened,
                    {visibleFieldNo, VisibleFieldDefs.Items(visibleFieldNo)->Name()});
  // A new record has no stored value to start from.
  const bool readOld = mode != THalvexBlobOpenMode::bomWrite && !newRecord;
  auto stream = Table().OpenBlob(*this, mode, readOld, tableField);
  THalvexLocalBLOBStream* result = stream.get();
  // The list owns the stream; the returned pointer stays valid until CloseBlob, CloseAllBlobs or
  // CloseTable removes it.
  openBlobs_.push_back(TOpenBlob{std::move(stream), tableField, mode});
  return result;
}

std::string_view THalvexLocalCursor::ReadBlobValue(std::int32_t visibleFieldNo, std::string& scratch) {
  if (visibleFieldNo < 0 || visibleFieldNo >= VisibleFieldDefs.Count())
    RaiseHalvex(10110, THalvexMessage::InvalidFieldNumber, {visibleFieldNo, VisibleFieldDefs.Count()});
  if (!IsOpen) RaiseHalvex(10113, THalvexMessage::NilPointer);
  return Table().ReadBlobValue(*this, TableFieldNo(visibleFieldNo), scratch);
}

void THalvexLocalCursor::WriteBlobBytes(std::int32_t visibleFieldNo, const std::uint8_t* data, std::int64_t size) {
  if (visibleFieldNo < 0 || visibleFieldNo >= VisibleFieldDefs.Count())
    RaiseHalvex(10110, THalvexMessage::InvalidFieldNumber, {visibleFieldNo, VisibleFieldDefs.Count()});
  if (!IsOpen) RaiseHalvex(10113, THalvexMessage::NilPointer);
  const std::int32_t tableField = TableFieldNo(visibleFieldNo);
  // Refused while a writable stream is open on the field, since that stream stores its own value
  // when closed.
  for (const TOpenBlob& open : openBlobs_)
    if (open.TableFieldNo == tableField && Writable(open.Mode))
      RaiseHalvex(10115, THalvexMessage::BlobFieldAlreadyOpened,
                  {visibleFieldNo, VisibleFieldDefs.Items(visibleFieldNo)->Name()});
  Table().StoreBlobBytes(*this, tableField, data, size, blobScratch_);
}

void THalvexLocalCursor::StoreAndForget(TOpenBlob& blob) {
  // Only a writable stream stores, and only while a table is attached; the stream is destroyed
  // either way, since blob is a local that owns it.
  if (Writable(blob.Mode) && tableData_) tableData_->StoreBlob(*this, blob.TableFieldNo, *blob.Stream);
  blob.Stream.reset();
}

void THalvexLocalCursor::CloseBlob(std::int32_t visibleFieldNo) {
  if (visibleFieldNo < 0 || visibleFieldNo >= VisibleFieldDefs.Count())
    RaiseHalvex(10118, THalvexMessage::InvalidFieldNumber, {visibleFieldNo, VisibleFieldDefs.Count()});
  if (!IsOpen) RaiseHalvex(10119, THalvexMessage::NilPointer);
  const std::int32_t tableField = TableFieldNo(visibleFieldNo);
  // Walks backwards so that erasing an item does not move the ones still to be visited; every
  // stream on the field closes, read streams included.
  for (std::size_t i = openBlobs_.size(); i-- > 0;) {
    if (openBlobs_[i].TableFieldNo != tableField) continue;
    // Taken out of the list first: a failing store still closes the stream.
    TOpenBlob blob = std::move(openBlobs_[i]);
    openBlobs_.erase(openBlobs_.begin() + static_cast<std::ptrdiff_t>(i));
    StoreAndForget(blob);
  }
}

void THalvexLocalCursor::CloseAllBlobs(bool onlyWritable) {
  for (std::size_t i = openBlobs_.size(); i-- > 0;) {
    // With onlyWritable set, read streams stay open.
    if (onlyWritable && !Writable(openBlobs_[i].Mode)) continue;
    TOpenBlob blob = std::move(openBlobs_[i]);
    openBlobs_.erase(openBlobs_.begin() + static_cast<std::ptrdiff_t>(i));
    StoreAndForget(blob);
  }
}

std::int64_t THalvexLocalCursor::GetLastAutoInc(std::int32_t fieldNo) {
  return Table().GetLastAutoIncValue(fieldNo, Session);
}

void THalvexLocalCursor::SetLastAutoInc(std::int32_t fieldNo, std::int64_t value) {
  Table().SetAutoIncValue(fieldNo, value);
}

// These two raise and lower the table's lock count for this cursor's session.
void THalvexLocalCursor::AddTableReference() { Table().IncLockCount(Session); }

void THalvexLocalCursor::ReleaseTableReference() { Table().DecLockCount(Session); }

}  // namespace halvex
