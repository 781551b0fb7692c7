// Checking a record's foreign key looks its key up in the referenced table's
// primary index on every insert: once the lookup has met its table, it must
// not allocate. This binary counts every heap allocation.

#include <gtest/gtest.h>

#include "engine/storage/memory_database_data.h"
#include "engine/storage/tests/support/foreign_key_tables.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/test_session.h"

namespace halvex::testing {
namespace {

TEST(ForeignKeyAllocations, CheckingAReferenceAllocatesNothingOnceWarm) {
  THalvexMemoryDatabaseData database{"ALLOC"};
  TTestSession session(&database);
  TIntegerTableDef({"ID", "Name"}).Primary("ParentPK", "ID").Create(session, "Parent");
  TIntegerTableDef({"ID", "ParentID"}).ForeignKey("ChildToParent", "ParentID", "Parent", 1).Create(session, "Child");
  TIntegerRows parents(session, "Parent");
  // Enough parents for an index of more than one level.
  for (std::int32_t id = 1; id <= 2000; ++id) parents.Insert({id, id});
  TIntegerRows children(session, "Child");
  children.Insert({1, 1});

  THalvexTableData& table = children.Table();
  auto check = [&](std::int32_t parent) {
    children.cursor.InitRecordBuffer(children.buffer.data(), false);
    const std::int32_t id = 7;
    SetFieldValue(0, children.cursor.FieldDefs, &id, children.buffer.data());
    SetFieldValue(1, children.cursor.FieldDefs, &parent, children.buffer.data());
    table.CheckConstraints(children.cursor, children.cursor.SessionContext(), TRecordID{}, true,
                           children.buffer.data(), nullptr);
  };
  check(2);
  const long allocations = AllocationsDuring([&] {
    for (std::int32_t parent = 1; parent <= 2000; parent += 7) check(parent);
  });
  EXPECT_EQ(allocations, 0);
  // The same path still refuses a key that is not there.
  EXPECT_THROW(check(5000), EHalvexException);
}

}  // namespace
}  // namespace halvex::testing
