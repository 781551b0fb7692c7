// Index conditions derived from comparisons of text, double and integer
// fields, over indexes that ignore case or not and that order downwards:
// random filters through the search against a record-by-record evaluation
// of the same text, with the same filter options.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/access/record_bitmap.h"
#include "engine/access/tests/indexed_table.h"
#include "engine/expr/expression.h"
#include "engine/expr/index_conditions.h"
#include "engine/storage/data_types.h"
#include "engine/storage/field_values.h"
#include "engine/storage/memory_database_data.h"
#include "tests/support/test_session.h"

namespace halvex::testing {
namespace {

// Field numbers in the order the constructor adds the fields. Fill and ReadID pass them to
// SetFieldValue and GetFieldValue on the raw record buffer.
enum : std::int32_t { kRowID = 0, kRowName, kRowAmount, kRowScore };

// One record to insert. Fill writes a field only when its optional holds a value, so an empty
// optional leaves that field as InitRecordBuffer set it up.
struct TRow {
  std::int32_t id = 0;
  std::optional<std::string> name;
  std::optional<double> amount;
  std::optional<std::int32_t> score;
};

// Fixture with one in-memory table "Rows" that has five indexes. It is opened on a cursor whose
// record buffer the fixture owns, and every helper reads and writes records through that buffer.
class SearchTypes : public ::testing::Test {
 protected:
  SearchTypes() {
    THalvexFieldDefs fields;
    fields.AddField("ID", hftInteger, 0);
    fields.AddField("Name", hftVarchar, 8);
    fields.AddField("Amount", hftDouble, 0);
    fields.AddField("Score", hftInteger, 0);
    fields.ComputeLayout();
    THalvexIndexDefs indexes;
    indexes.Add(IndexOn("NameNoCase", {{"Name", 0, 1}}));
    indexes.Add(IndexOn("NameCase", {{"Name", 0, 0}}));
    indexes.Add(IndexOn("AmountUp", {{"Amount", 0, 0}}));
    indexes.Add(IndexOn("AmountDown", {{"Amount", 1, 0}}));
    // ScoreDown keys on Score and then ID, so records with equal scores still come in one fixed
    // order, which the order-sensitive comparison in the random test depends on.
    indexes.Add(IndexOn("ScoreDown", {{"Score", 1, 0}, {"ID", 0, 0}}));
    cursor.Session = &session;
    cursor.TableName = "Rows";
    cursor.InMemory = true;
    cursor.CreateTable(fields, indexes, THalvexConstraintDefs());
    cursor.OpenTable();
    cursor.RefreshFieldDefs();
    // The buffer is sized from RecordSize only after RefreshFieldDefs. It is never resized
    // afterwards, so the pointer handed to the cursor stays valid for the fixture's life.
    buffer.assign(static_cast<std::size_t>(cursor.RecordSize), 0);
    cursor.RecordBuffer = buffer.data();
  }
  ~SearchTypes() override { cursor.CloseTable(); }

  // Each record is written over a freshly initialized buffer, so values from the previously
  // inserted record cannot leak into this one.
  void Fill(const TRow& r) {
    cursor.InitRecordBuffer(buffer.data(), false);
    const THalvexFieldDefs& defs = cursor.FieldDefs;
    SetFieldValue(kRowID, defs, &r.id, buffer.data());
    if (r.name) SetFieldValue(kRowName, defs, r.name->c_str(), buffer.data());
    if (r.amount) SetFieldValue(kRowAmount, defs, &*r.amount, buffer.data());
    if (r.score) SetFieldValue(kRowScore, defs, &*r.score, buffer.data());
  }
  // The fields are set between InsertRecord and PostRecord. A failing ASSERT_EQ here only returns
  // from Insert, and the test goes on with the remaining rows.
  void Insert(const TRow& r) {
    cursor.InsertRecord(false);
    Fill(r);
    cursor.PostRecord(true);
    ASSERT_EQ(cursor.LastResult, kResultOK) << cursor.LastErrorText;
  }
  std::int32_t ReadID() {
    std::int32_t id = 0;
    GetFieldValue(kRowID, cursor.FieldDefs, &id, buffer.data());
    return id;
  }
  // Starts at BOF and steps forward through the current index and filter, collecting each record's
  // ID in that order. It returns an empty vector when no record shows.
  std::vector<std::int32_t> Shown() {
    std::vector<std::int32_t> ids;
    cursor.SetBOF();
    while (cursor.GetRecord(kNavNext) == kGetFound) ids.push_back(ReadID());
    return ids;
  }
  // The filter is cleared before the index is switched, so the walk covers every record in the
  // named index's order.
  std::vector<std::int32_t> Order(const char* index) {
    cursor.ClearFilter();
    cursor.SetIndexName(index);
    return Shown();
  }

  // Members are built in declaration order. The session takes the database's address, and the
  // constructor later points the cursor at the session, so this order must hold.
  THalvexMemoryDatabaseData database{"TYPES"};
  TTestSession session{&database};
  THalvexLocalCursor cursor;
  std::vector<std::uint8_t> buffer;
  std::vector<TRow> rows;
};

// Names that differ by case only, prefixes of each other, and one that the
// field's 8 characters cannot hold.
const char* const kNames[] = {"ab", "AB", "Ab", "abc", "b", "B", "ba", "a", "zz", "abcdefgh"};
// Constants for name comparisons. One is longer than the 8-character field, and two end in '*',
// which a filter treats as a prefix when partial matching is on.
const char* const kNameConstants[] = {"ab", "AB", "abc", "b", "a", "ba", "abcdefghij", "", "c", "a*", "B*"};
// Most of these constants also appear among the stored amounts, so equality can match; "-1" and
// "2.25" fall between or outside the stored values.
const char* const kAmountConstants[] = {"1", "1.5", "0.25", "-1", "2.25", "3", "0"};

// The constant is drawn before the form, so one seed always gives the same text. The three forms
// are equally likely: Name on the left, the constant on the left, or a BETWEEN whose second
// constant may sort below the first, for example BETWEEN 'b' AND 'a'.
std::string NameAtom(std::mt19937& rng, const std::string& op) {
  const std::string c = std::string("'") + kNameConstants[rng() % std::size(kNameConstants)] + "'";
  switch (rng() % 3) {
    case 0: return "Name " + op + " " + c;
    case 1: return c + " " + op + " Name";
    default: {
      const std::string d = std::string("'") + kNameConstants[rng() % std::size(kNameConstants)] + "'";
      return "Name BETWEEN " + c + " AND " + d;
    }
  }
}

// The operator is drawn even when the chosen form does not use it, which keeps the number of draws
// per atom steady. Score constants come from rng() % 12 - 1, giving -1 to 10, which reaches past
// the stored 0 to 9. ID constants run 0 to 119 against stored IDs 1 to 120.
std::string Atom(std::mt19937& rng) {
  static const char* ops[] = {"=", "<", ">", "<=", ">=", "<>"};
  const std::string op = ops[rng() % 6];
  switch (rng() % 4) {
    case 0: return NameAtom(rng, op);
    case 1: {
      const std::string c = kAmountConstants[rng() % std::size(kAmountConstants)];
      if (rng() % 4 == 0) return "Amount BETWEEN " + c + " AND " + kAmountConstants[rng() % std::size(kAmountConstants)];
      return rng() % 2 ? "Amount " + op + " " + c : c + " " + op + " Amount";
    }
    case 2: {
      const std::string c = std::to_string(static_cast<int>(rng() % 12) - 1);
      if (rng() % 4 == 0) return "Score BETWEEN " + c + " AND " + std::to_string(rng() % 10);
      return rng() % 2 ? "Score " + op + " " + c : c + " " + op + " Score";
    }
    default: return "ID " + op + " " + std::to_string(rng() % 120);
  }
}

// Picks one atom, two or three ANDed atoms, or two ORed atoms, each shape with odds 1 in 4.
std::string RandomFilter(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: return Atom(rng);
    case 1: return Atom(rng) + " AND " + Atom(rng);
    case 2: return Atom(rng) + " AND " + Atom(rng) + " AND " + Atom(rng);
    default: return Atom(rng) + " OR " + Atom(rng);
  }
}

TEST_F(SearchTypes, RandomFiltersAgreeWithEvaluationRecordByRecord) {
  const char* indexes[] = {"", "NameNoCase", "NameCase", "AmountUp", "AmountDown", "ScoreDown"};
  const double amounts[] = {-1.5, 0, 0.25, 0.5, 1, 1.5, 2.25, 3};
  // Each seed rebuilds the table from scratch, and SCOPED_TRACE names the seed on any failure.
  for (const std::uint32_t seed : {20261213u, 7u, 4242u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    cursor.ClearFilter();
    cursor.SetIndexName("");
    cursor.SetBOF();
    // The walk restarts at BOF after every delete instead of stepping on from a deleted record,
    // and stops once the table is empty.
    while (cursor.GetRecord(kNavNext) == kGetFound) {
      cursor.DeleteRecord();
      ASSERT_EQ(cursor.LastResult, kResultOK);
      cursor.SetBOF();
    }
    for (std::int32_t i = 1; i <= 120; ++i) {
      TRow r;
      r.id = i;
      if (rng() % 10) r.name = kNames[rng() % std::size(kNames)];
      // The amounts include -1.5 and 0.5, which no amount constant equals, so those records are
      // matched only by range comparisons.
      if (rng() % 10) r.amount = amounts[rng() % std::size(amounts)];
      if (rng() % 10) r.score = static_cast<std::int32_t>(rng() % 10);
      Insert(r);
    }
    for (int round = 0; round < 250; ++round) {
      const std::string filter = RandomFilter(rng);
      const char* index = indexes[rng() % std::size(indexes)];
      const bool caseInsensitive = rng() % 2 == 0, partial = rng() % 2 == 0;
      SCOPED_TRACE(::testing::Message() << "round " << round << " [" << index << "] " << filter
                                        << (caseInsensitive ? " nocase" : "") << (partial ? " partial" : ""));
      const std::vector<std::int32_t> order = Order(index);
      // The expected list comes from evaluating the parsed filter on each record in turn, in the
      // unfiltered order of the same index.
      THalvexExpression oracle;
      // ParseFilter takes partial before caseInsensitive, while SetFilter below takes the case
      // flag first. Swapping either call's arguments would compare different options.
      oracle.ParseFilter(&cursor, filter, partial, caseInsensitive);
      std::vector<std::int32_t> expected;
      cursor.SetBOF();
      while (cursor.GetRecord(kNavNext) == kGetFound) {
        // Points the expression at the record that GetRecord has just read into the buffer.
        oracle.SetRecordBuffer(buffer.data());
        if (oracle.IsTrue()) expected.push_back(ReadID());
      }
      cursor.SetFilter(filter, caseInsensitive ? 1 : 0, partial ? 1 : 0);
      // The vectors are compared element by element, so the filtered search must keep the index
      // order as well as the set of records.
      ASSERT_EQ(Shown(), expected);
      // The filter must leave a record bitmap as the cursor's record list. ASSERT_NE stops the
      // test before the bitmap's invariants are checked on a null pointer.
      auto* list = dynamic_cast<THalvexRecordBitmap*>(cursor.RecordList.get());
      ASSERT_NE(list, nullptr);
      list->CheckInvariants();
    }
  }
}

// What each comparison gives: conditions on which indexes, and whether the
// expression still needs evaluating.
TEST_F(SearchTypes, DerivedConditionsFollowTheIndexesCaseAndDirection) {
  // conditions is how many index conditions DeriveIndexConditions yields, and covered is the
  // expected value of derived.Covered.
  struct Case {
    const char* filter;
    bool caseInsensitive;
    bool partial;
    std::size_t conditions;
    bool covered;
  } cases[] = {
      // Same case strength as NameCase only: exact there; NameNoCase gets a wider equality.
      {"Name = 'ab'", false, false, 2, true},
      // Case-blind: NameCase cannot serve, NameNoCase exactly.
      {"Name = 'ab'", true, false, 1, true},
      {"Name > 'ab'", true, false, 1, true},
      // A constant longer than the field: nothing derived.
      {"Name = 'abcdefghij'", false, false, 0, false},
      // A prefix: a lower bound on both indexes, never exact.
      {"Name = 'ab*'", false, true, 2, false},
      {"Name < 'ab*'", false, true, 0, false},
      // BETWEEN ignores case.
      {"Name BETWEEN 'a' AND 'b'", false, false, 2, true},
      {"Amount >= 1.5", false, false, 2, true},
      {"Amount BETWEEN 0 AND 2", false, false, 4, true},
      {"Amount < 2", false, false, 2, false},
      {"Score > 3", false, false, 1, true},
      {"Score BETWEEN 2 AND 4", false, false, 2, true},
      {"Amount = 'x'", false, false, 0, false},
  };
  // For example, "Amount BETWEEN 0 AND 2" expects 4 conditions, a lower and an upper bound on each
  // of AmountUp and AmountDown, while "Score > 3" expects 1, since only ScoreDown starts with
  // Score.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.filter << (c.caseInsensitive ? " nocase" : "")
                                      << (c.partial ? " partial" : ""));
    THalvexExpression expression;
    expression.ParseFilter(&cursor, c.filter, c.partial, c.caseInsensitive);
    THalvexDerivedConditions derived;
    DeriveIndexConditions(expression, cursor, derived);
    EXPECT_EQ(derived.Conditions.size(), c.conditions);
    EXPECT_EQ(derived.Covered, c.covered);
  }
  // Downward indexes: "> 3" stands before the key there.
  for (const char* filter : {"Score > 3", "Amount > 3"}) {
    SCOPED_TRACE(filter);
    THalvexExpression above;
    above.ParseFilter(&cursor, filter, false, false);
    THalvexDerivedConditions derived;
    DeriveIndexConditions(above, cursor, derived);
    ASSERT_FALSE(derived.Conditions.empty());
    // On ScoreDown higher scores come first, so Score > 3 selects the records ahead of key 3. The
    // last derived condition must therefore be a Less one.
    EXPECT_EQ(derived.Conditions.back().Type, kConditionLess);
  }
}

}  // namespace
}  // namespace halvex::testing
