#pragma once
// THalvexIndex: a live index of a table. The table's index manager
// (table_managers.h) makes one per index definition and calls it to keep
// keys in step with the records and to navigate, count, position and search
// in key order. THalvexBTreeIndex (btree_index.h) is the implementation.
//
// Holds: the definition it serves (the manager's, not owned: its root page
// number is what the table stream saves) and the owning manager.
// Thread safety: none of its own; the table lock covers every call.

#include <cstdint>
#include <memory>

#include "engine/access/key_path.h"
#include "engine/storage/record_id.h"

namespace halvex {

class THalvexBaseIndexManager;
class THalvexCursor;
class THalvexIndexDef;
class THalvexRecordList;
struct THalvexGetRecordRequest;

// A search condition over the leading columns of an index. Key is in key
// form (btree_key.h); only its first ColumnCount columns are compared.
enum : std::uint8_t {
  kConditionEqual = 1,
  kConditionLess = 2,
  kConditionGreater = 3,
  kConditionLessOrEqual = 4,
  kConditionGreaterOrEqual = 5,
};
struct THalvexIndexCondition {
  std::uint8_t Type = kConditionEqual;
  const std::uint8_t* Key = nullptr;  // not owned
  std::int32_t ColumnCount = 0;
};

// Where a range scan stands between calls.
struct THalvexRangeScanState {
  bool Forward = true;
  bool Started = false;
  bool HasEnd = false;
  // The end of a one-condition walk is found at the first step past the
  // start: a search that stops at its first match never needs it.
  bool EndPending = false;
  const THalvexIndexCondition* PendingEnd = nullptr;  // the caller's, kept for the walk
  // An equality's run ends at the first entry with another key: each step
  // compares that key instead of a second descent to the run's far end.
  bool EndByKey = false;
  THalvexKeyPath End;
  THalvexKeyPath Current;
};

class THalvexIndex {
 public:
  // definition: the manager's definition of this index, which outlives it.
  THalvexIndex(THalvexBaseIndexManager* manager, THalvexIndexDef* definition) noexcept
      : manager_(manager), definition_(definition) {}
  THalvexIndex(const THalvexIndex&) = delete;
  THalvexIndex& operator=(const THalvexIndex&) = delete;
  virtual ~THalvexIndex() = default;

  // --- virtual operations, in slot order ---------------------------------
  // Removes the cached position of the session, or of every session (-1).
  virtual void ClearKeyPathCache(std::int32_t sessionID) = 0;
  // Builds a new index over every record of the cursor's table; records the
  // definition.
  virtual void CreateIndex(THalvexCursor& /*cursor*/, THalvexIndexDef& definition) { definition_ = &definition; }
  // Frees every page of the index.
  virtual void DropIndex(std::int32_t sessionID) = 0;
  // Attaches to an existing index; records the definition.
  virtual void OpenIndex(THalvexIndexDef& definition) { definition_ = &definition; }
  // Moves in key order (request.Mode next or prior).
  virtual void GetRecord(std::int32_t sessionID, THalvexGetRecordRequest& request) = 0;
  virtual std::unique_ptr<THalvexKeyPath> CreateKeyPath() = 0;
  virtual void FreeKeyPath(std::unique_ptr<THalvexKeyPath>& path) = 0;
  // The path to the entry of record (its key built from record) with id.
  virtual bool FindRecordEntry(std::int32_t sessionID, const TRecordID& id, THalvexKeyPath& path,
                               const std::uint8_t* record) = 0;
  virtual int CompareKeyPaths(const THalvexKeyPath* a, const THalvexKeyPath* b) = 0;
  // 1-based position in key order (counting only listed records when list
  // is given); -1 when the entry is not found.
  virtual std::int64_t GetRecordPosition(std::int32_t sessionID, const TRecordID& id, const THalvexRecordList* list,
                                         const std::uint8_t* record) = 0;
  virtual void GetRecordAtPosition(std::int32_t sessionID, const THalvexRecordList* list, TRecordID& id,
                                   std::int64_t position, bool useList) = 0;
  virtual void KeepFirstOfEachKey(std::int32_t sessionID, THalvexRecordList* list) = 0;
  virtual std::unique_ptr<THalvexRangeScanState> CreateRangeScanState() = 0;
  virtual void FreeRangeScanState(std::unique_ptr<THalvexRangeScanState>& state) = 0;
  virtual bool RangeScanNext(std::int32_t sessionID, bool reposition, THalvexRangeScanState* state, TRecordID& id,
                             const std::uint8_t* record, const THalvexIndexCondition* endCondition,
                             const THalvexIndexCondition* startCondition, bool forward) = 0;
  virtual int CompareRecordKeys(const std::uint8_t* a, const std::uint8_t* b, std::int32_t columns) = 0;
  virtual int GetConditionBoundKind(const THalvexIndexCondition* condition) = 0;
  virtual std::int64_t EstimateRangeCount(std::int32_t sessionID, const THalvexIndexCondition* a,
                                          const THalvexIndexCondition* b, std::int64_t recordCount) = 0;
  virtual bool IsKeyUnique(std::int32_t sessionID, const std::uint8_t* record) = 0;
  virtual bool IsKeyUniqueForUpdate(std::int32_t sessionID, const std::uint8_t* oldRecord,
                                    const std::uint8_t* newRecord) = 0;
  virtual void InsertRecordKey(THalvexCursor& cursor) = 0;
  virtual void DeleteRecordKey(THalvexCursor& cursor) = 0;
  virtual void UpdateRecordKey(THalvexCursor& cursor) = 0;

  THalvexIndexDef& Definition() const noexcept { return *definition_; }
  THalvexBaseIndexManager* Manager() const noexcept { return manager_; }

 protected:
  THalvexBaseIndexManager* manager_;  // not owned; owns this index
  THalvexIndexDef* definition_;       // not owned; the manager's definition
};

}  // namespace halvex
