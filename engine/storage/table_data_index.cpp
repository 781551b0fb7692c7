// The indexes of a table: creating, dropping and clearing them, and the page
// work every index change ends with.

#include <memory>
#include <string>
#include <vector>

#include "engine/access/btree_index.h"
#include "engine/access/cursor.h"
#include "engine/storage/data_types.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exception.h"
#include "engine/storage/field_values.h"
#include "engine/storage/page_manager.h"
#include "engine/storage/session_context.h"
#include "engine/storage/table_data.h"
#include "platform/rtl/format.h"

namespace halvex {

// --- indexes ------------------------------------------------------------------------

THalvexBTreeIndex& THalvexTableData::IndexForCursor(THalvexCursor& cursor) {
  SettleBulkLoad();
  if (!GetPageManager()) NotAvailable(11392, "indexes on this kind of table");
  if (indexManager_->IndexDefs().IndexOfObjectID(cursor.IndexID) < 0)
    RaiseHalvex(11497, THalvexMessage::IndexByIDNotFound, {cursor.IndexID});
  return indexManager_->Index(cursor.IndexID);
}

void THalvexTableData::RefreshCursorIndexDefs() {
  THalvexSyncHold hold(*structureLock_, THalvexSyncHold::Mode::Read);
  for (THalvexCursor* open : cursors_) open->IndexDefs.Assign(indexManager_->IndexDefs());
}

void THalvexTableData::CreateIndex(const THalvexIndexDef& definition, THalvexCursor& cursor) {
  SettleBulkLoad();
  THalvexSessionContext* session = cursor.SessionContext();
  if (!GetPageManager()) NotAvailable(11392, "indexes on this kind of table");
  THalvexIndexDefs& definitions = indexManager_->IndexDefs();
  indexManager_->OpenAll();
  auto copy = std::make_unique<THalvexIndexDef>();
  copy->Assign(definition);
  copy->ObjectID = database_ ? database_->NextObjectID() : definitions.Count() + 1;
  copy->RootPageNo = -1;
  THalvexIndexDef& added = *copy;
  definitions.Add(std::move(copy));
  TPageWork work(*this, session);
  try {
    THalvexBTreeIndex& index = indexManager_->AddIndex(added);
    index.CreateIndex(cursor, added);
    // A key index over rows that break the key would claim what is not so.
    if (!added.Temporary && !isTemporary_ && (added.Primary || added.Unique))
      RefuseBrokenKeys(index, added, session);
  } catch (...) {
    // Every page the build took is new to this session: the rollback gives
    // them all back, and the definition goes again.
    indexManager_->RemoveIndex(added.ObjectID);
    definitions.Delete(definitions.IndexOfObjectID(added.ObjectID));
    throw;
  }
  work.Commit();
  // A primary or unique index enforces its key through a constraint bound
  // to it; temporary indexes and tables check nothing.
  if (!added.Temporary && !isTemporary_) {
    const std::int32_t constraintID = database_ ? database_->NextObjectID() : added.ObjectID;
    constraintManager_->AddIndexConstraint(added, constraintID);
    RefreshCursorConstraintDefs();
  }
  RefreshCursorIndexDefs();
}

void THalvexTableData::RefuseBrokenKeys(THalvexBTreeIndex& index, const THalvexIndexDef& definition,
                                        THalvexSessionContext* session) {
  const THalvexFieldDefs& fields = FieldDefs();
  std::vector<std::int32_t> fieldNos;
  for (const THalvexIndexColumn& column : definition.Columns) fieldNos.push_back(fields.IndexOfName(column.FieldName));
  const auto size = static_cast<std::size_t>(fields.RecordSize() + kRecordIDSize + 1);
  std::vector<std::uint8_t> previous(size);
  std::vector<std::uint8_t> current(size);
  const std::int32_t columns = static_cast<std::int32_t>(definition.Columns.size());
  const std::int32_t sessionID = SessionIDOf(session);
  THalvexGetRecordRequest request;
  request.Session = session;
  request.Mode = kNavNext;
  request.BOF = true;
  request.Buffer = current.data();
  bool comparable = false;
  // Equal keys sit side by side in key order.
  for (index.GetRecord(sessionID, request); request.Result == kGetFound; index.GetRecord(sessionID, request)) {
    bool anyNull = false;
    for (const std::int32_t fieldNo : fieldNos) {
      if (fieldNo < 0 || !FieldIsNull(current.data(), fieldNo)) continue;
      if (definition.Primary)
        RaiseHalvex(30330, THalvexMessage::ConstraintValueNull, {definition.Name(), fields.Items(fieldNo)->Name()});
      anyNull = true;
    }
    if (comparable && !anyNull && index.CompareRecordKeys(previous.data(), current.data(), columns) == 0) {
      if (definition.Primary) RaiseHalvex(30319, THalvexMessage::PrimaryKeyDuplicate, {definition.Name()});
      RaiseHalvex(30320, THalvexMessage::UniqueDuplicate, {definition.Name()});
    }
    comparable = !anyNull;
    previous.swap(current);
    request.Buffer = current.data();
  }
}

void THalvexTableData::DropIndex(std::int32_t indexID, THalvexCursor* cursor) {
  SettleBulkLoad();
  THalvexIndexDefs& definitions = indexManager_->IndexDefs();
  const std::int32_t position = definitions.IndexOfObjectID(indexID);
  if (position < 0) RaiseHalvex(11497, THalvexMessage::IndexByIDNotFound, {indexID});
  if (journal_) {
    // The journal names records by a primary or unique key; one must stay.
    bool keyLeft = false;
    for (std::int32_t i = 0; i < definitions.Count() && !keyLeft; ++i)
      keyLeft = i != position && (definitions.Items(i)->Primary || definitions.Items(i)->Unique);
    if (!keyLeft)
      RaiseHalvex(30987, THalvexMessage::JournalLastKeyIndex, {definitions.Items(position)->Name(), tableName_});
  }
  constraintManager_->RemoveIndexConstraint(indexID);
  RefreshCursorConstraintDefs();
  THalvexSessionContext* session = cursor ? cursor->SessionContext() : nullptr;
  if (GetPageManager()) {
    TPageWorkCommit commit(*this, session);
    indexManager_->ClearIndex(session, indexID);
  }
  indexManager_->RemoveIndex(indexID);
  definitions.Delete(position);
  RefreshCursorIndexDefs();
}

void THalvexTableData::ClearIndex(THalvexSessionContext* session, std::int32_t indexID) {
  SettleBulkLoad();
  if (indexManager_->IndexDefs().IndexOfObjectID(indexID) < 0)
    RaiseHalvex(11497, THalvexMessage::IndexByIDNotFound, {indexID});
  if (GetPageManager()) indexManager_->ClearIndex(session, indexID);
}

void THalvexTableData::DropAllIndexes(THalvexCursor* cursor) {
  THalvexIndexDefs& definitions = indexManager_->IndexDefs();
  while (definitions.Count() > 0) DropIndex(definitions.Items(0)->ObjectID, cursor);
}

void THalvexTableData::ClearAllIndexes(THalvexSessionContext* session) {
  SettleBulkLoad();
  if (GetPageManager()) indexManager_->ClearAll(session);
}

// --- order check after a load -----------------------------------------------------------

namespace {
// Whether a primary or unique constraint enforces the key of the index.
bool EnforcesKey(const THalvexConstraintDefs& constraints, std::int32_t indexID) {
  for (std::int32_t i = 0; i < constraints.Count(); ++i) {
    const THalvexConstraintDef& constraint = *constraints.Items(i);
    const std::uint8_t type = constraint.ConstraintType();
    if ((type == kConstraintPrimary || type == kConstraintUnique) &&
        static_cast<const THalvexConstraintDefUnique&>(constraint).Index.ID == indexID)
      return true;
  }
  return false;
}

// Whether a column of the index holds text: only text orders by the
// collation, other keys read the same anywhere.
bool HasCollatedColumn(const THalvexIndexDef& definition, const THalvexFieldDefs& fields) {
  for (const THalvexIndexColumn& column : definition.Columns) {
    const std::int32_t fieldNo = fields.IndexOfName(column.FieldName);
    if (fieldNo >= 0 && IsTextBaseType(fields.Items(fieldNo)->BaseType())) return true;
  }
  return false;
}

bool IsEngineMemoryFailure(const EHalvexException& failure) noexcept {
  const std::int32_t code = failure.NativeError();
  return code == 30004 || code == 30014 || code == 30015;
}
}  // namespace

void THalvexTableData::CheckLoadedIndexOrder(THalvexCursor& cursor) {
  if (!GetPageManager()) return;
  const THalvexIndexDefs& definitions = indexManager_->IndexDefs();
  bool any = false;
  for (std::int32_t i = 0; i < definitions.Count() && !any; ++i)
    any = HasCollatedColumn(*definitions.Items(i), FieldDefs());
  if (!any) return;
  try {
    indexManager_->OpenAll();
  } catch (const EHalvexException& failure) {
    if (IsEngineMemoryFailure(failure)) throw;
    // An index that cannot be described (pages of another size, a column
    // the table lacks) fails where it is used, as it always has: its order
    // cannot be judged here.
    return;
  }
  THalvexSessionContext* session = cursor.SessionContext();
  const std::int32_t sessionID = SessionIDOf(session);
  std::string first;
  std::string second;
  for (auto& index : indexManager_->Indexes()) {
    if (!HasCollatedColumn(index->Definition(), FieldDefs())) continue;
    const THalvexIndexDef& definition = index->Definition();
    const bool keyed =
        !isTemporary_ && !definition.Temporary && EnforcesKey(constraintManager_->ConstraintDefs(), definition.ObjectID);
    THalvexBTreeIndex::TKeyOrder order = index->CheckKeyOrder(sessionID, keyed, first, second);
    if (order == THalvexBTreeIndex::TKeyOrder::OutOfOrder) {
      TPageWork work(*this, session);
      indexManager_->ClearIndex(session, definition.ObjectID);
      index->BuildFromTable(cursor);
      work.Commit();
      loadNotices_.push_back(
          platform::Format(LoadMessage(THalvexMessage::IndexRebuiltForCollation), {definition.Name(), tableName_}));
      // Sorted now: keys that the collation makes equal stand side by side.
      if (keyed) order = index->CheckKeyOrder(sessionID, true, first, second);
    }
    if (order == THalvexBTreeIndex::TKeyOrder::EqualKeys)
      RaiseHalvex(30960, THalvexMessage::IndexKeysCollide, {tableName_, first, second, definition.Name()});
  }
}

// --- bulk load ---------------------------------------------------------------------------

bool THalvexTableData::BeginBulkLoad(THalvexCursor& cursor) {
  THalvexSyncHold table = HoldTableLock();
  // A journaled table journals each insert as it comes.
  if (bulkCursor_ != nullptr || journal_ || isTemporary_ || !GetPageManager() || !recordManager_ ||
      !indexManager_->HasIndexes() || !constraintManager_->NoConstraints() || cursor.IndexID != -1 ||
      GetTotalRecordCount() != 0)
    return false;
  {
    THalvexSyncHold hold(*structureLock_, THalvexSyncHold::Mode::Read);
    if (cursors_.size() != 1 || cursors_.front() != &cursor) return false;
  }
  // The trees of an empty table hold no key: dropping them now lets the
  // build start from nothing, so that a failed build gives back every page
  // it took and leaves no tree behind.
  {
    TPageWorkCommit commit(*this, cursor.SessionContext());
    indexManager_->ClearAll(cursor.SessionContext());
  }
  bulkFailure_ = nullptr;
  bulkCursor_ = &cursor;
  return true;
}

void THalvexTableData::FinishBulkLoad() {
  THalvexSyncHold table = HoldTableLock();
  SettleBulkLoad();
  if (bulkFailure_) {
    std::exception_ptr failure = std::move(bulkFailure_);
    bulkFailure_ = nullptr;
    std::rethrow_exception(failure);
  }
}

void THalvexTableData::BuildBulkIndexes() {
  THalvexCursor& cursor = *bulkCursor_;
  bulkCursor_ = nullptr;
  THalvexSessionContext* session = cursor.SessionContext();
  try {
    TPageWork work(*this, session);
    indexManager_->OpenAll();
    for (auto& index : indexManager_->Indexes()) index->BuildFromTable(cursor);
    work.Commit();
  } catch (...) {
    // The page work gave back every page the builds took; without an undo
    // log for the records the table goes back to what it was when the load
    // began: empty. The load's owner must learn of it too.
    for (auto& index : indexManager_->Indexes()) index->ForgetPages();
    ClearRecords(session);
    bulkFailure_ = std::current_exception();
    throw;
  }
}

// --- page work ------------------------------------------------------------------------

THalvexTableData::TPageWork::~TPageWork() {
  if (done_) return;
  table_.indexManager_->AbandonChanges();
  THalvexPageManager* pages = table_.GetPageManager();
  if (!pages) return;
  // Runs while a failure unwinds (or after a refusal): that failure is what
  // the caller must see. Rolling back only forgets page objects and numbers;
  // committing pages already changed in place only files them.
  try {
    if (applied_)
      pages->CommitSession(SessionIDOf(session_));
    else
      pages->RollbackSession(SessionIDOf(session_));
  } catch (const EHalvexException&) {
  }
}

void THalvexTableData::TPageWork::Commit() {
  done_ = true;
  table_.CommitPageWork(session_);
}

}  // namespace halvex
