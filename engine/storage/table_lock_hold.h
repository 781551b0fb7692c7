#pragma once
// TTableLockHold: a table's lock for a scope, through the table's own
// Lock/Unlock (re-entered when the caller already holds it), for the
// journal's saves and loads, which must keep every change out while the
// stream and its journal are put in step.

#include "engine/storage/table_data.h"

namespace halvex {

class TTableLockHold {
 public:
  explicit TTableLockHold(THalvexTableData& table) : table_(table) { table_.Lock(true); }
  ~TTableLockHold() { table_.Unlock(); }
  TTableLockHold(const TTableLockHold&) = delete;
  TTableLockHold& operator=(const TTableLockHold&) = delete;

 private:
  THalvexTableData& table_;
};

}  // namespace halvex
