// The index pages of temporary tables: numbers below the limit in memory,
// the rest in the page stream, page contents surviving commits, cache
// clears, saving and loading, and random allocations and frees against a
// model.

#include "engine/storage/temporary_page_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "engine/storage/exception.h"
#include "engine/storage/memory_page_manager.h"
#include "engine/storage/page.h"
#include "platform/rtl/random.h"
#include "platform/rtl/stream.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

constexpr std::int32_t kSession = 3;
constexpr std::int32_t kMark = 100;  // where a page carries its mark

// A new page carrying mark, committed; returns its number.
std::int32_t AddMarked(THalvexTemporaryPageManager& pages, std::uint8_t mark) {
  THalvexPage* page = pages.AddPage(kSession);
  std::memset(page->Buffer() + kMark, mark, 64);
  const std::int32_t n = page->PageNo();
  pages.ReleasePage(page);
  pages.CommitSession(kSession);
  return n;
}

// The mark page n carries when read back from the store.
std::uint8_t MarkOf(THalvexTemporaryPageManager& pages, std::int32_t n) {
  pages.ClearCache();
  THalvexPage* page = pages.GetPage(kSession, n, nullptr);
  const std::uint8_t mark = page->Buffer()[kMark];
  for (int i = 1; i < 64; ++i) EXPECT_EQ(page->Buffer()[kMark + i], mark) << "page " << n;
  pages.ReleasePage(page);
  return mark;
}

void FreeCommitted(THalvexTemporaryPageManager& pages, std::int32_t n) {
  pages.FreePage(kSession, n);
  pages.CommitSession(kSession);
}

TEST(TemporaryPageManager, KeepsNumbersBelowTheLimitInMemoryAndLaterOnesInTheStream) {
  THalvexTemporaryPageManager pages(2);
  EXPECT_EQ(pages.PageSize(), 4096);
  EXPECT_EQ(pages.SecondSetting(), 0);
  for (std::uint8_t mark = 1; mark <= 4; ++mark) EXPECT_EQ(AddMarked(pages, mark), mark - 1);
  EXPECT_EQ(pages.PageCount(), 4);
  EXPECT_EQ(pages.AllocatedPages(), 4);
  EXPECT_EQ(pages.MemoryPages().UsedPageCount(), 2);
  EXPECT_EQ(pages.PageStreamSize(), 2 * 4096);
  for (std::int32_t n = 0; n < 4; ++n) EXPECT_EQ(MarkOf(pages, n), n + 1);
  pages.CheckInvariants();

  // Once PageCount has reached the limit, a freed memory number stays unused.
  FreeCommitted(pages, 0);
  FreeCommitted(pages, 3);
  EXPECT_EQ(pages.AllocatedPages(), 2);
  EXPECT_EQ(AddMarked(pages, 9), 4);
  EXPECT_EQ(pages.PageStreamSize(), 3 * 4096) << "a stream page's place is not reused";
  EXPECT_EQ(MarkOf(pages, 4), 9);
  EXPECT_EQ(MarkOf(pages, 2), 3);
  pages.CheckInvariants();
}

TEST(TemporaryPageManager, BelowTheLimitFreedMemoryNumbersComeBack) {
  THalvexTemporaryPageManager pages(10);
  for (std::uint8_t mark = 1; mark <= 3; ++mark) AddMarked(pages, mark);
  FreeCommitted(pages, 1);
  EXPECT_EQ(AddMarked(pages, 7), 1);
  EXPECT_EQ(pages.PageCount(), 3);
  EXPECT_FALSE(pages.HasPageStream());
  EXPECT_EQ(MarkOf(pages, 1), 7);
  pages.CheckInvariants();
}

TEST(TemporaryPageManager, RefusesPagesNotAllocatedAndDestroyingWithPagesInUse) {
  THalvexTemporaryPageManager pages(1);
  AddMarked(pages, 1);
  AddMarked(pages, 2);
  for (std::int32_t n : {0, 1}) FreeCommitted(pages, n);
  for (std::int32_t n : {0, 1, 5}) {
    THalvexPage page(&pages, 4096);
    page.SetPageNo(n);
    testing::ExpectHalvexError(10396, "Not released page is allocated", [&] { pages.ReadPage(page); });
    testing::ExpectHalvexError(10397, "Not released page is allocated", [&] { pages.WritePage(page); });
  }
  AddMarked(pages, 3);
  testing::ExpectHalvexError(20036, "Index pages are not released", [&] { pages.Destroy(); });
  FreeCommitted(pages, 2);
  pages.Destroy();
  EXPECT_EQ(pages.PageCount(), 0);
}

TEST(TemporaryPageManager, SaveAndLoadKeepMemoryAndStreamPages) {
  THalvexTemporaryPageManager pages(3);
  for (std::uint8_t mark = 1; mark <= 7; ++mark) AddMarked(pages, mark);
  FreeCommitted(pages, 1);
  FreeCommitted(pages, 5);
  platform::TBytesStream saved;
  pages.SaveToStream(saved);

  THalvexTemporaryPageManager loaded(50);
  saved.SetPosition(0);
  loaded.LoadFromStream(saved);
  EXPECT_EQ(saved.Position(), saved.Size());
  EXPECT_EQ(loaded.MemoryPageLimit(), 3) << "the saved limit holds";
  EXPECT_EQ(loaded.PageCount(), 7);
  EXPECT_EQ(loaded.AllocatedPages(), 5);
  loaded.CheckInvariants();
  for (std::int32_t n : {0, 2, 3, 4, 6}) EXPECT_EQ(MarkOf(loaded, n), n + 1);
  EXPECT_EQ(AddMarked(loaded, 8), 7);
  EXPECT_EQ(MarkOf(loaded, 7), 8);

  // A section that disagrees with itself is refused and leaves no pages.
  std::vector<std::uint8_t> bytes = saved.Bytes();
  const std::size_t tail = bytes.size() - 4 * 4096 - 8 - 4 - 2 - 2 - 4 - 4;  // PageCount
  bytes[tail] = 9;
  platform::TBytesStream broken(bytes);
  THalvexTemporaryPageManager target(3);
  EXPECT_EQ(testing::Raised([&] { target.LoadFromStream(broken); }).NativeError(), 11202);
  EXPECT_EQ(target.PageCount(), 0);
  target.CheckInvariants();
}

// The saved state, pinned field by field for a manager whose one page lives
// in the stream.
TEST(TemporaryPageManager, SavedStateHasItsLayout) {
  THalvexTemporaryPageManager pages(0);
  AddMarked(pages, 0xAB);
  platform::TBytesStream saved;
  pages.SaveToStream(saved);
  const std::vector<std::uint8_t> head = {
      0, 0, 0, 0,        // the memory pages: Capacity
      0, 0, 0, 0,        // MaxPageNo
      50, 0, 0, 0,       // AllocBy
      0x00, 0x10,        // PageSize
      0, 0,              // second setting
      0, 0, 0, 0,        // UsedPageCount
      0, 0, 0, 0,        // their bits: BitCount
      0, 0, 0, 0,        // SetCount
      1, 0, 0, 0,        // UsedPages: BitCount
      1, 0, 0, 0,        // SetCount
      1,                 // the bits
      1, 0, 0, 0,        // PageCount
      0, 0, 0, 0,        // MemoryPageLimit
      0x00, 0x10,        // PageSize
      0, 0,              // the base's second setting
      1, 0, 0, 0,        // AllocatedPages
      0, 0x10, 0, 0, 0, 0, 0, 0,  // PageStreamSize
  };
  ASSERT_EQ(saved.Bytes().size(), head.size() + 4096);
  EXPECT_EQ(std::vector<std::uint8_t>(saved.Bytes().begin(), saved.Bytes().begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  EXPECT_EQ(saved.Bytes()[head.size() + kMark], 0xAB) << "the page follows";
}

// Random allocations, frees and rewrites over a small limit against a map of
// what each allocated page holds.
TEST(TemporaryPageManager, RandomAllocationsAndFreesAgreeWithAModel) {
  for (std::uint32_t seed : {2u, 11u, 99u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    platform::TRandomGenerator random(seed);
    const std::int32_t limit = random.Next(6);
    THalvexTemporaryPageManager pages(limit);
    std::map<std::int32_t, std::uint8_t> model;
    std::int32_t highest = -1;
    for (int step = 0; step < 300; ++step) {
      const std::int32_t action = random.Next(3);
      if (action == 0 || model.empty()) {
        const auto mark = static_cast<std::uint8_t>(1 + random.Next(250));
        const std::int32_t n = AddMarked(pages, mark);
        EXPECT_FALSE(model.contains(n)) << "number " << n << " handed out twice";
        if (highest + 1 >= limit) {
          EXPECT_EQ(n, highest + 1) << "past the limit, numbers only grow";
        }
        highest = std::max(highest, n);
        model[n] = mark;
      } else if (action == 1) {
        auto it = model.begin();
        std::advance(it, random.Next(static_cast<std::int32_t>(model.size())));
        FreeCommitted(pages, it->first);
        model.erase(it);
      } else {
        auto it = model.begin();
        std::advance(it, random.Next(static_cast<std::int32_t>(model.size())));
        EXPECT_EQ(MarkOf(pages, it->first), it->second) << "page " << it->first;
      }
      pages.CheckInvariants();
      EXPECT_EQ(pages.AllocatedPages(), static_cast<std::int32_t>(model.size()));
      EXPECT_EQ(pages.PageCount(), highest + 1);
    }
    for (const auto& [n, mark] : model) EXPECT_EQ(MarkOf(pages, n), mark);
  }
}

}  // namespace
}  // namespace halvex
