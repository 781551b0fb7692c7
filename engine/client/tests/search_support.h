#pragma once
// Tables for the search tests, and the guard for the cursor's part of
// searching, which arrives on its own: until the engine can filter, range,
// locate or search by key, a test that needs it is reported as skipped with
// the engine's "not available yet" message, never as passed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/client/table.h"
#include "engine/storage/exception.h"
#include "platform/db/field_type.h"

namespace halvex::testing {

inline bool NotAvailableYet(const EHalvexException& e) {
  return e.Message().find(" is not available yet") != std::string::npos;
}

// Runs the statement; a "not available yet" from the engine skips the test.
#define HALVEX_WAITS_FOR_ENGINE(statement)                                            \
  do {                                                                                \
    try {                                                                             \
      statement;                                                                      \
    } catch (const ::halvex::EHalvexException& waiting) {                             \
      if (::halvex::testing::NotAvailableYet(waiting))                                \
        GTEST_SKIP() << "waits for the engine: " << waiting.Message();                \
      throw;                                                                          \
    }                                                                                 \
  } while (0)

// "Numbers" on MEMORY: N integer, Name string(20), Grp integer; indexes
// ByN (N) and ByGroup (Grp;N). One row per entry of `rows`.
struct TNumberRow {
  int n;
  std::string name;
  int group;
};

inline void DefineNumbers(THalvexTable& table, const std::string& name = "Numbers") {
  table.SetTableName(name);
  table.FieldDefs().Add("N", platform::ftInteger);
  table.FieldDefs().Add("Name", platform::ftString, 20);
  table.FieldDefs().Add("Grp", platform::ftInteger);
  table.IndexDefs().Add("ByN", "N", {});
  table.IndexDefs().Add("ByGroup", "Grp;N", {});
}

inline void AddNumbers(THalvexTable& table, const std::vector<TNumberRow>& rows) {
  for (const TNumberRow& row : rows) {
    table.Append();
    table.FieldByName("N").SetAsInteger(row.n);
    table.FieldByName("Name").SetAsString(row.name);
    table.FieldByName("Grp").SetAsInteger(row.group);
    table.Post();
  }
}

// The N values from the first record to the last.
inline std::vector<int> NumbersOf(THalvexTable& table) {
  std::vector<int> numbers;
  for (table.First(); !table.EOF_(); table.Next()) numbers.push_back(table.FieldByName("N").AsInteger());
  return numbers;
}

inline std::vector<int> Sequence(int from, int to) {
  std::vector<int> numbers;
  for (int n = from; n <= to; ++n) numbers.push_back(n);
  return numbers;
}

}  // namespace halvex::testing
