// Allocation failures inside the page manager: adding a page (the slot
// array and page bits growing, the session's number lists growing),
// fetching, resizing, freeing and committing pages, and loading the page
// section. After any failure the manager raised cleanly, holds no memory it
// did not hold before, keeps its invariants and shows the state from before
// the operation.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/memory_page_manager.h"
#include "engine/storage/memory_stream.h"
#include "tests/support/allocation_sweep.h"

namespace halvex::testing {
namespace {

constexpr std::int32_t kSession = 4;

// The numbers a manager shows from outside.
struct TShape {
  std::int32_t capacity, slots, used, maxPageNo, sessionPages, newNumbers, freedNumbers;
  bool operator==(const TShape&) const = default;
};

TShape ShapeOf(const THalvexMemoryPageManager& pages) {
  const THalvexPageSessionEntry* entry = pages.FindSessionEntry(kSession);
  return {pages.Capacity(),
          pages.SlotCount(),
          pages.UsedPageCount(),
          pages.MaxPageNo(),
          entry ? entry->Pages.Count() : 0,
          entry ? entry->NewPageNos.Count() : 0,
          entry ? entry->FreedPageNos.Count() : 0};
}

// committed pages shared by everyone, then `pending` more added by the
// session and not yet committed.
void Prepare(THalvexMemoryPageManager& pages, std::int32_t committed, std::int32_t pending) {
  for (std::int32_t i = 0; i < committed; ++i) pages.ReleasePage(pages.AddPage(kSession));
  pages.CommitSession(kSession);
  for (std::int32_t i = 0; i < pending; ++i) pages.ReleasePage(pages.AddPage(kSession));
}

// Frees every page and commits, so that the manager can be destroyed with its checks.
void FreeEverything(THalvexMemoryPageManager& pages) {
  pages.RollbackSession(kSession);
  for (std::int32_t n = 0; n < pages.Capacity(); ++n)
    if (pages.PageBits().GetBit(n)) pages.FreePage(kSession, n);
  pages.CommitSession(kSession);
  pages.Destroy();
}

TEST(PageFaults, AddPage) {
  struct Start {
    std::int32_t committed, pending;
  };
  // Empty; the first growth of the session's numbers; a full slot array; a
  // session with many numbers pending.
  for (const Start start : {Start{0, 0}, Start{3, 0}, Start{50, 0}, Start{20, 30}, Start{99, 1}}) {
    SCOPED_TRACE(::testing::Message() << start.committed << " committed, " << start.pending << " pending");
    SweepAllocationFailures("AddPage", [&](TSweepAttempt& attempt) {
      THalvexMemoryPageManager pages;
      Prepare(pages, start.committed, start.pending);
      const TShape before = ShapeOf(pages);
      THalvexPage* added = nullptr;
      if (attempt.Run([&] { added = pages.AddPage(kSession); })) {
        EXPECT_EQ(added->PageNo(), start.committed + start.pending);
        EXPECT_EQ(pages.UsedPageCount(), before.used + 1);
        pages.ReleasePage(added);
      } else {
        EXPECT_EQ(ShapeOf(pages), before);
      }
      EXPECT_NO_THROW(pages.CheckInvariants());
      FreeEverything(pages);
    });
  }
}

TEST(PageFaults, FreePageAndReuse) {
  SweepAllocationFailures("FreePage", [&](TSweepAttempt& attempt) {
    THalvexMemoryPageManager pages;
    Prepare(pages, 30, 0);
    for (std::int32_t n = 0; n < 10; ++n) pages.FreePage(kSession, n);  // the freed list is full at its first step
    const TShape before = ShapeOf(pages);
    if (attempt.Run([&] {
          pages.FreePage(kSession, 20);
          pages.ReleasePage(pages.AddPage(kSession));
        })) {
      EXPECT_EQ(ShapeOf(pages).freedNumbers, before.freedNumbers);
    } else {
      EXPECT_EQ(ShapeOf(pages), before);
    }
    EXPECT_NO_THROW(pages.CheckInvariants());
    FreeEverything(pages);
  });
}

TEST(PageFaults, GetPageResizeAndCommit) {
  SweepAllocationFailures("GetPage, Resize, CommitSession", [&](TSweepAttempt& attempt) {
    THalvexMemoryPageManager pages;
    Prepare(pages, 5, 2);
    pages.FreePage(kSession, 1);
    std::vector<std::uint8_t> slot(pages.Slot(3), pages.Slot(3) + 4096);
    THalvexPage* page = nullptr;
    const bool done = attempt.Run([&] {
      page = pages.GetPage(kSession, 3, nullptr);
      THalvexPageHold hold(pages, page);
      page->Resize(4096 + 64);
      std::memset(page->Buffer(), 0x33, 4096 + 64);
      page->SetDirty(true);
      page->Resize(4096 + 128);  // an owned buffer grows in place or moves
      hold.Release();
      pages.CommitSession(kSession);
    },
    // A failed index change is undone by rolling the session back, which
    // drops a page's own resized buffer with it.
    [&] { pages.RollbackSession(kSession); });
    if (done) {
      EXPECT_EQ(pages.Slot(3)[4095], 0x33);
      EXPECT_FALSE(pages.PageBits().GetBit(1));
    } else {
      // Whatever the failure, every fetch was released, the session has no
      // private pages left and the slot shows its old bytes.
      for (std::int32_t i = 0; i < pages.SharedPages().Count(); ++i)
        EXPECT_EQ(pages.SharedPages().Items(i)->UseCount(), 0);
      EXPECT_EQ(pages.FindSessionEntry(kSession)->Pages.Count(), 0);
      EXPECT_EQ(std::memcmp(pages.Slot(3), slot.data(), 4096), 0);
    }
    EXPECT_NO_THROW(pages.CheckInvariants());
    FreeEverything(pages);
  });
}

TEST(PageFaults, LoadingThePageSection) {
  // A section saved by a manager with pages spread over two growth steps.
  std::vector<std::uint8_t> section;
  {
    THalvexMemoryPageManager pages;
    Prepare(pages, 60, 0);
    for (std::int32_t n = 0; n < 60; n += 7) pages.FreePage(kSession, n);
    pages.CommitSession(kSession);
    THalvexMemoryStream stream;
    pages.SaveToStream(stream);
    section.assign(stream.Buffer(), stream.Buffer() + stream.Size());
    FreeEverything(pages);
  }
  SweepAllocationFailures("LoadFromStream", [&](TSweepAttempt& attempt) {
    THalvexMemoryPageManager pages;
    Prepare(pages, 2, 0);
    THalvexMemoryStream stream;
    stream.Write(section.data(), static_cast<std::int64_t>(section.size()));
    stream.SetPosition(0);
    attempt.KeepsByDesign([&] { return MemoryManager().BlockSize(stream.Buffer()); });
    if (attempt.Run([&] { pages.LoadFromStream(stream); })) {
      EXPECT_EQ(pages.Capacity(), 100);
      EXPECT_EQ(pages.UsedPageCount(), 51);
    } else {
      EXPECT_EQ(pages.Capacity(), 0) << "a failed load leaves a manager without pages";
      EXPECT_EQ(pages.SlotCount(), 0);
      EXPECT_EQ(pages.UsedPageCount(), 0);
    }
    EXPECT_NO_THROW(pages.CheckInvariants());
    FreeEverything(pages);
  });
}

}  // namespace
}  // namespace halvex::testing
