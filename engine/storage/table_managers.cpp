#include "engine/storage/table_managers.h"

#include <optional>
#include <unordered_set>
#include <vector>

#include "engine/storage/data_types.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "engine/storage/object_names.h"
#include "engine/storage/page_manager.h"
#include "engine/storage/session_context.h"

namespace halvex {

// --- field manager -----------------------------------------------------------

void THalvexBaseFieldManager::LoadFromStream(platform::TStream& stream) { fieldDefs_.LoadFromStream(stream); }

void THalvexBaseFieldManager::SaveToStream(platform::TStream& stream) const { fieldDefs_.SaveToStream(stream); }

// --- index manager -----------------------------------------------------------

void THalvexBaseIndexManager::LoadFromStream(platform::TStream& stream) {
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
  indexes_.clear();
  indexDefs_.Assign(definitions);
}

void THalvexBaseIndexManager::InsertRecord(THalvexSessionContext* session, const std::uint8_t* record,
                                           const TRecordID& id) {
  for (auto& index : indexes_) index->InsertRecord(session, record, id);
}

void THalvexBaseIndexManager::UpdateRecord(THalvexSessionContext* session, const std::uint8_t* oldRecord,
                                           const std::uint8_t* newRecord, const TRecordID& id) {
  for (auto& index : indexes_) index->UpdateRecord(session, oldRecord, newRecord, id);
}

void THalvexBaseIndexManager::DeleteRecord(THalvexSessionContext* session, const std::uint8_t* record,
                                           const TRecordID& id) {
  for (auto& index : indexes_) index->DeleteRecord(session, record, id);
}

void THalvexBaseIndexManager::ClearAll(THalvexSessionContext* session) {
  for (auto& index : indexes_) index->Clear(session);
}

// --- constraint manager ----------------------------------------------------------

bool THalvexBaseConstraintManager::HasDeleteActions() const { return constraintDefs_.HasDeleteActions(); }
bool THalvexBaseConstraintManager::HasUpdateActions() const { return constraintDefs_.HasUpdateActions(); }
bool THalvexBaseConstraintManager::HasForeignKeys() const {
  return constraintDefs_.HasForeignKeys() || constraintDefs_.HasForeignKeyActions();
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
  if (session) session->SetSequenceValue(sequence->Name(), value);
  return value;
}

std::int64_t THalvexBaseSequenceManager::GetLastValue(THalvexSessionContext* session, std::int32_t objectID) {
  THalvexSequenceDef* sequence = Find(objectID);
  if (!sequence) RaiseHalvex(30011, THalvexMessage::SequenceNotFound, {objectID});
  const std::optional<std::int64_t> value = session ? session->SequenceLastValue(sequence->Name()) : std::nullopt;
  if (!value) RaiseHalvex(30012, THalvexMessage::NoSequenceLastValue, {sequence->Name()});
  return *value;
}

void THalvexBaseSequenceManager::SaveToStream(platform::TStream& stream, const THalvexFieldDefs& fields) {
  std::vector<const THalvexSequenceDef*> sequences;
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
    sequence->ObjectID = database_ ? database_->NextObjectID() : sequenceDefs_.Count() + 1;
    sequence->DataType = field.BaseType();
    sequence->MinValue = field.MinValue;
    sequence->MaxValue = field.MaxValue;
    sequence->CurrentValue = field.InitialValue;
    sequence->Increment = field.Increment;
    sequence->Cycled = field.Cycled != 0;
    field.SequenceID = sequence->ObjectID;
    sequenceDefs_.Add(std::move(sequence));
  }
}

}  // namespace halvex
