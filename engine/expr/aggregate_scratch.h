#pragma once
// THalvexAggregateScratch: the scratch table of one group of a DISTINCT
// aggregate or of GROUP_CONCAT. It is a table component with Temporary on,
// so the table lives in "TEMP", with one field "Expr" and the index "Index"
// on it; the component is opened on that index. Duplicate detection is a
// key search on the index, and reading the table visits the values in index
// order.
//
// Owns: the table component (and through it the open cursor), one record
// buffer and one key buffer of engine memory, allocated once per table.
// Destroying it closes the component; the temporary table frees itself when
// its last cursor closes.
// Not thread-safe: one evaluation thread at a time, like its node.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/access/variant.h"
#include "engine/storage/memory_manager.h"

namespace halvex {

class THalvexTable;
class THalvexLocalCursor;

class THalvexAggregateScratch {
 public:
  // Creates and opens the table; `dataType` and `size` are the argument's
  // engine field type and size. REQUIRES: a started engine (the default
  // session reaches "TEMP").
  THalvexAggregateScratch(std::uint8_t dataType, std::int32_t size, bool descending);
  ~THalvexAggregateScratch();
  THalvexAggregateScratch(const THalvexAggregateScratch&) = delete;
  THalvexAggregateScratch& operator=(const THalvexAggregateScratch&) = delete;

  // The name the temporary database gave the table.
  const std::string& TableName() const;
  // REQUIRES: value is not NULL.
  bool Contains(const THalvexVariant& value);
  // Appends the value; a refused append raises the cursor's error text.
  void Insert(const THalvexVariant& value);
  // Moves before the first value in index order; Next reads the following
  // one into value and answers false past the last.
  void Rewind();
  bool Next(THalvexVariant& value);

 private:
  THalvexLocalCursor& Cursor() const;

  // Declared first: the buffers go before the component closes its cursor.
  std::unique_ptr<THalvexTable> table_;
  THalvexMemoryBlock record_;  // the cursor's record layout
  THalvexMemoryBlock key_;     // the cursor's key layout
};

}  // namespace halvex
