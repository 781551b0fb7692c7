// Building and comparing index keys must not allocate: every B-tree search,
// insert and delete compares keys in its inner loop. This binary counts every
// heap allocation, ICU's included, and the engine memory manager's blocks.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/access/btree_key.h"
#include "engine/storage/field_def.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_def.h"
#include "engine/storage/memory_manager.h"
#include "platform/rtl/code_page.h"
#include "platform/rtl/locale.h"
#include "tests/support/counting_allocator.h"

namespace halvex {
namespace {

using testing::AllocationsDuring;

TEST(BTreeKeyAllocations, BuildAndCompareWithoutAllocating) {
  ASSERT_TRUE(testing::gIcuAllocationsCounted);
  platform::SetUserLocale("hu_HU");
  platform::SetAnsiCodePage(1250);

  // A column of every kind the inner loop meets; the wide column is long
  // and lands at odd offsets in keys.
  const std::uint8_t types[] = {hftChar,   hftVarchar,  hftWideVarchar, hftInteger, hftLargeInt, hftWord,
                                hftDouble, hftExtended, hftCurrency,    hftDate,    hftDateTime, hftBoolean};
  THalvexFieldDefs defs;
  THalvexIndexDef def;
  for (std::size_t i = 0; i < std::size(types); ++i) {
    const std::string name = "F" + std::to_string(i);
    defs.AddField(name, types[i], types[i] == hftWideVarchar ? 200 : 20);
    def.Columns.push_back({name, static_cast<std::uint8_t>(i % 2), static_cast<std::uint8_t>(i % 3 == 0)});
  }
  defs.ComputeLayout();
  THalvexBTreeKeyRef key;
  key.Build(&defs, def);

  std::vector<std::uint8_t> ra(static_cast<std::size_t>(defs.RecordSize()), 0), rb = ra;
  const std::u16string wideA(190, u'\u0151'), wideB = std::u16string(189, u'\u0151') + u'z';
  SetFieldValue(0, defs, "cukor", ra.data());
  SetFieldValue(0, defs, "csiga", rb.data());
  SetFieldValue(1, defs, "\xC1rv\xEDzt\xFBr\xF5", ra.data());
  SetFieldValue(1, defs, "\xE1rv\xEDzt\xFBr\xF5", rb.data());
  SetFieldValue(2, defs, wideA.c_str(), ra.data());
  SetFieldValue(2, defs, wideB.c_str(), rb.data());
  for (std::int32_t f = 3; f < defs.Count(); ++f) {
    std::uint8_t value[16] = {static_cast<std::uint8_t>(f)};
    SetFieldValue(f, defs, value, ra.data());
    SetFieldValue(f, defs, value, rb.data());
  }
  SetFieldNull(rb.data(), 5, true);

  std::vector<std::uint8_t> ka(static_cast<std::size_t>(key.KeySize())), kb = ka, copy = ka;
  key.BuildKey(ra.data(), ka.data());
  key.BuildKey(rb.data(), kb.data());
  ASSERT_NE(key.CompareKeys(ka.data(), kb.data()), 0);  // builds the collators

  const std::int64_t engineBlocks = MemoryManager().AllocationCount();
  int sum = 0;
  const long counted = AllocationsDuring([&] {
    for (int i = 0; i < 200; ++i) {
      key.BuildKey(ra.data(), ka.data());
      key.BuildKey(rb.data(), kb.data());
      for (std::int32_t n = 1; n <= key.ColumnCount(); ++n) {
        THalvexKeyColumnsScope leading(key, n);
        sum += key.CompareKeys(ka.data(), kb.data());
      }
      // Equal keys: every column is compared.
      std::memcpy(copy.data(), ka.data(), ka.size());
      sum += key.CompareKeys(ka.data(), copy.data());
      std::memcpy(copy.data(), kb.data(), kb.size());
      sum += key.CompareKeys(copy.data(), kb.data());
      sum += key.CompareRecordKeys(ra.data(), rb.data(), key.ColumnCount());
    }
  });
  EXPECT_EQ(counted, 0);
  EXPECT_EQ(MemoryManager().AllocationCount(), engineBlocks);
  EXPECT_NE(sum, 0);
  platform::SetAnsiCodePage(0);
  platform::SetUserLocale("");
}

}  // namespace
}  // namespace halvex
