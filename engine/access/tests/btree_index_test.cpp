// The B-tree index: its page layout, splits and merges at the edges, key
// paths, navigation, record numbers and searches in key order.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/access/btree_index.h"
#include "engine/access/key_path.h"
#include "engine/access/tests/indexed_table.h"
#include "engine/storage/exception.h"
#include "engine/storage/record_manager.h"
#include "tests/support/vector_record_list.h"

namespace halvex::testing {
namespace {

// Builds an index list that holds a single index named name over the given columns, made by
// IndexOn; the caller gets sole ownership through the unique_ptr.
std::unique_ptr<THalvexIndexDefs> OneIndex(std::string_view name, std::vector<THalvexIndexColumn> columns) {
  auto indexes = std::make_unique<THalvexIndexDefs>();
  indexes->Add(IndexOn(name, std::move(columns)));
  return indexes;
}

// Runs f and returns the native error code of the EHalvexException it throws, or 0 when f returns
// normally; exceptions of any other type pass through and fail the test.
std::int32_t NativeError(const std::function<void()>& f) {
  try {
    f();
  } catch (const EHalvexException& e) {
    return e.NativeError();
  }
  return 0;
}

// Names this long make leaf entries of 1008 bytes: four to a page.
constexpr std::int32_t kLongName = 1000;

// Zero-padded to five digits, so string order matches numeric order: Name(7) is "n00007" and sorts
// before Name(12), "n00012", which keeps the ascending-insert tests ascending in the index too.
std::string Name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "n%05d", i);
  return text;
}

// The tests of these suites run over a memory table and over a temporary
// table whose pages reach into its page stream; deletion has its own suite,
// since temporary tables only append.
class BTreePage : public ::testing::TestWithParam<TTableKind> {};
// These fixtures carry only the table kind; each test builds its own TIndexedTable from it.
class BTreeIndex : public ::testing::TestWithParam<TTableKind> {};
class BTreeTable : public ::testing::TestWithParam<TTableKind> {};
class BTreeNavigation : public ::testing::TestWithParam<TTableKind> {};

// --- page layout ------------------------------------------------------------------------------

TEST_P(BTreePage, TheRootLeafHoldsItsHeaderAndEntriesAsLaidOut) {
  // One index over Number, so each leaf entry is the five-byte key followed by the record id.
  TIndexedTable t(GetParam(), OneIndex("ByNumber", {{"Number", 0, 0}}));
  // The second record has the smaller number, so the bytes below show the leaf sorted by key and
  // not by insertion order.
  t.Insert({1, "a", 7, 0});
  t.Insert({2, "b", 3, 0});
  THalvexBTreeIndex& index = t.Index("ByNumber");
  // The page is taken straight from the page manager so that its raw bytes, not the B-tree view of
  // them, are compared.
  THalvexPage* page = t.Pages().GetPage(kNoSessionID, index.RootPageNo(), nullptr);
  THalvexPageHold hold(t.Pages(), page);
  const std::vector<std::uint8_t> expected = {
      1, 1,                    // root, leaf
      0xFF, 0xFF, 0xFF, 0xFF,  // previous: none
      0xFF, 0xFF, 0xFF, 0xFF,  // next: none
      1, 0,                    // set up as the first root; no record-id suffix
      5, 0,                    // key size: null flag and a 32-bit integer
      2, 0,                    // entries
      0, 0,                    // no extra header
      0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0,  // key 3, record (slot 1, item 0)
      0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // key 7, record (slot 0, item 0)
  };
  // Only the first expected.size() bytes are compared; the rest of the page is left unchecked.
  EXPECT_EQ(std::vector<std::uint8_t>(page->Buffer(), page->Buffer() + expected.size()), expected);
}

TEST_P(BTreePage, CapacityFollowsTheEntrySize) {
  // Leaf entries of 1008 bytes: four fit in 4096 bytes with the header, a fifth does not.
  TIndexedTable t(GetParam(), OneIndex("ByName", {{"Name", 0, 0}}), kLongName);
  // Four entries fill the root leaf exactly; no split happens yet.
  for (int i = 0; i < 4; ++i) t.Insert({i, Name(i), i, 0});
  THalvexBTreeIndex& index = t.Index("ByName");
  EXPECT_EQ(t.Pages().GetUsedPageCount(), 1) << "four entries fit the root";
  t.Insert({4, Name(4), 4, 0});
  // Two leaves plus a new root node above them.
  EXPECT_EQ(t.Pages().GetUsedPageCount(), 3) << "the fifth splits the root into two leaves";
  if (t.IsTemporary()) {
    EXPECT_TRUE(t.PagesInStream()) << "the third page is past the memory pages";
  }
  // The root is now a node with one entry per child, and ChildAt(0) is the left leaf.
  THalvexBTreePage root = index.Fetch(index.RootPageNo());
  ASSERT_FALSE(root.IsLeaf());
  ASSERT_EQ(root.Count(), 2);
  THalvexBTreePage left = index.Fetch(root.ChildAt(0));
  THalvexBTreePage right = index.Fetch(root.ChildAt(1));
  // Five entries split two to the left and three to the right.
  EXPECT_EQ(left.Count(), 2) << "the lower half of five";
  EXPECT_EQ(right.Count(), 3);
  // The two leaves are linked both ways, and -1 ends the chain at either edge.
  EXPECT_EQ(left.Next(), right.PageNo());
  EXPECT_EQ(right.Prev(), left.PageNo());
  EXPECT_EQ(left.Prev(), -1);
  EXPECT_EQ(right.Next(), -1);
  EXPECT_EQ(std::memcmp(root.KeyAt(1), right.KeyAt(0), static_cast<std::size_t>(root.KeySize())), 0)
      << "the separator is the right page's first key";
}

// Each case breaks one header byte and checks that a read refuses the page; the byte is put back
// before the next case.
TEST_P(BTreePage, APageWhoseHeaderCannotBeTrueIsRefusedBeforeItsEntriesAreRead) {
  TIndexedTable t(GetParam(), OneIndex("ByNumber", {{"Number", 0, 0}}));
  for (int i = 0; i < 3; ++i) t.Insert({i, Name(i), i, 0});
  THalvexBTreeIndex& index = t.Index("ByNumber");
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
  } cases[] = {{"leaf flag", 1, 7}, {"key size", 12, 9}, {"entry count", 15, 0x7F}, {"extra header", 16, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    THalvexPageHold hold(t.Pages(), t.Pages().GetPage(kNoSessionID, index.RootPageNo(), nullptr));
    // Saved so that the page can be restored and each case starts from a valid root.
    const std::uint8_t saved = hold->Buffer()[c.offset];
    hold->Buffer()[c.offset] = c.value;
    // Emptying the cached key paths makes the next read go back to the page instead of reusing a
    // remembered position.
    index.ClearKeyPathCache(-1);
    t.cursor.SetIndexName("ByNumber");
    t.cursor.SetBOF();
    // Every broken header gives the same native error, 20020, on the first forward move.
    EXPECT_EQ(NativeError([&] { t.cursor.GetRecord(kNavNext); }), 20020);
    hold->Buffer()[c.offset] = saved;
  }
  // With the bytes restored all three records walk again, so the refused reads left the tree
  // unchanged.
  EXPECT_EQ(t.Walk("ByNumber").size(), 3u);
}

// --- splits and merges at the edges ------------------------------------------------------------

TEST_P(BTreeIndex, AnIndexOfAnEmptyTableHasNoPagesAndNavigatesToTheEnd) {
  TIndexedTable t(GetParam(), ThreeIndexes());
  // No root page exists until the first key goes in.
  for (const char* name : {"ByName", "ByNumber", "ByGroupName"}) EXPECT_EQ(t.Index(name).RootPageNo(), -1) << name;
  EXPECT_EQ(t.Pages().GetUsedPageCount(), 0);
  t.cursor.SetIndexName("ByName");
  t.cursor.SetBOF();
  // Both directions report kGetAfterLast on an empty index.
  EXPECT_EQ(t.cursor.GetRecord(kNavNext), kGetAfterLast);
  t.cursor.SetEOF();
  EXPECT_EQ(t.cursor.GetRecord(kNavPrior), kGetAfterLast);
  // The index itself answers the end when it has no root.
  THalvexGetRecordRequest request;
  // The request is sent to the index itself with BOF set, bypassing the cursor.
  request.Mode = kNavNext;
  request.BOF = true;
  t.Index("ByName").GetRecord(kNoSessionID, request);
  EXPECT_EQ(request.Result, kGetAfterLast);
}

TEST_P(BTreeIndex, AscendingInsertsSplitEveryFullLeafInHalves) {
  TIndexedTable t(GetParam(), OneIndex("ByName", {{"Name", 0, 0}}), kLongName);
  std::map<std::int32_t, TPerson> model;
  for (int i = 0; i < 60; ++i) {
    t.Insert({i, Name(i), i, 0});
    model[i] = {i, Name(i), i, 0};
    // Invariants are checked after every insert, so a faulty split is caught at the insert that
    // caused it.
    t.CheckInvariants();
  }
  THalvexBTreeIndex& index = t.Index("ByName");
  THalvexKeyPath path;
  THalvexBTreePage root = index.Fetch(index.RootPageNo());
  // GoToFirstEntry fills path from the root down to the leftmost leaf; path.Last() is the leaf
  // level.
  ASSERT_TRUE(root.Controller().GoToFirstEntry(path));
  // Every leaf but the last was split when full (five entries): it kept two.
  std::int32_t pageNo = path.Last().PageNo;
  std::vector<std::int32_t> counts;
  // Follows the Next links from the leftmost leaf until -1.
  while (pageNo >= 0) {
    THalvexBTreePage leaf = index.Fetch(pageNo);
    counts.push_back(leaf.Count());
    pageNo = leaf.Next();
  }
  // Sixty entries at most four or five to a leaf need at least ten leaves.
  ASSERT_GE(counts.size(), 10u);
  // Ascending keys always land in the last leaf; when it reaches five it splits two and three, the
  // left half is never touched again, and the right half goes on growing, so only the last leaf
  // differs from two.
  for (std::size_t i = 0; i + 1 < counts.size(); ++i) EXPECT_EQ(counts[i], 2) << "leaf " << i;
  TKeyOrder(t, "ByName").Expect(t.Walk("ByName"), model);
}

TEST(BTreeDeletion, EqualKeysAcrossLeavesAreDeletedByRecordID) {
  TIndexedTable t(OneIndex("ByName", {{"Name", 0, 0}}), kLongName);
  std::map<std::int32_t, TPerson> model;
  for (int i = 0; i < 30; ++i) {
    // Every record has the same name, so the index can tell the entries apart only by record id.
    t.Insert({i, "same", i, 0});
    model[i] = {i, "same", i, 0};
  }
  ASSERT_GT(t.Pages().GetUsedPageCount(), 5) << "the run spans many leaves";
  // Deletes from the middle, the first, the last and elsewhere, checking the whole index after
  // each one.
  for (int id : {15, 0, 29, 7, 22}) {
    t.Delete(id);
    model.erase(id);
    t.CheckInvariants();
    TKeyOrder(t, "ByName").Expect(t.Walk("ByName"), model);
  }
}

TEST(BTreeDeletion, DeletingEveryRecordLeavesAnEmptyRootLeaf) {
  TIndexedTable t(ThreeIndexes(), kLongName);
  // Names run downward while ids run upward, and numbers and groups repeat, so the three indexes
  // order the records differently.
  for (int i = 0; i < 40; ++i) t.Insert({i, Name(39 - i), i % 7, i % 3});
  for (int i = 0; i < 40; ++i) {
    t.Delete(i);
    t.CheckInvariants();
  }
  // Unlike an index that was never filled, an emptied index keeps its root page.
  EXPECT_EQ(t.Pages().GetUsedPageCount(), 3) << "one root per index";
  for (const char* name : {"ByName", "ByNumber", "ByGroupName"}) {
    THalvexBTreeIndex& index = t.Index(name);
    ASSERT_GE(index.RootPageNo(), 0) << name;
    THalvexBTreePage root = index.Fetch(index.RootPageNo());
    EXPECT_TRUE(root.IsRoot() && root.IsLeaf()) << name;
    EXPECT_EQ(root.Count(), 0) << name;
  }
  EXPECT_TRUE(t.Walk("ByName").empty());
}

TEST(BTreeDeletion, ARootNodeLeftWithOneChildCollapsesIntoIt) {
  TIndexedTable t(OneIndex("ByName", {{"Name", 0, 0}}), kLongName);
  // Five entries give a root node over leaves of two (n00000, n00001) and three (n00002 to
  // n00004).
  for (int i = 0; i < 5; ++i) t.Insert({i, Name(i), i, 0});
  THalvexBTreeIndex& index = t.Index("ByName");
  const std::int32_t root = index.RootPageNo();
  ASSERT_FALSE(index.Fetch(root).IsLeaf());
  // Deleting 4 and then 3 leaves the right leaf with one entry; merged with the left leaf that
  // makes three, and the root, left with one child, takes those entries.
  t.Delete(4);
  t.Delete(3);
  t.CheckInvariants();
  THalvexBTreePage after = index.Fetch(root);
  EXPECT_EQ(index.RootPageNo(), root) << "the root keeps its number";
  EXPECT_TRUE(after.IsLeaf() && after.IsRoot());
  EXPECT_EQ(after.Count(), 3);
  EXPECT_EQ(t.Pages().GetUsedPageCount(), 1) << "both leaves went";
}

TEST(BTreeDeletion, DeepTreesShrinkBackLevelByLevel) {
  TIndexedTable t(OneIndex("ByName", {{"Name", 0, 0}}), kLongName);
  std::map<std::int32_t, TPerson> model;
  for (int i = 0; i < 300; ++i) {
    // Since 37 and 300 share no factor, (i * 37) % 300 visits every k from 0 to 299 exactly once,
    // in scattered order; the same holds for 53 below.
    const int k = (i * 37) % 300;
    t.Insert({k, Name(k), k, 0});
    model[k] = {k, Name(k), k, 0};
  }
  t.CheckInvariants();
  for (int i = 0; i < 300; ++i) {
    const int k = (i * 53) % 300;
    t.Delete(k);
    model.erase(k);
    // Every seventh delete checks the tree and walks it, alternating Walk's second argument.
    if (i % 7 == 0) {
      t.CheckInvariants();
      TKeyOrder(t, "ByName").Expect(t.Walk("ByName", i % 2 == 0), model);
    }
  }
  // All that is left is the empty root leaf.
  EXPECT_EQ(t.Pages().GetUsedPageCount(), 1);
}

TEST(BTreeDeletion, DeletingAKeyThatIsNotThereIsRefused) {
  TIndexedTable t(OneIndex("ByName", {{"Name", 0, 0}}));
  t.Insert({1, "a", 1, 0});
  ASSERT_TRUE(t.GoTo(1));
  // A copy of the record whose name is changed to "zz", a key that is not in the index.
  std::vector<std::uint8_t> other = t.buffer;
  SetFieldValue(kPersonName, t.cursor.FieldDefs, "zz", other.data());
  THalvexBTreeIndex& index = t.Index("ByName");
  // The right record id with a wrong key is refused.
  EXPECT_EQ(NativeError([&] { index.DeleteKey(nullptr, other.data(), t.cursor.CurrentRecordID); }), 20027);
  // The right key with a record id that is not in the index is refused with the same code, so an
  // entry must match both.
  EXPECT_EQ(NativeError([&] { index.DeleteKey(nullptr, t.buffer.data(), TRecordID{5, 0}); }), 20027);
  // The refused deletes leave the tree whole.
  t.CheckInvariants();
}

// --- indexes of a table ------------------------------------------------------------------------

TEST_P(BTreeTable, AnIndexAddedThroughACursorListsTheRecordsThereAlready) {
  TIndexedTable t(GetParam(), OneIndex("ByNumber", {{"Number", 0, 0}}), kLongName);
  std::map<std::int32_t, TPerson> model;
  for (int i = 0; i < 40; ++i) {
    // 13 and 40 share no factor, so (i * 13) % 40 gives each name from Name(0) to Name(39) once.
    t.Insert({i, Name((i * 13) % 40), i % 9, i % 4});
    model[i] = {i, Name((i * 13) % 40), i % 9, i % 4};
  }
  const std::int32_t pagesBefore = t.Pages().GetUsedPageCount();
  auto byName = IndexOn("ByName", {{"Name", 1, 0}});
  t.cursor.AddIndex(*byName);
  ASSERT_GE(t.cursor.IndexDefs.IndexOfName("ByName"), 0) << "the cursor sees the new index";
  t.CheckInvariants();
  // Building the index over the existing records takes new pages.
  EXPECT_GT(t.Pages().GetUsedPageCount(), pagesBefore);
  TKeyOrder(t, "ByName").Expect(t.Walk("ByName"), model);
  EXPECT_EQ(t.Walk("ByName").front().name, Name(39)) << "descending";
  // Later changes reach it too.
  t.Insert({40, "zzz", 1, 1});
  model[40] = {40, "zzz", 1, 1};
  TKeyOrder(t, "ByName").Expect(t.Walk("ByName"), model);

  // The cursor is placed on the index before it is dropped, so that the drop must also move the
  // cursor off it.
  t.cursor.SetIndexName("ByName");
  t.cursor.DeleteIndex("ByName");
  EXPECT_EQ(t.cursor.IndexID, -1) << "the cursor leaves a dropped index";
  EXPECT_EQ(t.cursor.IndexDefs.IndexOfName("ByName"), -1);
  t.CheckInvariants();
  // Once every index is gone, the page count falls to zero, while the records stay.
  t.cursor.DeleteAllIndexes();
  EXPECT_EQ(t.Pages().GetUsedPageCount(), 0) << "every page went with the indexes";
  EXPECT_EQ(t.Walk("").size(), model.size());
}

TEST_P(BTreeTable, AnIndexThatCannotBeBuiltLeavesNoDefinitionAndNoPages) {
  TIndexedTable t(GetParam(), OneIndex("ByNumber", {{"Number", 0, 0}}));
  for (int i = 0; i < 10; ++i) t.Insert({i, Name(i), i, 0});
  const std::int32_t pages = t.Pages().GetUsedPageCount();
  // The second column names a field that the table does not have.
  auto broken = IndexOn("Broken", {{"Name", 0, 0}, {"Missing", 0, 0}});
  EXPECT_EQ(NativeError([&] { t.cursor.AddIndex(*broken); }), 20043);
  // The failed build adds no definition and takes no pages.
  EXPECT_EQ(t.Table().IndexManager()->IndexDefs().Count(), 1);
  EXPECT_EQ(t.Pages().GetUsedPageCount(), pages);
  t.CheckInvariants();
}

TEST_P(BTreeTable, AKeyTooLongForThreeEntriesToANodeIsRefused) {
  // A name of 1354 characters: three node entries of it (with terminator,
  // null flag and child number) and the page header come past a page.
  TIndexedTable t(GetParam(), OneIndex("ByNumber", {{"Number", 0, 0}}), 1354);
  t.Insert({1, "a", 1, 0});
  auto tooLong = IndexOn("ByName", {{"Name", 0, 0}});
  // Adding the index fails when the key is too long for three entries to a node.
  EXPECT_EQ(NativeError([&] { t.cursor.AddIndex(*tooLong); }), 20020);
  EXPECT_EQ(t.Table().IndexManager()->IndexDefs().Count(), 1);
  t.CheckInvariants();
  // One less fits: nodes of three entries, leaves of two.
  TIndexedTable fits(GetParam(), OneIndex("ByName", {{"Name", 0, 0}}), 1353);
  std::map<std::int32_t, TPerson> model;
  for (int i = 0; i < 40; ++i) {
    // The fitting table is filled in descending name order, so its index grows toward the left.
    fits.Insert({i, Name(39 - i), i, 0});
    model[i] = {i, Name(39 - i), i, 0};
  }
  fits.CheckInvariants();
  TKeyOrder(fits, "ByName").Expect(fits.Walk("ByName"), model);
  // The deletions below need a table that can remove records.
  if (fits.IsTemporary()) return;  // it only appends
  // Deleting every second record shrinks leaves of two and nodes of three, forcing merges at both
  // levels.
  for (int i = 0; i < 40; i += 2) {
    fits.Delete(i);
    model.erase(i);
    fits.CheckInvariants();
  }
  TKeyOrder(fits, "ByName").Expect(fits.Walk("ByName", false), model);
}

TEST_P(BTreeTable, EmptyingATableEmptiesItsIndexes) {
  TIndexedTable t(GetParam(), ThreeIndexes());
  for (int i = 0; i < 300; ++i) t.Insert({i, Name(i), i, i % 3});
  struct Case {
    const char* name;
    std::function<void()> empty;
  } cases[] = {{"delete all records", [&] { t.cursor.DeleteAllRecords(); }},
               {"empty table", [&] {
                  if (t.IsTemporary()) {
                    // Closing its only cursor would free it: emptied open.
                    t.Table().EmptyTable(&t.cursor, false);
                    return;
                  }
                  // The memory table is emptied while the cursor has it closed, then reopened, and
                  // its field definitions are read again before records go back in.
                  t.cursor.CloseTable();
                  t.cursor.EmptyTable();
                  t.cursor.OpenTable();
                  t.cursor.RefreshFieldDefs();
                }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // On a temporary table DeleteAllRecords is refused with 11301 and that case is skipped.
    if (t.IsTemporary() && std::string(c.name) == "delete all records") {
      EXPECT_EQ(NativeError(c.empty), 11301) << "a temporary table only empties whole";
      continue;
    }
    c.empty();
    t.CheckInvariants();
    EXPECT_TRUE(t.Walk("ByName").empty());
    std::map<std::int32_t, TPerson> model;
    // Refilling after the empty checks that the emptied indexes take inserts from scratch.
    for (int i = 0; i < 30; ++i) {
      t.Insert({i, Name(i), i, i % 3});
      model[i] = {i, Name(i), i, i % 3};
    }
    t.CheckInvariants();
    TKeyOrder(t, "ByGroupName").Expect(t.Walk("ByGroupName"), model);
  }
}

TEST(BTreeDeletion, DeletingInIndexOrderLeavesTheCursorOnTheNextRecordOfThatOrder) {
  TIndexedTable t(OneIndex("ByNumber", {{"Number", 1, 0}}));
  for (int i = 0; i < 5; ++i) t.Insert({i, Name(i), i * 10, 0});
  // Descending numbers: 40 30 20 10 0. Deleting 30 leaves the cursor on 20.
  t.cursor.SetIndexName("ByNumber");
  t.cursor.SetBOF();
  // Two moves from BOF land on the second record in this order.
  ASSERT_EQ(t.cursor.GetRecord(kNavNext), kGetFound);
  ASSERT_EQ(t.cursor.GetRecord(kNavNext), kGetFound);
  ASSERT_EQ(t.Read().number, 30);
  t.cursor.DeleteRecord();
  ASSERT_EQ(t.cursor.LastResult, kResultOK);
  // Asked for its current record, the cursor finds 20, the record after 30 in descending order.
  ASSERT_EQ(t.cursor.GetRecord(kNavCurrent), kGetFound);
  EXPECT_EQ(t.Read().number, 20);
  // 20 is now second, after 40.
  EXPECT_EQ(t.cursor.GetRecNo(), 2);
}

// --- key paths --------------------------------------------------------------------------------

TEST(BTreeKeyPath, AThirtyThirdLevelIsRefused) {
  THalvexKeyPath path;
  // Fills the path to its limit of kMaxItems levels.
  for (int i = 0; i < THalvexKeyPath::kMaxItems; ++i) path.Push(i, 1, 2);
  try {
    path.Push(77, 3, 4);
    FAIL() << "a 33rd item was taken";
  } catch (const EHalvexException& e) {
    EXPECT_EQ(e.NativeError(), 11660);
    // The message reports the item number that was refused together with the page, entry and count
    // passed in.
    EXPECT_EQ(e.Message(),
              "Error in index system: adding item to key path with invalid ItemNo = 32. PageNo = 77, EntryNo = 3, "
              "EntryCount = 4 - Native error: 11660");
  }
  // The refused push leaves the path at 32 items.
  EXPECT_EQ(path.Count(), 32);
}

TEST(BTreeKeyPath, PathsCompareLevelByLevel) {
  THalvexKeyPath a, b, shorter, elsewhere;
  a.Push(1, 0, 3);
  a.Push(5, 2, 9);
  b.Push(1, 0, 3);
  b.Push(5, 4, 9);
  shorter.Push(1, 0, 3);
  elsewhere.Push(1, 0, 3);
  elsewhere.Push(6, 2, 9);
  // The paths share their first level and differ in the second only by entry number, 2 against 4.
  EXPECT_EQ(CompareKeyPaths(&a, &b), -1);
  EXPECT_EQ(CompareKeyPaths(&b, &a), 1);
  EXPECT_EQ(CompareKeyPaths(&a, &a), 0);
  struct Case {
    const THalvexKeyPath* x;
    const THalvexKeyPath* y;
    std::int32_t code;
  } cases[] = {{&a, &shorter, 20051}, {&a, &elsewhere, 20052}, {nullptr, &a, 10384}, {&a, nullptr, 10385}};
  for (const Case& c : cases) EXPECT_EQ(NativeError([&] { CompareKeyPaths(c.x, c.y); }), c.code);
}

// --- navigation and positions -------------------------------------------------------------------

TEST_P(BTreeNavigation, NextAndPriorWalkInKeyOrderAndCurrentIsRefusedByTheIndex) {
  TIndexedTable t(GetParam(), ThreeIndexes());
  std::map<std::int32_t, TPerson> model;
  const char* names[] = {"delta", "Alpha", "charlie", "bravo", "echo", "alpha"};
  for (int i = 0; i < 6; ++i) {
    // Mixed-case names, numbers from -20 to 30 and alternating groups give each index its own
    // order.
    t.Insert({i, names[i], i * 10 - 20, i % 2});
    model[i] = {i, names[i], i * 10 - 20, i % 2};
  }
  for (const char* index : {"ByName", "ByNumber", "ByGroupName"}) {
    SCOPED_TRACE(index);
    TKeyOrder(t, index).Expect(t.Walk(index), model);
    // The second Walk argument changes how each index is walked, and the order must hold in both
    // cases.
    TKeyOrder(t, index).Expect(t.Walk(index, false), model);
  }
  std::vector<std::int32_t> numbers;
  for (const TPerson& p : t.Walk("ByNumber")) numbers.push_back(p.number);
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{30, 20, 10, 0, -10, -20})) << "descending";
  THalvexGetRecordRequest request;
  request.Mode = kNavCurrent;
  // Through the cursor kNavCurrent works (as the deletion test shows), but asked of the index
  // directly it is refused.
  EXPECT_EQ(NativeError([&] { t.Index("ByName").GetRecord(0, request); }), 20053);
}

TEST_P(BTreeNavigation, MovingFromARecordUsesTheStoredKeyNotTheCallersBuffer) {
  TIndexedTable t(GetParam(), OneIndex("ByName", {{"Name", 0, 0}}));
  for (int i = 0; i < 5; ++i) t.Insert({i, Name(i), i, 0});
  t.cursor.SetIndexName("ByName");
  t.cursor.SetBOF();
  ASSERT_EQ(t.cursor.GetRecord(kNavNext), kGetFound);
  ASSERT_EQ(t.cursor.GetRecord(kNavNext), kGetFound);
  ASSERT_EQ(t.Read().id, 1);
  // Another change empties the position cache; the buffer then holds another record.
  t.Index("ByName").ClearKeyPathCache(-1);
  // The zeroed buffer no longer holds record 1's name; reaching record 2 shows that the move took
  // its key from the record, not from this buffer.
  std::fill(t.buffer.begin(), t.buffer.end(), 0);
  ASSERT_EQ(t.cursor.GetRecord(kNavNext), kGetFound);
  EXPECT_EQ(t.Read().id, 2);
}

TEST(BTreeDeletion, MovingFromADeletedRecordAnswersNotFound) {
  TIndexedTable t(OneIndex("ByName", {{"Name", 0, 0}}));
  for (int i = 0; i < 3; ++i) t.Insert({i, Name(i), i, 0});
  // A second cursor on the same table and session, with its own record buffer of RecordSize bytes.
  THalvexLocalCursor other;
  other.Session = &t.session;
  other.TableName = "People";
  other.InMemory = true;
  other.OpenTable();
  other.RefreshFieldDefs();
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(other.RecordSize));
  other.RecordBuffer = buffer.data();
  other.SetIndexName("ByName");
  other.SetBOF();
  ASSERT_EQ(other.GetRecord(kNavNext), kGetFound);
  // The second cursor now stands on record 1.
  ASSERT_EQ(other.GetRecord(kNavNext), kGetFound);
  // Record 1 is deleted through the table's own cursor.
  t.Delete(1);
  // The second cursor's next move answers not-found instead of skipping silently past the gap.
  EXPECT_EQ(other.GetRecord(kNavNext), kGetNotFound);
  other.CloseTable();
}

TEST_P(BTreeNavigation, RecordNumbersCountInKeyOrder) {
  TIndexedTable t(GetParam(), ThreeIndexes(), kLongName);
  // 7 and 50 share no factor, so the names are a permutation of Name(0) to Name(49), and record
  // number n in ByName order is Name(n - 1).
  for (int i = 0; i < 50; ++i) t.Insert({i, Name((i * 7) % 50), i, i % 4});
  t.cursor.SetIndexName("ByName");
  EXPECT_EQ(t.cursor.GetRecordCount(), 50);
  for (std::int64_t n : {1, 2, 17, 49, 50}) {
    t.cursor.SetRecNo(n);
    EXPECT_EQ(t.cursor.GetRecNo(), n);
    ASSERT_EQ(t.cursor.GetRecord(kNavCurrent), kGetFound);
    EXPECT_EQ(t.Read().name, Name(static_cast<int>(n - 1)));
  }
  // A record number past the end is clamped to the count, 50.
  t.cursor.SetRecNo(500);
  EXPECT_EQ(t.cursor.GetRecNo(), 50) << "clamped to the count";
  THalvexBTreeIndex& index = t.Index("ByName");
  TRecordID id;
  // Position 51 is past the 50 records.
  EXPECT_EQ(NativeError([&] { index.GetRecordAtPosition(0, nullptr, id, 51, false); }), 20075);
  EXPECT_EQ(NativeError([&] { index.GetRecordAtPosition(0, nullptr, id, 1, true); }), 20076);
  if (t.IsTemporary()) return;  // it only appends
  // Once every record is deleted, even position 1 is refused.
  for (int i = 0; i < 50; ++i) t.Delete(i);
  EXPECT_EQ(NativeError([&] { index.GetRecordAtPosition(0, nullptr, id, 1, false); }), 20074);
}

TEST_P(BTreeNavigation, KeepFirstOfEachKeyLeavesOneRecordPerKeyOfTheList) {
  // The counts below need "a" and "A", and "b" and "B", to be one key each, so this column setting
  // compares names without case.
  TIndexedTable t(GetParam(), OneIndex("ByName", {{"Name", 0, 1}}), kLongName);
  const char* names[] = {"b", "A", "a", "c", "B", "b", "a"};
  for (int i = 0; i < 7; ++i) t.Insert({i, names[i], i, 0});
  TVectorRecordList list;
  // The list leaves out slot 2, so it holds b, A, c, B, b and a: three records with key b, two
  // with key a and one with key c.
  for (int slot : {0, 1, 3, 4, 5, 6}) list.ids.push_back(TRecordID{slot, 0});
  t.Index("ByName").KeepFirstOfEachKey(0, &list);
  ASSERT_EQ(list.ids.size(), 3u) << "one a, one b, one c";
  std::vector<std::string> kept;
  // Walking in index order, kept collects the names whose record is still in the list; this relies
  // on each record's slot matching its id.
  for (const TPerson& p : t.Walk("ByName"))
    if (list.IndexOf(TRecordID{p.id, 0}) >= 0) kept.push_back(p.name);
  ASSERT_EQ(kept.size(), 3u);
  // Only the letter is checked, since the test does not fix which of the equal-key records
  // survives.
  EXPECT_EQ(std::tolower(kept[0][0]), 'a');
  EXPECT_EQ(std::tolower(kept[1][0]), 'b');
  EXPECT_EQ(kept[2], "c");
  // A null list is refused with 20076.
  EXPECT_EQ(NativeError([&] { t.Index("ByName").KeepFirstOfEachKey(0, nullptr); }), 20076);
}

// --- searches -------------------------------------------------------------------------------------

class BTreeSearch : public ::testing::TestWithParam<TTableKind> {
 protected:
  // One index over Number with long names, so there are few entries to a leaf.
  BTreeSearch() : t(GetParam(), OneIndex("ByNumber", {{"Number", 0, 0}}), kLongName) {
    // Numbers 10, 20, ... 300, three records each: many leaves.
    for (int i = 0; i < 90; ++i) t.Insert({i, Name(i), 10 * (i / 3 + 1), 0});
    // The key holds a null-flag byte followed by a 32-bit integer, the five-byte key size that the
    // layout test shows.
    key.resize(5);
  }
  // Writes into the shared key and condition members, so each call overwrites the last; callers
  // that need two conditions copy the first key away before the second call.
  const THalvexIndexCondition& Condition(std::uint8_t type, std::int32_t number) {
    key[0] = 0;
    std::memcpy(key.data() + 1, &number, 4);
    condition = {type, key.data(), 1};
    return condition;
  }
  // Numbers of the records a scan from start to end gives.
  std::vector<std::int32_t> Scan(const THalvexIndexCondition* start, const THalvexIndexCondition* end,
                                 bool forward) {
    THalvexBTreeIndex& index = t.Index("ByNumber");
    auto state = index.CreateRangeScanState();
    std::vector<std::int32_t> numbers;
    TRecordID id;
    bool reposition = true;
    while (index.RangeScanNext(0, reposition, state.get(), id, nullptr, end, start, forward)) {
      // Works out the number from the slot: slot 44 gives 10 * (44 / 3 + 1) = 150.
      numbers.push_back(10 * (id.PageNo / 3 + 1));
      // Only the first call repositions; after that the state carries on from where it stopped.
      reposition = false;
      // The cap ends the loop if a scan never stops.
      if (numbers.size() > 200) break;
    }
    index.FreeRangeScanState(state);
    return numbers;
  }
  TIndexedTable t;
  std::vector<std::uint8_t> key;
  THalvexIndexCondition condition;
};

TEST_P(BTreeSearch, ALessSearchFindsNothingWhenTheFirstKeyIsNotLess) {
  // The smallest stored number is 10, so nothing is less than 10.
  THalvexIndexCondition less = Condition(kConditionLess, 10);
  EXPECT_TRUE(Scan(&less, nullptr, true).empty());
  // With a limit of 11 only the three records numbered 10 qualify, and with no end condition the
  // scan still stops after them.
  less = Condition(kConditionLess, 11);
  EXPECT_EQ(Scan(&less, nullptr, true), (std::vector<std::int32_t>{10, 10, 10}));
}

TEST_P(BTreeSearch, RangeScansStopAtTheEndCondition) {
  std::vector<std::uint8_t> endKey(5);
  struct Case {
    std::uint8_t startType;
    std::int32_t start;
    std::uint8_t endType;
    std::int32_t end;
    bool forward;
    std::vector<std::int32_t> expected;
  } cases[] = {
      {kConditionGreaterOrEqual, 150, kConditionLessOrEqual, 160, true, {150, 150, 150, 160, 160, 160}},
      {kConditionGreater, 150, kConditionLess, 170, true, {160, 160, 160}},
      {kConditionEqual, 40, kConditionEqual, 40, true, {40, 40, 40}},
      {kConditionLessOrEqual, 30, kConditionGreaterOrEqual, 20, false, {30, 30, 30, 20, 20, 20}},
      {kConditionGreater, 300, kConditionLess, 400, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.startType} << " " << c.start << " .. " << c.end);
    THalvexIndexCondition start = Condition(c.startType, c.start);
    // The start key is copied away before the end condition overwrites the shared key.
    std::vector<std::uint8_t> startKey = key;
    start.Key = startKey.data();
    THalvexIndexCondition end = Condition(c.endType, c.end);
    // Scan passes end ahead of start to RangeScanNext, matching the order of that method's
    // parameters.
    EXPECT_EQ(Scan(&start, &end, c.forward), c.expected);
  }
}

// A walk on an equality alone ends where the key changes: every key's run,
// some of them across a leaf boundary, in both directions, and keys that
// fall between, before and after the stored ones.
TEST_P(BTreeSearch, AnEqualityWalkGivesExactlyItsRun) {
  for (const bool forward : {true, false}) {
    // Steps of 5 from 5 to 305 cover every stored number from 10 to 300, the gaps between them, 5
    // below the first, and 305 above the last.
    for (std::int32_t number = 5; number <= 305; number += 5) {
      SCOPED_TRACE(::testing::Message() << number << (forward ? " forward" : " backward"));
      const THalvexIndexCondition equal = Condition(kConditionEqual, number);
      const std::vector<std::int32_t> expected =
          number % 10 == 0 && number <= 300 ? std::vector<std::int32_t>(3, number) : std::vector<std::int32_t>{};
      EXPECT_EQ(Scan(&equal, nullptr, forward), expected);
    }
  }
}

TEST_P(BTreeSearch, ARangeScanStateIsNotRepositionedOnceStarted) {
  THalvexBTreeIndex& index = t.Index("ByNumber");
  auto state = index.CreateRangeScanState();
  THalvexIndexCondition start = Condition(kConditionGreaterOrEqual, 100);
  TRecordID id;
  // The first call, with reposition set, finds a record and starts the state.
  ASSERT_TRUE(index.RangeScanNext(0, true, state.get(), id, nullptr, nullptr, &start, true));
  // Asking the same state to reposition again is refused with 20078.
  EXPECT_EQ(NativeError([&] { index.RangeScanNext(0, true, state.get(), id, nullptr, nullptr, &start, true); }),
            20078);
  // A null state is refused with 20077.
  EXPECT_EQ(NativeError([&] { index.RangeScanNext(0, false, nullptr, id, nullptr, nullptr, &start, true); }), 20077);
}

TEST_P(BTreeSearch, EstimatesStayWithinTheRecordCount) {
  THalvexBTreeIndex& index = t.Index("ByNumber");
  const std::int64_t n = 90;
  std::vector<std::uint8_t> other(5);
  // The bounds run from below 10 to above 300 in steps that do not line up with the stored
  // numbers.
  for (std::int32_t lo = -20; lo <= 320; lo += 35) {
    for (std::int32_t hi = -20; hi <= 320; hi += 45) {
      for (std::uint8_t lowType : {kConditionGreater, kConditionGreaterOrEqual}) {
        THalvexIndexCondition lower = Condition(lowType, lo);
        // The lower key is copied before the upper condition reuses the shared buffer.
        std::vector<std::uint8_t> lowerKey = key;
        lower.Key = lowerKey.data();
        THalvexIndexCondition upper = Condition(kConditionLessOrEqual, hi);
        const std::int64_t estimate = index.EstimateRangeCount(0, &upper, &lower, n);
        EXPECT_GE(estimate, 0) << lo << " " << hi;
        EXPECT_LE(estimate, n) << lo << " " << hi;
        // When the lower bound is above the upper one the range is empty, so the estimate must be
        // zero.
        if (lo > hi) {
          EXPECT_EQ(estimate, 0);
        }
      }
    }
  }
  THalvexIndexCondition all = Condition(kConditionGreaterOrEqual, 0);
  std::vector<std::uint8_t> allKey = key;
  all.Key = allKey.data();
  THalvexIndexCondition upTo = Condition(kConditionLessOrEqual, 1000);
  // A range covering every number should come within five of all 90 records.
  EXPECT_NEAR(static_cast<double>(index.EstimateRangeCount(0, &all, &upTo, n)), 90.0, 5.0);
}

TEST_P(BTreeSearch, KeysAreUniqueOnlyInUniqueIndexesWithoutAnEqualKey) {
  THalvexBTreeIndex& index = t.Index("ByNumber");
  // Record 5 has number 20, which three records share.
  ASSERT_TRUE(t.GoTo(5));
  // An index that is not unique treats every key as unique.
  EXPECT_TRUE(index.IsKeyUnique(0, t.buffer.data())) << "not a unique index";
  // Unique is switched on in the definition itself and switched back off at the end of the test.
  index.Definition().Unique = 1;
  EXPECT_FALSE(index.IsKeyUnique(0, t.buffer.data()));
  std::vector<std::uint8_t> other = t.buffer;
  const std::int32_t fresh = 15;
  // 15 falls between stored numbers, so no record has it.
  SetFieldValue(kPersonNumber, t.cursor.FieldDefs, &fresh, other.data());
  EXPECT_TRUE(index.IsKeyUnique(0, other.data()));
  // Passing the same buffer as both the old and the new record means the key does not change, so
  // it counts as unique.
  EXPECT_TRUE(index.IsKeyUniqueForUpdate(0, t.buffer.data(), t.buffer.data())) << "same key";
  EXPECT_TRUE(index.IsKeyUniqueForUpdate(0, t.buffer.data(), other.data()));
  index.Definition().Unique = 0;
}

// Each parameterized suite runs over both a memory table and a temporary table, with KindName
// naming the instances.
INSTANTIATE_TEST_SUITE_P(Tables, BTreePage, ::testing::Values(TTableKind::Memory, TTableKind::Temporary), KindName);
INSTANTIATE_TEST_SUITE_P(Tables, BTreeIndex, ::testing::Values(TTableKind::Memory, TTableKind::Temporary), KindName);
INSTANTIATE_TEST_SUITE_P(Tables, BTreeTable, ::testing::Values(TTableKind::Memory, TTableKind::Temporary), KindName);
INSTANTIATE_TEST_SUITE_P(Tables, BTreeNavigation, ::testing::Values(TTableKind::Memory, TTableKind::Temporary),
                         KindName);
INSTANTIATE_TEST_SUITE_P(Tables, BTreeSearch, ::testing::Values(TTableKind::Memory, TTableKind::Temporary), KindName);

}  // namespace
}  // namespace halvex::testing
