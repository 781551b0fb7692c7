#pragma once
// THalvexBaseConstraintManager: a table's constraint definitions and their
// enforcement on one record — NOT NULL, CHECK ranges, primary and unique keys
// through the index bound to each, and the existence of the referenced key
// of every foreign key. What foreign keys do to other tables (actions,
// mirrors, renames) is in foreign_keys.h.
//
// Owns its definition list. Every operation runs under the owning table's
// lock; a foreign-key lookup also takes the referenced table's lock, and the
// caller holds the database's foreign-key lock (foreign_keys.h) around both.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/constraint_def.h"
#include "engine/storage/record_id.h"

namespace halvex {

class THalvexCursor;
class THalvexFieldDefs;
class THalvexIndexDef;
class THalvexSessionContext;
class THalvexTableData;

// The key constraint a primary (unique) index carries: a primary-key
// (unique) constraint named and columned after the index and bound to it;
// null for any other index.
std::unique_ptr<THalvexConstraintDefUnique> IndexKeyConstraint(const THalvexIndexDef& index,
                                                               std::string_view tableName);

class THalvexBaseConstraintManager {
 public:
  // table: the owner; may be null for a manager that only holds definitions.
  explicit THalvexBaseConstraintManager(THalvexTableData* table = nullptr) noexcept : table_(table) {}
  virtual ~THalvexBaseConstraintManager() = default;
  THalvexBaseConstraintManager(const THalvexBaseConstraintManager&) = delete;
  THalvexBaseConstraintManager& operator=(const THalvexBaseConstraintManager&) = delete;

  THalvexConstraintDefs& ConstraintDefs() noexcept { return constraintDefs_; }
  const THalvexConstraintDefs& ConstraintDefs() const noexcept { return constraintDefs_; }
  // True while the list is empty: the constraint check is skipped entirely.
  bool NoConstraints() const noexcept { return constraintDefs_.Count() == 0; }
  // True when some mirror of a foreign key has a delete (update) action.
  bool HasDeleteActions() const;
  bool HasUpdateActions() const;
  // True when the table has foreign keys or mirrors of them.
  bool HasForeignKeys() const;

  // Checks newRecord against every constraint in list order; the first
  // violation raises (constraint_check.h lists the codes). oldRecord is the
  // stored record of an update (null for an insert); its own key does not
  // count as a duplicate. Foreign keys are skipped when skipForeignKeys.
  void Check(THalvexCursor& cursor, THalvexSessionContext* session, bool skipForeignKeys, const TRecordID& recordID,
             bool isInsert, const std::uint8_t* oldRecord, const std::uint8_t* newRecord);

  // Fills in the field and index ObjectIDs the checks use: 30325/30326 for a
  // missing key index, 30331/30332, 11419 and 30027 for a missing field,
  // 30037 for a type above 5.
  void Resolve(THalvexConstraintDef& definition);
  void ResolveAll();
  // Names every unnamed constraint (object_names.h).
  void NameUnnamed();
  // A primary (unique) index gets a primary-key (unique) constraint named
  // and columned after it and bound to it; objectID is the new constraint's.
  void AddIndexConstraint(const THalvexIndexDef& index, std::int32_t objectID);
  // Removes the primary or unique constraint bound to index indexID.
  void RemoveIndexConstraint(std::int32_t indexID);

  // True when the foreign key's columns in record call for a lookup of the
  // referenced key (its MatchType); 11420 for a MatchType 1 mix of NULL and
  // non-NULL, 11421 for an unknown MatchType, 11422 for a column that is no
  // field of fields.
  // What a foreign key's lookup found out about the referenced table the
  // last time, so that a lookup allocates nothing while that table, its
  // primary index and its fields stay the same (checked by ObjectIDs).
  struct TForeignKeyLookup {
    std::int32_t KeyObjectID = -1;
    std::string TableName;  // the name TableHash was computed from
    std::uint32_t TableHash = 0;
    THalvexTableData* Table = nullptr;  // not owned; checked before each use
    std::int32_t IndexObjectID = -1;
    std::int32_t IndexPosition = -1;
    std::vector<std::int32_t> FieldNumbers;  // referenced fields, key order
    std::vector<std::int32_t> FieldIDs;      // their ObjectIDs
  };
  // The cache entry of the foreign key with ObjectID keyID.
  TForeignKeyLookup& Lookup(std::int32_t keyID);
  // A scratch record of at least size bytes, for probes in other tables.
  std::uint8_t* Probe(std::int32_t size);

  static bool NeedsLookup(const THalvexConstraintDefForeignKeyAction& key, const THalvexFieldDefs& fields,
                          std::string_view tableName, const std::uint8_t* record);

 private:
  void CheckKey(const THalvexConstraintDefUnique& key, THalvexSessionContext* session, bool isInsert,
                const std::uint8_t* oldRecord, const std::uint8_t* newRecord);
  void CheckRange(const THalvexConstraintDefCheck& check, const std::uint8_t* record);
  void CheckForeignKey(const THalvexConstraintDefForeignKey& key, THalvexSessionContext* session,
                       const std::uint8_t* record);

  THalvexTableData* table_;  // not owned; owns this manager
  THalvexConstraintDefs constraintDefs_;
  std::vector<TForeignKeyLookup> lookups_;
  std::vector<std::uint8_t> probe_;
};

}  // namespace halvex
