// The ring of record buffers as data links of different sizes see it,
// navigation, record numbers, resynchronisation and bookmarks.

#include <gtest/gtest.h>

#include "platform/db/database_error.h"
#include "platform/db/tests/dataset_fixture.h"

namespace platform::testing {
namespace {

class Ring : public ::testing::Test {
 protected:
  Ring() : people(PeopleColumns()) {
    people.SetName("People");
    source.SetDataSet(&people);
  }

  // Attaches a probe link with `count` buffers.
  TProbeLink& Link(std::int32_t count, const std::string& tag) {
    links.push_back(std::make_unique<TProbeLink>(journal, tag));
    links.back()->SetBufferCount(count);
    links.back()->SetDataSource(&source);
    return *links.back();
  }

  TVectorDataSet people;
  TDataSource source;
  Journal journal;
  std::vector<std::unique_ptr<TProbeLink>> links;
};

using Ids = std::vector<int>;

TEST_F(Ring, TheLargestLinkSetsTheRingAndEachWindowFollowsTheActiveRecord) {
  TProbeLink& one = Link(1, "one");
  TProbeLink& three = Link(3, "three");
  TProbeLink& five = Link(5, "five");
  FillPeople(people, 10);
  EXPECT_EQ(people.RingSize(), 5);
  EXPECT_EQ(five.WindowIds(), (Ids{1, 2, 3, 4, 5}));
  EXPECT_EQ(three.WindowIds(), (Ids{1, 2, 3}));
  EXPECT_EQ(one.WindowIds(), (Ids{1}));

  // Inside the ring only the small windows move.
  EXPECT_EQ(people.MoveBy(3), 3);
  EXPECT_EQ(people.FieldByName("ID").AsInteger(), 4);
  EXPECT_EQ(five.WindowIds(), (Ids{1, 2, 3, 4, 5}));
  EXPECT_EQ(three.WindowIds(), (Ids{2, 3, 4}));
  EXPECT_EQ(one.WindowIds(), (Ids{4}));
  EXPECT_EQ(three.ActiveRecord(), 2);

  people.Next();
  journal.clear();
  // Past the end of the ring: the first record drops out and every window
  // moves one record on.
  people.Next();
  EXPECT_EQ(people.FieldByName("ID").AsInteger(), 6);
  EXPECT_EQ(five.WindowIds(), (Ids{2, 3, 4, 5, 6}));
  EXPECT_EQ(three.WindowIds(), (Ids{4, 5, 6}));
  EXPECT_EQ(one.WindowIds(), (Ids{6}));
  EXPECT_EQ(journal, (Journal{"one check", "three check", "five check", "one scrolled 1", "three scrolled 1",
                              "five scrolled 1"}));

  people.Last();
  EXPECT_EQ(five.WindowIds(), (Ids{6, 7, 8, 9, 10}));
  EXPECT_EQ(three.WindowIds(), (Ids{8, 9, 10}));
  EXPECT_EQ(people.RingActive(), 4);

  // Going back inside the ring leaves the three-window where it is.
  people.MoveBy(-2);
  EXPECT_EQ(three.WindowIds(), (Ids{8, 9, 10}));
  EXPECT_EQ(three.ActiveRecord(), 0);
  people.Prior();
  EXPECT_EQ(three.WindowIds(), (Ids{7, 8, 9}));
  EXPECT_EQ(five.WindowIds(), (Ids{6, 7, 8, 9, 10}));
}

TEST_F(Ring, BackwardsPastTheRingStartScrollsTheWindowsBack) {
  TProbeLink& three = Link(3, "three");
  FillPeople(people, 10);
  people.Last();
  people.MoveBy(-2);
  EXPECT_EQ(three.WindowIds(), (Ids{8, 9, 10}));
  journal.clear();
  people.Prior();
  EXPECT_EQ(three.WindowIds(), (Ids{7, 8, 9}));
  EXPECT_EQ(journal, (Journal{"three check", "three scrolled -1"}));
}

struct ResizeCase {
  const char* name;
  int moveTo;               // ID made active before the ring grows
  std::vector<int> grown;   // ring after growing to 6
  int grownActive;          // ring index of the active record
  int shrinkTo;             // ID made active before shrinking to 2
  std::vector<int> shrunk;  // ring after shrinking
};

class RingResize : public Ring, public ::testing::WithParamInterface<ResizeCase> {};

std::vector<int> RingIds(TVectorDataSet& dataSet) {
  std::vector<int> ids;
  for (std::int32_t i = 0; i < dataSet.RingCount(); ++i) ids.push_back(dataSet.RingId(i));
  return ids;
}

TEST_P(RingResize, GrowingAndShrinkingKeepTheActiveRecord) {
  const ResizeCase& c = GetParam();
  TProbeLink& small = Link(2, "small");
  FillPeople(people, 10);
  people.MoveBy(c.moveTo - 1);

  TProbeLink& big = Link(6, "big");
  EXPECT_EQ(people.RingSize(), 6);
  EXPECT_EQ(RingIds(people), c.grown);
  EXPECT_EQ(people.RingActive(), c.grownActive);
  EXPECT_EQ(people.FieldByName("ID").AsInteger(), c.moveTo);
  // The small window still shows the active record.
  const Ids window = small.WindowIds();
  EXPECT_NE(std::find(window.begin(), window.end(), c.moveTo), window.end());

  people.MoveBy(c.shrinkTo - c.moveTo);
  big.SetDataSource(nullptr);
  EXPECT_EQ(people.RingSize(), 2);
  EXPECT_EQ(RingIds(people), c.shrunk);
  EXPECT_EQ(people.FieldByName("ID").AsInteger(), c.shrinkTo);
}

INSTANTIATE_TEST_SUITE_P(Cases, RingResize,
                         ::testing::Values(ResizeCase{"NearTheStart", 2, {1, 2, 3, 4, 5, 6}, 1, 1, {1, 2}},
                                           ResizeCase{"InTheMiddle", 6, {5, 6, 7, 8, 9, 10}, 1, 7, {6, 7}},
                                           ResizeCase{"AtTheEnd", 10, {5, 6, 7, 8, 9, 10}, 5, 10, {9, 10}}),
                         [](const ::testing::TestParamInfo<ResizeCase>& info) { return info.param.name; });

TEST_F(Ring, NavigationAllocatesNoRecordBuffers) {
  Link(4, "");
  FillPeople(people, 30);
  const int allocated = people.BufferAllocations();
  people.Last();
  while (!people.BOF()) people.Prior();
  people.MoveBy(17);
  people.First();
  EXPECT_EQ(people.BufferAllocations(), allocated);
  // The ring's buffers plus the one that receives each fetch.
  EXPECT_EQ(allocated, 5);
}

TEST_F(Ring, AnOpenThatRunsOutOfRecordBuffersFreesTheOnesItGot) {
  Link(3, "grid");
  for (int failAfter : {0, 1, 3}) {
    SCOPED_TRACE(failAfter);
    people.FailBufferAllocationAfter(failAfter);
    EXPECT_THROW(people.Open(), EOutOfMemory);
    EXPECT_FALSE(people.Active());
    EXPECT_EQ(people.HeldBuffers(), 0u) << "the ring's buffers went with the failed open";
  }
  people.Open();
  EXPECT_EQ(people.HeldBuffers(), 4u) << "three for the link and the spare";
}

TEST_F(Ring, BofAndEofMarkTheEnds) {
  FillPeople(people, 3);
  EXPECT_TRUE(people.BOF());
  EXPECT_FALSE(people.EOF_());
  people.Next();
  EXPECT_FALSE(people.BOF());
  people.Next();
  EXPECT_FALSE(people.EOF_());
  people.Next();  // no fourth record
  EXPECT_TRUE(people.EOF_());
  EXPECT_EQ(people.FieldByName("ID").AsInteger(), 3);
  EXPECT_EQ(people.MoveBy(1), 0);
  EXPECT_EQ(people.MoveBy(-10), -2);
  EXPECT_TRUE(people.BOF());
  EXPECT_EQ(people.FieldByName("ID").AsInteger(), 1);
  people.Last();
  EXPECT_TRUE(people.EOF_());
  EXPECT_FALSE(people.BOF());
}

TEST_F(Ring, AnEmptyDataSetIsAtBothEnds) {
  people.Open();
  EXPECT_TRUE(people.IsEmpty());
  EXPECT_TRUE(people.BOF());
  EXPECT_TRUE(people.EOF_());
  EXPECT_TRUE(people.FieldByName("ID").IsNull());
  EXPECT_EQ(people.MoveBy(1), 0);
  EXPECT_TRUE(people.GetBookmark().empty());
}

TEST_F(Ring, RecordNumbersAndCountFollowTheVisibleRecords) {
  Link(5, "");
  FillPeople(people, 10);
  EXPECT_EQ(people.RecordCount(), 10);
  EXPECT_EQ(people.RecNo(), 1);
  people.MoveBy(6);
  EXPECT_EQ(people.RecNo(), 7);

  // Setting the number centres the record in the ring.
  people.First();
  people.SetRecNo(7);
  EXPECT_EQ(people.FieldByName("ID").AsInteger(), 7);
  EXPECT_EQ(RingIds(people), (Ids{5, 6, 7, 8, 9}));
  EXPECT_EQ(people.RingActive(), 2);

  people.Insert();
  EXPECT_EQ(people.RecNo(), -1);
  people.Cancel();
  EXPECT_THROW(people.SetRecNo(0), EDatabaseError);
}

TEST_F(Ring, ResyncCentredOrInPlace) {
  Link(5, "");
  FillPeople(people, 10);
  people.MoveBy(8);  // ID 9, ring 5..9 with the active record last
  ASSERT_EQ(RingIds(people), (Ids{5, 6, 7, 8, 9}));
  // Resync rebuilds around the cursor's record; put it on the active one.
  people.UpdateCursorPos();
  people.Resync({});
  EXPECT_EQ(RingIds(people), (Ids{5, 6, 7, 8, 9}));
  EXPECT_EQ(people.RingActive(), 4);
  // Centred: two records before it where possible, then the ring is
  // filled after it and, at the end of the data, before it again.
  people.UpdateCursorPos();
  people.Resync({rmCenter});
  EXPECT_EQ(RingIds(people), (Ids{6, 7, 8, 9, 10}));
  EXPECT_EQ(people.RingActive(), 3);
  EXPECT_EQ(people.FieldByName("ID").AsInteger(), 9);
}

TEST_F(Ring, ExactResyncOfAnUnreadableRecordRaises) {
  FillPeople(people, 5);
  people.MoveBy(2);
  const TBookmark third = people.GetBookmark();
  people.First();
  people.SetBrokenRecord(3);
  EXPECT_THROW(people.GotoBookmark(third), EDatabaseError);
  people.SetBrokenRecord(0);
  people.GotoBookmark(third);
  EXPECT_EQ(people.FieldByName("ID").AsInteger(), 3);
}

TEST_F(Ring, BookmarksSurviveTheDeletionOfOtherRecords) {
  FillPeople(people, 6);
  people.MoveBy(1);
  TBookmark second = people.GetBookmark();
  people.MoveBy(3);
  TBookmark fifth = people.GetBookmark();
  ASSERT_EQ(people.FieldByName("ID").AsInteger(), 5);

  people.First();
  people.Delete();  // ID 1
  people.MoveBy(1);
  people.Delete();  // ID 3
  EXPECT_TRUE(people.BookmarkValid(second));
  EXPECT_TRUE(people.BookmarkValid(fifth));
  people.GotoBookmark(fifth);
  EXPECT_EQ(people.FieldByName("ID").AsInteger(), 5);
  people.GotoBookmark(second);
  EXPECT_EQ(people.FieldByName("ID").AsInteger(), 2);

  // The bookmark of a deleted record is invalid and cannot be gone to.
  people.Delete();  // ID 2
  EXPECT_FALSE(people.BookmarkValid(second));
  EXPECT_THROW(people.GotoBookmark(second), EDatabaseError);

  people.FreeBookmark(fifth);
  EXPECT_TRUE(fifth.empty());
  EXPECT_FALSE(people.BookmarkValid(fifth));
  // An empty bookmark leads nowhere.
  const int before = people.FieldByName("ID").AsInteger();
  people.GotoBookmark(fifth);
  EXPECT_EQ(people.FieldByName("ID").AsInteger(), before);
}

TEST_F(Ring, CompareBookmarksOrdersByPositionAndNullsLast) {
  FillPeople(people, 4);
  const TBookmark first = people.GetBookmark();
  people.Last();
  const TBookmark last = people.GetBookmark();
  const TBookmark none;
  struct Case {
    const TBookmark& a;
    const TBookmark& b;
    int expected;
  } cases[] = {{first, last, -1}, {last, first, 1},  {first, first, 0},
               {none, none, 0},   {first, none, -1}, {none, first, 1}};
  for (const Case& c : cases) EXPECT_EQ(people.CompareBookmarks(c.a, c.b), c.expected);
}

TEST_F(Ring, FirstAndLastScrollAndNotifyOnce) {
  Link(3, "");
  FillPeople(people, 5);
  JournalEvents(people, journal);
  journal.clear();
  people.Last();
  EXPECT_EQ(journal, (Journal{"check", "BeforeScroll", "changed", "AfterScroll"}));
  journal.clear();
  people.Next();  // already at the end: no move, but the scroll events
  EXPECT_EQ(journal, (Journal{"check", "BeforeScroll"}));
}

}  // namespace
}  // namespace platform::testing
