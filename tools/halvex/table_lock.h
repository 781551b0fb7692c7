#pragma once
// The table lock for a scope, for the shell's checks that read a table's
// stores and index pages directly rather than through a cursor.

#include "engine/storage/table_data.h"

namespace halvex::shell {

class TTableLock {
 public:
  explicit TTableLock(THalvexTableData& table) : table_(table) { table_.Lock(true); }
  ~TTableLock() { table_.Unlock(); }
  TTableLock(const TTableLock&) = delete;
  TTableLock& operator=(const TTableLock&) = delete;

 private:
  THalvexTableData& table_;
};

}  // namespace halvex::shell
