// The indexes of a table: creating, dropping and clearing them, and the page
// work every index change ends with.

#include <memory>

#include "engine/access/btree_index.h"
#include "engine/access/cursor.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exception.h"
#include "engine/storage/page_manager.h"
#include "engine/storage/session_context.h"
#include "engine/storage/table_data.h"

namespace halvex {

// --- indexes ------------------------------------------------------------------------

THalvexBTreeIndex& THalvexTableData::IndexForCursor(THalvexCursor& cursor) {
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

void THalvexTableData::DropIndex(std::int32_t indexID, THalvexCursor* cursor) {
  THalvexIndexDefs& definitions = indexManager_->IndexDefs();
  const std::int32_t position = definitions.IndexOfObjectID(indexID);
  if (position < 0) RaiseHalvex(11497, THalvexMessage::IndexByIDNotFound, {indexID});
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
  if (indexManager_->IndexDefs().IndexOfObjectID(indexID) < 0)
    RaiseHalvex(11497, THalvexMessage::IndexByIDNotFound, {indexID});
  if (GetPageManager()) indexManager_->ClearIndex(session, indexID);
}

void THalvexTableData::DropAllIndexes(THalvexCursor* cursor) {
  THalvexIndexDefs& definitions = indexManager_->IndexDefs();
  while (definitions.Count() > 0) DropIndex(definitions.Items(0)->ObjectID, cursor);
}

void THalvexTableData::ClearAllIndexes(THalvexSessionContext* session) {
  if (GetPageManager()) indexManager_->ClearAll(session);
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
