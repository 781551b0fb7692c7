#pragma once
// THalvexRecordBitmap: the record list of a restricted cursor — the ids of
// the records that pass its range, filters and record callback, in the order
// the cursor shows them (active-index order when an index was active at the
// build, else id order). Navigation, counts and record numbers of the cursor
// then read this list instead of evaluating the restrictions again.
//
// The table data builds it (THalvexTableData::BuildRecordList) and keeps it
// in step with the cursor's own inserts, updates and deletes; changes made
// through other cursors are not seen until the list is reset.
//
// Owns: the id array. Not owned: the table data and the cursor, which
// outlive the list (the cursor owns it).
// Thread safety: one cursor's, used by one thread; the table data calls it
// under the table lock.

#include <cstdint>
#include <memory>

#include "engine/access/cursor.h"
#include "engine/access/record_id_array.h"

namespace halvex {

class THalvexTableData;

class THalvexRecordBitmap final : public THalvexRecordList {
 public:
  // 10425 without a table.
  THalvexRecordBitmap(THalvexTableData* table, THalvexCursor& cursor);

  // --- the record list as the table data sees it ----------------------------
  std::int64_t Count() const override { return ids_->Count(); }
  TRecordID Item(std::int64_t i) const override { return ids_->Get(static_cast<std::int32_t>(i)); }
  std::int64_t IndexOf(const TRecordID& id) const override;
  // After the cursor inserted the record in its RecordBuffer.
  void AddRecord(const TRecordID& id) override;
  void RemoveRecord(const TRecordID& id) override;
  // After the cursor updated the record (the new values in record).
  void UpdateRecord(const TRecordID& id, const std::uint8_t* record) override;

  // --- list operations ------------------------------------------------------
  // Sets Built; when false also empties the list, marks it in id order and
  // lays out its growth for a table of tableCount records.
  void Reset(bool built, std::int64_t tableCount = 0);
  // Empties the list for a rebuild, keeping its room (a join's lookup
  // lists again for every outer row): not built, in id order.
  void Empty();
  // 1-based; -1 when absent.
  std::int64_t PositionOf(const TRecordID& id) const { return IndexOf(id) < 0 ? -1 : IndexOf(id) + 1; }
  // 1-based; 11326 outside 1 .. Count.
  TRecordID IDAt(std::int64_t n) const;
  // Adds the id instead while CollectAll is set.
  bool Contains(const TRecordID& id);
  // 11328 for an id equal to the last one while in id order.
  void Append(const TRecordID& id);
  // At the front, or right after `after` (11332 when absent).
  void Insert(const TRecordID& id, bool atFront, const TRecordID& after);
  // 11327 when absent.
  void Remove(const TRecordID& id);
  // Sorts into id order.
  void SortByID();
  // Replaces the order by sortKeys (parallel to the ids): used to put ids
  // collected through another index into active-index order.
  void SortByKeys(std::int64_t* sortKeys);
  // Moves from the cursor's position (mode kNavCurrent, kNavNext, kNavPrior)
  // and returns kGetFound with the id, or kGetBeforeFirst / kGetAfterLast.
  std::int32_t Navigate(std::uint8_t mode, TRecordID& id);

  bool Built() const noexcept { return built_; }
  bool IndexOrder() const noexcept { return indexOrder_; }
  void SetIndexOrder(bool value) noexcept { indexOrder_ = value; }
  bool InIDOrder() const noexcept { return ids_->Sorted(); }
  bool CollectAll = false;

  // Raises std::logic_error when a listed id repeats or, in id order, when
  // the ids do not ascend.
  void CheckInvariants() const;

 private:
  // Where the insert step puts a passing record: at the front (-1) or after
  // the given 0-based position.
  std::int32_t InsertionPoint(const TRecordID& id, const std::uint8_t* record);
  // Puts id after the nearest preceding listed record (InsertionPoint).
  void Place(const TRecordID& id, const std::uint8_t* record);

  THalvexTableData* table_;                      // not owned
  THalvexCursor& cursor_;                        // not owned; owns this list
  std::unique_ptr<THalvexRecordIDArray> ids_;    // owned
  bool built_ = false;
  bool indexOrder_ = false;
  // The position last found or moved to: navigation steps look there first.
  mutable std::int32_t hint_ = -1;
};

}  // namespace halvex
