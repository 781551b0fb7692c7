// The search box filters a catalogue of any size record by record: reading
// an entry's title and memo, folding and matching them must not allocate.
// This binary counts every heap allocation (operator new and ICU's) while
// the album's record filter looks at the entries.

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <string>

#include "catalogue_search.h"
#include "engine/client/database_list.h"
#include "engine/client/table.h"
#include "platform/db/field.h"
#include "platform/rtl/code_page.h"
#include "tests/support/counting_allocator.h"

namespace halvex::testing {
namespace {

class SearchAllocations : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetAnsiCodePage(1250);
    table = std::make_unique<THalvexTable>();
    table->SetDatabaseName("MEMORY");
    table->SetTableName("SearchAlloc");
    table->FieldDefs().Add("Title", platform::ftString, 100);
    table->FieldDefs().Add("Text", platform::ftMemo);
    table->FieldDefs().Add("RecID", platform::ftAutoInc);
    table->CreateTable();
    table->Open();
    const std::string words[] = {"\xD5rs\xE9g", "erd\xF5", "t\xF3", "kert"};  // windows-1250
    for (int i = 0; i < 400; ++i) {
      table->Append();
      table->FieldByName("Title").SetAsString("k\xE9p " + std::to_string(i));
      // Texts of several lengths, so that a reused buffer would have to grow.
      std::string text;
      for (int w = 0; w <= i % 37; ++w) text += words[static_cast<std::size_t>((i + w) % 4)] + " ";
      if (i % 9 != 0) table->FieldByName("Text").SetAsString(text);  // some stay NULL
      table->Post();
    }
  }
  void TearDown() override {
    table->Close();
    table->DeleteTable(true);
    table.reset();
  }

  THalvexEngineScope engine;
  std::unique_ptr<THalvexTable> table;
};

TEST_F(SearchAllocations, FilteringEntriesAllocatesNothingPerEntry) {
  ASSERT_TRUE(gIcuAllocationsCounted);
  TCatalogueSearch search;
  search.SetText(QStringLiteral("orseg kert"));
  int accepted = 0;
  // One pass first: the search's buffers grow to the longest entry.
  for (table->First(); !table->EOF_(); table->Next()) accepted += search.Accepts(*table) ? 1 : 0;
  EXPECT_GT(accepted, 0);
  EXPECT_LT(accepted, 400);
  int again = 0;
  const long counted = AllocationsDuring([&] {
    for (table->First(); !table->EOF_(); table->Next()) again += search.Accepts(*table) ? 1 : 0;
  });
  EXPECT_EQ(again, accepted);
  EXPECT_EQ(counted, 0);
}

}  // namespace
}  // namespace halvex::testing
