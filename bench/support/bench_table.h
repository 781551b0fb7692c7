#pragma once
// The dataset the workloads drive: a dataset opened on a table by name.

#include <memory>
#include <string>

#include "bench/support/engine_tables.h"
#include "engine/client/dataset.h"

namespace halvex::bench {

class TBenchTable : public THalvexDataSet {
 public:
  TBenchTable() = default;
  ~TBenchTable() override {
    Destroying();
    Close();
  }
  void SetTableName(std::string name) { table_ = std::move(name); }

 protected:
  std::unique_ptr<THalvexLocalCursor> CreateCursor() override {
    auto cursor = std::make_unique<THalvexLocalCursor>();
    PrepareCursor(*cursor);
    cursor->TableName = table_;
    cursor->OpenTable();
    cursor->RefreshFieldDefs();
    return cursor;
  }

 private:
  std::string table_;
};

}  // namespace halvex::bench
