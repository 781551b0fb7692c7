// Pages and page managers: the page header, Resize, the per-session
// bookkeeping of the memory page manager (allocation order, reuse of freed
// numbers, commit and rollback), the shared cache, the page hold, the
// refusals with their messages, and a randomized run against a model with
// the invariants checked after every step.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "engine/storage/memory_page_manager.h"
#include "engine/storage/page.h"
#include "engine/storage/page_manager.h"
#include "engine/storage/session_context.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

// Two sessions, so that tests can show how one session's uncommitted work looks to the other.
constexpr std::int32_t kS1 = 1;
constexpr std::int32_t kS2 = 2;

// Allocates pages 0 .. count - 1 for the session and commits them.
void CommittedPages(THalvexPageManager& pages, std::int32_t count, std::int32_t session = kS1) {
  // Each page is released as soon as it is added, so only its number stays allocated. The commit
  // then makes the pages shared and leaves nothing pending. The numbers come out as 0 .. count - 1
  // only on a manager with no pages yet.
  for (std::int32_t i = 0; i < count; ++i) pages.ReleasePage(pages.AddPage(session));
  pages.CommitSession(session);
}

bool AllZero(const std::uint8_t* bytes, std::int32_t size) {
  return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
}

// A page manager that keeps its pages in owned buffers, numbered from a
// counter: the base's bookkeeping without the memory store's mapping.
class TCountingPageManager final : public THalvexPageManager {
 public:
  // The base is given 64, the same size the page tests below pass to each page.
  TCountingPageManager() : THalvexPageManager(64) {}
  // With refuseNumbers set, the page is left without a number, which the base reports as error
  // 20064. Otherwise each page gets a freshly initialised owned buffer and the next counter value.
  // The counter only rises, so a freed number is never handed out again.
  void AllocatePage(THalvexPage& page) override {
    if (refuseNumbers) return;
    page.InitBuffer();
    page.SetPageNo(next++);
    SetUsedPageCount(UsedPageCount() + 1);
  }
  // Only the count drops; the number is not made available again.
  void FreePageNo(std::int32_t) override { SetUsedPageCount(UsedPageCount() - 1); }
  // Each read gives a fresh initialised buffer, so nothing written earlier is seen again.
  void ReadPage(THalvexPage& page) override { page.InitBuffer(); }
  // Only the page number is recorded; no bytes are kept.
  void WritePage(THalvexPage& page) override { written.push_back(page.PageNo()); }
  // The base puts this name into its refusal when Destroy finds uncommitted pages.
  const char* ClassName() const noexcept override { return "TCountingPageManager"; }

  bool refuseNumbers = false;
  std::int32_t next = 0;
  std::vector<std::int32_t> written;
};

// --- the page ------------------------------------------------------------------

TEST(PageTest, InitBufferWritesTheHeaderIntoZeroedBytes) {
  TCountingPageManager manager;
  THalvexPage page(&manager, 64);
  page.InitBuffer();
  // The 32 header bytes InitBuffer must write. The other 32 bytes of the 64-byte buffer must stay
  // zero.
  const std::array<std::uint8_t, 32> header = {'A',  'C',  'S',  'P',  0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0,
                                               0,    0,    0,    0,    0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(std::memcmp(page.Buffer(), header.data(), header.size()), 0);
  EXPECT_TRUE(AllZero(page.Buffer() + 32, 32));
  EXPECT_TRUE(page.OwnsBuffer());
  EXPECT_EQ(page.BufferSize(), 64);
}

// Resize needs a buffer and refuses any size below the current one. Growing keeps the old bytes,
// the header included.
TEST(PageTest, ResizeRefusesAMissingBufferAndShrinking) {
  TCountingPageManager manager;
  THalvexPage page(&manager, 64);
  ExpectHalvexError(20038, "Invalid page buffer. Buffer is Nil", [&] { page.Resize(100); });
  page.InitBuffer();
  ExpectHalvexError(20039, "Invalid page modification", [&] { page.Resize(63); });
  page.Buffer()[40] = 7;
  page.Resize(200);
  EXPECT_EQ(page.BufferSize(), 200);
  EXPECT_EQ(page.Buffer()[40], 7);
  EXPECT_EQ(page.Buffer()[0], 'A');
}

// A mapped page works on the caller's store without owning it. Resizing through the controller
// copies the bytes into an owned buffer, so later changes do not reach the store.
TEST(PageTest, ResizeOfAMappedPageMakesAnOwnedCopy) {
  TCountingPageManager manager;
  std::array<std::uint8_t, 64> store{};
  store[5] = 9;
  THalvexPage page(&manager, 64);
  page.MapBuffer(store.data());
  EXPECT_FALSE(page.OwnsBuffer());
  THalvexPageController view(&page);
  view.Resize(80);
  EXPECT_TRUE(page.OwnsBuffer());
  EXPECT_NE(view.GetBuffer(), store.data());
  EXPECT_EQ(view.GetBuffer()[5], 9);
  view.GetBuffer()[5] = 1;
  EXPECT_EQ(store[5], 9) << "the store changes only when the page is written back";
}

// --- the memory page manager: allocation ------------------------------------------

TEST(MemoryPageManagerTest, FirstPageIsZeroWithFiftyZeroedSlotsAndPageFiftyGrowsToAHundred) {
  // Nothing is allocated until the first page. The first AddPage creates a whole group of 50
  // zeroed 4096-byte slots and returns page 0, held once and dirty. Page 50 is the 51st, so it
  // adds a second group, for 100 slots.
  THalvexMemoryPageManager pages;
  EXPECT_EQ(pages.PageSize(), 4096);
  EXPECT_EQ(pages.AllocBy(), 50);
  EXPECT_EQ(pages.Capacity(), 0);
  THalvexPage* first = pages.AddPage(kS1);
  EXPECT_EQ(first->PageNo(), 0);
  EXPECT_EQ(first->UseCount(), 1);
  EXPECT_TRUE(first->Dirty());
  EXPECT_EQ(first->Buffer(), pages.Slot(0)) << "a page works on its slot";
  EXPECT_EQ(pages.Capacity(), 50);
  ASSERT_EQ(pages.SlotCount(), 50);
  for (std::int32_t n = 0; n < 50; ++n) EXPECT_TRUE(AllZero(pages.Slot(n), 4096)) << n;
  pages.ReleasePage(first);
  for (std::int32_t n = 1; n < 50; ++n) pages.ReleasePage(pages.AddPage(kS1));
  EXPECT_EQ(pages.Capacity(), 50);
  THalvexPage* fiftieth = pages.AddPage(kS1);
  EXPECT_EQ(fiftieth->PageNo(), 50);
  EXPECT_EQ(pages.Capacity(), 100);
  EXPECT_EQ(pages.SlotCount(), 100);
  EXPECT_EQ(pages.MaxPageNo(), 50);
  EXPECT_EQ(pages.UsedPageCount(), 51);
  pages.ReleasePage(fiftieth);
  pages.CommitSession(kS1);
  pages.CheckInvariants();
}

// A freed number counts as used until the commit. Afterwards the store hands out the lowest clear
// number, so another session gets 7 rather than 10.
TEST(MemoryPageManagerTest, ACommittedFreeIsHandedOutAgainBeforeNewNumbers) {
  THalvexMemoryPageManager pages;
  CommittedPages(pages, 10);
  pages.FreePage(kS1, 7);
  EXPECT_EQ(pages.UsedPageCount(), 10) << "a freed number stays in use until the commit";
  pages.CommitSession(kS1);
  EXPECT_EQ(pages.UsedPageCount(), 9);
  // Another session asks: the store hands out the lowest clear number.
  THalvexPage* page = pages.AddPage(kS2);
  EXPECT_EQ(page->PageNo(), 7);
  pages.ReleasePage(page);
  pages.CommitSession(kS2);
  pages.CheckInvariants();
}

// Inside the freeing session, AddPage reuses the freed number on its own slot without asking the
// store. The use count stays at 10, and 7 is not listed as new. Rolling back undoes the free, so 7
// stays set in the page bits.
TEST(MemoryPageManagerTest, AFreedNumberIsReusedInTheSessionAndStaysInUseAfterRollback) {
  THalvexMemoryPageManager pages;
  CommittedPages(pages, 10);
  pages.FreePage(kS1, 7);
  THalvexPage* page = pages.AddPage(kS1);
  EXPECT_EQ(page->PageNo(), 7);
  EXPECT_EQ(page->Buffer(), pages.Slot(7));
  EXPECT_EQ(pages.UsedPageCount(), 10) << "the store was not asked";
  EXPECT_FALSE(pages.FindSessionEntry(kS1)->NewPageNos.Contains(7));
  pages.ReleasePage(page);
  pages.CheckInvariants();
  pages.RollbackSession(kS1);
  EXPECT_TRUE(pages.PageBits().GetBit(7));
  EXPECT_EQ(pages.UsedPageCount(), 10);
  EXPECT_EQ(pages.FindSessionEntry(kS1)->Pages.Count(), 0);
  pages.CheckInvariants();
}

// Rolling back a newly added page clears its bit, lowers the count, and drops the page from the
// session and from the shared cache. Its number 3 is then free for another session.
TEST(MemoryPageManagerTest, RollbackAfterAddPageGivesTheNumberBackAndDropsThePage) {
  THalvexMemoryPageManager pages;
  CommittedPages(pages, 3);
  pages.ReleasePage(pages.AddPage(kS1));
  EXPECT_EQ(pages.UsedPageCount(), 4);
  pages.RollbackSession(kS1);
  EXPECT_EQ(pages.UsedPageCount(), 3);
  EXPECT_FALSE(pages.PageBits().GetBit(3));
  EXPECT_EQ(pages.FindSessionEntry(kS1)->Pages.Count(), 0);
  EXPECT_EQ(pages.SharedPages().Find(3), nullptr);
  pages.CheckInvariants();
  THalvexPage* again = pages.AddPage(kS2);
  EXPECT_EQ(again->PageNo(), 3);
  pages.ReleasePage(again);
  pages.CommitSession(kS2);
}

// A dirty page held by session 1 is refused to session 2. Once released, it stays private to
// session 1 and is not cached. Session 2 then gets a separate clean object for the same number
// until session 1 commits.
TEST(MemoryPageManagerTest, APageChangedAndHeldByOneSessionIsRefusedToAnother) {
  THalvexMemoryPageManager pages;
  CommittedPages(pages, 5);
  THalvexPage* page = pages.GetPage(kS1, 3, nullptr);
  page->SetDirty(true);
  ExpectHalvexError(20090, "Page is used by other session", [&] { pages.GetPage(kS2, 3, nullptr); });
  pages.ReleasePage(page);
  // Released dirty: private to session 1 until it commits.
  EXPECT_EQ(pages.FindSessionEntry(kS1)->Pages.Find(3), page);
  EXPECT_EQ(pages.SharedPages().Find(3), nullptr);
  THalvexPage* other = pages.GetPage(kS2, 3, nullptr);
  EXPECT_NE(other, page);
  EXPECT_FALSE(other->Dirty());
  pages.ReleasePage(other);
  pages.CheckInvariants();
  pages.CommitSession(kS1);
  EXPECT_EQ(pages.SharedPages().Find(3), page) << "the committed object replaces the cached one";
  pages.CheckInvariants();
}

// The second release is refused with the use count it would have reached, but the page keeps a
// count of 0.
TEST(MemoryPageManagerTest, ReleasingTwiceReportsUseCountMinusOne) {
  THalvexMemoryPageManager pages;
  CommittedPages(pages, 3);
  THalvexPage* page = pages.GetPage(kS1, 2, nullptr);
  pages.ReleasePage(page);
  ExpectHalvexError(10665, "Error - invalid use count = -1, pageNo = 2", [&] { pages.ReleasePage(page); });
  EXPECT_EQ(page->UseCount(), 0);
  pages.CheckInvariants();
}

// Resizing moves page 1 into an owned 4136-byte buffer, and the slot stays zero until the commit.
// The commit copies only 4096 bytes back, so slot 0 is untouched.
TEST(MemoryPageManagerTest, AResizedPageIsCopiedBackIntoItsSlotOnCommit) {
  THalvexMemoryPageManager pages;
  CommittedPages(pages, 2);
  THalvexPage* page = pages.GetPage(kS1, 1, nullptr);
  page->Resize(4096 + 40);
  EXPECT_TRUE(page->OwnsBuffer());
  std::memset(page->Buffer(), 0x5A, 4096 + 40);
  page->SetDirty(true);
  EXPECT_TRUE(AllZero(pages.Slot(1), 4096)) << "the slot is untouched before the commit";
  pages.ReleasePage(page);
  pages.CheckInvariants();
  pages.CommitSession(kS1);
  EXPECT_TRUE(std::all_of(pages.Slot(1), pages.Slot(1) + 4096, [](std::uint8_t b) { return b == 0x5A; }));
  EXPECT_TRUE(AllZero(pages.Slot(0), 4096)) << "only PageSize bytes go back";
  pages.CheckInvariants();
}

// Destroy is refused while any committed page is still allocated. After page 0 is freed and
// committed it succeeds and empties the slot array.
TEST(MemoryPageManagerTest, DestroyRefusesPagesStillInUse) {
  THalvexMemoryPageManager pages;
  CommittedPages(pages, 1);
  ExpectHalvexError(20023, "Index pages are not released", [&] { pages.Destroy(); });
  pages.FreePage(kS1, 0);
  pages.CommitSession(kS1);
  pages.Destroy();
  EXPECT_EQ(pages.Capacity(), 0);
  EXPECT_EQ(pages.SlotCount(), 0);
}

// A released but uncommitted session page blocks Destroy. The refusal names the class through
// ClassName; after a rollback Destroy succeeds.
TEST(PageManagerTest, DestroyRefusesUncommittedSessionPagesNamingTheClass) {
  TCountingPageManager pages;
  pages.ReleasePage(pages.AddPage(kS1));
  ExpectHalvexError(20097, "Cannot free not commited pages, page manager classname = TCountingPageManager",
                    [&] { pages.Destroy(); });
  pages.RollbackSession(kS1);
  pages.Destroy();
}

// --- refusals ----------------------------------------------------------------------

TEST(PageManagerTest, RefusalsCarryTheirCodesAndTexts) {
  {
    // A refused number leaves the session with neither a page nor a new number. Releasing a page
    // the manager never numbered is refused as well.
    TCountingPageManager pages;
    pages.refuseNumbers = true;
    ExpectHalvexError(20064, "Invalid page number", [&] { pages.AddPage(kS1); });
    EXPECT_EQ(pages.FindSessionEntry(kS1)->Pages.Count(), 0);
    EXPECT_EQ(pages.FindSessionEntry(kS1)->NewPageNos.Count(), 0);
    THalvexPage loose(&pages, 64);
    ExpectHalvexError(20065, "Invalid page number", [&] { pages.ReleasePage(&loose); });
  }
  {
    THalvexMemoryPageManager pages;
    CommittedPages(pages, 2);
    // Page 5 was never allocated, so fetching it is refused.
    ExpectHalvexError(10392, "Not released page is allocated", [&] { pages.GetPage(kS1, 5, nullptr); });
    // Page 2 is held once, so both commit and rollback are refused, each with its own code.
    THalvexPage* held = pages.AddPage(kS1);
    ExpectHalvexError(10823, "Cannot remove used page, pageNo = 2, UseCount = 1", [&] { pages.CommitSession(kS1); });
    ExpectHalvexError(10821, "Cannot remove used page, pageNo = 2, UseCount = 1",
                      [&] { pages.RollbackSession(kS1); });
    EXPECT_EQ(pages.FindSessionEntry(kS1)->Pages.Find(2), held) << "a refused commit leaves the work as it was";
    // Every session page must be dirty at commit or rollback, so releasing it clean makes both
    // refuse. Marking it dirty again lets the commit through.
    held->SetDirty(false);
    pages.ReleasePage(held);
    ExpectHalvexError(10822, "Page is not dirty, pageNo = 2", [&] { pages.CommitSession(kS1); });
    ExpectHalvexError(10820, "Page is not dirty, pageNo = 2", [&] { pages.RollbackSession(kS1); });
    held->SetDirty(true);
    pages.CommitSession(kS1);
    pages.CheckInvariants();
    // A number the store never handed out is not reused.
    pages.FreePage(kS2, 9999);
    ExpectHalvexError(10392, "Not released page is allocated", [&] { pages.AddPage(kS2); });
    EXPECT_EQ(pages.FindSessionEntry(kS2)->FreedPageNos.Count(), 1);
    EXPECT_EQ(pages.FindSessionEntry(kS2)->Pages.Count(), 0);
    pages.RollbackSession(kS2);
    pages.CheckInvariants();
  }
}

// Session 1 keeps a dirty private copy of page 0 while session 2 frees that number and commits.
// Session 1's commit is then refused, and only a rollback clears its work.
TEST(PageManagerTest, AFreedNumberCommittedByOneSessionCannotBeWrittenByAnother) {
  THalvexMemoryPageManager pages;
  CommittedPages(pages, 1);
  THalvexPage* page = pages.GetPage(kS1, 0, nullptr);
  page->SetDirty(true);
  pages.ReleasePage(page);
  pages.FreePage(kS2, 0);
  pages.CommitSession(kS2);
  ExpectHalvexError(10393, "Not released page is allocated", [&] { pages.CommitSession(kS1); });
  pages.RollbackSession(kS1);
  pages.CheckInvariants();
}

// Freeing a page that is still fetched detaches it until its release. If the number is handed out
// again first, releasing the old object is refused as too early, and it is no longer counted as
// detached.
TEST(PageManagerTest, APageFreedWhileHeldLivesUntilItsReleaseButNotPastItsNumber) {
  THalvexMemoryPageManager pages;
  CommittedPages(pages, 3);
  // Freed while fetched: released quietly afterwards.
  THalvexPage* page = pages.AddPage(kS1);
  pages.FreePage(kS1, page->PageNo());
  EXPECT_EQ(pages.DetachedPageCount(), 1);
  pages.CheckInvariants();
  pages.ReleasePage(page);
  EXPECT_EQ(pages.DetachedPageCount(), 0);
  // Freed while fetched, then the number handed out again before the release.
  THalvexPage* early = pages.AddPage(kS1);
  pages.FreePage(kS1, early->PageNo());
  THalvexPage* reused = pages.AddPage(kS1);
  EXPECT_EQ(reused->PageNo(), early->PageNo());
  ExpectHalvexError(20040, "Used page was released too early", [&] { pages.ReleasePage(early); });
  EXPECT_EQ(pages.DetachedPageCount(), 0);
  pages.ReleasePage(reused);
  pages.CommitSession(kS1);
  pages.CheckInvariants();
}

// The second free must not add a second entry. So after 2 is reused, the next page comes from the
// store as 4, and the count after the commit is 4 - 1 + 1 + 1 = 5.
TEST(PageManagerTest, FreeingANumberTwiceFreesItOnce) {
  THalvexMemoryPageManager pages;
  CommittedPages(pages, 4);
  pages.FreePage(kS1, 2);
  pages.FreePage(kS1, 2);
  THalvexPage* a = pages.AddPage(kS1);
  THalvexPage* b = pages.AddPage(kS1);
  EXPECT_EQ(a->PageNo(), 2);
  EXPECT_EQ(b->PageNo(), 4) << "a number freed twice must not be handed out twice";
  pages.ReleasePage(a);
  pages.ReleasePage(b);
  pages.CommitSession(kS1);
  EXPECT_EQ(pages.UsedPageCount(), 5);
  pages.CheckInvariants();
}

// --- the shared cache ------------------------------------------------------------------

TEST(PageManagerTest, TheCacheTrimsUnusedPagesOnReleaseAndKeepsFetchedOnes) {
  // The 260 committed pages are all cached until a release lets the cache trim its unused pages,
  // bringing the count down to 200. ClearCache drops every unfetched page, so only the held page 0
  // remains until it too is released.
  THalvexMemoryPageManager pages;
  CommittedPages(pages, 260);
  EXPECT_EQ(pages.SharedPages().Count(), 260) << "committed pages are cached";
  THalvexPage* held = pages.GetPage(kS1, 0, nullptr);
  pages.ReleasePage(pages.GetPage(kS1, 1, nullptr));
  EXPECT_EQ(pages.SharedPages().Count(), 200);
  EXPECT_EQ(pages.SharedPages().Find(0), held) << "a fetched page is never trimmed";
  EXPECT_NE(pages.SharedPages().Find(259), nullptr) << "the newest pages stay";
  pages.CheckInvariants();
  pages.ClearCache();
  EXPECT_EQ(pages.SharedPages().Count(), 1);
  pages.ReleasePage(held);
  pages.ClearCache();
  EXPECT_EQ(pages.SharedPages().Count(), 0);
  // A page read again after the cache was cleared shows the stored bytes.
  THalvexPage* again = pages.GetPage(kS1, 0, nullptr);
  EXPECT_EQ(again->Buffer(), pages.Slot(0));
  pages.ReleasePage(again);
  pages.CheckInvariants();
}

// --- the page hold -------------------------------------------------------------------------

TEST(PageHoldTest, ReleasesAtTheEndOfItsScopeAlsoWhileUnwinding) {
  // The hold releases its page when the scope ends, whether normally or while an exception
  // unwinds. After a move, the source reads as empty, so the page is released only once.
  THalvexMemoryPageManager pages;
  CommittedPages(pages, 2);
  THalvexPage* page = nullptr;
  {
    THalvexPageHold hold(pages, pages.GetPage(kS1, 1, nullptr));
    page = hold.Get();
    EXPECT_EQ(page->UseCount(), 1);
    THalvexPageHold moved = std::move(hold);
    EXPECT_FALSE(hold);
    EXPECT_EQ(moved->PageNo(), 1);
  }
  EXPECT_EQ(page->UseCount(), 0);
  try {
    THalvexPageHold hold(pages, pages.GetPage(kS1, 1, nullptr));
    throw std::runtime_error("index failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(page->UseCount(), 0);
  pages.CheckInvariants();
}

// Release passes on the manager's refusal, and the hold is empty afterwards anyway.
TEST(PageHoldTest, ReleaseReportsTheManagersRefusal) {
  THalvexMemoryPageManager pages;
  CommittedPages(pages, 2);
  THalvexPage* page = pages.GetPage(kS1, 1, nullptr);
  pages.ReleasePage(page);  // released behind the hold's back
  THalvexPageHold hold(pages, page);
  ExpectHalvexError(10665, "Error - invalid use count = -1, pageNo = 1", [&] { hold.Release(); });
  EXPECT_FALSE(hold);
}

// --- randomized run against a model ---------------------------------------------------------

// What the page manager must agree with: the numbers in use, each session's
// allocated and freed numbers since its commit, the bytes of every page
// (pages are views of their slots, so a change is seen at once), and the
// fetches each session holds.
struct TModel {
  // Numbers whose page bit is set: numbers taken from the store and not yet given back by a commit
  // or rollback.
  std::set<std::int32_t> used;
  // The highest number ever taken from the store, -1 before the first page.
  std::int32_t maxPageNo = -1;
  // Per session since its last commit or rollback: the numbers newly taken from the store, and the
  // numbers it freed, in order. The manager reuses freed numbers newest first.
  std::map<std::int32_t, std::vector<std::int32_t>> fresh, freed;
  // Numbers each session added or changed since its last commit or rollback. Another session may
  // not free them.
  std::map<std::int32_t, std::set<std::int32_t>> touched;
  // The 8 bytes at offset 100 last written to each number. A number with no entry reads as zero
  // through operator[].
  std::map<std::int32_t, std::uint64_t> bytes;
  struct THeld {
    std::int32_t session;
    THalvexPage* page;
  };
  // Every open fetch with its session. A page may appear more than once.
  std::vector<THeld> held;

  // The store's choice for a new number: the lowest clear number below the capacity, or one past
  // the highest when every slot is used. With 0, 1 and 3 used and a capacity of 50, the choice is
  // 2.
  std::int32_t NextNumber(std::int32_t capacity) const {
    for (std::int32_t n = 0; n < capacity; ++n)
      if (!used.contains(n)) return n;
    return maxPageNo + 1;
  }
  // The checks below keep the random steps to calls the manager accepts. It refuses numbers freed
  // or newly added by someone else, and numbers another session holds.
  bool FreedAnywhere(std::int32_t n) const {
    for (const auto& [session, numbers] : freed)
      if (std::find(numbers.begin(), numbers.end(), n) != numbers.end()) return true;
    return false;
  }
  bool FreshOfOther(std::int32_t n, std::int32_t session) const {
    for (const auto& [s, numbers] : fresh)
      if (s != session && std::find(numbers.begin(), numbers.end(), n) != numbers.end()) return true;
    return false;
  }
  bool HeldByOther(std::int32_t n, std::int32_t session) const {
    return std::any_of(held.begin(), held.end(),
                       [&](const THeld& h) { return h.session != session && h.page->PageNo() == n; });
  }
  bool HeldBy(std::int32_t session) const {
    return std::any_of(held.begin(), held.end(), [&](const THeld& h) { return h.session == session; });
  }
  bool TouchedByOther(std::int32_t n, std::int32_t session) const {
    for (const auto& [s, numbers] : touched)
      if (s != session && numbers.contains(n)) return true;
    return false;
  }
};

// Reads the 8 bytes that case 3 writes, so that contents can be compared against the model.
std::uint64_t Stamp(const THalvexPage* page) {
  std::uint64_t v = 0;
  std::memcpy(&v, page->Buffer() + 100, sizeof v);
  return v;
}

class PageManagerRandomTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(PageManagerRandomTest, AgreesWithTheModelAndKeepsItsInvariants) {
  // Each seed replays the same steps, so a failure traced with its seed and step can be
  // reproduced.
  std::mt19937 random(GetParam());
  THalvexMemoryPageManager pages;
  TModel model;
  // kNoSessionID takes part as a fourth session.
  const std::array<std::int32_t, 4> sessions = {1, 2, 3, kNoSessionID};
  const auto pick = [&](auto& container) { return container[random() % container.size()]; };

  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(::testing::Message() << "seed " << GetParam() << ", step " << step);
    const std::int32_t s = pick(sessions);
    switch (random() % 8) {
      case 0:
      // The session's own freed numbers are reused first, newest first. Only when there are none
      // does a number come from the store, and then it is recorded as new for this session.
      case 1: {  // a new page
        std::int32_t expected;
        auto& freed = model.freed[s];
        if (!freed.empty()) {
          expected = freed.back();
          freed.pop_back();
        } else {
          expected = model.NextNumber(pages.Capacity());
          model.used.insert(expected);
          model.fresh[s].push_back(expected);
          model.maxPageNo = std::max(model.maxPageNo, expected);
        }
        THalvexPage* page = pages.AddPage(s);
        ASSERT_EQ(page->PageNo(), expected);
        ASSERT_EQ(Stamp(page), model.bytes[expected]);
        model.touched[s].insert(expected);
        model.held.push_back({s, page});
        break;
      }
      // Numbers freed by any session, new in another session, or held by another session are left
      // out.
      case 2: {  // fetch a page the session may see
        std::vector<std::int32_t> candidates;
        for (const std::int32_t n : model.used)
          if (!model.FreedAnywhere(n) && !model.FreshOfOther(n, s) && !model.HeldByOther(n, s)) candidates.push_back(n);
        if (candidates.empty()) break;
        const std::int32_t n = pick(candidates);
        THalvexPage* page = pages.GetPage(s, n, nullptr);
        ASSERT_EQ(page->PageNo(), n);
        ASSERT_EQ(Stamp(page), model.bytes[n]);
        model.held.push_back({s, page});
        break;
      }
      case 3: {  // change a page the session holds
        std::vector<TModel::THeld> mine;
        for (const auto& h : model.held)
          if (h.session == s) mine.push_back(h);
        if (mine.empty()) break;
        THalvexPage* page = pick(mine).page;
        // Two draws fill the high and low 32 bits of the stamp.
        const std::uint64_t v = (static_cast<std::uint64_t>(random()) << 32) | random();
        std::memcpy(page->Buffer() + 100, &v, sizeof v);
        page->SetDirty(true);
        model.bytes[page->PageNo()] = v;
        model.touched[s].insert(page->PageNo());
        break;
      }
      case 4:
      // Any open fetch may be released, whichever session holds it.
      case 5: {  // release a fetch
        if (model.held.empty()) break;
        const std::size_t i = random() % model.held.size();
        pages.ReleasePage(model.held[i].page);
        model.held.erase(model.held.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
      // Besides numbers other sessions work on, the session must hold no fetch of its own.
      // Otherwise the page being freed could be one it holds.
      case 6: {  // free a page nobody else works on
        std::vector<std::int32_t> candidates;
        for (const std::int32_t n : model.used)
          if (!model.FreedAnywhere(n) && !model.FreshOfOther(n, s) && !model.TouchedByOther(n, s) &&
              !model.HeldByOther(n, s) && !model.HeldBy(s))
            candidates.push_back(n);
        if (candidates.empty()) break;
        const std::int32_t n = pick(candidates);
        pages.FreePage(s, n);
        model.freed[s].push_back(n);
        break;
      }
      // Commit and rollback need all of the session's fetches released. A commit gives the freed
      // numbers back to the store, and a rollback gives back the new ones. About two draws in
      // three commit.
      case 7: {  // end the session's work
        if (model.HeldBy(s)) break;
        if (random() % 3 != 0) {
          pages.CommitSession(s);
          for (const std::int32_t n : model.freed[s]) model.used.erase(n);
        } else {
          pages.RollbackSession(s);
          for (const std::int32_t n : model.fresh[s]) model.used.erase(n);
        }
        model.fresh[s].clear();
        model.freed[s].clear();
        model.touched[s].clear();
        break;
      }
    }
    // After every step the page bits must match the model number by number, up to the current
    // capacity.
    ASSERT_NO_THROW(pages.CheckInvariants());
    ASSERT_EQ(pages.UsedPageCount(), static_cast<std::int32_t>(model.used.size()));
    for (std::int32_t n = 0; n < pages.Capacity(); ++n) ASSERT_EQ(pages.PageBits().GetBit(n), model.used.contains(n)) << n;
  }
  // Release every open fetch and commit every session. Afterwards no session may keep a private
  // page.
  for (const auto& h : model.held) pages.ReleasePage(h.page);
  for (const std::int32_t s : sessions) pages.CommitSession(s);
  pages.CheckInvariants();
  for (const std::int32_t s : sessions) {
    if (const THalvexPageSessionEntry* entry = pages.FindSessionEntry(s)) {
      EXPECT_EQ(entry->Pages.Count(), 0);
    }
  }
}

// Five fixed seeds, each a separate 3000-step run.
INSTANTIATE_TEST_SUITE_P(Seeds, PageManagerRandomTest, ::testing::Values(1u, 7u, 42u, 2024u, 99991u));

}  // namespace
}  // namespace halvex::testing
