#pragma once
// What the table-copy tests share: a row as text, a MEMORY table's data,
// dropping a table, and the allocation-failure sweep over one copy into a
// fresh target: whatever fails, the copy raises cleanly and the target
// holds the source's rows in order (some left out, each with its log line)
// with consistent indexes and no bulk load left open.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/client/database_list.h"
#include "engine/client/table.h"
#include "engine/client/table_operations.h"
#include "engine/storage/database_data.h"
#include "engine/storage/table_data.h"
#include "platform/db/field.h"
#include "tests/support/allocation_sweep.h"

namespace halvex::testing {

inline std::string RowText(THalvexTable& table) {
  std::string row;
  for (std::int32_t f = 0; f < table.FieldCount(); ++f)
    row += (table.Fields()[f].IsNull() ? std::string("NULL") : table.Fields()[f].AsString()) + "|";
  return row;
}

inline THalvexTableData& Data(const std::string& name) {
  THalvexTableData* data = DatabaseList().Find(THalvexDatabaseKind::InMemory, "MEMORY")->FindTable(name);
  EXPECT_NE(data, nullptr) << name;
  return *data;
}

inline void Drop(const std::string& name) {
  THalvexTable table;
  table.SetTableName(name);
  table.DeleteTable();
}

// Copies "source" into "target" (made by makeTarget) under every failing
// allocation in turn; all is the rows a whole copy gives, in order.
inline void SweepCopyFailures(const char* operation, const std::vector<std::string>& all,
                              const std::function<void()>& makeTarget) {
  TSweepOptions options;
  options.refusals.push_back("Error adding record, table name = target");
  options.limit = 200000;
  const std::int64_t allocations = SweepAllocationFailures(operation, [&](TSweepAttempt& attempt) {
    makeTarget();
    // A record the store could not take is logged and left out, and the
    // copy goes on: what stays is the source's rows in order, some missing.
    auto checkAndDrop = [&] {
      EXPECT_FALSE(Data("target").BulkLoading());
      EXPECT_NO_THROW(Data("target").IndexManager()->CheckInvariants(nullptr));
      THalvexTable target;
      target.SetTableName("target");
      target.Open();
      std::size_t next = 0;
      for (target.First(); !target.EOF_(); target.Next()) {
        const std::string row = RowText(target);
        while (next < all.size() && all[next] != row) ++next;
        EXPECT_LT(next, all.size()) << "a row out of the source's order: " << row;
        ++next;
      }
      target.Close();
      Drop("target");
    };
    std::string log;
    const bool done = attempt.Run(
        [&] {
          THalvexTable source;
          source.SetTableName("source");
          source.Open();
          THalvexTable destination;
          destination.SetTableName("target");
          destination.Open();
          CopyRecords(source, destination, log, tbopCopy);
        },
        checkAndDrop);
    if (done) {
      THalvexTable target;
      target.SetTableName("target");
      target.Open();
      // Every row is there or has its line in the log.
      std::int64_t refused = 0;
      for (std::size_t at = log.find("was not imported"); at != std::string::npos;
           at = log.find("was not imported", at + 1))
        ++refused;
      EXPECT_EQ(target.RecordCount() + refused, static_cast<std::int64_t>(all.size()));
      target.Close();
      checkAndDrop();
    }
  }, options);
  EXPECT_GT(allocations, 0);
}

}  // namespace halvex::testing
