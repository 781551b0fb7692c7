#pragma once
// THalvexLookupMemo: the inner rows a join's lookups found, by whole-number
// key, for one pass of the join. An outer row whose key came before reads
// its inner rows from here instead of descending the inner's index and
// navigating its rows again. Each row is a copy of the inner's record buffer;
// a key's rows lie one after another in one engine memory block, in the
// order the lookup gave them. The keys are found through a group table
// (one key column, one slot: words RowsWord = rows, CountWord(0) = 1 once
// the key's rows are complete, ValueWord(0) = the number of its first row).
//
// The memo holds at most a given number of bytes; a key whose rows do not
// fit is not remembered (the caller reads them from the inner as before).
// Nothing is allocated per row: the rows' block doubles.
//
// Owns: its blocks. Not thread-safe.

#include <climits>
#include <cstdint>

#include "engine/sql/group_table.h"
#include "engine/storage/memory_manager.h"

namespace halvex {

class THalvexLookupMemo {
 public:
  // Empties the memo for rows of rowSize bytes, in at most limitBytes.
  // REQUIRES: rowSize > 0.
  void Reset(std::int32_t rowSize, std::int64_t limitBytes);
  // Gives the memory back; the memo is inactive until the next Reset.
  void Free() noexcept;
  bool Active() const noexcept { return rowSize_ > 0; }

  // The rows of key, when remembered: first row's number and their count.
  bool Find(std::int64_t key, std::int64_t& first, std::int64_t& count);
  // Remembering key's rows: Begin, Add per row, then End, which gives the
  // rows' place as Find does. Add returns false when the row would pass the
  // limit (the caller then calls Abandon), End when the key would (the rows
  // are dropped): the key is left out and the caller reads its rows elsewhere.
  void Begin();
  bool Add(const std::uint8_t* row);
  bool End(std::int64_t key, std::int64_t& first, std::int64_t& count);
  void Abandon() noexcept { used_ = begun_; }

  const std::uint8_t* Row(std::int64_t i) const noexcept {
    return rows_.Bytes() + i * rowSize_;
  }
  std::int64_t RowCount() const noexcept { return used_; }
  std::int32_t KeyCount() const noexcept { return keys_.Count(); }

  // Checks that every remembered key's rows lie within the rows stored, one
  // key's after another's without overlap, and the key index's own
  // invariants. Raises a description of the first fault.
  void CheckInvariants() const;

 private:
  THalvexGroupTable keys_;
  THalvexMemoryBlock rows_;
  std::int32_t rowSize_ = 0;
  std::int64_t room_ = 0;    // rows the block holds
  std::int64_t used_ = 0;    // rows stored
  std::int64_t begun_ = 0;   // first row of the key being remembered
  std::int64_t limit_ = 0;
};

}  // namespace halvex
