// Allocation failures in tables linked by a foreign key: a child table with a
// unique index and a key into its parent that cascades deletes. After every
// failing allocation in turn both tables' indexes are whole and list each
// record, no child row is half stored, and no child row references a parent
// that is gone. A cascade that fails part way keeps the children it already
// deleted (earlier actions stay applied) but never deletes the parent
// before its children.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/memory_database_data.h"
#include "engine/storage/memory_page_manager.h"
#include "engine/storage/memory_record_manager.h"
#include "engine/storage/tests/support/foreign_key_tables.h"
#include "tests/support/allocation_sweep.h"
#include "tests/support/test_session.h"

namespace halvex::testing {
namespace {

enum : std::int32_t { kParentID = 0 };
enum : std::int32_t { kChildID = 0, kChildCode = 1, kChildParent = 2 };

const std::string kAddRefused = "Error adding record, table name = Child, InMemory = -1, Temporary = 0";

// Parents 1-3 with four children each: child 10p+k, code 100p+k. The child
// store starts with room for twelve, so a thirteenth child grows it.
struct TLinkedTables {
  TLinkedTables() {
    TIntegerTableDef({"ID", "Name"}).Primary("ParentPK", "ID").Create(session, "Parent");
    TIntegerTableDef({"ID", "Code", "ParentID"})
        .Unique("ChildCode", "Code")
        .ForeignKey("ChildToParent", "ParentID", "Parent", 1)
        .Create(session, "Child", 12);
    parents.emplace(session, "Parent");
    children.emplace(session, "Child", 12);
    for (std::int32_t p = 1; p <= 3; ++p) {
      parents->Insert({p, p * 7});
      for (std::int32_t k = 1; k <= 4; ++k) children->Insert({10 * p + k, 100 * p + k, p});
    }
  }
  ~TLinkedTables() {
    children.reset();
    parents.reset();
  }

  // What the tables keep once they have it: page slots and scratch buffers.
  std::int64_t KeptBytes() {
    std::int64_t bytes = 0;
    for (TIntegerRows* rows : {&*parents, &*children}) {
      auto& pages = static_cast<THalvexMemoryPageManager&>(*rows->Table().GetPageManager());
      bytes += static_cast<std::int64_t>(pages.SlotCount()) * pages.PageSize() +
               rows->Table().RecordBufferCache()->HeldBytes();
    }
    return bytes;
  }

  THalvexMemoryDatabaseData database{"LINKED"};
  TTestSession session{&database};
  std::optional<TIntegerRows> parents;
  std::optional<TIntegerRows> children;
};

std::vector<TIntRow> Sorted(std::vector<TIntRow> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Both tables whole, every child's parent there.
void CheckConsistent(TLinkedTables& t) {
  for (TIntegerRows* rows : {&*t.parents, &*t.children}) {
    ASSERT_NO_THROW(rows->CheckIndexes());
    rows->Table().MemoryRecordManager()->CheckInvariants();
  }
  std::set<std::int32_t> parentIDs;
  for (const TIntRow& parent : t.parents->Rows()) parentIDs.insert(*parent[kParentID]);
  for (const TIntRow& child : t.children->Rows())
    EXPECT_TRUE(parentIDs.count(*child[kChildParent])) << "child " << *child[kChildID] << " lost its parent";
}

struct TLinkedChange {
  const char* name;
  std::function<void(TLinkedTables&)> position;  // unarmed, before the change
  std::function<void(TLinkedTables&)> change;
  std::function<void(std::vector<TIntRow>& parents, std::vector<TIntRow>& children)> after;
  std::int64_t allocations;  // at least this many are swept
};

void PrintTo(const TLinkedChange& c, std::ostream* os) { *os << c.name; }

void EraseWhere(std::vector<TIntRow>& rows, std::size_t column, std::int32_t value) {
  std::erase_if(rows, [&](const TIntRow& row) { return row[column] == value; });
}

class ForeignKeyFaults : public ::testing::TestWithParam<TLinkedChange> {};

// A single-row change of the child: all as before or all as after.
TEST_P(ForeignKeyFaults, LeaveBothTablesAsBeforeOrAsAfter) {
  const TLinkedChange& c = GetParam();
  TSweepOptions options;
  options.refusals = {kAddRefused};
  const std::int64_t allocations = SweepAllocationFailures(
      c.name,
      [&](TSweepAttempt& attempt) {
        TLinkedTables t;
        const std::vector<TIntRow> parentsBefore = Sorted(t.parents->Rows());
        const std::vector<TIntRow> childrenBefore = Sorted(t.children->Rows());
        std::vector<TIntRow> parentsAfter = parentsBefore, childrenAfter = childrenBefore;
        c.after(parentsAfter, childrenAfter);
        c.position(t);
        attempt.KeepsByDesign([&] { return t.KeptBytes(); });
        const bool done = attempt.Run([&] { c.change(t); });
        CheckConsistent(t);
        EXPECT_EQ(Sorted(t.parents->Rows()), done ? Sorted(parentsAfter) : parentsBefore);
        EXPECT_EQ(Sorted(t.children->Rows()), done ? Sorted(childrenAfter) : childrenBefore);
      },
      options);
  EXPECT_GE(allocations, c.allocations) << "the sweep met every allocation it expects";
}

INSTANTIATE_TEST_SUITE_P(
    Child, ForeignKeyFaults,
    ::testing::Values(
        TLinkedChange{"insert growing the store", [](TLinkedTables&) {},
                      [](TLinkedTables& t) { t.children->Insert({99, 999, 2}); },
                      [](std::vector<TIntRow>&, std::vector<TIntRow>& children) {
                        children.push_back({99, 999, 2});
                      },
                      1},
        TLinkedChange{"delete", [](TLinkedTables& t) { ASSERT_TRUE(t.children->GoTo(kChildID, 22)); },
                      [](TLinkedTables& t) { t.children->DeleteCurrent(); },
                      [](std::vector<TIntRow>&, std::vector<TIntRow>& children) {
                        EraseWhere(children, kChildID, 22);
                      },
                      1}),
    [](const ::testing::TestParamInfo<TLinkedChange>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// Deleting parent 2 deletes its four children first, one by one, then the
// parent. A failure part way leaves the parent with fewer children; never
// the children without their parent.
TEST(ForeignKeyCascadeFaults, NeverLeaveAChildWithoutItsParent) {
  std::int32_t partial = 0;
  std::int32_t failed = 0;
  SweepAllocationFailures("delete a parent whose children cascade", [&](TSweepAttempt& attempt) {
    TLinkedTables t;
    const std::vector<TIntRow> parentsBefore = Sorted(t.parents->Rows());
    const std::vector<TIntRow> childrenBefore = Sorted(t.children->Rows());
    std::vector<TIntRow> parentsAfter = parentsBefore, childrenAfter = childrenBefore;
    EraseWhere(parentsAfter, kParentID, 2);
    EraseWhere(childrenAfter, kChildParent, 2);
    ASSERT_TRUE(t.parents->GoTo(kParentID, 2));
    attempt.KeepsByDesign([&] { return t.KeptBytes(); });
    const bool done = attempt.Run([&] { t.parents->DeleteCurrent(); });
    CheckConsistent(t);
    const std::vector<TIntRow> parents = Sorted(t.parents->Rows());
    const std::vector<TIntRow> children = Sorted(t.children->Rows());
    if (done) {
      EXPECT_EQ(parents, parentsAfter);
      EXPECT_EQ(children, childrenAfter);
      return;
    }
    ++failed;
    EXPECT_EQ(parents, parentsBefore) << "a failed delete keeps the parent";
    // The other parents' children untouched; parent 2's partly deleted at most.
    std::vector<TIntRow> others = children;
    EraseWhere(others, kChildParent, 2);
    EXPECT_EQ(others, childrenAfter);
    EXPECT_TRUE(std::includes(childrenBefore.begin(), childrenBefore.end(), children.begin(), children.end()));
    if (children != childrenBefore) ++partial;
  });
  // What a caller sees after a failure: the parent still there, with some of
  // its children already gone. Counted so the report can say how often.
  std::printf("cascade delete: %d failed attempts, %d of them left earlier child deletes applied\n", failed, partial);
}

}  // namespace
}  // namespace halvex::testing
