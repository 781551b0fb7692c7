#pragma once
// The table the search tests share: its definitions, its rows and how to
// read them back.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/client/table.h"
#include "engine/client/tests/engine_fixture.h"
#include "platform/db/field_type.h"

namespace halvex::testing {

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

// A test on an open "Numbers" table, current index ByN.
class NumbersTableTest : public EngineTest {
 protected:
  void OpenNumbers(const std::vector<TNumberRow>& rows) {
    table = std::make_unique<THalvexTable>();
    DefineNumbers(*table);
    table->SetIndexName("ByN");
    table->Open();
    AddNumbers(*table, rows);
  }
  void TearDown() override {
    table.reset();
    EngineTest::TearDown();
  }
  int N() { return table->FieldByName("N").AsInteger(); }

  std::unique_ptr<THalvexTable> table;
};

}  // namespace halvex::testing
