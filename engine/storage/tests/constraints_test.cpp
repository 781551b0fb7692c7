// Constraints on every change: NOT NULL, CHECK ranges, primary and unique
// keys, foreign keys with their match types and their actions in the tables
// that reference a changed row, adding and dropping constraints, renaming
// and dropping tables that take part in foreign keys, and table streams that
// carry all of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/database_stream.h"
#include "engine/access/local_cursor.h"
#include "engine/access/variant.h"
#include "engine/storage/constraint_def.h"
#include "engine/storage/data_types.h"
#include "engine/storage/field_values.h"
#include "engine/storage/memory_database_data.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/table_data.h"
#include "tests/support/halvex_errors.h"
#include "tests/support/test_session.h"

namespace halvex::testing {
namespace {

// Tests constraint enforcement in one in-memory database through local cursors. Create builds a
// table's field, index and constraint lists, with the primary key's index and constraint both
// named "PK_" + name, and creates it through a cursor. TCursor opens a table exclusively and owns
// a current and an old record buffer. Insert, Update, Delete and Rows use it to change or list
// rows, reporting a refusal's text or native code. ParentAndChild builds the shared two-table
// layout. Tests that need fresh tables drop them with DeleteTable(true) between cases, and a
// foreign key added to a table shows up as an "_Action" constraint in the table it references.
struct TColumn {
  std::string name;
  std::uint8_t type = hftInteger;
  std::int32_t size = 0;
};

// A key of one table referencing another.
std::unique_ptr<THalvexConstraintDefForeignKey> ForeignKey(const std::string& name, const std::string& other,
                                                           const std::vector<std::string>& columns,
                                                           std::uint8_t onDelete = kNoAction,
                                                           std::uint8_t onUpdate = kNoAction,
                                                           std::uint8_t match = 0) {
  // As these tests use them, delete action 0 refuses with 11455, 1 cascades, 2 sets NULL, 3 sets
  // the column default and kNoAction leaves the children as they are. Match types 0 to 2 are valid
  // and 7 raises 11421.
  auto key = std::make_unique<THalvexConstraintDefForeignKey>();
  key->SetName(name);
  key->OtherTable = {other, -1};
  for (const std::string& column : columns) key->Columns.push_back({column, -1});
  key->DeleteAction = onDelete;
  key->UpdateAction = onUpdate;
  key->MatchType = match;
  return key;
}

// A row as text: column values joined by "|", NULL for a null value.
using TRow = std::vector<std::string>;

template <typename Operation>
void ExpectCode(std::int32_t code, Operation&& operation) {
  // Raised runs the operation and returns what it raised, so only the native code is compared,
  // never the text.
  EXPECT_EQ(Raised(std::forward<Operation>(operation)).NativeError(), code);
}

// Tables of integer and text columns in one memory database, changed and
// read through cursors the way datasets do.
class ConstraintsTest : public ::testing::Test {
 protected:
  // Creates a table; primary names the columns of its primary key (index
  // and constraint both named "PK_" + name).
  void Create(const std::string& name, const std::vector<TColumn>& columns, const std::vector<std::string>& primary,
              std::vector<std::unique_ptr<THalvexConstraintDef>> constraints = {}) {
    THalvexFieldDefs fields;
    for (const TColumn& column : columns) fields.AddField(column.name, column.type, column.size);
    // The layout is computed before CreateTable uses the field definitions.
    fields.ComputeLayout();
    THalvexIndexDefs indexes;
    THalvexConstraintDefs list;
    if (!primary.empty()) {
      // InternalAddCreated returns the base definition type, which is cast to reach the index's
      // Primary and Columns members.
      auto* index = static_cast<THalvexIndexDef*>(indexes.InternalAddCreated(nullptr));
      index->SetName("PK_" + name);
      index->Primary = 1;
      for (const std::string& column : primary) index->Columns.push_back({column});
      auto key = std::make_unique<THalvexConstraintDefPrimary>();
      key->SetName("PK_" + name);
      // The primary constraint names its index, so both must carry the same "PK_" name.
      key->Index = {"PK_" + name, -1};
      for (const std::string& column : primary) key->Columns.push_back({column, -1});
      list.Add(std::move(key));
    }
    // The caller's constraints follow the primary key, so ConstraintNames lists "PK_" first.
    for (auto& constraint : constraints) list.Add(std::move(constraint));
    THalvexLocalCursor creator;
    creator.Session = &session;
    creator.TableName = name;
    creator.InMemory = true;
    creator.CreateTable(fields, indexes, list);
  }

  THalvexTableData& Table(const std::string& name) { return *database.FindTable(name); }

  class TCursor {
   public:
    TCursor(TTestSession& session, const std::string& table) {
      cursor.Session = &session;
      cursor.TableName = table;
      cursor.InMemory = true;
      // Exclusive opening is used for every test cursor, including the ones that add indexes or
      // drop constraints.
      cursor.Exclusive = true;
      cursor.OpenTable();
      cursor.RefreshFieldDefs();
      // buffer holds the record being read or changed. old holds a copy that Update installs as
      // the old record before posting.
      buffer = cursor.AllocRecordBuffer();
      old = cursor.AllocRecordBuffer();
      cursor.RecordBuffer = buffer;
    }
    ~TCursor() {
      // The table is closed before the buffers it used are freed.
      cursor.CloseTable();
      cursor.FreeRecordBuffer(buffer);
      cursor.FreeRecordBuffer(old);
    }
    void Set(const TRow& row) {
      for (std::size_t i = 0; i < row.size(); ++i) Set(static_cast<std::int32_t>(i), row[i]);
    }
    void Set(std::int32_t fieldNo, const std::string& text) {
      THalvexVariant value;
      // The text "NULL" stores a null value. Integer fields are parsed with std::stoi, and every
      // other type takes the text as a string.
      if (text == "NULL")
        value.Clear(0);
      else if (cursor.FieldDefs.Items(fieldNo)->FieldType() == hftInteger)
        value.SetAsInt32(std::stoi(text));
      else
        value.SetAsString(text);
      cursor.SetFieldValue(nullptr, value, fieldNo, false);
    }
    TRow Row() {
      TRow row;
      for (std::int32_t i = 0; i < cursor.FieldDefs.Count(); ++i) {
        THalvexVariant value;
        cursor.GetFieldValue(value, i, false);
        row.push_back(value.IsNull() ? "NULL" : value.AsString());
      }
      return row;
    }
    // Moves to the first row whose first column reads key.
    bool Find(const std::string& key) {
      // Find scans from the start, so it finds the first match in scan order and leaves the cursor
      // on that row.
      cursor.SetBOF();
      while (cursor.GetRecord(kNavNext) == kGetFound)
        if (Row()[0] == key) return true;
      return false;
    }
    THalvexLocalCursor cursor;
    std::uint8_t* buffer = nullptr;
    std::uint8_t* old = nullptr;
  };

  // Posts a new row; "" when stored, else the refusal's text.
  std::string Insert(const std::string& table, const TRow& row) {
    TCursor c(session, table);
    // The new record is started before the buffer is initialised with true, so the columns left
    // unset keep the values of a new record.
    c.cursor.InsertRecord(true);
    c.cursor.InitRecordBuffer(c.buffer, true);
    c.Set(row);
    c.cursor.PostRecord(true);
    // PostRecord reports failure through LastResult, and LastErrorText carries the message ending
    // in " - Native error: N".
    return c.cursor.LastResult == kResultOK ? std::string() : c.cursor.LastErrorText;
  }
  void MustInsert(const std::string& table, const TRow& row) { ASSERT_EQ(Insert(table, row), "") << table; }

  // Posts the row whose first column reads key with field fieldNo set.
  std::string Update(const std::string& table, const std::string& key, std::int32_t fieldNo,
                     const std::string& value) {
    TCursor c(session, table);
    EXPECT_TRUE(c.Find(key)) << key;
    // The unchanged row is copied to old before the field is set, so the post can compare the old
    // and new values and see whether a key changed.
    std::copy_n(c.buffer, c.cursor.RecordSize, c.old);
    c.cursor.OldRecordBuffer = c.old;
    c.Set(fieldNo, value);
    c.cursor.PostRecord(false);
    return c.cursor.LastResult == kResultOK ? std::string() : c.cursor.LastErrorText;
  }

  // Deletes the row whose first column reads key; the native code of a
  // refusal, else 0.
  std::int32_t Delete(const std::string& table, const std::string& key) {
    TCursor c(session, table);
    EXPECT_TRUE(c.Find(key)) << key;
    try {
      // The table's DeleteRecord raises on refusal instead of setting LastResult, so the native
      // code is caught here.
      Table(table).DeleteRecord(c.cursor);
    } catch (const EHalvexException& e) {
      return e.NativeError();
    }
    return 0;
  }

  std::vector<TRow> Rows(const std::string& table) {
    TCursor c(session, table);
    std::vector<TRow> rows;
    c.cursor.SetBOF();
    while (c.cursor.GetRecord(kNavNext) == kGetFound) rows.push_back(c.Row());
    // Rows are sorted as text, so "10" comes before "2" and the order does not depend on the scan.
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::vector<std::string> ConstraintNames(const std::string& table) {
    std::vector<std::string> names;
    const THalvexConstraintDefs& list = Table(table).ConstraintManager()->ConstraintDefs();
    // Names come out in the order the constraint manager keeps them.
    for (std::int32_t i = 0; i < list.Count(); ++i) names.push_back(list.Items(i)->Name());
    return names;
  }

  // Parent(ID key, Name) with rows 1 and 2; Child(ID key, ParentID, Name)
  // referencing it with the actions given, rows 10 and 11 under parent 1
  // and 20 under parent 2.
  // With childIndex the children are found through an index of Child on ParentID.
  void ParentAndChild(std::uint8_t onDelete, std::uint8_t onUpdate, const std::string& childDefault = {},
                      bool childIndex = false) {
    Create("Parent", {{"ID"}, {"Name", hftVarchar, 20}}, {"ID"});
    std::vector<std::unique_ptr<THalvexConstraintDef>> keys;
    keys.push_back(ForeignKey("FK_Child", "Parent", {"ParentID"}, onDelete, onUpdate));
    Create("Child", {{"ID"}, {"ParentID"}, {"Name", hftVarchar, 20}}, {"ID"}, std::move(keys));
    if (!childDefault.empty()) {
      // Set after creation: the default of a column is part of its definition.
      THalvexFieldDef& field = *Table("Child").FieldManager()->FieldDefs().Items(1);
      // Field 1 is ParentID. Its default is what delete action 3 writes into the children.
      field.DefaultValue.SetAsInt32(std::stoi(childDefault));
    }
    if (childIndex) {
      TCursor c(session, "Child");
      THalvexIndexDef byParent;
      byParent.SetName("ByParent");
      byParent.Columns.push_back({"ParentID"});
      // The index is added through an exclusive cursor after creation, with the children already
      // referencing nothing yet.
      c.cursor.AddIndex(byParent);
    }
    MustInsert("Parent", {"1", "one"});
    MustInsert("Parent", {"2", "two"});
    MustInsert("Child", {"10", "1", "a"});
    MustInsert("Child", {"11", "1", "b"});
    MustInsert("Child", {"20", "2", "c"});
  }

  THalvexMemoryDatabaseData database{"CONSTRAINTS"};
  TTestSession session{&database};
};

// --- checks of one record -----------------------------------------------------------------

TEST_F(ConstraintsTest, EachKindOfCheckRefusesWithItsMessageAndAcceptsWhatPasses) {
  // Name must not be NULL, and Size has a lower bound of 1. A unique index on Code is added after
  // creation.
  std::vector<std::unique_ptr<THalvexConstraintDef>> list;
  auto notNull = std::make_unique<THalvexConstraintDefNotNull>();
  notNull->SetName("NameRequired");
  notNull->Field = {"Name", -1};
  list.push_back(std::move(notNull));
  auto check = std::make_unique<THalvexConstraintDefCheck>();
  check->SetName("SizeRange");
  check->Field = {"Size", -1};
  check->MinValue.SetAsInt32(1);  // no upper bound
  list.push_back(std::move(check));
  Create("Items", {{"ID"}, {"Name", hftVarchar, 20}, {"Size"}, {"Code", hftVarchar, 10}}, {"ID"}, std::move(list));
  // A unique index on Code brings its unique constraint with it.
  {
    TCursor c(session, "Items");
    THalvexIndexDef unique;
    unique.SetName("ByCode");
    unique.Unique = 1;
    unique.Columns.push_back({"Code"});
    c.cursor.AddIndex(unique);
  }
  // The unique index's constraint is appended after the constraints given at creation.
  EXPECT_EQ(ConstraintNames("Items"), (std::vector<std::string>{"PK_Items", "NameRequired", "SizeRange", "ByCode"}));

  struct Case {
    TRow row;
    std::string refusal;
  };
  // The rows with IDs 1, 2, 5, 7 and 8 are accepted. The NULL values of Size and Code pass, and
  // everything else is refused with the message shown.
  const Case cases[] = {
      {{"1", "first", "1", "A"}, ""},
      {{"2", "big", "1000000", "B"}, ""},
      {{"3", "NULL", "5", "C"}, "Constraint 'NameRequired' violated. Value in field 'Name' cannot be null - Native error: 30026"},
      {{"4", "zero", "0", "D"}, "Constraint 'SizeRange' violated. Value in field 'Size' cannot be lower then '1' - Native error: 30029"},
      {{"5", "no size", "NULL", "E"}, ""},  // a NULL passes a range check
      {{"1", "again", "3", "F"}, "Primary Key constraint 'PK_Items' violated. Duplicate found. - Native error: 30319"},
      {{"NULL", "nokey", "3", "G"}, "Constraint 'PK_Items' violated. Value in field 'ID' cannot be null - Native error: 30330"},
      {{"6", "dup code", "3", "A"}, "Constraint unique 'ByCode' violated. Duplicate found. - Native error: 30320"},
      {{"7", "null code", "3", "NULL"}, ""},
      {{"8", "null code too", "3", "NULL"}, ""},  // two NULL keys are no duplicates
  };
  for (const Case& c : cases) EXPECT_EQ(Insert("Items", c.row), c.refusal) << c.row[0] << " " << c.row[1];
  // Five rows remain: 1, 2, 5, 7 and 8.
  EXPECT_EQ(Rows("Items").size(), 5u);  // a refused row leaves nothing behind
  // Two indexes exist: the primary key and ByCode.
  EXPECT_TRUE(Table("Items").IndexManager()->IndexDefs().Count() == 2);
  Table("Items").IndexManager()->CheckInvariants(nullptr);

  // An update keeps its own key; taking another row's key is refused.
  EXPECT_EQ(Update("Items", "1", 2, "7"), "");
  EXPECT_EQ(Update("Items", "1", 3, "B"), "Constraint unique 'ByCode' violated. Duplicate found. - Native error: 30320");
  EXPECT_EQ(Update("Items", "2", 0, "1"), "Primary Key constraint 'PK_Items' violated. Duplicate found. - Native error: 30319");
  // Row 1 has Size 7 from the accepted update and still has Code A after the refused one.
  EXPECT_EQ(Rows("Items")[0], (TRow{"1", "first", "7", "A"}));
}

TEST_F(ConstraintsTest, AKeyIndexIsNotBuiltOverRowsThatBreakTheKey) {
  Create("Items", {{"ID"}, {"Code", hftVarchar, 10}}, {"ID"});
  MustInsert("Items", {"1", "A"});
  MustInsert("Items", {"2", "NULL"});
  MustInsert("Items", {"3", "NULL"});
  TCursor c(session, "Items");
  // A primary build marks the index as primary but not unique. Otherwise the index is unique.
  auto add = [&](const char* name, bool primary) {
    THalvexIndexDef index;
    index.SetName(name);
    index.Unique = primary ? 0 : 1;
    index.Primary = primary ? 1 : 0;
    index.Columns.push_back({"Code"});
    c.cursor.AddIndex(index);
  };
  add("ByCode", false);  // NULLs are no duplicates
  MustInsert("Items", {"4", "A2"});
  // While ByCode exists, a second "A" is refused.
  EXPECT_NE(Insert("Items", {"5", "A"}), "");
  c.cursor.DeleteIndex("ByCode");
  MustInsert("Items", {"5", "A"});
  // With the index dropped, rows 1 and 5 both hold "A", so rebuilding the unique index is refused.
  ExpectHalvexError(30320, "Constraint unique 'ByCode' violated. Duplicate found.", [&] { add("ByCode", false); });
  // Rows 2 and 3 hold a NULL Code, which a primary key over Code cannot take.
  ExpectHalvexError(30330, "Constraint 'ByCodeKey' violated. Value in field 'Code' cannot be null",
                    [&] { add("ByCodeKey", true); });
  // Refused builds leave neither an index nor a constraint behind.
  EXPECT_EQ(Table("Items").IndexManager()->IndexDefs().Count(), 1);
  EXPECT_EQ(ConstraintNames("Items"), std::vector<std::string>{"PK_Items"});
  Table("Items").IndexManager()->CheckInvariants(nullptr);
}

TEST_F(ConstraintsTest, TheCheckRaisesTheNativeCodesOfThePart) {
  std::vector<std::unique_ptr<THalvexConstraintDef>> list;
  auto check = std::make_unique<THalvexConstraintDefCheck>();
  check->SetName("Upper");
  check->Field = {"Size", -1};
  check->MaxValue.SetAsInt32(10);
  list.push_back(std::move(check));
  Create("Items", {{"ID"}, {"Size"}}, {"ID"}, std::move(list));
  MustInsert("Items", {"1", "5"});
  TCursor c(session, "Items");
  // The test cursor is prepared once. Each case sets its row into the buffer before calling
  // CheckConstraints directly.
  c.cursor.InitRecordBuffer(c.buffer, false);
  struct Case {
    TRow row;
    std::int32_t code;
  };
  // 11 exceeds the maximum of 10, ID 1 is already taken, and a NULL ID breaks the primary key.
  // These raise 30030, 30319 and 30330.
  for (const Case& k : {Case{{"2", "11"}, 30030}, Case{{"1", "3"}, 30319}, Case{{"NULL", "3"}, 30330}}) {
    c.Set(k.row);
    ExpectCode(k.code, [&] {
      Table("Items").CheckConstraints(c.cursor, c.cursor.SessionContext(), TRecordID{}, true, c.buffer, nullptr);
    });
  }
}

// --- foreign keys: lookups -----------------------------------------------------------------

TEST_F(ConstraintsTest, MatchTypesDecideWhenTheReferencedKeyIsLookedUp) {
  Create("Pair", {{"A"}, {"B"}}, {"A", "B"});
  MustInsert("Pair", {"1", "1"});
  // Pair's only key is (1, 1), so any referencing pair other than (1, 1) that gets looked up is
  // refused.
  const std::string refused = "Constraint foreign key 'FK' violated in table 'Ref' - Native error: 11420";
  struct Case {
    std::uint8_t match;
    TRow row;
    std::string refusal;
  };
  const Case cases[] = {
      {0, {"1", "1", "1"}, ""},
      {0, {"2", "1", "2"}, refused},
      {0, {"3", "NULL", "99"}, ""},  // one NULL: satisfied whatever the other holds
      {0, {"4", "NULL", "NULL"}, ""},
      {1, {"1", "1", "1"}, ""},
      {1, {"3", "NULL", "1"}, refused},  // a mix of NULL and non-NULL
      {1, {"4", "NULL", "NULL"}, ""},
      {1, {"5", "2", "2"}, refused},
      {2, {"3", "NULL", "1"}, refused},  // looked up, and no key has a NULL
      {2, {"4", "NULL", "NULL"}, ""},
      {2, {"1", "1", "1"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<THalvexConstraintDef>> keys;
    keys.push_back(ForeignKey("FK", "Pair", {"X", "Y"}, kNoAction, kNoAction, c.match));
    // Ref is created anew for each case and dropped right after, so each row is checked under one
    // match type.
    Create("Ref", {{"ID"}, {"X"}, {"Y"}}, {"ID"}, std::move(keys));
    EXPECT_EQ(Insert("Ref", c.row), c.refusal) << "match " << int(c.match) << " row " << c.row[0];
    {
      THalvexLocalCursor dropper;
      dropper.Session = &session;
      dropper.TableName = "Ref";
      dropper.InMemory = true;
      dropper.Exclusive = true;
      dropper.DeleteTable(true);
    }
  }
  EXPECT_EQ(ConstraintNames("Pair"), std::vector<std::string>{"PK_Pair"});  // every mirror went with its table
}

TEST_F(ConstraintsTest, AnUnknownMatchTypeIsAnErrorOfItsOwn) {
  Create("Parent", {{"ID"}}, {"ID"});
  std::vector<std::unique_ptr<THalvexConstraintDef>> keys;
  keys.push_back(ForeignKey("FK", "Parent", {"ParentID"}, kNoAction, kNoAction, 7));
  Create("Child", {{"ID"}, {"ParentID"}}, {"ID"}, std::move(keys));
  EXPECT_EQ(Insert("Child", {"1", "1"}),
            "Error checking constraint foreign key 'FK' in table 'Child' - invalid match type = 7 - Native error: 11421");
}

TEST_F(ConstraintsTest, AKeyColumnThatIsNoFieldIsReportedWithItsPlace) {
  Create("Parent", {{"ID"}}, {"ID"});
  auto key = ForeignKey("FK", "Parent", {"Gone"});
  // An ID of 999 names no field, and the error reports the column's index 0 and this ID.
  key->Columns[0].ID = 999;
  ExpectHalvexError(11422,
                    "Error checking constraint foreign key 'FK' in table 'Parent' - invalid column specifi"
                    "cation, column index = 0, column object id = 999",
                    [&] {
                      // NeedsLookup is called on its own with Parent's fields and a 16-byte record
                      // buffer. It raises before it answers whether a lookup is needed.
                      THalvexBaseConstraintManager::NeedsLookup(*key, Table("Parent").FieldDefs(), "Parent",
                                                                std::vector<std::uint8_t>(16).data());
                    });
}

// --- foreign keys: actions -----------------------------------------------------------------

TEST_F(ConstraintsTest, DeleteActionsCascadeSetNullSetDefaultOrRefuse) {
  struct Case {
    std::uint8_t action;
    std::int32_t code;
    std::vector<TRow> children;
  };
  // Cascade removes children 10 and 11. Set NULL clears their ParentID. Set default writes 2. 0
  // refuses and changes nothing. kNoAction deletes the parent and leaves its children pointing at
  // 1.
  const Case cases[] = {
      {1, 0, {{"20", "2", "c"}}},
      {2, 0, {{"10", "NULL", "a"}, {"11", "NULL", "b"}, {"20", "2", "c"}}},
      {3, 0, {{"10", "2", "a"}, {"11", "2", "b"}, {"20", "2", "c"}}},
      {0, 11455, {{"10", "1", "a"}, {"11", "1", "b"}, {"20", "2", "c"}}},
      {kNoAction, 0, {{"10", "1", "a"}, {"11", "1", "b"}, {"20", "2", "c"}}},
  };
  // Each action runs once with children found by a scan and once through the ByParent index. Both
  // tables are dropped after each run, so ParentAndChild starts fresh.
  for (const bool childIndex : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(childIndex ? "children found through an index" : "children found by a scan");
    ParentAndChild(c.action, kNoAction, "2", childIndex);
    EXPECT_EQ(Delete("Parent", "1"), c.code) << int(c.action);
    EXPECT_EQ(Rows("Child"), c.children) << int(c.action);
    // The parent table keeps one row when the delete went through, and both rows when it was
    // refused.
    EXPECT_EQ(Rows("Parent").size(), c.code == 0 ? 1u : 2u) << int(c.action);
    Table("Child").IndexManager()->CheckInvariants(nullptr);
    THalvexLocalCursor dropper;
    dropper.Session = &session;
    for (const char* name : {"Child", "Parent"}) {
      dropper.TableName = name;
      dropper.InMemory = true;
      dropper.Exclusive = true;
      dropper.DeleteTable(true);
    }
  }
}

TEST_F(ConstraintsTest, ARestrictedDeleteSaysWhichKeyRefusedIt) {
  ParentAndChild(0, 0);
  TCursor c(session, "Parent");
  ASSERT_TRUE(c.Find("1"));
  // The message names the referencing key and its table, as well as the table the delete was
  // refused in.
  ExpectHalvexError(11455, "Cannot delete record(s) in table 'Parent' - constraint foreign key 'FK_Child' in table "
                           "'Child' violated",
                    [&] { Table("Parent").DeleteRecord(c.cursor); });
}

TEST_F(ConstraintsTest, UpdatesTouchReferencingRowsOnlyWhenTheKeyChanges) {
  ParentAndChild(kNoAction, 0);
  // Restrict on update, yet a change outside the key is no change of the key.
  EXPECT_EQ(Update("Parent", "1", 1, "renamed"), "");
  // Changing parent 1's ID is refused because children 10 and 11 still reference 1.
  EXPECT_NE(Update("Parent", "1", 0, "5"), "");
  EXPECT_EQ(Rows("Parent")[0], (TRow{"1", "renamed"}));
  EXPECT_EQ(Rows("Child")[0], (TRow{"10", "1", "a"}));
}

TEST_F(ConstraintsTest, ACascadedKeyChangeFollowsTheReferencedRow) {
  ParentAndChild(kNoAction, 1);
  EXPECT_EQ(Update("Parent", "1", 0, "5"), "");
  EXPECT_EQ(Rows("Child"), (std::vector<TRow>{{"10", "5", "a"}, {"11", "5", "b"}, {"20", "2", "c"}}));
  // The children moved with their parent: a new child of 5 is accepted, of 1 refused.
  MustInsert("Child", {"12", "5", "d"});
  // After the cascade no parent 1 exists, so a child of 1 is refused.
  EXPECT_NE(Insert("Child", {"13", "1", "e"}), "");
}

TEST_F(ConstraintsTest, ACascadedKeyChangeFindsTheChildrenThroughTheirIndex) {
  ParentAndChild(kNoAction, 1, {}, true);
  EXPECT_EQ(Update("Parent", "1", 0, "5"), "");
  EXPECT_EQ(Rows("Child"), (std::vector<TRow>{{"10", "5", "a"}, {"11", "5", "b"}, {"20", "2", "c"}}));
  // The second key change moves only child 20, the one child of parent 2.
  EXPECT_EQ(Update("Parent", "2", 0, "7"), "");
  EXPECT_EQ(Rows("Child"), (std::vector<TRow>{{"10", "5", "a"}, {"11", "5", "b"}, {"20", "7", "c"}}));
  Table("Child").IndexManager()->CheckInvariants(nullptr);
}

TEST_F(ConstraintsTest, CascadesReachSeveralLevelsAndATree) {
  Create("A", {{"ID"}}, {"ID"});
  std::vector<std::unique_ptr<THalvexConstraintDef>> bKeys;
  bKeys.push_back(ForeignKey("FK_B", "A", {"AID"}, 1));
  Create("B", {{"ID"}, {"AID"}}, {"ID"}, std::move(bKeys));
  std::vector<std::unique_ptr<THalvexConstraintDef>> cKeys;
  cKeys.push_back(ForeignKey("FK_C", "B", {"BID"}, 1));
  Create("C", {{"ID"}, {"BID"}}, {"ID"}, std::move(cKeys));
  MustInsert("A", {"1"});
  MustInsert("A", {"2"});
  MustInsert("B", {"10", "1"});
  MustInsert("B", {"20", "2"});
  MustInsert("C", {"100", "10"});
  MustInsert("C", {"101", "10"});
  MustInsert("C", {"200", "20"});
  // Deleting A 1 removes B 10 through FK_B, and B 10 in turn removes C 100 and C 101 through FK_C.
  EXPECT_EQ(Delete("A", "1"), 0);
  EXPECT_EQ(Rows("B"), (std::vector<TRow>{{"20", "2"}}));
  EXPECT_EQ(Rows("C"), (std::vector<TRow>{{"200", "20"}}));

  // A tree in one table: deleting a node deletes its whole subtree.
  std::vector<std::unique_ptr<THalvexConstraintDef>> treeKeys;
  treeKeys.push_back(ForeignKey("FK_Tree", "Tree", {"Up"}, 1));
  Create("Tree", {{"ID"}, {"Up"}}, {"ID"}, std::move(treeKeys));
  MustInsert("Tree", {"1", "NULL"});
  // Each node's parent is id / 2, so node 1 is the root of a binary tree with 40 nodes.
  for (int id = 2; id <= 40; ++id) MustInsert("Tree", {std::to_string(id), std::to_string(id / 2)});
  EXPECT_EQ(Delete("Tree", "2"), 0);  // 2 and its descendants: 4, 5, 8..11, 16..23, 32..40
  std::vector<TRow> left = Rows("Tree");
  for (const TRow& row : left) {
    // Halving until the value is 2 or less ends at 2 only for nodes under 2. For example, 37 goes
    // to 18, 9, 4 and then 2, while 26 goes to 13, 6, 3 and then 1.
    int id = std::stoi(row[0]);
    while (id > 2) id /= 2;
    EXPECT_NE(id, 2) << row[0];
  }
  // The subtree of 2 holds 1 + 2 + 4 + 8 + 9 = 24 nodes, the last level cut at 40, which leaves 16
  // rows.
  EXPECT_EQ(left.size(), 40u - 1u - 2u - 4u - 8u - 9u);
  Table("Tree").IndexManager()->CheckInvariants(nullptr);
}

TEST_F(ConstraintsTest, ACascadeThatMeetsARestrictFartherDownChangesNothing) {
  // A <- B (cascade) <- C (restrict), and A <- D (cascade) beside them:
  // deleting a row of A that reaches a restricted C row must not first
  // delete its B and D rows and then refuse.
  Create("A", {{"ID"}}, {"ID"});
  std::vector<std::unique_ptr<THalvexConstraintDef>> bKeys;
  bKeys.push_back(ForeignKey("FK_B", "A", {"AID"}, 1));
  Create("B", {{"ID"}, {"AID"}}, {"ID"}, std::move(bKeys));
  std::vector<std::unique_ptr<THalvexConstraintDef>> dKeys;
  dKeys.push_back(ForeignKey("FK_D", "A", {"AID"}, 1));
  Create("D", {{"ID"}, {"AID"}}, {"ID"}, std::move(dKeys));
  std::vector<std::unique_ptr<THalvexConstraintDef>> cKeys;
  cKeys.push_back(ForeignKey("FK_C", "B", {"BID"}, 0));
  Create("C", {{"ID"}, {"BID"}}, {"ID"}, std::move(cKeys));
  MustInsert("A", {"1"});
  MustInsert("B", {"10", "1"});
  MustInsert("B", {"11", "1"});
  MustInsert("D", {"30", "1"});
  MustInsert("C", {"100", "11"});
  // C 100 restricts the delete of B 11, so the whole delete is refused with 11455 and no table
  // loses a row.
  EXPECT_EQ(Delete("A", "1"), 11455);
  EXPECT_EQ(Rows("A").size(), 1u);
  EXPECT_EQ(Rows("B").size(), 2u);
  EXPECT_EQ(Rows("D").size(), 1u);
  EXPECT_EQ(Rows("C").size(), 1u);
  // Without the restricted row the same delete goes through, all the way.
  EXPECT_EQ(Delete("C", "100"), 0);
  EXPECT_EQ(Delete("A", "1"), 0);
  EXPECT_TRUE(Rows("B").empty());
  EXPECT_TRUE(Rows("D").empty());
}

TEST_F(ConstraintsTest, SettingNullIsCheckedBeforeAnyRowChanges) {
  // Child.ParentID is NOT NULL: setting it to NULL is refused, and the
  // parent stays with every child.
  Create("Parent", {{"ID"}}, {"ID"});
  std::vector<std::unique_ptr<THalvexConstraintDef>> keys;
  keys.push_back(ForeignKey("FK_Child", "Parent", {"ParentID"}, 2));
  auto notNull = std::make_unique<THalvexConstraintDefNotNull>();
  notNull->SetName("ParentRequired");
  notNull->Field = {"ParentID", -1};
  keys.push_back(std::move(notNull));
  Create("Child", {{"ID"}, {"ParentID"}}, {"ID"}, std::move(keys));
  MustInsert("Parent", {"1"});
  MustInsert("Child", {"10", "1"});
  // Delete action 2 would set ParentID to NULL, so the NOT NULL constraint raises its own code,
  // 30026, and both tables stay unchanged.
  EXPECT_EQ(Delete("Parent", "1"), 30026);
  EXPECT_EQ(Rows("Parent").size(), 1u);
  EXPECT_EQ(Rows("Child"), (std::vector<TRow>{{"10", "1"}}));
}

TEST_F(ConstraintsTest, DeletingAllRowsOfASelfReferencingTableGoesThroughTogether) {
  std::vector<std::unique_ptr<THalvexConstraintDef>> keys;
  keys.push_back(ForeignKey("FK_Up", "Node", {"Up"}, 0));
  Create("Node", {{"ID"}, {"Up"}}, {"ID"}, std::move(keys));
  MustInsert("Node", {"1", "NULL"});
  MustInsert("Node", {"2", "1"});
  MustInsert("Node", {"3", "2"});
  {
    // Every referencing row goes as well, so the restrict has nothing to keep.
    TCursor c(session, "Node");
    // The delete of all rows goes through even though FK_Up restricts deleting each node while a
    // node below it exists.
    c.cursor.DeleteAllRecords();
  }
  EXPECT_TRUE(Rows("Node").empty());
}

// --- maintenance ----------------------------------------------------------------------------

TEST_F(ConstraintsTest, AddingAForeignKeyValidatesItAndMirrorsItInTheReferencedTable) {
  Create("Parent", {{"ID"}, {"Name", hftVarchar, 20}}, {"ID"});
  Create("NoKey", {{"ID"}}, {});
  Create("Child", {{"ID"}, {"ParentID"}, {"Name", hftVarchar, 20}, {"Blob", hftBlob}}, {"ID"});
  MustInsert("Parent", {"1", "one"});
  MustInsert("Child", {"10", "1", "a", "NULL"});
  MustInsert("Child", {"11", "2", "b", "NULL"});
  TCursor c(session, "Child");
  struct Case {
    std::unique_ptr<THalvexConstraintDefForeignKey> key;
    std::int32_t code;
  };
  auto withName = [](std::unique_ptr<THalvexConstraintDefForeignKey> key, const std::string& name) {
    key->SetName(name);
    return key;
  };
  std::vector<Case> cases;
  // Each case is refused with its own code. The reasons are: PK_Child is already the name of a
  // constraint, the column Missing does not exist, NoKey has no primary key, two columns face a
  // one-column key, the key uses a blob column, an existing row references a missing parent, and
  // the referenced table does not exist.
  cases.push_back({ForeignKey("PK_Child", "Parent", {"ParentID"}), 11588});
  cases.push_back({ForeignKey("FK", "Parent", {"Missing"}), 11587});
  cases.push_back({ForeignKey("FK", "NoKey", {"ParentID"}), 11442});
  cases.push_back({ForeignKey("FK", "Parent", {"ParentID", "ID"}), 11443});
  cases.push_back({ForeignKey("FK", "Parent", {"Blob"}), 11446});
  cases.push_back({ForeignKey("FK", "Parent", {"ParentID"}), 11586});  // row 11 references 2
  cases.push_back({withName(ForeignKey("", "Nowhere", {"ParentID"}), "FK"), 10154});
  for (Case& k : cases) ExpectCode(k.code, [&] { c.cursor.AddForeignKey(*k.key); });
  // None of the refused additions leaves a constraint on either side.
  EXPECT_EQ(ConstraintNames("Parent"), std::vector<std::string>{"PK_Parent"});
  EXPECT_EQ(ConstraintNames("Child"), std::vector<std::string>{"PK_Child"});

  ASSERT_TRUE(c.Find("11"));
  // With row 11 gone, every child references an existing parent and the key can be added.
  c.cursor.DeleteRecord();
  c.cursor.AddForeignKey(*ForeignKey("FK", "Parent", {"ParentID"}, 1));
  EXPECT_EQ(ConstraintNames("Child"), (std::vector<std::string>{"PK_Child", "FK"}));
  EXPECT_EQ(ConstraintNames("Parent"), (std::vector<std::string>{"PK_Parent", "FK_Action"}));
  // The mirror at position 1 records the child table, the partner key's name and the delete
  // action.
  const auto& mirror =
      static_cast<const THalvexConstraintDefForeignKeyAction&>(*Table("Parent").ConstraintManager()->ConstraintDefs().Items(1));
  EXPECT_EQ(mirror.OtherTable.Name, "Child");
  EXPECT_EQ(mirror.Partner.Name, "FK");
  EXPECT_EQ(mirror.DeleteAction, 1);
  EXPECT_EQ(c.cursor.ConstraintDefs.Count(), 2);  // the cursor sees the new key
  EXPECT_EQ(Insert("Child", {"12", "3", "c", "NULL"}), "Constraint foreign key 'FK' violated in table 'Child' - Native error: 11420");
  // The cascade from the new key removes child 10, the only child left.
  EXPECT_EQ(Delete("Parent", "1"), 0);
  EXPECT_TRUE(Rows("Child").empty());
}

TEST_F(ConstraintsTest, DroppingConstraintsDropsTheirPartnersAndGuardsReferencedKeys) {
  ParentAndChild(0, 0);
  {
    TCursor parent(session, "Parent");
    ExpectHalvexError(11482, "Error - constraint 'Nope' does not exist in table 'Parent'",
                      [&] { parent.cursor.DropConstraint("Nope", false, false); });
    // With its third argument false, DropConstraint refuses to drop a primary key that a foreign
    // key references.
    ExpectHalvexError(11483,
                      "Cannot delete constraint primary key 'PK_Parent' in table 'Parent' - foreign key(s) "
                      "referencing this table exists",
                      [&] { parent.cursor.DropConstraint("PK_Parent", false, false); });
  }
  {
    TCursor child(session, "Child");
    // Dropping the child's key also drops its mirror in Parent.
    child.cursor.DropConstraint("FK_Child", false, false);
  }
  EXPECT_EQ(ConstraintNames("Parent"), std::vector<std::string>{"PK_Parent"});
  EXPECT_EQ(Delete("Parent", "1"), 0);  // nothing guards the children now

  // Dropping a referenced primary key with the references ignored takes the
  // keys that pointed at it, and its index.
  TCursor child(session, "Child");
  // Parent 1 is gone, so children 10 and 11 now reference nothing, and adding the key again fails
  // until they are deleted.
  ExpectHalvexError(11586, "Constraint foreign key 'FK_Again' violated in table 'Child'",
                    [&] { child.cursor.AddForeignKey(*ForeignKey("FK_Again", "Parent", {"ParentID"})); });
  EXPECT_EQ(Delete("Child", "10"), 0);
  EXPECT_EQ(Delete("Child", "11"), 0);
  child.cursor.AddForeignKey(*ForeignKey("FK_Again", "Parent", {"ParentID"}));
  EXPECT_EQ(ConstraintNames("Parent"), (std::vector<std::string>{"PK_Parent", "FK_Again_Action"}));
  {
    TCursor parent(session, "Parent");
    // With the third argument true, the referenced primary key is dropped together with its index,
    // the mirror and the child's key that pointed at it.
    parent.cursor.DropConstraint("PK_Parent", false, true);
  }
  EXPECT_TRUE(ConstraintNames("Parent").empty());
  EXPECT_EQ(Table("Parent").IndexManager()->IndexDefs().Count(), 0);
  EXPECT_EQ(ConstraintNames("Child"), std::vector<std::string>{"PK_Child"});
}

TEST_F(ConstraintsTest, RenamingATableRenamesItInThePartnersAndKeysStillWork) {
  ParentAndChild(1, kNoAction);
  {
    TCursor c(session, "Parent");
    // The cursor closes the table before renaming it.
    c.cursor.CloseTable();
    c.cursor.RenameTable("Parents");
  }
  // Child's foreign key is at position 1, behind PK_Child, and now names the table "Parents".
  const auto& key = static_cast<const THalvexConstraintDefForeignKeyAction&>(
      *Table("Child").ConstraintManager()->ConstraintDefs().Items(1));
  EXPECT_EQ(key.OtherTable.Name, "Parents");
  EXPECT_EQ(Insert("Child", {"30", "9", "x"}), "Constraint foreign key 'FK_Child' violated in table 'Child' - Native error: 11420");
  MustInsert("Child", {"30", "2", "x"});
  // The cascade from parent 2 removes children 20 and 30, which leaves 10 and 11.
  EXPECT_EQ(Delete("Parents", "2"), 0);
  EXPECT_EQ(Rows("Child").size(), 2u);
}

TEST_F(ConstraintsTest, TemporaryForeignKeyNamesLoseTheirPrefixWhenTheTableIsRenamed) {
  ParentAndChild(kNoAction, kNoAction);
  auto& key = static_cast<THalvexConstraintDefForeignKeyAction&>(
      *Table("Child").ConstraintManager()->ConstraintDefs().Items(1));
  key.SetName("HalvexFKTNP_FK_Child");
  // A rename to the same name is enough to strip the prefix from the temporary name.
  Table("Child").RenameReferencedTable("Parent", "Parent");
  EXPECT_EQ(key.Name(), "FK_Child");
  key.SetName("halvexfktnp_");
  // The prefix in lower case with nothing after it is refused with 11585.
  ExpectHalvexError(11585, "Invalid foreign key tempoaray name = halvexfktnp_",
                    [&] { Table("Child").RenameReferencedTable("Parent", "Parent"); });
}

TEST_F(ConstraintsTest, TablesInForeignKeysAreDroppedOnlyWithTheirLinksAndEmptiedOnlyWithoutDeleteActions) {
  ParentAndChild(1, kNoAction);
  THalvexLocalCursor c;
  c.Session = &session;
  c.TableName = "Parent";
  c.InMemory = true;
  c.Exclusive = true;
  // With its argument false, DeleteTable refuses a table that another table's foreign key
  // references.
  ExpectHalvexError(11481, "Cannot delete table 'Parent' - foreign key constraint(s) violated",
                    [&] { c.DeleteTable(false); });
  // EmptyTable is refused with 11494 while Child's key has a cascade delete action.
  ExpectCode(11494, [&] { Table("Parent").EmptyTable(nullptr, false); });
  c.DeleteTable(true);
  EXPECT_EQ(database.FindTable("Parent"), nullptr);
  // Dropping the referenced table with its links removes Child's foreign key, so a child of 77 is
  // accepted afterwards.
  EXPECT_EQ(ConstraintNames("Child"), std::vector<std::string>{"PK_Child"});
  MustInsert("Child", {"30", "77", "free now"});
}

TEST_F(ConstraintsTest, StreamsCarryConstraintsAndMirrorsByteForByteAndTheLoadedTablesEnforceThem) {
  ParentAndChild(1, 0);
  THalvexMemoryStream first;
  SaveDatabase(database, session, first, 0, 0, 0);
  THalvexMemoryDatabaseData loaded{"LOADED"};
  TTestSession other{&loaded};
  first.Seek(0, platform::TSeekOrigin::soBeginning);
  // The stream is read back from its start into a second database with its own session.
  LoadDatabase(loaded, other, first);
  THalvexMemoryStream second;
  SaveDatabase(loaded, other, second, 0, 0, 0);
  ASSERT_EQ(first.Size(), second.Size());
  // Saving the loaded database again must give the same bytes, so loading loses nothing, mirrors
  // included.
  EXPECT_EQ(std::memcmp(first.Buffer(), second.Buffer(), static_cast<std::size_t>(first.Size())), 0);

  // The loaded copy enforces the same keys and runs the same actions.
  {
    THalvexLocalCursor c;
    c.Session = &other;
    c.TableName = "Child";
    c.InMemory = true;
    c.OpenTable();
    std::uint8_t* buffer = c.AllocRecordBuffer();
    c.RecordBuffer = buffer;
    c.InsertRecord(true);
    c.InitRecordBuffer(buffer, true);
    THalvexVariant value;
    value.SetAsInt32(40);
    c.SetFieldValue(nullptr, value, 0, false);
    value.SetAsInt32(9);
    c.SetFieldValue(nullptr, value, 1, false);
    c.PostRecord(true);
    // The loaded Child refuses a row with parent 9 under the same key name and message.
    EXPECT_EQ(c.LastErrorText, "Constraint foreign key 'FK_Child' violated in table 'Child' - Native error: 11420");
    c.CloseTable();
    c.FreeRecordBuffer(buffer);
  }
  THalvexLocalCursor p;
  p.Session = &other;
  p.TableName = "Parent";
  p.InMemory = true;
  p.OpenTable();
  std::uint8_t* buffer = p.AllocRecordBuffer();
  p.RecordBuffer = buffer;
  p.SetBOF();
  ASSERT_EQ(p.GetRecord(kNavNext), kGetFound);
  // The scan's first parent is deleted, and its cascade must leave exactly one child in the loaded
  // copy.
  loaded.FindTable("Parent")->DeleteRecord(p);
  p.CloseTable();
  p.FreeRecordBuffer(buffer);
  EXPECT_EQ(loaded.FindTable("Child")->GetTotalRecordCount(), 1);
}

TEST_F(ConstraintsTest, SettingABlobFieldOfAllRecords) {
  Create("Pictures", {{"ID"}, {"Data", hftBlob}}, {"ID"});
  MustInsert("Pictures", {"1", "NULL"});
  MustInsert("Pictures", {"2", "NULL"});
  TCursor c(session, "Pictures");
  THalvexVariant bytes;
  // A three-byte blob value, with hbtBlob as its blob type.
  bytes.SetData("\x01\x02\x03", 3, false, 1, hbtBlob);
  c.cursor.UpdateAllRecords({"Data"}, {bytes});
  // Rows are sorted, so index 1 is the row with ID 2. Its blob reads back as three characters.
  EXPECT_EQ(Rows("Pictures")[1][1].size(), 3u);
  // An empty variant sets the field to NULL in every row.
  c.cursor.UpdateAllRecords({"Data"}, {THalvexVariant()});
  EXPECT_EQ(Rows("Pictures")[0][1], "NULL");
}

}  // namespace
}  // namespace halvex::testing
