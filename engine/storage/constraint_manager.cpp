/*
 * Checks a new or changed record against every constraint of its table, resolves the names in
 * constraint definitions to object IDs, and keeps the PRIMARY KEY and UNIQUE constraints in step
 * with the table's indexes. Check handles the constraints in list order, and the first failure
 * raises. Every code raised by the checks and by Resolve is one that IsConstraintCheckFailure
 * treats as a refused record. Key checks probe the index that enforces the key, and foreign key
 * checks look up the referenced table. Definitions keep field and index names, and Resolve must
 * fill in the IDs before Check can find the fields.
 */
#include "engine/storage/constraint_manager.h"

#include <memory>

#include <algorithm>

#include "engine/access/btree_index.h"
#include "engine/access/value_compare.h"
#include "engine/storage/exception.h"
#include "engine/storage/field_values.h"
#include "engine/storage/foreign_keys.h"
#include "engine/storage/object_names.h"
#include "engine/storage/session_context.h"
#include "engine/storage/table_data.h"

namespace halvex {

namespace {

// fieldNo is always set, to a negative value when no field has that ObjectID, in which case the
// result is null.
const THalvexFieldDef* FieldByID(const THalvexFieldDefs& fields, std::int32_t objectID, std::int32_t& fieldNo) {
  fieldNo = fields.IndexOfObjectID(objectID);
  return fieldNo < 0 ? nullptr : fields.Items(fieldNo);
}

}  // namespace

bool THalvexBaseConstraintManager::HasDeleteActions() const { return constraintDefs_.HasDeleteActions(); }
bool THalvexBaseConstraintManager::HasUpdateActions() const { return constraintDefs_.HasUpdateActions(); }
// True for a table that references others, for a table that is referenced, or both.
bool THalvexBaseConstraintManager::HasForeignKeys() const {
  return constraintDefs_.HasForeignKeys() || constraintDefs_.HasForeignKeyActions();
}

// --- checks ---------------------------------------------------------------------------

void THalvexBaseConstraintManager::Check(THalvexCursor&, THalvexSessionContext* session, bool skipForeignKeys,
                                         const TRecordID&, bool isInsert, const std::uint8_t* oldRecord,
                                         const std::uint8_t* newRecord) {
  // With no constraints or no table, every record passes.
  if (NoConstraints() || !table_) return;
  const THalvexFieldDefs& fields = table_->FieldDefs();
  for (std::int32_t i = 0; i < constraintDefs_.Count(); ++i) {
    const THalvexConstraintDef& constraint = *constraintDefs_.Items(i);
    switch (constraint.ConstraintType()) {
      // A primary key refuses a NULL in any column before it probes the index.
      case kConstraintPrimary: {
        const auto& key = static_cast<const THalvexConstraintDefUnique&>(constraint);
        for (const THalvexNameAndID& column : key.Columns) {
          std::int32_t fieldNo = -1;
          const THalvexFieldDef* field = FieldByID(fields, column.ID, fieldNo);
          if (!field) RaiseHalvex(30329, THalvexMessage::FieldNumberNotFound, {column.ID});
          if (FieldIsNull(newRecord, fieldNo))
            RaiseHalvex(30330, THalvexMessage::ConstraintValueNull, {key.Name(), field->Name()});
        }
        // Only the new record's values are checked. The old record matters only to CheckKey.
        CheckKey(key, session, isInsert, oldRecord, newRecord);
        break;
      }
      case kConstraintForeignKey:
        // skipForeignKeys skips only type 1; all other kinds are still checked.
        if (!skipForeignKeys)
          CheckForeignKey(static_cast<const THalvexConstraintDefForeignKey&>(constraint), session, newRecord);
        break;
      case kConstraintUnique: {
        const auto& key = static_cast<const THalvexConstraintDefUnique&>(constraint);
        bool anyNull = false;
        for (const THalvexNameAndID& column : key.Columns) {
          std::int32_t fieldNo = -1;
          if (!FieldByID(fields, column.ID, fieldNo)) RaiseHalvex(30329, THalvexMessage::FieldNumberNotFound, {column.ID});
          // Every column is still looked up after a NULL is found, so an unknown field raises even
          // then.
          anyNull = anyNull || FieldIsNull(newRecord, fieldNo);
        }
        // A key with a NULL column equals no other key.
        if (!anyNull) CheckKey(key, session, isInsert, oldRecord, newRecord);
        break;
      }
      case kConstraintNotNull: {
        const auto& notNull = static_cast<const THalvexConstraintDefNotNull&>(constraint);
        std::int32_t fieldNo = -1;
        const THalvexFieldDef* field = FieldByID(fields, notNull.Field.ID, fieldNo);
        if (!field) RaiseHalvex(30024, THalvexMessage::FieldNumberNotFound, {notNull.Field.ID});
        if (FieldIsNull(newRecord, fieldNo))
          RaiseHalvex(30026, THalvexMessage::ConstraintValueNull, {notNull.Name(), field->Name()});
        break;
      }
      case kConstraintCheck:
        CheckRange(static_cast<const THalvexConstraintDefCheck&>(constraint), newRecord);
        break;
      // A mirror places no rule on its own table's records.
      case kConstraintForeignKeyAction:
        break;
      default:
        RaiseHalvex(30036, THalvexMessage::NotImplemented);
    }
  }
}

void THalvexBaseConstraintManager::CheckKey(const THalvexConstraintDefUnique& key, THalvexSessionContext* session,
                                            bool isInsert, const std::uint8_t* oldRecord,
                                            const std::uint8_t* newRecord) {
  THalvexBaseIndexManager& indexes = *table_->IndexManager();
  // Both the index definition and a page manager must exist. The raise uses code 30325 for a
  // primary key and 30326 for a unique key.
  if (indexes.IndexDefs().IndexOfObjectID(key.Index.ID) < 0 || !table_->GetPageManager())
    RaiseHalvex(key.ConstraintType() == kConstraintPrimary ? 30325 : 30326, THalvexMessage::IndexNamedNotFound,
                {key.Index.Name});
  THalvexBTreeIndex& index = indexes.Index(key.Index.ID);
  const std::int32_t sessionID = SessionIDOf(session);
  // Only the index's own column count is compared, in the index's column order.
  const std::int32_t columns = static_cast<std::int32_t>(index.Definition().Columns.size());
  // An update that keeps its key finds only its own entry.
  if (!isInsert && oldRecord && index.CompareRecordKeys(oldRecord, newRecord, columns) == 0) return;
  // No entry with this key means the key is free. HasKey takes the session ID along with the
  // record.
  if (!index.HasKey(sessionID, newRecord, columns)) return;
  if (key.ConstraintType() == kConstraintPrimary)
    RaiseHalvex(30319, THalvexMessage::PrimaryKeyDuplicate, {key.Name()});
  RaiseHalvex(30320, THalvexMessage::UniqueDuplicate, {key.Name()});
}

// A NULL field passes. Both bounds are inclusive: with MinValue 1 and MaxValue 10, a value of 10
// compares 0 and passes, while 11 compares greater than 0 and raises 30030.
void THalvexBaseConstraintManager::CheckRange(const THalvexConstraintDefCheck& check, const std::uint8_t* record) {
  std::int32_t fieldNo = -1;
  const THalvexFieldDef* field = FieldByID(table_->FieldDefs(), check.Field.ID, fieldNo);
  if (!field) RaiseHalvex(30028, THalvexMessage::FieldNumberNotFound, {check.Field.ID});
  if (FieldIsNull(record, fieldNo)) return;
  const std::uint8_t* data = record + field->MemoryOffset;
  auto compare = [&](const THalvexVariant& bound) {
    return ReduceCompareCode(CompareValues(data, field->DataSize(), bound.Data(), bound.DataSize(), field->BaseType(),
                                           bound.DataType(), false, -1, false, false));
  };
  // A null bound leaves that side open.
  if (!check.MinValue.IsNull() && compare(check.MinValue) < 0)
    RaiseHalvex(30029, THalvexMessage::CheckLower, {check.Name(), field->Name(), check.MinValue.AsString()});
  if (!check.MaxValue.IsNull() && compare(check.MaxValue) > 0)
    RaiseHalvex(30030, THalvexMessage::CheckGreater, {check.Name(), field->Name(), check.MaxValue.AsString()});
}

bool THalvexBaseConstraintManager::NeedsLookup(const THalvexConstraintDefForeignKeyAction& key,
                                               const THalvexFieldDefs& fields, std::string_view tableName,
                                               const std::uint8_t* record) {
  // Each column must name an existing field; otherwise the raise reports the column's position i
  // and its ID.
  std::size_t nulls = 0;
  for (std::size_t i = 0; i < key.Columns.size(); ++i) {
    const std::int32_t fieldNo = fields.IndexOfObjectID(key.Columns[i].ID);
    if (fieldNo < 0)
      RaiseHalvex(11422, THalvexMessage::ForeignKeyInvalidColumn,
                  {key.Name(), tableName, static_cast<std::int64_t>(i), key.Columns[i].ID});
    if (FieldIsNull(record, fieldNo)) ++nulls;
  }
  // Whether the referenced key must be looked up. Take three columns with one NULL: match 0
  // returns false, match 1 raises a violation, and match 2 returns true. With all columns NULL,
  // every match type returns false.
  switch (key.MatchType) {
    case 0:
      return nulls == 0;
    case 1:
      if (nulls == 0) return true;
      if (nulls == key.Columns.size()) return false;
      RaiseHalvex(11420, THalvexMessage::ForeignKeyViolated, {key.Name(), tableName});
    case 2:
      return nulls < key.Columns.size();
    default:
      RaiseHalvex(11421, THalvexMessage::ForeignKeyInvalidMatchType, {key.Name(), tableName, key.MatchType});
  }
}

// A record whose columns need no lookup passes. Otherwise the referenced key must exist.
void THalvexBaseConstraintManager::CheckForeignKey(const THalvexConstraintDefForeignKey& key,
                                                   THalvexSessionContext* session, const std::uint8_t* record) {
  if (!NeedsLookup(key, table_->FieldDefs(), table_->TableName(), record)) return;
  if (!ReferencedKeyExists(*table_, key, session, record))
    RaiseHalvex(11420, THalvexMessage::ForeignKeyViolated, {key.Name(), table_->TableName()});
}

// Finds the entry by a linear search on the key's ObjectID. An entry is created on first use and
// kept in lookups_ for later calls.
THalvexBaseConstraintManager::TForeignKeyLookup& THalvexBaseConstraintManager::Lookup(std::int32_t keyID) {
  for (TForeignKeyLookup& lookup : lookups_)
    if (lookup.KeyObjectID == keyID) return lookup;
  lookups_.emplace_back();
  lookups_.back().KeyObjectID = keyID;
  return lookups_.back();
}

std::uint8_t* THalvexBaseConstraintManager::Probe(std::int32_t size) {
  // A size of 0 or less still yields one byte. The buffer grows to the largest size requested and
  // never shrinks.
  const auto needed = static_cast<std::size_t>(std::max(size, 1));
  if (probe_.size() < needed) probe_.resize(needed);
  return probe_.data();
}

// --- definitions ------------------------------------------------------------------------

void THalvexBaseConstraintManager::Resolve(THalvexConstraintDef& definition) {
  // Without a table, the definition keeps the IDs it already had.
  if (!table_) return;
  const THalvexFieldDefs& fields = table_->FieldDefs();
  // Maps a field name to the field's ObjectID, raising FieldNotFound with the given code when no
  // field has that name.
  auto fieldID = [&fields](const std::string& name, std::int32_t code) {
    const std::int32_t fieldNo = fields.IndexOfName(name);
    if (fieldNo < 0) RaiseHalvex(code, THalvexMessage::FieldNotFound, {name});
    return fields.Items(fieldNo)->ObjectID;
  };
  switch (definition.ConstraintType()) {
    case kConstraintPrimary:
    case kConstraintUnique: {
      auto& key = static_cast<THalvexConstraintDefUnique&>(definition);
      const bool primary = key.ConstraintType() == kConstraintPrimary;
      const THalvexIndexDefs& indexes = table_->IndexManager()->IndexDefs();
      // A key's index is found by its name. The raise uses 30325 for a primary key and 30326 for a
      // unique key, and the columns use 30331 and 30332 the same way.
      const std::int32_t indexNo = indexes.IndexOfName(key.Index.Name);
      if (indexNo < 0) RaiseHalvex(primary ? 30325 : 30326, THalvexMessage::IndexNamedNotFound, {key.Index.Name});
      key.Index.ID = indexes.Items(indexNo)->ObjectID;
      for (THalvexNameAndID& column : key.Columns) column.ID = fieldID(column.Name, primary ? 30331 : 30332);
      return;
    }
    case kConstraintForeignKey: {
      auto& key = static_cast<THalvexConstraintDefForeignKey&>(definition);
      // Only the local columns are resolved; OtherTable and Partner keep their IDs.
      for (THalvexNameAndID& column : key.Columns) column.ID = fieldID(column.Name, 11419);
      return;
    }
    case kConstraintNotNull: {
      auto& notNull = static_cast<THalvexConstraintDefNotNull&>(definition);
      notNull.Field.ID = fieldID(notNull.Field.Name, 30027);
      return;
    }
    case kConstraintCheck: {
      auto& check = static_cast<THalvexConstraintDefCheck&>(definition);
      check.Field.ID = fieldID(check.Field.Name, 30027);
      return;
    }
    case kConstraintForeignKeyAction:
      return;
    default:
      RaiseHalvex(30037, THalvexMessage::NotImplemented);
  }
}

void THalvexBaseConstraintManager::ResolveAll() {
  // Stops at the first failure. Definitions before it keep their newly resolved IDs.
  for (std::int32_t i = 0; i < constraintDefs_.Count(); ++i) Resolve(*constraintDefs_.Items(i));
}

void THalvexBaseConstraintManager::NameUnnamed() {
  for (std::int32_t i = 0; i < constraintDefs_.Count(); ++i) {
    THalvexConstraintDef& constraint = *constraintDefs_.Items(i);
    // Only definitions with empty names are named, and each call receives the whole list.
    if (constraint.Name().empty()) NameUnnamedConstraint(constraint, constraintDefs_);
  }
}

std::unique_ptr<THalvexConstraintDefUnique> IndexKeyConstraint(const THalvexIndexDef& index,
                                                               std::string_view tableName) {
  std::unique_ptr<THalvexConstraintDefUnique> key;
  // A primary index becomes a primary key even if it is also unique. An index that is neither
  // gives a null result.
  if (index.Primary)
    key = std::make_unique<THalvexConstraintDefPrimary>();
  else if (index.Unique)
    key = std::make_unique<THalvexConstraintDefUnique>();
  else
    return key;
  key->SetName(index.Name());
  // The table ID and the column IDs stay -1 until Resolve fills in the column IDs.
  key->Table = {std::string(tableName), -1};
  key->Index = {index.Name(), index.ObjectID};
  for (const THalvexIndexColumn& column : index.Columns) key->Columns.push_back({column.FieldName, -1});
  return key;
}

void THalvexBaseConstraintManager::AddIndexConstraint(const THalvexIndexDef& index, std::int32_t objectID) {
  std::unique_ptr<THalvexConstraintDefUnique> key = IndexKeyConstraint(index, table_ ? table_->TableName() : "");
  if (!key) return;
  key->ObjectID = objectID;
  // Resolved before it joins the list, so a missing field or index raises while the list is still
  // unchanged.
  Resolve(*key);
  const std::int32_t taken = constraintDefs_.IndexOfName(key->Name());
  if (taken >= 0) {
    // The key of this index declared with it stays the one that counts;
    // another constraint of that name leaves the new one a name of its own.
    const THalvexConstraintDef& other = *constraintDefs_.Items(taken);
    // A key of the same type already bound to this index makes the new one a duplicate, so it is
    // dropped.
    if (other.ConstraintType() == key->ConstraintType() &&
        static_cast<const THalvexConstraintDefUnique&>(other).Index.ID == index.ObjectID)
      return;
    std::string name;
    // Suffixes are drawn until a name is free. For an index "K", the name becomes "K_" followed by
    // the suffix.
    do {
      name = index.Name() + "_" + UniqueNameSuffix();
    } while (constraintDefs_.IndexOfName(name) >= 0);
    key->SetName(name);
  }
  constraintDefs_.Add(std::move(key));
}

void THalvexBaseConstraintManager::RemoveIndexConstraint(std::int32_t indexID) {
  // Walks backward so that each Delete shifts only items already visited. Every matching key is
  // removed, and each Delete rebuilds the flags.
  for (std::int32_t i = constraintDefs_.Count() - 1; i >= 0; --i) {
    const THalvexConstraintDef& constraint = *constraintDefs_.Items(i);
    const std::uint8_t type = constraint.ConstraintType();
    if ((type == kConstraintPrimary || type == kConstraintUnique) &&
        static_cast<const THalvexConstraintDefUnique&>(constraint).Index.ID == indexID)
      constraintDefs_.Delete(i);
  }
}

}  // namespace halvex
