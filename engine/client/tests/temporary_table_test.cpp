// Temporary tables through the table component: a table in "TEMP" made with
// a generated name, filled by posting, indexed, navigated, searched,
// filtered, saved and loaded under a new name, and freed when its last
// cursor closes.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/client/database_list.h"
#include "engine/client/table.h"
#include "engine/client/tests/engine_fixture.h"
#include "engine/client/tests/search_support.h"
#include "engine/storage/database_data.h"
#include "platform/rtl/stream.h"
#include "platform/rtl/threads.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

using namespace platform;

class TemporaryTable : public EngineTest {
 protected:
  static THalvexDatabaseData& Temp() {
    THalvexDatabaseData* temp = DatabaseList().Find(THalvexDatabaseKind::Temporary, "TEMP");
    EXPECT_NE(temp, nullptr);
    return *temp;
  }
  // A temporary table of numbers, created and open, filled with rows.
  static std::unique_ptr<THalvexTable> MakeNumbers(const std::vector<TNumberRow>& rows) {
    auto table = std::make_unique<THalvexTable>();
    table->SetTemporary(true);
    DefineNumbers(*table, "AskedFor");
    table->CreateTable();
    table->Open();
    AddNumbers(*table, rows);
    return table;
  }
};

std::vector<TNumberRow> Rows(std::initializer_list<int> numbers) {
  std::vector<TNumberRow> rows;
  for (int n : numbers) rows.push_back({n, "n" + std::to_string(n), n % 3});
  return rows;
}

TEST_F(TemporaryTable, IsMadeInTempUnderAGeneratedNameFilledNavigatedAndFreedOnClose) {
  auto table = MakeNumbers(Rows({5, 3, 9, 1, 7}));
  const std::regex shape("TEMPORARY_TABLE_-?[0-9]+-" + std::to_string(GetCurrentThreadId()));
  EXPECT_TRUE(std::regex_match(table->TableName(), shape)) << table->TableName();
  EXPECT_NE(Temp().FindTable(table->TableName()), nullptr);
  EXPECT_EQ(Temp().FindTable("AskedFor"), nullptr);

  EXPECT_EQ(NumbersOf(*table), (std::vector<int>{5, 3, 9, 1, 7})) << "storage order is the order of appending";
  table->SetIndexName("ByN");
  EXPECT_EQ(NumbersOf(*table), (std::vector<int>{1, 3, 5, 7, 9}));
  EXPECT_TRUE(table->FindKey({TVariant::Integer(7)}));
  EXPECT_EQ(table->FieldByName("Name").AsString(), "n7");
  EXPECT_FALSE(table->FindKey({TVariant::Integer(4)}));
  EXPECT_TRUE(table->Locate("Name", TVariant::String("n9"), {}));
  EXPECT_EQ(table->FieldByName("N").AsInteger(), 9);

  table->SetFilter("N > 4");
  table->SetFiltered(true);
  EXPECT_EQ(NumbersOf(*table), (std::vector<int>{5, 7, 9}));
  EXPECT_EQ(table->RecordCount(), 3);

  const std::string name = table->TableName();
  table->Close();
  EXPECT_EQ(Temp().FindTable(name), nullptr) << "the last cursor closing frees the table";
}

}  // namespace
}  // namespace halvex::testing
