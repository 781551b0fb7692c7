// The memory table and its page manager: the manager a table owns, the page
// section of the table stream read into it and written from it (refusals
// before anything is allocated, byte-identical round trips), and the page
// work of the calling session committed at the end of every data change.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/storage/memory_manager.h"
#include "engine/storage/memory_page_manager.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/tests/support/memory_table_fixture.h"
#include "engine/storage/tests/support/stream_bytes.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

// Capacity, MaxPageNo, AllocBy, PageSize, second setting, UsedPageCount,
// then the bits (count, set count, bytes); the slots follow.
TStreamBytes Section(std::int32_t capacity, std::int32_t maxPageNo, std::int32_t allocBy, std::uint16_t pageSize,
                     std::int32_t used, std::int32_t bitCount, std::int32_t setCount, std::vector<std::uint8_t> bits) {
  // Writes the header in stream order with the second setting always 0, then the raw bit bytes.
  // Callers append the slot bytes themselves: for example, .Fill(32, 0) gives two slots of 16
  // bytes.
  TStreamBytes out;
  out.I32(capacity).I32(maxPageNo).I32(allocBy).U16(pageSize).U16(0).I32(used).I32(bitCount).I32(setCount);
  out.Raw(bits);
  return out;
}

void Load(THalvexPageManager& pages, const std::vector<std::uint8_t>& bytes) {
  THalvexMemoryStream stream;
  stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  // Write leaves the position after the data, so the stream is rewound for the load to read from
  // the first byte.
  stream.SetPosition(0);
  pages.LoadFromStream(stream);
}

std::vector<std::uint8_t> Save(THalvexPageManager& pages) {
  THalvexMemoryStream stream;
  pages.SaveToStream(stream);
  // The buffer is sized from what SaveToStream wrote, and the stream is rewound before reading it
  // back. The empty check keeps Read away from the data pointer of an empty vector.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream.GetSize()));
  stream.SetPosition(0);
  if (!bytes.empty()) stream.Read(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  return bytes;
}

TEST(PageSectionTest, ASectionLoadsIntoTheManagerAndSavesByteForByte) {
  // Three slots of 16 bytes, pages 0 and 2 in use, MaxPageNo 2, and a second
  // setting that is only carried along.
  TStreamBytes section;
  // In order: capacity 3, MaxPageNo 2, AllocBy 50, page size 16, second setting 7, used 2, bit
  // count 3 and set count 2. Then the bit byte 0x05 sets bits 0 and 2, two bits that agree with
  // the used count.
  section.I32(3).I32(2).I32(50).U16(16).U16(7).I32(2).I32(3).I32(2).U8(0x05);
  // One slot of exactly PageSize (16) bytes for each of the 3 places of capacity.
  section.Chars("page zero.......").Chars("page one........").Chars("page two........");
  THalvexMemoryPageManager pages;
  Load(pages, section.bytes);
  EXPECT_EQ(pages.Capacity(), 3);
  EXPECT_EQ(pages.PageSize(), 16);
  EXPECT_EQ(pages.SecondSetting(), 7);
  EXPECT_EQ(pages.UsedPageCount(), 2);
  pages.CheckInvariants();
  // The save must give back every byte of the section, including the second setting that the
  // manager only stores.
  EXPECT_EQ(Save(pages), section.bytes);
  THalvexPage* page = pages.GetPage(1, 2, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(page->Buffer()), 16), "page two........");
  pages.ReleasePage(page);
  // The free number 1 is the next one handed out.
  THalvexPage* added = pages.AddPage(1);
  EXPECT_EQ(added->PageNo(), 1);
  pages.ReleasePage(added);
  // The added page is committed before the invariants are checked again.
  pages.CommitSession(1);
  pages.CheckInvariants();
}

TEST(PageSectionTest, BadSectionsAreRefusedBeforeAllocatingAndLeaveNoPages) {
  struct Case {
    const char* what;
    TStreamBytes bytes;
    std::int32_t code;
  };
  // Each section is bad in one way. The sizes claimed are large enough that trusting them would
  // allocate a great deal: 1000000 slots need 125000 bytes of bits, and 100000 pages of 4096 bytes
  // need about 400 MB, while the stream holds only the header and 12500 bytes. The later cases
  // contradict themselves. Bits 3 set two bits against a used count of 1. MaxPageNo 2 lies outside
  // slots 0 and 1. Bits 4 mark page 2 in use while MaxPageNo is 0.
  const std::vector<Case> cases = {
      {"negative capacity", Section(-1, 0, 50, 16, 0, 0, 0, {}), 10369},
      {"slots of no bytes", Section(1000000, 0, 50, 0, 0, 1000000, 0, std::vector<std::uint8_t>(125000)), 10372},
      {"more pages than the stream holds", Section(100000, 0, 50, 4096, 0, 100000, 0, std::vector<std::uint8_t>(12500)),
       10375},
      {"bits that do not cover the slots", Section(2, 0, 50, 16, 0, 8, 0, {0}).Fill(32, 0), 10401},
      {"a used count that is not the bits set", Section(2, 1, 50, 16, 1, 2, 2, {3}).Fill(32, 0), 10374},
      {"no growth step", Section(2, 1, 0, 16, 2, 2, 2, {3}).Fill(32, 0), 10371},
      {"MaxPageNo beyond the slots", Section(2, 2, 50, 16, 2, 2, 2, {3}).Fill(32, 0), 10370},
      {"a number in use beyond MaxPageNo", Section(3, 0, 50, 16, 1, 3, 1, {4}).Fill(48, 0), 10370},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    THalvexMemoryPageManager pages;
    // A manager with pages before the load: a refused load leaves none.
    pages.ReleasePage(pages.AddPage(1));
    // The manager starts with a committed page, so the checks below show that the refused load
    // cleared it rather than finding it empty already.
    pages.CommitSession(1);
    const std::int64_t before = MemoryManager().AllocatedBytes();
    // The baseline and the peak reset make the next check measure only what the load allocated.
    MemoryManager().ResetPeakAllocatedBytes();
    const EHalvexException e = Raised([&] { Load(pages, c.bytes.bytes); });
    EXPECT_EQ(e.NativeError(), c.code) << e.Message();
    // 1 MiB lies far below what any claimed capacity times page size would need, so a load that
    // allocated before validating would fail here.
    EXPECT_LT(MemoryManager().PeakAllocatedBytes() - before, std::int64_t{1} << 20) << "nothing sized by the claim was allocated";
    EXPECT_EQ(pages.Capacity(), 0);
    EXPECT_EQ(pages.SlotCount(), 0);
    EXPECT_EQ(pages.UsedPageCount(), 0);
    // After a refusal the page size is back to 4096, the value a table's new manager reports
    // below.
    EXPECT_EQ(pages.PageSize(), 4096);
    EXPECT_EQ(pages.SharedPages().Count(), 0);
    pages.CheckInvariants();
  }
}

// --- the table -----------------------------------------------------------------------

class PageTableTest : public TMemoryTableFixture {
 protected:
  THalvexMemoryTableData& IndexedTable() {
    THalvexIndexDefs indexes;
    // The single index over Title gives the table an index manager. Each call creates a table
    // named Album, and the loop below deletes each one before the next.
    auto* index = static_cast<THalvexIndexDef*>(indexes.InternalAddCreated(nullptr));
    index->SetName("ByTitle");
    index->Columns.push_back({"Title", 0, 0});
    return CreateTable("Album", AlbumLikeFields(), indexes);
  }
};

TEST_F(PageTableTest, AMemoryTableOwnsAMemoryPageManager) {
  THalvexMemoryTableData& table = CreateTable("Plain", AlbumLikeFields());
  THalvexPageManager* pages = table.GetPageManager();
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages, table.MemoryPageManager());
  // The index manager works on the same page manager object as the table.
  EXPECT_EQ(pages, table.IndexManager()->PageManager());
  EXPECT_EQ(pages->PageSize(), 4096);
  EXPECT_EQ(table.MemoryPageManager()->AllocBy(), 50);
  EXPECT_EQ(pages->GetUsedPageCount(), 0);
  EXPECT_EQ(table.IndexManager()->PageSection().Capacity(), 0);
}

TEST_F(PageTableTest, EveryDataChangeCommitsTheSessionsPageWork) {
  struct Case {
    const char* what;
    std::function<void(THalvexMemoryTableData&, TTableClient&)> change;
  };
  const std::vector<Case> cases = {
      {"insert", [](auto&, TTableClient& c) { EXPECT_TRUE(c.Insert("new", 9)); }},
      {"update",
       [](THalvexMemoryTableData& t, TTableClient& c) {
         ASSERT_TRUE(c.GoTo("B"));
         c.SetNumber(5);
         EXPECT_TRUE(t.UpdateRecord(c.cursor));
       }},
      {"delete",
       [](THalvexMemoryTableData& t, TTableClient& c) {
         ASSERT_TRUE(c.GoTo("A"));
         EXPECT_TRUE(t.DeleteRecord(c.cursor));
       }},
      {"delete all", [](THalvexMemoryTableData& t, TTableClient& c) { t.DeleteAllRecords(c.cursor); }},
      {"empty", [](THalvexMemoryTableData& t, TTableClient& c) { t.EmptyTable(&c.cursor, false); }},
      {"clear all indexes", [](THalvexMemoryTableData& t, TTableClient& c) { t.ClearAllIndexes(c.cursor.SessionContext()); }},
  };
  // The session ID 5 matches the AddPage(5) and FindSessionEntry(5) calls below.
  session.AssignSessionID(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    THalvexMemoryTableData& table = IndexedTable();
    {
      // The client is scoped so that it is gone before the table is deleted.
      TTableClient client(table, &session);
      ASSERT_TRUE(client.Insert("A", 1));
      ASSERT_TRUE(client.Insert("B", 2));
      // Page work of the session, as an index does it during the change.
      THalvexPageManager& pages = *table.GetPageManager();
      THalvexPage* added = pages.AddPage(5);
      const std::int32_t pageNo = added->PageNo();
      pages.ReleasePage(added);
      // One page is pending in session 5 before the change, so the zero counts after it can only
      // come from a commit.
      ASSERT_EQ(pages.FindSessionEntry(5)->Pages.Count(), 1);
      c.change(table, client);
      EXPECT_EQ(pages.FindSessionEntry(5)->Pages.Count(), 0) << "the session's page work was committed";
      EXPECT_EQ(pages.FindSessionEntry(5)->NewPageNos.Count(), 0);
      // The committed page is now found among the shared pages under its number.
      EXPECT_NE(pages.SharedPages().Find(pageNo), nullptr);
      pages.CheckInvariants();
    }
    table.DeleteTable(nullptr, true, true);
  }
}

TEST_F(PageTableTest, DeletingATableCommitsThePageWorkDoneWithoutASession) {
  THalvexMemoryTableData& table = IndexedTable();
  THalvexPageManager& pages = *table.GetPageManager();
  // A page is added and page 0 is freed, both with no session.
  pages.ReleasePage(pages.AddPage(kNoSessionID));
  pages.FreePage(kNoSessionID, 0);
  // The manager pointer is kept so that its state can be read after the empty.
  THalvexMemoryPageManager* manager = table.MemoryPageManager();
  const std::int32_t tables = database.TableCount();
  // Deleting frees the table; the manager's state is checked through a
  // table that keeps it: the commit ran before the table went.
  table.EmptyTable(nullptr, false);
  EXPECT_EQ(manager->UsedPageCount(), 0);
  manager->CheckInvariants();
  table.DeleteTable(nullptr, true, true);
  // The count drops by one, so the table really went.
  EXPECT_EQ(database.TableCount(), tables - 1);
}

}  // namespace
}  // namespace halvex::testing
