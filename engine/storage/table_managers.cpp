/*
 * Keeps a table's field definitions, index definitions with their live B-tree indexes, and
 * sequences, and reads and writes each from the table stream. The index manager builds index
 * objects only when needed (OpenAll) and keeps `indexes_` in definition order with one `changed_`
 * flag per index at the same position. Every record change is done in two phases: each index
 * prepares, which may raise, and only then applies, which cannot. UpdateRecord touches just the
 * indexes whose key changed. The sequence manager finds sequences by object ID, hands out values
 * and notes them in the session.
 */
#include "engine/storage/table_managers.h"

#include <algorithm>

#include <optional>
#include <unordered_set>
#include <vector>

#include "engine/access/btree_index.h"
#include "engine/storage/data_types.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "engine/storage/object_names.h"
#include "engine/storage/page_manager.h"
#include "engine/storage/record_manager.h"
#include "engine/storage/table_data.h"
#include "engine/storage/session_context.h"

namespace halvex {

// --- field manager -----------------------------------------------------------

void THalvexBaseFieldManager::LoadFromStream(platform::TStream& stream) { fieldDefs_.LoadFromStream(stream); }

void THalvexBaseFieldManager::SaveToStream(platform::TStream& stream) const { fieldDefs_.SaveToStream(stream); }

// --- index manager -----------------------------------------------------------

void THalvexBaseIndexManager::LoadFromStream(platform::TStream& stream) {
  // Dropping the live indexes makes the next OpenAll open every index from the definitions loaded
  // here. The definitions come before the pages, the same order SaveToStream writes them.
  indexes_.clear();
  indexDefs_.LoadFromStream(stream);
  if (!pageManager_) RaiseHalvex(11392, THalvexMessage::NotAvailableYet, {"index pages without a page manager"});
  pageManager_->LoadFromStream(stream);
}

void THalvexBaseIndexManager::SaveToStream(platform::TStream& stream) const {
  indexDefs_.SaveToStream(stream);
  if (!pageManager_) RaiseHalvex(11392, THalvexMessage::NotAvailableYet, {"index pages without a page manager"});
  pageManager_->SaveToStream(stream);
}

void THalvexBaseIndexManager::SetIndexDefs(const THalvexIndexDefs& definitions) {
  // The live indexes belonged to the old definitions; the next call that needs them reopens them
  // from these.
  indexes_.clear();
  indexDefs_.Assign(definitions);
}

THalvexBaseIndexManager::THalvexBaseIndexManager(THalvexTableData* table) noexcept : table_(table) {}

THalvexBaseIndexManager::~THalvexBaseIndexManager() = default;

void THalvexBaseIndexManager::OpenAll() {
  // Equal counts are taken to mean every definition already has its open index.
  if (static_cast<std::int32_t>(indexes_.size()) == indexDefs_.Count()) return;
  if (!table_) RaiseHalvex(20018, THalvexMessage::IndexNotFound);
  // The missing ones are made first: a definition that cannot be opened
  // leaves the live indexes as they were.
  const auto count = static_cast<std::size_t>(indexDefs_.Count());
  std::vector<std::unique_ptr<THalvexBTreeIndex>> ordered(count);
  // live[i] is the slot in indexes_ of the open index for definition i; indexes_.size() means
  // none. Example: open indexes for IDs 7 and 9, definitions 7, 8, 9: live is 0, 2, 1, and only 8
  // is built.
  std::vector<std::size_t> live(count, indexes_.size());
  for (std::size_t i = 0; i < count; ++i) {
    THalvexIndexDef& definition = *indexDefs_.Items(static_cast<std::int32_t>(i));
    for (std::size_t j = 0; j < indexes_.size(); ++j)
      if (indexes_[j] && indexes_[j]->ObjectID() == definition.ObjectID) live[i] = j;
    if (live[i] < indexes_.size()) continue;
    // If OpenIndex raises, `ordered` is thrown away and indexes_ stays as it was.
    ordered[i] = std::make_unique<THalvexBTreeIndex>(this, &definition, *table_);
    ordered[i]->OpenIndex(definition);
  }
  std::vector<std::uint8_t> changed(count, 0);
  for (std::size_t i = 0; i < count; ++i)
    if (live[i] < indexes_.size()) ordered[i] = std::move(indexes_[live[i]]);
  // An open index whose definition is gone is dropped here. The flags are reset to one zero per
  // index, so UpdateRecord can index them by position.
  indexes_ = std::move(ordered);
  changed_ = std::move(changed);
}

THalvexBTreeIndex& THalvexBaseIndexManager::Index(std::int32_t objectID) {
  // An unknown ID raises before any index is opened.
  if (indexDefs_.IndexOfObjectID(objectID) < 0) RaiseHalvex(20018, THalvexMessage::IndexNotFound);
  OpenAll();
  for (auto& index : indexes_)
    if (index->ObjectID() == objectID) return *index;
  RaiseHalvex(20018, THalvexMessage::IndexNotFound);
}

THalvexBTreeIndex& THalvexBaseIndexManager::AddIndex(THalvexIndexDef& definition) {
  if (!table_) RaiseHalvex(20018, THalvexMessage::IndexNotFound);
  auto index = std::make_unique<THalvexBTreeIndex>(this, &definition, *table_);
  THalvexBTreeIndex& added = *index;
  // After the reserve, the push_back on changed_ cannot reallocate, so the two vectors grow
  // together or not at all. The index is appended without OpenIndex.
  changed_.reserve(indexes_.size() + 1);
  indexes_.push_back(std::move(index));
  changed_.push_back(0);
  return added;
}

void THalvexBaseIndexManager::RemoveIndex(std::int32_t objectID) noexcept {
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    if (indexes_[i]->ObjectID() != objectID) continue;
    indexes_.erase(indexes_.begin() + static_cast<std::ptrdiff_t>(i));
    // The flags are per-call scratch, so dropping the last one is enough to keep changed_ as long
    // as indexes_. An unknown ID changes nothing.
    changed_.pop_back();
    return;
  }
}

void THalvexBaseIndexManager::PrepareInsert(THalvexSessionContext* session, const std::uint8_t* record) {
  OpenAll();
  // Only the prepare step may raise: ApplyInsert and ApplyDelete are noexcept, so once every index
  // has prepared, the change reaches all of them.
  for (auto& index : indexes_) index->PrepareInsert(session, record);
}

void THalvexBaseIndexManager::ApplyInsert(const TRecordID& id) noexcept {
  for (auto& index : indexes_) index->ApplyInsert(id);
}

void THalvexBaseIndexManager::PrepareDelete(THalvexSessionContext* session, const std::uint8_t* record,
                                            const TRecordID& id) {
  OpenAll();
  for (auto& index : indexes_) index->PrepareDelete(session, record, id);
}

void THalvexBaseIndexManager::ApplyDelete() noexcept {
  for (auto& index : indexes_) index->ApplyDelete();
}

void THalvexBaseIndexManager::FinishChanges() {
  for (auto& index : indexes_) index->FinishChange();
}

void THalvexBaseIndexManager::AbandonChanges() noexcept {
  for (auto& index : indexes_) index->AbandonChange();
}

void THalvexBaseIndexManager::UpdateRecord(THalvexSessionContext* session, const std::uint8_t* oldRecord,
                                           const std::uint8_t* newRecord, const TRecordID& id,
                                           TCommitPoint commitPoint, void* context) {
  OpenAll();
  const std::size_t n = indexes_.size();
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    THalvexBTreeIndex& index = *indexes_[i];
    // A flag is set only when the key columns differ. Example: an index on column A, and an update
    // that changes only B, compares equal, so that index is not touched.
    changed_[i] = index.CompareRecordKeys(oldRecord, newRecord, index.KeyRef().ColumnCount()) != 0;
    any = any || changed_[i];
  }
  // When no key changed, no page session is used; the commit point still runs.
  if (!any) {
    if (commitPoint) commitPoint(context);
    return;
  }
  THalvexPageManager* pages = pageManager_;
  const std::int32_t sessionID = SessionIDOf(session);
  // The new keys, all prepared before any goes in: a failure here changes nothing.
  try {
    for (std::size_t i = 0; i < n; ++i)
      if (changed_[i]) indexes_[i]->PrepareInsert(session, newRecord);
  } catch (...) {
    AbandonChanges();
    if (pages) pages->RollbackSession(sessionID);
    throw;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (changed_[i]) indexes_[i]->ApplyInsert(id);
  for (std::size_t i = 0; i < n; ++i)
    if (changed_[i]) indexes_[i]->FinishChange();
  // Committed: a rollback after a failure below must keep the new pages.
  if (pages) pages->CommitSession(sessionID);
  // The old keys, all prepared before any goes; after a failure the new
  // entries come out again and every index lists the old key only.
  try {
    for (std::size_t i = 0; i < n; ++i)
      if (changed_[i]) indexes_[i]->PrepareDelete(session, oldRecord, id);
    // The commit point runs after the old keys are prepared but before they are removed, so a
    // failure there undoes the update like a failed prepare.
    if (commitPoint) commitPoint(context);
  } catch (...) {
    AbandonChanges();
    if (pages) pages->RollbackSession(sessionID);
    // Takes the already-added new entries out again, leaving each index with only the old key.
    for (std::size_t i = 0; i < n; ++i)
      if (changed_[i]) indexes_[i]->RemoveLanded(session);
    throw;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (changed_[i]) indexes_[i]->ApplyDelete();
  // Runs over every index, changed or not.
  FinishChanges();
}

void THalvexBaseIndexManager::ClearAll(THalvexSessionContext* session) {
  OpenAll();
  for (auto& index : indexes_) {
    index->DropIndex(SessionIDOf(session));
    // A root page of -1 marks the tree as empty after its pages are dropped.
    index->Definition().RootPageNo = -1;
  }
}

void THalvexBaseIndexManager::ClearIndex(THalvexSessionContext* session, std::int32_t objectID) {
  THalvexBTreeIndex& index = Index(objectID);
  index.DropIndex(SessionIDOf(session));
  index.Definition().RootPageNo = -1;
}

void THalvexBaseIndexManager::CheckInvariants(THalvexSessionContext* session) {
  OpenAll();
  auto broken = [](const std::string& what) { RaiseHalvex(20020, THalvexMessage::IndexCheckFailed, {what}); };
  std::vector<TRecordID> records;
  if (THalvexBaseRecordManager* store = table_ ? table_->RecordManager() : nullptr) {
    // The buffer holds a record, its record ID and one byte more. The scan starts at BOF and moves
    // forward until no record is found.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table_->FieldDefs().RecordSize() + kRecordIDSize + 1));
    THalvexGetRecordRequest request;
    request.Session = session;
    request.Buffer = buffer.data();
    request.Mode = kNavNext;
    request.BOF = true;
    for (store->GetRecord(request); request.Result == kGetFound; store->GetRecord(request))
      records.push_back(request.RecordID);
  }
  auto order = [](const TRecordID& a, const TRecordID& b) {
    return a.PageNo != b.PageNo ? a.PageNo < b.PageNo : a.PageItemNo < b.PageItemNo;
  };
  // Both lists are sorted by page, then item, so comparing them for equality fails on any missing,
  // extra or doubled record, whatever order an index keeps.
  std::sort(records.begin(), records.end(), order);
  std::int64_t pages = 0;
  for (auto& index : indexes_) {
    THalvexBTreeCheck check = index->CheckInvariants(SessionIDOf(session));
    std::sort(check.RecordIDs.begin(), check.RecordIDs.end(), order);
    if (check.RecordIDs != records) broken("index " + index->Definition().Name() + " does not list every record once");
    pages += check.Pages;
  }
  // The pages every index reaches must add up to the pages in use. Example: indexes reaching 3 and
  // 5 pages while 9 are in use raises.
  if (pageManager_ && pages != pageManager_->GetUsedPageCount())
    broken("pages in use " + std::to_string(pageManager_->GetUsedPageCount()) + ", pages the indexes reach " +
           std::to_string(pages));
}

void THalvexBaseIndexManager::ClearKeyPathCaches(std::int32_t sessionID) noexcept {
  for (auto& index : indexes_) index->ClearKeyPathCache(sessionID);
}

// --- sequence manager ----------------------------------------------------------

THalvexSequenceDef* THalvexBaseSequenceManager::Find(std::int32_t objectID) const {
  return static_cast<THalvexSequenceDef*>(sequenceDefs_.FindByObjectID(objectID));
}

THalvexSequenceDef& THalvexBaseSequenceManager::GetSequence(std::int32_t objectID) {
  THalvexSequenceDef* sequence = Find(objectID);
  if (!sequence) RaiseHalvex(30013, THalvexMessage::SequenceNotFound, {objectID});
  return *sequence;
}

std::int64_t THalvexBaseSequenceManager::GetNextValue(THalvexSessionContext* session, std::int32_t objectID) {
  THalvexSequenceDef* sequence = Find(objectID);
  if (!sequence) RaiseHalvex(30010, THalvexMessage::SequenceNotFound, {objectID});
  const std::int64_t value = sequence->GetNextValue();
  // The value is stored under the sequence's name, which is where GetLastValue looks for it.
  if (session) session->SetSequenceValue(sequence->Name(), value);
  return value;
}

std::int64_t THalvexBaseSequenceManager::GetLastValue(THalvexSessionContext* session, std::int32_t objectID) {
  THalvexSequenceDef* sequence = Find(objectID);
  if (!sequence) RaiseHalvex(30011, THalvexMessage::SequenceNotFound, {objectID});
  const std::optional<std::int64_t> value = session ? session->SequenceLastValue(sequence->Name()) : std::nullopt;
  // Without a session, or before GetNextValue ran for this sequence in it, there is no last value
  // and this raises 30012.
  if (!value) RaiseHalvex(30012, THalvexMessage::NoSequenceLastValue, {sequence->Name()});
  return *value;
}

void THalvexBaseSequenceManager::SaveToStream(platform::TStream& stream, const THalvexFieldDefs& fields) {
  std::vector<const THalvexSequenceDef*> sequences;
  // Only sequences of auto-increment fields are written, in field order. A field naming a missing
  // sequence raises 30013 through GetSequence.
  for (std::int32_t i = 0; i < fields.Count(); ++i)
    if (IsAutoIncFieldType(fields.Items(i)->FieldType())) sequences.push_back(&GetSequence(fields.Items(i)->SequenceID));
  WriteInt32(stream, static_cast<std::int32_t>(sequences.size()), 10205);
  // A sequence shared by two fields goes out once, where it first appears.
  std::unordered_set<const THalvexSequenceDef*> written;
  for (const THalvexSequenceDef* sequence : sequences)
    if (written.insert(sequence).second) sequence->SaveToStream(stream);
}

void THalvexBaseSequenceManager::LoadFromStream(platform::TStream& stream) { sequenceDefs_.LoadFromStream(stream); }

void THalvexBaseSequenceManager::CreateAutoIncSequences(std::string_view tableName, THalvexFieldDefs& fields) {
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    THalvexFieldDef& field = *fields.Items(i);
    if (!IsAutoIncFieldType(field.FieldType())) continue;
    auto sequence = std::make_unique<THalvexSequenceDef>();
    sequence->SetName(AutoIncSequenceName(tableName, field.Name(), sequenceDefs_));
    // Without a database, the ID is one past the sequence count. Example: two sequences give 3.
    sequence->ObjectID = database_ ? database_->NextObjectID() : sequenceDefs_.Count() + 1;
    sequence->DataType = field.BaseType();
    sequence->MinValue = field.MinValue;
    sequence->MaxValue = field.MaxValue;
    sequence->CurrentValue = field.InitialValue;
    sequence->Increment = field.Increment;
    sequence->Cycled = field.Cycled != 0;
    // This link from field to sequence is what SaveToStream later follows through GetSequence.
    field.SequenceID = sequence->ObjectID;
    sequenceDefs_.Add(std::move(sequence));
  }
}

}  // namespace halvex
