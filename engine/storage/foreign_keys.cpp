/*
 * Implements the foreign-key machinery declared in the header: the locks that hold tables during a
 * change, the cached lookup of a referenced key through the referenced table's primary index, and
 * the planning and running of referential actions. THalvexTableChangeHold takes the database's
 * foreign-key lock before the table lock and records it in a thread-local, so nested holds and
 * THalvexOtherTableLock poll for table locks instead of ordering them. ReferencedKeyExists
 * resolves the referenced table and refreshes a per-key TForeignKeyLookup cache only when the
 * table's structure no longer matches it. RunForeignKeyActions feeds the caller's rows to
 * TActionPlanner, whose Plan must run before Run: every cascade, set and check is done before any
 * row is written.
 */
#include "engine/storage/foreign_keys.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "engine/access/btree_index.h"
#include "engine/access/local_cursor.h"
#include "engine/access/read_write_sync.h"
#include "engine/access/record_bitmap.h"
#include "engine/access/scan_condition.h"
#include "engine/access/value_compare.h"
#include "engine/access/value_convert.h"
#include "engine/storage/database_data.h"
#include "engine/storage/constraint_manager.h"
#include "engine/storage/crc32.h"
#include "engine/storage/exception.h"
#include "engine/storage/field_values.h"
#include "engine/storage/session_context.h"
#include "engine/storage/table_data.h"
#include "platform/rtl/code_page.h"
#include "platform/rtl/format.h"
#include "platform/rtl/threads.h"

namespace halvex {

// --- locks ------------------------------------------------------------------------------

namespace {

// The foreign-key lock this thread holds through its outermost change hold:
// a hold nested in it takes its table lock directly, already in lock order.
thread_local const THalvexReadWriteThreadSync* heldForeignKeyLock = nullptr;

}  // namespace

// When this thread already holds this database's foreign-key lock through an outer hold, the table
// lock is only polled for. Otherwise the table is locked first so HasForeignKeys is read under it.
// A table without foreign keys, or one with no database, keeps just that table lock.
THalvexTableChangeHold::THalvexTableChangeHold(THalvexTableData& table) : table_(table) {
  THalvexDatabaseData* database = table_.Database();
  if (database && heldForeignKeyLock == &database->ForeignKeyLock()) {
    // Under the foreign-key lock a table lock is polled for (THalvexOtherTableLock).
    while (!table_.TryLock()) platform::ThreadYield();
    return;
  }
  // Taken before HasForeignKeys is read, so the answer comes from the table as it stands while
  // locked.
  table_.Lock(true);
  if (!database || !table_.ConstraintManager()->HasForeignKeys()) return;
  // The foreign-key lock comes before the table lock: give the table up
  // while waiting for it (a hold this thread already has is kept by count).
  table_.Unlock();
  // Write access to the foreign-key lock, so no other session changes any table that takes part in
  // a foreign key until this hold ends.
  THalvexReadWriteThreadSync& lock = database->ForeignKeyLock();
  lock.BeginWrite();
  try {
    table_.Lock(true);
  } catch (...) {
    // Relocking the table failed, so the foreign-key lock is released here: the destructor never
    // runs for a constructor that throws.
    lock.EndAccess();
    throw;
  }
  foreignKeyLock_ = &lock;
  // Only the first hold on this thread claims the thread-local. Holds nested in it see it set and
  // take the polling path at the top of the constructor.
  if (!heldForeignKeyLock) {
    heldForeignKeyLock = &lock;
    outermost_ = true;
  }
}

// Releases in reverse order of taking: the table lock first, then the thread-local mark, and the
// foreign-key lock last.
THalvexTableChangeHold::~THalvexTableChangeHold() {
  table_.Unlock();
  if (outermost_) heldForeignKeyLock = nullptr;
  if (foreignKeyLock_) foreignKeyLock_->EndAccess();
}

THalvexForeignKeyHold::THalvexForeignKeyHold(THalvexTableData& table) : THalvexForeignKeyHold(table.Database()) {}

// Without a database lock_ stays null, so the destructor releases nothing.
THalvexForeignKeyHold::THalvexForeignKeyHold(THalvexDatabaseData* database) {
  if (database) {
    lock_ = &database->ForeignKeyLock();
    lock_->BeginWrite();
  }
}

THalvexForeignKeyHold::~THalvexForeignKeyHold() {
  if (lock_) lock_->EndAccess();
}

// table_ is left null when table is self, so neither the constructor nor the destructor touches a
// lock the caller already holds.
THalvexOtherTableLock::THalvexOtherTableLock(THalvexTableData& table, const THalvexTableData* self)
    : table_(&table == self ? nullptr : &table) {
  if (!table_) return;
  while (!table_->TryLock()) platform::ThreadYield();
}

THalvexOtherTableLock::~THalvexOtherTableLock() {
  if (table_) table_->Unlock();
}

// --- lookup -----------------------------------------------------------------------------

namespace {

using TTableLock = THalvexOtherTableLock;

// Returns the first index flagged Primary, or null when the table has none.
const THalvexIndexDef* PrimaryIndexDef(const THalvexTableData& table) {
  const THalvexIndexDefs& indexes = table.IndexManager()->IndexDefs();
  for (std::int32_t i = 0; i < indexes.Count(); ++i)
    if (indexes.Items(i)->Primary) return indexes.Items(i);
  return nullptr;
}

// The table a constraint names as its other table: the table itself when
// the names match (ignoring case), else the catalogue's; null when missing.
THalvexTableData* OtherTable(THalvexTableData& table, std::string_view name) {
  // Only the name hashes are compared. A match means the constraint refers to the table itself,
  // and the catalogue is not searched.
  if (NameHash(name) == table.TableNameHash()) return &table;
  THalvexDatabaseData* database = table.Database();
  return database ? database->FindTable(name) : nullptr;
}

// Copies the value of field `from` of a record of one table into field `to`
// of a record of another, converting between base types when they differ.
void CopyFieldValue(const THalvexFieldDefs& fromFields, std::int32_t from, const std::uint8_t* fromRecord,
                    const THalvexFieldDefs& toFields, std::int32_t to, std::uint8_t* toRecord, TValueBuffer& scratch) {
  // A null source makes the target null, and nothing else of the target field is written.
  if (FieldIsNull(fromRecord, from)) {
    SetFieldNull(toRecord, to, true);
    return;
  }
  const THalvexFieldDef& source = *fromFields.Items(from);
  const THalvexFieldDef& target = *toFields.Items(to);
  const std::uint8_t* data = fromRecord + source.MemoryOffset;
  // Same type and size means the bytes are copied as they are, and the target's null flag is
  // cleared explicitly because it may still be set from before. Fields of one type but different
  // sizes go through the conversion below instead.
  if (source.FieldType() == target.FieldType() && source.DataSize() == target.DataSize()) {
    std::memcpy(toRecord + target.MemoryOffset, data, static_cast<std::size_t>(target.DataSize()));
    SetFieldNull(toRecord, to, false);
    return;
  }
  // scratch holds the value converted to the target base type, and SetFieldValue stores it into
  // toRecord.
  ConvertData(source.BaseType(), data, source.DataSize(), target.BaseType(), scratch);
  SetFieldValue(to, toFields, scratch.Data(), toRecord);
}

// The field numbers of the first `count` columns of an index in its table.
bool IndexFieldNumbers(const THalvexIndexDef& index, const THalvexFieldDefs& fields, std::size_t count,
                       std::vector<std::int32_t>& numbers) {
  // Stops at whichever is smaller, count or the index's column count, so numbers can end up
  // shorter than count. It returns false as soon as an index column names no field of the table.
  numbers.clear();
  for (std::size_t i = 0; i < count && i < index.Columns.size(); ++i) {
    const std::int32_t fieldNo = fields.IndexOfName(index.Columns[i].FieldName);
    if (fieldNo < 0) return false;
    numbers.push_back(fieldNo);
  }
  return true;
}

}  // namespace

namespace {

// Fills lookup for the key from the referenced table as it is now.
void PrepareLookup(THalvexTableData& table, const THalvexConstraintDefForeignKeyAction& key,
                   THalvexBaseConstraintManager::TForeignKeyLookup& lookup, THalvexTableData& referenced) {
  // Cleared first: if any check below raises, the cache stays marked invalid, and the next call
  // prepares it again.
  lookup.Table = nullptr;
  const THalvexIndexDefs& indexes = referenced.IndexManager()->IndexDefs();
  std::int32_t position = -1;
  for (std::int32_t i = 0; i < indexes.Count() && position < 0; ++i)
    if (indexes.Items(i)->Primary) position = i;
  // The referenced table needs a primary index and a page manager. Without either the key cannot
  // be looked up, and 11424 is raised.
  if (position < 0 || !referenced.GetPageManager())
    RaiseHalvex(11424, THalvexMessage::ForeignKeyNoPrimaryKey, {key.Name(), table.TableName(), referenced.TableName()});
  const THalvexIndexDef& primary = *indexes.Items(position);
  // The key is matched against a prefix of the primary key. A key of three columns, for example,
  // needs a primary index of at least three.
  if (primary.Columns.size() < key.Columns.size())
    RaiseHalvex(11425, THalvexMessage::ForeignKeyPrimaryKeyColumns,
                {key.Name(), table.TableName(), primary.Name(), referenced.TableName()});
  const THalvexFieldDefs& fields = referenced.FieldDefs();
  lookup.FieldNumbers.clear();
  lookup.FieldIDs.clear();
  // Records the field number and object ID of each primary-key column the key covers.
  // LookupStillHolds compares these later to detect a restructured table.
  for (std::size_t i = 0; i < key.Columns.size(); ++i) {
    const std::int32_t fieldNo = fields.IndexOfName(primary.Columns[i].FieldName);
    if (fieldNo < 0)
      RaiseHalvex(11425, THalvexMessage::ForeignKeyPrimaryKeyColumns,
                  {key.Name(), table.TableName(), primary.Name(), referenced.TableName()});
    lookup.FieldNumbers.push_back(fieldNo);
    lookup.FieldIDs.push_back(fields.Items(fieldNo)->ObjectID);
  }
  lookup.IndexObjectID = primary.ObjectID;
  lookup.IndexPosition = position;
  // Set last, since a non-null Table is what marks the cache as complete.
  lookup.Table = &referenced;
}

// Reports true only when the cached table, the index at the cached position (same object ID, still
// primary) and every cached field (in range, same object ID) are unchanged. Any difference sends
// the caller back to PrepareLookup.
bool LookupStillHolds(const THalvexBaseConstraintManager::TForeignKeyLookup& lookup, THalvexTableData& referenced) {
  if (lookup.Table != &referenced) return false;
  const THalvexIndexDefs& indexes = referenced.IndexManager()->IndexDefs();
  if (lookup.IndexPosition >= indexes.Count()) return false;
  const THalvexIndexDef& index = *indexes.Items(lookup.IndexPosition);
  if (index.ObjectID != lookup.IndexObjectID || !index.Primary) return false;
  const THalvexFieldDefs& fields = referenced.FieldDefs();
  for (std::size_t i = 0; i < lookup.FieldNumbers.size(); ++i)
    if (lookup.FieldNumbers[i] >= fields.Count() || fields.Items(lookup.FieldNumbers[i])->ObjectID != lookup.FieldIDs[i])
      return false;
  return true;
}

}  // namespace

// The result comes from a probe record laid out like a row of the referenced table, filled with
// the key's values from record and passed to the primary index's HasKey as a prefix the length of
// the key.
bool ReferencedKeyExists(THalvexTableData& table, const THalvexConstraintDefForeignKeyAction& key,
                         THalvexSessionContext* session, const std::uint8_t* record) {
  THalvexBaseConstraintManager& constraints = *table.ConstraintManager();
  // One cache per key object ID, kept by the table's constraint manager across calls.
  THalvexBaseConstraintManager::TForeignKeyLookup& lookup = constraints.Lookup(key.ObjectID);
  // The name is hashed once per key, not per record.
  if (lookup.TableName != key.OtherTable.Name || lookup.TableHash == 0) {
    lookup.Table = nullptr;
    lookup.TableName = key.OtherTable.Name;
    lookup.TableHash = NameHash(key.OtherTable.Name);
  }
  const std::uint32_t hash = lookup.TableHash;
  THalvexTableData* referenced = nullptr;
  // A hash equal to the table's own means a self-reference. Otherwise the database catalogue is
  // searched by hash.
  if (hash == table.TableNameHash())
    referenced = &table;
  else if (THalvexDatabaseData* database = table.Database())
    referenced = database->FindTableByHash(hash);
  // A missing table and an empty name both raise 11423, and the cached table is dropped first.
  if (!referenced || key.OtherTable.Name.empty()) {
    lookup.Table = nullptr;
    const std::string inner = platform::Format(LoadMessage(THalvexMessage::TableNotFound), {key.OtherTable.Name});
    RaiseHalvex(11423, THalvexMessage::ForeignKeyCannotOpen, {key.Name(), table.TableName(), inner});
  }
  // Held before the cache check so the structure LookupStillHolds inspects cannot change before
  // the index is probed.
  TTableLock hold(*referenced);
  if (!LookupStillHolds(lookup, *referenced)) PrepareLookup(table, key, lookup, *referenced);
  // An empty referenced table holds no key, so no probe is built and false is returned.
  if (referenced->GetTotalRecordCount() == 0) return false;

  const THalvexFieldDefs& fields = table.FieldDefs();
  const THalvexFieldDefs& referencedFields = referenced->FieldDefs();
  // The probe is a record of the referenced table holding the key values.
  std::uint8_t* probe = constraints.Probe(referencedFields.RecordSize());
  TValueBuffer scratch;
  // Key columns are found by object ID in the referencing table and written at the cached field
  // numbers of the referenced table. A column whose ID is gone raises 11422.
  for (std::size_t i = 0; i < key.Columns.size(); ++i) {
    const std::int32_t from = fields.IndexOfObjectID(key.Columns[i].ID);
    if (from < 0)
      RaiseHalvex(11422, THalvexMessage::ForeignKeyInvalidColumn,
                  {key.Name(), table.TableName(), static_cast<std::int64_t>(i), key.Columns[i].ID});
    CopyFieldValue(fields, from, record, referencedFields, lookup.FieldNumbers[i], probe, scratch);
  }
  THalvexBTreeIndex& index = referenced->IndexManager()->Index(lookup.IndexObjectID);
  // The count passed limits the comparison to the leading key columns of the primary index.
  return index.HasKey(SessionIDOf(session), probe, static_cast<std::int32_t>(key.Columns.size()));
}

// --- actions ----------------------------------------------------------------------------

namespace {

// Collects the rows an action reaches, each keyed by table and record ID so that no row is planned
// twice. A row keeps a private copy of its old and new record, and New is edited in place as the
// planned actions set key columns.
class TActionPlanner {
 public:
  TActionPlanner(THalvexCursor& cursor, bool isDelete) : cursor_(cursor), isDelete_(isDelete) {}

  // For a delete NewRecord is null, so New starts as a copy of Old. Root rows are planned from,
  // but Run never writes them.
  void AddRoot(THalvexTableData& table, const THalvexRowChange& row) {
    TRow& added = AddRow(table, row.ID, row.OldRecord, row.NewRecord ? row.NewRecord : row.OldRecord, isDelete_);
    added.Root = true;
  }

  void Plan() {
    // Deletes first, so that the rows a delete reaches are known in full
    // before any other action looks at a referencing row.
    for (std::size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i].Delete) PlanCascadeDeletes(i);
    // Loops over rows_.size() as it grows, so rows added by cascades are themselves planned, and
    // their own cascades follow through any depth.
    for (std::size_t i = 0; i < rows_.size(); ++i) PlanOtherActions(i);
    // Root rows are left unchecked here, and so are deleted rows.
    for (TRow& row : rows_)
      if (!row.Root && !row.Delete) CheckRow(row);
  }

  // Updates run in planning order, then deletes run newest first. For a cascade from parent P to
  // child C to grandchild G, rows_ is [P, C, G], so G is deleted, then C, and P is left to the
  // caller.
  void Run() {
    for (TRow& row : rows_)
      if (!row.Root && !row.Delete) Apply(row);
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it)
      if (!it->Root && it->Delete) Apply(*it);
  }

 private:
  // A planned change of one stored row. Table is used to read its field definitions and to lock
  // it.
  struct TRow {
    THalvexTableData* Table = nullptr;  // not owned
    TRecordID ID;
    std::vector<std::uint8_t> Old;
    std::vector<std::uint8_t> New;
    bool Delete = false;
    bool Root = false;
    // Set for cascaded keys, which CheckRow passes to the constraint check to skip the
    // referenced-key lookup.
    bool SkipForeignKeys = false;
  };
  using TRowKey = std::pair<const THalvexTableData*, std::int64_t>;

  // Packs the record ID into one integer: page 3, item 5 gives 3 × 65536 + 5 = 196613.
  static TRowKey KeyOf(const THalvexTableData* table, const TRecordID& id) {
    return {table, (static_cast<std::int64_t>(id.PageNo) << 16) | id.PageItemNo};
  }

  // Copies RecordSize bytes of each record. The returned reference points into rows_ and is
  // invalid after the next AddRow, which may reallocate it.
  TRow& AddRow(THalvexTableData& table, const TRecordID& id, const std::uint8_t* old, const std::uint8_t* now,
               bool remove) {
    const std::size_t size = static_cast<std::size_t>(table.FieldDefs().RecordSize());
    TRow row;
    row.Table = &table;
    row.ID = id;
    row.Old.assign(old, old + size);
    row.New.assign(now, now + size);
    row.Delete = remove;
    // A second AddRow for the same table and ID points the map at the newer row.
    index_[KeyOf(&table, id)] = rows_.size();
    rows_.push_back(std::move(row));
    return rows_.back();
  }

  // Returns null for a row not yet planned. The pointer is valid only until rows_ grows.
  TRow* Find(const THalvexTableData* table, const TRecordID& id) {
    auto it = index_.find(KeyOf(table, id));
    return it == index_.end() ? nullptr : &rows_[it->second];
  }

  // The mirrors of a table with an action of the kind asked for.
  static std::vector<const THalvexConstraintDefForeignKeyAction*> Mirrors(const THalvexTableData& table) {
    // Collects every constraint of type kConstraintForeignKeyAction, whatever its actions are.
    // Callers filter by DeleteAction or UpdateAction themselves.
    std::vector<const THalvexConstraintDefForeignKeyAction*> mirrors;
    const THalvexConstraintDefs& list = table.ConstraintManager()->ConstraintDefs();
    for (std::int32_t i = 0; i < list.Count(); ++i)
      if (list.Items(i)->ConstraintType() == kConstraintForeignKeyAction)
        mirrors.push_back(static_cast<const THalvexConstraintDefForeignKeyAction*>(list.Items(i)));
    return mirrors;
  }

  // The referenced table's primary index for an action: 11457, 11458.
  static const THalvexIndexDef& ActionPrimary(const THalvexTableData& table,
                                              const THalvexConstraintDefForeignKeyAction& mirror) {
    // Raises 11457 when the table has no primary index, and 11458 when the primary index has fewer
    // columns than the mirror.
    const THalvexIndexDef* primary = PrimaryIndexDef(table);
    if (!primary)
      RaiseHalvex(11457, THalvexMessage::ForeignKeyNoPrimaryKey, {mirror.Partner.Name, mirror.OtherTable.Name,
                                                                  table.TableName()});
    if (primary->Columns.size() < mirror.Columns.size())
      RaiseHalvex(11458, THalvexMessage::ForeignKeyPrimaryKeyColumns,
                  {mirror.Partner.Name, mirror.OtherTable.Name, primary->Name(), table.TableName()});
    return *primary;
  }

  // Resolves the mirror's other table, or raises 10154 when it is missing.
  THalvexTableData& Referencing(THalvexTableData& table, const THalvexConstraintDefForeignKeyAction& mirror) {
    THalvexTableData* other = OtherTable(table, mirror.OtherTable.Name);
    if (!other) RaiseHalvex(10154, THalvexMessage::TableNotFound, {mirror.OtherTable.Name});
    return *other;
  }

  // The rows of `child` whose mirror columns equal the primary-key values
  // of `record` in `table`; rows planned for deletion are left out.
  std::vector<TRecordID> Children(THalvexTableData& table, const std::uint8_t* record,
                                  const THalvexConstraintDefForeignKeyAction& mirror, THalvexTableData& child,
                                  std::vector<std::int32_t>& childFields) {
    // Parent key fields come from the primary index, child fields from the mirror's column names.
    // Both lists are in key order, so entry i of each is compared with the other.
    const THalvexIndexDef& primary = ActionPrimary(table, mirror);
    std::vector<std::int32_t> keyFields;
    const THalvexFieldDefs& fields = table.FieldDefs();
    if (!IndexFieldNumbers(primary, fields, mirror.Columns.size(), keyFields))
      RaiseHalvex(11458, THalvexMessage::ForeignKeyPrimaryKeyColumns,
                  {mirror.Partner.Name, mirror.OtherTable.Name, primary.Name(), table.TableName()});
    const THalvexFieldDefs& childDefs = child.FieldDefs();
    childFields.clear();
    for (const THalvexNameAndID& column : mirror.Columns) {
      const std::int32_t fieldNo = childDefs.IndexOfName(column.Name);
      if (fieldNo < 0)
        RaiseHalvex(11461, THalvexMessage::ForeignKeyFieldMissing, {mirror.Partner.Name, child.TableName(), column.Name});
      childFields.push_back(fieldNo);
    }
    std::vector<TRecordID> found;
    TTableLock hold(child);
    THalvexBaseRecordManager* records = child.RecordManager();
    // A child without a record manager has no rows to match.
    if (!records) return found;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(childDefs.RecordSize() + kRecordIDSize + 1));
    // Checks one candidate already read into buffer. Every key column must compare equal, null
    // flags included, and rows already planned for deletion are left out so cascades through
    // cycles end.
    auto take = [&](const TRecordID& id) {
      bool equal = true;
      for (std::size_t i = 0; i < childFields.size() && equal; ++i) {
        const THalvexFieldDef& a = *childDefs.Items(childFields[i]);
        const THalvexFieldDef& b = *fields.Items(keyFields[i]);
        equal = CompareValues(buffer.data() + a.MemoryOffset, a.DataSize(), record + b.MemoryOffset, b.DataSize(),
                              a.BaseType(), b.BaseType(), false, -1, FieldIsNull(buffer.data(), childFields[i]),
                              FieldIsNull(record, keyFields[i])) == kCompareEqualTo;
      }
      if (!equal) return;
      const TRow* planned = Find(&child, id);
      if (planned && planned->Delete) return;
      found.push_back(id);
    };
    // The table's search lists the candidates: an equality on a child index
    // whose leading columns are the key's narrows them to the parent's key,
    // without one it scans. Each is still compared as above. The search runs
    // for an engine-internal cursor that is never opened: it only carries the
    // session, storage order and no restrictions.
    THalvexLocalCursor search;
    search.Session = cursor_.Session;
    search.IndexID = -1;
    search.BOF = true;
    std::vector<std::uint8_t> keyRecord(buffer.size(), 0);
    THalvexScanSearchCondition equal;
    // The parent's values are copied raw into a record in the child's layout. ChildIndex
    // guarantees the same type and size, so no conversion is needed.
    if (THalvexBTreeIndex* index = ChildIndex(child, childFields, fields, keyFields)) {
      for (std::size_t i = 0; i < childFields.size(); ++i) {
        const THalvexFieldDef& a = *childDefs.Items(childFields[i]);
        const THalvexFieldDef& b = *fields.Items(keyFields[i]);
        const bool isNull = FieldIsNull(record, keyFields[i]);
        SetFieldNull(keyRecord.data(), childFields[i], isNull);
        if (!isNull) std::memcpy(keyRecord.data() + a.MemoryOffset, record + b.MemoryOffset, b.DataSize());
      }
      equal.ConditionType = kConditionEqual;
      equal.Key = keyRecord.data();
      equal.KeyFieldCount = static_cast<std::int32_t>(childFields.size());
      equal.IndexID = index->ObjectID();
    }
    THalvexRecordBitmap list(&child, search);
    // The bitmap is sized to the child's record count and starts empty, and the search marks the
    // candidates in it.
    list.Reset(false, records->GetRecordCount());
    THalvexSearchRequest request;
    // Without a usable index the condition stays unset and the search visits the whole table.
    request.Condition = equal.IsIndexCondition() ? &equal : nullptr;
    request.List = &list;
    request.Restrictions = false;
    child.Search(search, request);
    // Positions in the list run from 1 to Count. A record that cannot be read is skipped, not
    // raised.
    for (std::int64_t n = 1; n <= list.Count(); ++n) {
      const TRecordID id = list.IDAt(n);
      if (child.ReadRecordForAction(id, buffer.data(), cursor_.SessionContext())) take(id);
    }
    return found;
  }

  // An index of the child whose leading columns are the foreign-key columns,
  // usable when each column holds the parent's value in the same form (same
  // base type and size, not text, whose collation may differ from the
  // comparison above); null otherwise.
  static THalvexBTreeIndex* ChildIndex(THalvexTableData& child, const std::vector<std::int32_t>& childFields,
                                       const THalvexFieldDefs& parentDefs, const std::vector<std::int32_t>& keyFields) {
    // Null when the child has no page manager or no key columns.
    if (!child.GetPageManager() || childFields.empty()) return nullptr;
    const THalvexFieldDefs& childDefs = child.FieldDefs();
    for (std::size_t i = 0; i < childFields.size(); ++i) {
      const THalvexFieldDef& a = *childDefs.Items(childFields[i]);
      const THalvexFieldDef& b = *parentDefs.Items(keyFields[i]);
      // Any column pair that differs in base type or size, or that is text or blob, rules out
      // every index. Each candidate must then be confirmed by the comparison in Children.
      if (a.BaseType() != b.BaseType() || a.DataSize() != b.DataSize() || IsTextBaseType(a.BaseType()) ||
          IsBlobBaseType(a.BaseType()))
        return nullptr;
    }
    const THalvexIndexDefs& indexes = child.IndexManager()->IndexDefs();
    // Takes the first index whose leading columns are the key columns in the same order. For key
    // fields {4, 2}, an index on fields (4, 2, 7) qualifies and one on (2, 4) does not.
    for (std::int32_t i = 0; i < indexes.Count(); ++i) {
      const THalvexIndexDef& index = *indexes.Items(i);
      if (index.Columns.size() < childFields.size()) continue;
      bool leading = true;
      for (std::size_t c = 0; c < childFields.size() && leading; ++c)
        leading = childDefs.IndexOfName(index.Columns[c].FieldName) == childFields[c];
      if (leading) return &child.IndexManager()->Index(index.ObjectID);
    }
    return nullptr;
  }

  // The buffer has the same size as the one in Children. A record that cannot be read raises
  // 11466, because this row is about to be changed.
  std::vector<std::uint8_t> ReadRow(THalvexTableData& table, const TRecordID& id) {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(table.FieldDefs().RecordSize() + kRecordIDSize + 1));
    TTableLock hold(table);
    if (!table.ReadRecordForAction(id, record.data(), cursor_.SessionContext()))
      RaiseHalvex(11466, THalvexMessage::CannotLoadRecord, {id.PageNo, id.PageItemNo, table.TableName()});
    return record;
  }

  // Expands one row being deleted into the child rows that cascade deletes reach.
  void PlanCascadeDeletes(std::size_t at) {
    THalvexTableData& table = *rows_[at].Table;
    for (const THalvexConstraintDefForeignKeyAction* mirror : Mirrors(table)) {
      // Only cascading delete actions are taken here. PlanOtherActions skips them for deleted
      // rows.
      if (mirror->DeleteAction != 1) continue;
      THalvexTableData& child = Referencing(table, *mirror);
      std::vector<std::int32_t> childFields;
      // A copy, since AddRow in the loop below may reallocate rows_ and move this row's buffers.
      const std::vector<std::uint8_t> old = rows_[at].Old;
      for (const TRecordID& id : Children(table, old.data(), *mirror, child, childFields)) {
        // A child already planned as an update is turned into a delete. Its edited New is then
        // unused, since Run deletes it.
        if (TRow* planned = Find(&child, id)) {
          planned->Delete = true;
          continue;
        }
        const std::vector<std::uint8_t> record = ReadRow(child, id);
        AddRow(child, id, record.data(), record.data(), true);
      }
    }
  }

  // For a deleted or key-changed row, finds the children each remaining action reaches and sets
  // their key columns. A restricting action with children refuses the whole change before anything
  // is written.
  void PlanOtherActions(std::size_t at) {
    THalvexTableData* table = rows_[at].Table;
    const bool remove = rows_[at].Delete;
    // An update that leaves the record byte for byte unchanged reaches no children.
    if (!remove && rows_[at].Old == rows_[at].New) return;
    for (const THalvexConstraintDefForeignKeyAction* mirror : Mirrors(*table)) {
      const std::uint8_t action = remove ? mirror->DeleteAction : mirror->UpdateAction;
      if (action == kNoAction || (remove && action == 1)) continue;
      // For an update, a mirror is skipped when the primary key compares equal in Old and New: the
      // children still match.
      if (!remove) {
        const THalvexIndexDef& primary = ActionPrimary(*table, *mirror);
        THalvexBTreeIndex& index = table->IndexManager()->Index(primary.ObjectID);
        TTableLock hold(*table);
        if (index.CompareRecordKeys(rows_[at].Old.data(), rows_[at].New.data(),
                                    static_cast<std::int32_t>(primary.Columns.size())) == 0)
          continue;
      }
      THalvexTableData& child = Referencing(*table, *mirror);
      std::vector<std::int32_t> childFields;
      // Copied for the same reason as in PlanCascadeDeletes: now is read after AddRow has grown
      // rows_.
      const std::vector<std::uint8_t> old = rows_[at].Old;
      const std::vector<std::uint8_t> now = rows_[at].New;
      const std::vector<TRecordID> children = Children(*table, old.data(), *mirror, child, childFields);
      if (children.empty()) continue;
      // Action 0 refuses with 11455 for a delete and 11454 for an update. Actions 1 to 3 go on.
      // Any other value raises 11456.
      switch (action) {
        case 0:
          RaiseHalvex(remove ? 11455 : 11454,
                      remove ? THalvexMessage::CannotDeleteReferenced : THalvexMessage::CannotUpdateReferenced,
                      {table->TableName(), mirror->Partner.Name, child.TableName()});
        case 1:
        case 2:
        case 3:
          break;
        default:
          RaiseHalvex(11456, THalvexMessage::InvalidForeignKeyAction,
                      {action, table->TableName(), mirror->Partner.Name, child.TableName()});
      }
      const THalvexIndexDef& primary = ActionPrimary(*table, *mirror);
      std::vector<std::int32_t> keyFields;
      IndexFieldNumbers(primary, table->FieldDefs(), mirror->Columns.size(), keyFields);
      // A child not yet planned is read and added as an update whose New starts equal to Old. Its
      // key columns are then set, so the later Plan pass sees a changed row and follows its own
      // update actions.
      for (const TRecordID& id : children) {
        TRow* row = Find(&child, id);
        if (!row) {
          const std::vector<std::uint8_t> record = ReadRow(child, id);
          row = &AddRow(child, id, record.data(), record.data(), false);
        }
        SetKeyColumns(*row, childFields, action, *table, now.data(), keyFields, *mirror);
        // A cascade sets what the referenced row now holds: no lookup needed.
        row->SkipForeignKeys = action == 1;
      }
      table = rows_[at].Table;  // rows_ may have grown
    }
  }

  // Edits row.New column by column: action 1 copies the parent's new key values (converting
  // types), 2 sets null, 3 stores each field's DefaultValue. Any other value raises 11462.
  void SetKeyColumns(TRow& row, const std::vector<std::int32_t>& childFields, std::uint8_t action,
                     THalvexTableData& table, const std::uint8_t* record, const std::vector<std::int32_t>& keyFields,
                     const THalvexConstraintDefForeignKeyAction& mirror) {
    const THalvexFieldDefs& childDefs = row.Table->FieldDefs();
    TValueBuffer scratch;
    for (std::size_t i = 0; i < childFields.size(); ++i) {
      const std::int32_t fieldNo = childFields[i];
      switch (action) {
        case 1:
          CopyFieldValue(table.FieldDefs(), keyFields[i], record, childDefs, fieldNo, row.New.data(), scratch);
          break;
        case 2:
          SetFieldNull(row.New.data(), fieldNo, true);
          break;
        case 3:
          SetFieldFromValue(fieldNo, childDefs, childDefs.Items(fieldNo)->DefaultValue, row.New.data());
          break;
        default:
          RaiseHalvex(11462, THalvexMessage::InvalidForeignKeyAction,
                      {action, table.TableName(), mirror.Partner.Name, row.Table->TableName()});
      }
    }
  }

  // Runs the row's table constraints on the planned old and new records under the table lock. Any
  // failure raises, before Run has written anything.
  void CheckRow(TRow& row) {
    TTableLock hold(*row.Table);
    row.Table->ConstraintManager()->Check(cursor_, cursor_.SessionContext(), row.SkipForeignKeys, row.ID, false,
                                          row.Old.data(), row.New.data());
  }

  // Writes one planned row through a local cursor attached to its table, with the record buffer
  // pointed at row.New and the current record at row.ID.
  void Apply(TRow& row) {
    THalvexTableData& table = *row.Table;
    TTableLock hold(table);
    THalvexLocalCursor aux;
    aux.Session = cursor_.Session;
    aux.AttachToTableData(table);
    aux.RecordBuffer = row.New.data();
    aux.CurrentRecordID = row.ID;
    // A write that reports failure raises 11466 with the row's page and item.
    const bool done = row.Delete ? table.DeleteRecordForAction(aux) : table.UpdateRecordForAction(aux);
    aux.RecordBuffer = nullptr;
    if (!done) RaiseHalvex(11466, THalvexMessage::CannotLoadRecord, {row.ID.PageNo, row.ID.PageItemNo, table.TableName()});
  }

  THalvexCursor& cursor_;
  const bool isDelete_;
  std::vector<TRow> rows_;
  // Maps KeyOf(table, id) to the row's position in rows_. Positions stay valid because rows are
  // only appended.
  std::map<TRowKey, std::size_t> index_;
};

}  // namespace

// Every row is a root of table, all deletes or all updates as isDelete says. Plan raises before
// Run writes anything, and the roots themselves are left to the caller.
void RunForeignKeyActions(THalvexTableData& table, THalvexCursor& cursor, const std::vector<THalvexRowChange>& rows,
                          bool isDelete) {
  TActionPlanner planner(cursor, isDelete);
  for (const THalvexRowChange& row : rows) planner.AddRoot(table, row);
  planner.Plan();
  planner.Run();
}

}  // namespace halvex
