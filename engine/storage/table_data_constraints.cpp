// The constraints of a table that reach other tables: registering foreign
// keys and their mirrors, adding and dropping constraints, and keeping the
// partners of a table's foreign keys in step when it is renamed or dropped.
// Every operation here runs under the database's foreign-key lock and the
// table lock; other tables are locked while they change.

#include <algorithm>
#include <memory>
#include <string>

#include "engine/access/cursor.h"
#include "engine/storage/constraint_manager.h"
#include "engine/storage/crc32.h"
#include "engine/storage/data_types.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exception.h"
#include "engine/storage/field_values.h"
#include "engine/storage/foreign_keys.h"
#include "engine/storage/object_names.h"
#include "engine/storage/table_data.h"
#include "platform/rtl/code_page.h"

namespace halvex {

namespace {

// Case-insensitive name equality through the platform's ANSI upper-casing; names of different
// length never match, even where upper-casing alone would make them equal.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && platform::AnsiUpperCase(a) == platform::AnsiUpperCase(b);
}

// True for both ends of a pair, the foreign key and its mirror entry in the referenced table, so
// that code which keeps the two in step treats them alike.
bool IsForeignKeyType(std::uint8_t type) noexcept {
  return type == kConstraintForeignKey || type == kConstraintForeignKeyAction;
}

// Another table's lock for a scope; nothing when it is the caller's own
// table, whose lock the caller holds. Every caller holds the foreign-key lock.
class TOtherTableLock : public THalvexOtherTableLock {
 public:
  TOtherTableLock(THalvexTableData& table, const THalvexTableData& self) : THalvexOtherTableLock(table, &self) {}
};

}  // namespace

// A name whose hash equals this table's own resolves to this table without asking the database, so
// a self-referencing key finds its table even with no database. Otherwise the result is the
// database's lookup, or null when there is no database or no such table.
THalvexTableData* THalvexTableData::ForeignKeyTable(std::string_view name) {
  if (NameHash(name) == tableNameHash_) return this;
  return database_ ? database_->FindTable(name) : nullptr;
}

// The read hold on the structure lock keeps the cursor list still while each open cursor's copy of
// the constraint definitions is replaced. Every change to the constraint list here ends with this
// call, so that cursors see the change.
void THalvexTableData::RefreshCursorConstraintDefs() {
  THalvexSyncHold hold(*structureLock_, THalvexSyncHold::Mode::Read);
  for (THalvexCursor* open : cursors_) open->ConstraintDefs.Assign(constraintManager_->ConstraintDefs());
}

// The referenced table's first primary index supplies the target columns, paired with the key's
// columns by position. For example, key columns (a, b) against primary columns (id, code) check a
// with id and b with code. Each pair must share a common base type, and neither side may be a
// BLOB. Any failure raises before anything changes.
void THalvexTableData::ValidateForeignKey(const THalvexConstraintDefForeignKeyAction& key,
                                          THalvexTableData& referenced) {
  const THalvexIndexDefs& indexes = referenced.IndexManager()->IndexDefs();
  const THalvexIndexDef* primary = nullptr;
  // The loop stops at the first primary index found.
  for (std::int32_t i = 0; i < indexes.Count() && !primary; ++i)
    if (indexes.Items(i)->Primary) primary = indexes.Items(i);
  if (!primary)
    RaiseHalvex(11442, THalvexMessage::ForeignKeyReferencedNoPrimary, {key.Name(), tableName_, referenced.TableName()});
  if (primary->Columns.size() != key.Columns.size())
    RaiseHalvex(11443, THalvexMessage::ForeignKeyColumnCount, {key.Name(), tableName_, referenced.TableName()});
  const THalvexFieldDefs& fields = FieldDefs();
  const THalvexFieldDefs& referencedFields = referenced.FieldDefs();
  for (std::size_t i = 0; i < key.Columns.size(); ++i) {
    const std::int32_t fieldNo = fields.IndexOfName(key.Columns[i].Name);
    if (fieldNo < 0)
      RaiseHalvex(11444, THalvexMessage::ForeignKeyFieldMissing, {key.Name(), tableName_, key.Columns[i].Name});
    const std::string& primaryName = primary->Columns[i].FieldName;
    const std::int32_t primaryNo = referencedFields.IndexOfName(primaryName);
    if (primaryNo < 0)
      RaiseHalvex(11445, THalvexMessage::ForeignKeyPrimaryFieldMissing,
                  {key.Name(), tableName_, primaryName, referenced.TableName()});
    const THalvexFieldDef& field = *fields.Items(fieldNo);
    const THalvexFieldDef& primaryField = *referencedFields.Items(primaryNo);
    if (CommonBaseType(field.BaseType(), primaryField.BaseType()) == hbtNone || IsBlobBaseType(field.BaseType()) ||
        IsBlobBaseType(primaryField.BaseType()))
      RaiseHalvex(11446, THalvexMessage::ForeignKeyTypeMismatch,
                  {key.Name(), tableName_, field.Name(), primaryField.Name(), referenced.TableName()});
  }
}

// The mirror is named against the referenced table's own list so that its name is unique there. It
// copies the key's columns, actions and match type, and the two entries point at each other
// through Partner by name and object ID.
void THalvexTableData::AddMirror(THalvexConstraintDefForeignKeyAction& key, THalvexTableData& referenced,
                                 THalvexSessionContext* session) {
  TOtherTableLock hold(referenced, *this);
  // This check can raise, and it runs before the referenced table changes at all.
  referenced.RefuseJournaledForeignKeyAction(key);
  // A mirror's checks read the referenced table's indexes.
  referenced.SettleBulkLoad();
  THalvexConstraintDefs& list = referenced.ConstraintManager()->ConstraintDefs();
  auto mirror = std::make_unique<THalvexConstraintDefForeignKeyAction>();
  mirror->SetName(ForeignKeyActionName(key.Name(), list));
  // Without a database, the ID is one more than the number of constraints in the referenced table.
  mirror->ObjectID = database_ ? database_->NextObjectID() : list.Count() + 1;
  mirror->OtherTable = {tableName_, -1};
  mirror->Partner = {key.Name(), key.ObjectID};
  mirror->Columns = key.Columns;
  mirror->DeleteAction = key.DeleteAction;
  mirror->UpdateAction = key.UpdateAction;
  mirror->MatchType = key.MatchType;
  // Partner is set before the list takes the mirror, because the moved-from pointer is null
  // afterwards.
  key.Partner = {mirror->Name(), mirror->ObjectID};
  list.Add(std::move(mirror));
  referenced.AfterReferencedChange(session);
  referenced.RefreshCursorConstraintDefs();
}

// A name that is not present is passed over without error, which lets rollback paths remove a
// mirror that may never have been added. Cursors are refreshed in either case.
void THalvexTableData::RemoveNamedConstraint(std::string_view name) {
  THalvexConstraintDefs& list = constraintManager_->ConstraintDefs();
  const std::int32_t position = list.IndexOfName(name);
  if (position >= 0) list.Delete(position);
  RefreshCursorConstraintDefs();
}

// Only the foreign-key entries are registered here, not mirror entries. The first pass resolves
// and validates every key, locking each referenced table only while that table is checked. The
// second pass adds the mirrors.
void THalvexTableData::RegisterForeignKeys(THalvexCursor& cursor) {
  THalvexConstraintDefs& list = constraintManager_->ConstraintDefs();
  std::vector<std::pair<THalvexConstraintDefForeignKeyAction*, THalvexTableData*>> keys;
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    if (list.Items(i)->ConstraintType() != kConstraintForeignKey) continue;
    auto& key = static_cast<THalvexConstraintDefForeignKeyAction&>(*list.Items(i));
    THalvexTableData* referenced = ForeignKeyTable(key.OtherTable.Name);
    if (!referenced) RaiseHalvex(10154, THalvexMessage::TableNotFound, {key.OtherTable.Name});
    TOtherTableLock hold(*referenced, *this);
    ValidateForeignKey(key, *referenced);
    keys.emplace_back(&key, referenced);
  }
  // Every key is valid: only now do other tables change, and a failure
  // takes back the mirrors already added.
  std::size_t added = 0;
  try {
    // added counts the mirrors in place. If the third of three keys fails, added is 2, and the
    // mirrors of keys 0 and 1 are removed.
    for (; added < keys.size(); ++added) AddMirror(*keys[added].first, *keys[added].second, cursor.SessionContext());
  } catch (...) {
    for (std::size_t i = 0; i < added; ++i) {
      TOtherTableLock hold(*keys[i].second, *this);
      // Partner.Name was set by AddMirror, which identifies the mirror to remove.
      keys[i].second->RemoveNamedConstraint(keys[i].first->Partner.Name);
    }
    throw;
  }
}

// The order of steps matters. The definition is copied, named and checked, then every stored
// record is tested. Only after that is the mirror added and then the key, so a violation found
// during the scan leaves both tables untouched.
void THalvexTableData::AddForeignKey(THalvexCursor& cursor, const THalvexConstraintDef& definition) {
  SettleBulkLoad();
  THalvexForeignKeyHold foreignKeys(*this);
  THalvexTableChangeHold hold(*this);
  THalvexConstraintDefs& list = constraintManager_->ConstraintDefs();
  // Only plain foreign keys are accepted here; any other type raises NotImplemented.
  if (definition.ConstraintType() != kConstraintForeignKey)
    RaiseHalvex(30037, THalvexMessage::NotImplemented);
  auto key = std::make_unique<THalvexConstraintDefForeignKey>();
  key->Assign(definition);
  if (key->Name().empty()) NameUnnamedConstraint(*key, list);
  if (list.IndexOfName(key->Name()) >= 0)
    RaiseHalvex(11588, THalvexMessage::ForeignKeyNameExists, {key->Name(), tableName_});
  const THalvexFieldDefs& fields = FieldDefs();
  // The loop works by reference, so each column's ID is filled in with its field's object ID. An
  // unknown column raises.
  for (THalvexNameAndID& column : key->Columns) {
    const std::int32_t fieldNo = fields.IndexOfName(column.Name);
    if (fieldNo < 0) RaiseHalvex(11587, THalvexMessage::ForeignKeyColumnMissing, {key->Name(), column.Name, tableName_});
    column.ID = fields.Items(fieldNo)->ObjectID;
  }
  THalvexTableData* referenced = ForeignKeyTable(key->OtherTable.Name);
  if (!referenced) RaiseHalvex(10154, THalvexMessage::TableNotFound, {key->OtherTable.Name});
  {
    TOtherTableLock hold(*referenced, *this);
    ValidateForeignKey(*key, *referenced);
  }
  // The ID must exist before AddMirror, which copies it into the mirror's Partner.
  key->ObjectID = database_ ? database_->NextObjectID() : list.Count() + 1;

  // Every stored record must satisfy the key before it is added.
  if (recordManager_ && recordManager_->GetRecordCount() > 0) {
    // The buffer holds one record plus its record ID and one extra byte.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(fields.RecordSize() + kRecordIDSize + 1));
    THalvexGetRecordRequest request;
    request.Session = cursor.SessionContext();
    request.Buffer = buffer.data();
    request.Mode = kNavNext;
    request.BOF = true;
    // BOF with kNavNext starts at the first record, and each call fetches the next one until the
    // result is no longer kGetFound.
    for (recordManager_->GetRecord(request); request.Result == kGetFound; recordManager_->GetRecord(request)) {
      bool satisfied = true;
      try {
        // A record that needs no lookup satisfies the key; otherwise the referenced key must
        // exist. The || skips the lookup when it is not needed.
        satisfied = !THalvexBaseConstraintManager::NeedsLookup(*key, fields, tableName_, buffer.data()) ||
                    ReferencedKeyExists(*this, *key, cursor.SessionContext(), buffer.data());
      } catch (const EHalvexException& e) {
        // Error 11420 from the check counts as a violation of the key; any other error passes
        // through unchanged.
        if (e.NativeError() != 11420) throw;
        satisfied = false;
      }
      if (!satisfied) RaiseHalvex(11586, THalvexMessage::ForeignKeyViolated, {key->Name(), tableName_});
    }
  }

  AddMirror(*key, *referenced, cursor.SessionContext());
  // The name is copied because key is moved into the list on the next line.
  const std::string mirrorName = key->Partner.Name;
  try {
    list.Add(std::move(key));
  } catch (...) {
    // If the add fails, the mirror is taken back so that the referenced table keeps no partner for
    // a key that does not exist.
    TOtherTableLock hold(*referenced, *this);
    referenced->RemoveNamedConstraint(mirrorName);
    throw;
  }
  RefreshCursorConstraintDefs();
  JournalStructureChanged(&cursor);
}

// keepPartner leaves the other table's partner entry in place. ignoreReferences allows a primary
// key to be dropped while mirrors refer to it, and drops those mirrors with it.
void THalvexTableData::DropConstraint(THalvexCursor& cursor, std::string_view name, bool keepPartner,
                                      bool ignoreReferences) {
  THalvexForeignKeyHold foreignKeys(*this);
  THalvexTableChangeHold hold(*this);
  THalvexConstraintDefs& list = constraintManager_->ConstraintDefs();
  const std::int32_t position = list.IndexOfName(name);
  if (position < 0) RaiseHalvex(11482, THalvexMessage::ConstraintNotExists, {name, tableName_});
  THalvexConstraintDef& constraint = *list.Items(position);
  const std::uint8_t type = constraint.ConstraintType();
  if (IsForeignKeyType(type)) {
    const auto& key = static_cast<const THalvexConstraintDefForeignKeyAction&>(constraint);
    // Partner and table names are copied because list.Delete destroys the constraint that key
    // refers to.
    const std::string partner = key.Partner.Name;
    const std::string other = key.OtherTable.Name;
    // Both entries go before the cursors' copies are refreshed, which can
    // fail: the two tables always agree about the key.
    list.Delete(position);
    if (!keepPartner) {
      // If the partner's table cannot be found, only this side is removed.
      if (THalvexTableData* table = ForeignKeyTable(other)) {
        TOtherTableLock hold(*table, *this);
        table->RemoveNamedConstraint(partner);
      }
    }
    RefreshCursorConstraintDefs();
    JournalStructureChanged(&cursor);
    return;
  }
  // Mirror entries in this table stand for foreign keys in other tables that reference it. Each
  // one is dropped recursively without keepPartner, which also removes the foreign key in the
  // referencing table.
  if (type == kConstraintPrimary) {
    // The name and index ID are copied before the recursive drops change the list.
    const std::string keyName = constraint.Name();
    const std::int32_t indexID = static_cast<const THalvexConstraintDefUnique&>(constraint).Index.ID;
    std::vector<std::string> mirrors;
    for (std::int32_t i = 0; i < list.Count(); ++i)
      if (list.Items(i)->ConstraintType() == kConstraintForeignKeyAction) mirrors.push_back(list.Items(i)->Name());
    if (!mirrors.empty() && !ignoreReferences)
      RaiseHalvex(11483, THalvexMessage::PrimaryKeyReferenced, {keyName, tableName_});
    for (const std::string& mirror : mirrors) DropConstraint(cursor, mirror, false, ignoreReferences);
    // DropIndex removes the index constraint bound to the index together with the index itself.
    // When the index is already gone, the constraint is removed by name instead.
    if (indexManager_->IndexDefs().IndexOfObjectID(indexID) >= 0)
      DropIndex(indexID, &cursor);
    else
      RemoveNamedConstraint(keyName);
    JournalStructureChanged(&cursor);
    return;
  }
  // Other constraint types are simply deleted.
  list.Delete(position);
  RefreshCursorConstraintDefs();
  JournalStructureChanged(&cursor);
}

// For each foreign-key or mirror entry, this renames a reference to oldName and strips the
// temporary prefix, matched without regard to case, from the entry's own name and its partner's.
// For example, the prefix followed by fk1 becomes fk1, while a name that is only the prefix raises
// 11585.
void THalvexTableData::RenameReferencedTable(std::string_view oldName, std::string_view newName) {
  THalvexConstraintDefs& list = constraintManager_->ConstraintDefs();
  const std::size_t prefix = kForeignKeyTemporaryPrefix.size();
  auto stripped = [prefix](const std::string& name) {
    if (name.size() < prefix || !SameName(std::string_view(name).substr(0, prefix), kForeignKeyTemporaryPrefix))
      return name;
    if (name.size() == prefix) RaiseHalvex(11585, THalvexMessage::InvalidForeignKeyTempName, {name});
    return name.substr(prefix);
  };
  // Names are worked out first, so that a bad one changes nothing.
  std::vector<std::pair<std::string, std::string>> names;
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    const THalvexConstraintDef& constraint = *list.Items(i);
    if (!IsForeignKeyType(constraint.ConstraintType())) continue;
    const auto& key = static_cast<const THalvexConstraintDefForeignKeyAction&>(constraint);
    names.emplace_back(stripped(key.Name()), stripped(key.Partner.Name));
  }
  // next walks names in step with the first loop, since both loops skip the same entries of an
  // unchanged list.
  std::size_t next = 0;
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    THalvexConstraintDef& constraint = *list.Items(i);
    if (!IsForeignKeyType(constraint.ConstraintType())) continue;
    auto& key = static_cast<THalvexConstraintDefForeignKeyAction&>(constraint);
    if (SameName(key.OtherTable.Name, oldName)) key.OtherTable.Name = std::string(newName);
    key.SetName(names[next].first);
    key.Partner.Name = names[next].second;
    ++next;
  }
  RefreshCursorConstraintDefs();
}

// The current name is passed as both old and new, so table references stay the same and the effect
// is to strip temporary prefixes here and in every partner table. With a database, its write lock
// is taken before the table lock.
void THalvexTableData::SettleForeignKeyNames() {
  THalvexForeignKeyHold foreignKeys(*this);
  if (!constraintManager_->HasForeignKeys()) return;
  if (THalvexDatabaseData* database = Database()) {
    THalvexSyncHold databaseHold(database->DatabaseLock(), THalvexSyncHold::Mode::Write);
    THalvexSyncHold hold = HoldTableLock();
    RenameInPartners(tableName_);
    return;
  }
  THalvexSyncHold hold = HoldTableLock();
  RenameInPartners(tableName_);
}

// Other tables are renamed first, each under its own lock, and this table is renamed last.
void THalvexTableData::RenameInPartners(std::string_view newName) {
  const std::string oldName = tableName_;
  std::vector<THalvexTableData*> others;
  const THalvexConstraintDefs& list = constraintManager_->ConstraintDefs();
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    const THalvexConstraintDef& constraint = *list.Items(i);
    if (!IsForeignKeyType(constraint.ConstraintType())) continue;
    THalvexTableData* other =
        ForeignKeyTable(static_cast<const THalvexConstraintDefForeignKeyAction&>(constraint).OtherTable.Name);
    // Each distinct partner table is listed once, so it is renamed only once. This table and
    // missing tables are skipped.
    if (other && other != this && std::find(others.begin(), others.end(), other) == others.end())
      others.push_back(other);
  }
  for (THalvexTableData* other : others) {
    TOtherTableLock hold(*other, *this);
    other->RenameReferencedTable(oldName, newName);
  }
  RenameReferencedTable(oldName, newName);
}

// Self-referencing keys are skipped in the first loop because their partners lie in this list, and
// the second loop deletes those.
void THalvexTableData::DropForeignKeyPartners() {
  THalvexConstraintDefs& list = constraintManager_->ConstraintDefs();
  std::vector<THalvexTableData*> touched;
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    const THalvexConstraintDef& constraint = *list.Items(i);
    if (!IsForeignKeyType(constraint.ConstraintType())) continue;
    const auto& key = static_cast<const THalvexConstraintDefForeignKeyAction&>(constraint);
    THalvexTableData* other = ForeignKeyTable(key.OtherTable.Name);
    if (!other || other == this) continue;
    TOtherTableLock hold(*other, *this);
    THalvexConstraintDefs& partners = other->ConstraintManager()->ConstraintDefs();
    const std::int32_t position = partners.IndexOfName(key.Partner.Name);
    if (position >= 0) partners.Delete(position);
    touched.push_back(other);
  }
  // The list is walked backward so that a deletion does not shift positions not yet visited.
  for (std::int32_t i = list.Count() - 1; i >= 0; --i)
    if (IsForeignKeyType(list.Items(i)->ConstraintType())) list.Delete(i);
  // Every entry is gone from every table before the cursors' copies are
  // refreshed, which can fail.
  for (THalvexTableData* other : touched) {
    TOtherTableLock hold(*other, *this);
    other->RefreshCursorConstraintDefs();
  }
  RefreshCursorConstraintDefs();
}

}  // namespace halvex
