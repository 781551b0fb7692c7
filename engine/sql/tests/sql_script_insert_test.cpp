// A script's INSERT texts run one after another through one query, as the
// shell's .read runs a dump: a VALUES list of plain literals is written
// without expressions, one INSERT statement object and one lexer serve every
// text, and none of this changes a value, an error or what stays open. A
// text of the dump's shape then costs no heap allocation.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/sql/lexer.h"
#include "engine/sql/sql_insert.h"
#include "engine/sql/sql_processor.h"
#include "engine/sql/tests/sql_operator_support.h"
#include "engine/sql/tests/sql_test_support.h"
#include "engine/storage/memory_manager.h"
#include "tests/support/counting_allocator.h"

namespace halvex::testing {
namespace {

// What work raises; "" when it raises nothing.
std::string Raised(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::vector<std::string> Rows(const std::string& table) { return RowTexts(*OpenMemoryTable(table)); }

// Each field's text, or what reading it raises (a date column given a
// number out of the calendar's range stores what no text shows).
std::vector<std::string> RowsOrErrors(const std::string& name) {
  const std::unique_ptr<THalvexTable> data = OpenMemoryTable(name);
  std::vector<std::string> rows;
  for (data->First(); !data->EOF_(); data->Next()) {
    std::string row;
    for (std::int32_t f = 0; f < data->FieldCount(); ++f) {
      const platform::TField& field = data->Fields()[f];
      row += f ? "|" : "";
      row += field.IsNull() ? std::string("NULL") : Raised([&] { row += field.AsString(); });
    }
    rows.push_back(row);
  }
  return rows;
}

// Values taken as literals, of the first statement of sql.
std::size_t LiteralsOf(const std::string& sql) {
  THalvexQuery owner;
  THalvexLexer lexer(sql);
  EXPECT_TRUE(lexer.NextStatement());
  std::unique_ptr<THalvexSQLCommand> statement = THalvexLocalSQLProcessor::CreateStatement(lexer, owner, nullptr);
  const auto* insert = dynamic_cast<const THalvexSQLInsert*>(statement.get());
  return insert != nullptr ? insert->LiteralCount() : 0;
}

class ScriptInsertTexts : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }

  // As .read: one query for every text, keeping the INSERT target.
  void Text(const std::string& sql) {
    script_.SetSQL(sql);
    script_.ExecSQL();
  }
  THalvexQuery script_;
};

constexpr const char* kAllTypes =
    "(c1 CHAR(3), c2 VARCHAR(10), c3 WIDECHAR(4), c4 WIDESTRING(5), i1 SHORTINT, i2 SMALLINT, i3 INTEGER, "
    "i4 LARGEINT, i5 BYTE, i6 WORD, i7 CARDINAL, f1 SINGLE, f2 DOUBLE, f3 EXTENDED, b1 BOOLEAN, m1 CURRENCY, "
    "d1 DATE, d2 TIME, d3 DATETIME, d4 TIMESTAMP, x1 BYTES(8), x2 VARBYTES(9), l1 MEMO, l2 WIDEMEMO, "
    "l4 BLOB, l5 GRAPHIC)";

// Every literal form into every column type: written as a literal and, in
// parentheses, through the expression it stands for, the two give the same
// record or the same error.
TEST_F(ScriptInsertTexts, ALiteralGivesWhatItsExpressionGives) {
  ExecSql(std::string("CREATE TABLE lit ") + kAllTypes);
  ExecSql(std::string("CREATE TABLE expr ") + kAllTypes);
  const std::vector<std::string> columns = {"c1", "c2", "c3", "c4", "i1", "i2", "i3", "i4", "i5",
                                            "i6", "i7", "f1", "f2", "f3", "b1", "m1", "d1", "d2",
                                            "d3", "d4", "x1", "x2", "l1", "l2", "l4", "l5"};
  const std::vector<std::string> literals = {
      "0", "1", "-1", "255", "70000", "9223372036854775807", "99999999999999999999", "007",
      "'abc'", "'It''s'", "''", "'12'", "'1.5'", "'2024-02-29'", "'12:30:00'", "'True'", "'abcdefghijkl'",
      "NULL", "TOBLOB('QUJD')", "TOBLOB ('QUJDRA==',MIME64)", "TOBLOB('')", "TOBLOB('AP8A/w==')",
      "TOBLOB('!bad')", "TOBLOB('QUJD', HEX)", "1.5", "0x1F"};
  script_.SetKeepsInsertTarget(true);
  for (const std::string& column : columns) {
    for (const std::string& literal : literals) {
      SCOPED_TRACE(column + " <- " + literal);
      const std::string asLiteral = "INSERT INTO lit (" + column + ") VALUES (" + literal + ")";
      const std::string asExpression = "INSERT INTO expr (" + column + ") VALUES ((" + literal + "))";
      EXPECT_EQ(Raised([&] { Text(asLiteral); }), Raised([&] { ExecSql(asExpression); }));
    }
  }
  script_.SetKeepsInsertTarget(false);
  const std::vector<std::string> written = RowsOrErrors("lit");
  EXPECT_EQ(written, RowsOrErrors("expr"));
  EXPECT_GT(written.size(), columns.size() * 5) << "most literals fit some column";
  // Which forms are literals and which take the expression's way.
  const struct {
    const char* sql;
    std::size_t literals;
  } forms[] = {
      {"INSERT INTO lit (i3, c2, l4, c1) VALUES (1, 'a', TOBLOB('QUJD',MIME64), NULL)", 4},
      {"INSERT INTO lit (i3, c2) VALUES ((1), 'a' || 'b')", 0},
      {"INSERT INTO lit (i3, f2) VALUES (-1, 1.5)", 0},
      {"INSERT INTO lit (i3, f2, l4) VALUES (1 + 1, 99999999999999999999, TOBLOB('0A0B', HEX))", 0},
      {"INSERT INTO lit (i3, c2) VALUES (2, :p)", 1},
  };
  for (const auto& form : forms) EXPECT_EQ(LiteralsOf(form.sql), form.literals) << form.sql;
}

// Parse errors keep their codes, texts and positions, wherever in the list
// a literal stands, through the reused statement as through a fresh query.
TEST_F(ScriptInsertTexts, ErrorsAroundLiteralsAreAFreshQuerysErrors) {
  ExecSql("CREATE TABLE t (a INTEGER, s VARCHAR(10), b BLOB)");
  script_.SetKeepsInsertTarget(true);
  const char* texts[] = {
      "INSERT INTO t VALUES (1, 'x' 'y', NULL)",
      "INSERT INTO t VALUES (1,\n 'x',\n TOBLOB('QUJD') 2)",
      "INSERT INTO t VALUES (1, 'x', TOBLOB('QU JD'",
      "INSERT INTO t VALUES (1, 'x', TOBLOB('*!', MIME64))",
      "INSERT INTO t VALUES (1, 'x', TOBLOB('QUJD', 5))",
      "INSERT INTO t VALUES (1, 'x', TOBLOB(QUJD))",
      "INSERT INTO t VALUES (1, 'x')  extra",
      "INSERT INTO t (a, s) VALUES (1, 'x', NULL)",
      "INSERT INTO t VALUES (1, 'x', NULL, 4)",
      "INSERT INTO t VALUES ('one', 'x', NULL)",
      "INSERT INTO t VALUES (1,",
      "INSERT INTO t VALUES (12ab, 'x', NULL)",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::string fresh = Raised([&] { ExecSql(text); });
    EXPECT_NE(fresh, "");
    EXPECT_EQ(Raised([&] { Text(text); }), fresh);
    // The statement after a failed one parses and writes as ever.
    Text("INSERT INTO t VALUES (7, 'ok', TOBLOB('QUJD'))");
  }
  script_.SetKeepsInsertTarget(false);
  const std::vector<std::string> rows = Rows("t");
  EXPECT_EQ(rows, std::vector<std::string>(rows.size(), "7|ok|ABC"));
}

// The INSERT object kept between texts holds nothing open: after an INSERT
// whose values read a table (a sub-select, LASTAUTOINC) and an INSERT ...
// SELECT, the tables they read and wrote can be dropped by the next text.
TEST_F(ScriptInsertTexts, TheReusedInsertKeepsNoTableOpen) {
  ExecSql("CREATE TABLE src (id AUTOINC, v INTEGER)");
  ExecSql("CREATE TABLE dst (a INTEGER, v INTEGER)");
  script_.SetKeepsInsertTarget(true);
  Text("INSERT INTO src (v) VALUES (5)");
  Text("INSERT INTO dst VALUES (LASTAUTOINC(src, id), 1)");
  Text("INSERT INTO dst SELECT id, v FROM src");
  Text("INSERT INTO dst VALUES (2, 2)");
  Text("DROP TABLE src");
  Text("INSERT INTO dst VALUES (3, 3)");
  Text("DROP TABLE dst");
  script_.SetKeepsInsertTarget(false);
  THalvexTable gone;
  gone.SetTableName("dst");
  EXPECT_FALSE(gone.Exists());
}

// The texts of a dump: an integer, two texts (a quote in some) and a small
// BLOB, each INSERT its own text through the script's query. 4000 more of
// them may only cost the growth of doubling buffers: nothing per text, the
// BLOB included (its stored block is engine memory, counted apart).
TEST_F(ScriptInsertTexts, DumpShapedTextsAllocateNothingPerText) {
  constexpr const char* kPicture = "3q2+7wABAgP/3q2+7wABAgP/3q2+7wABAgP/";
  const auto title = [](int i) {
    return "Entry " + std::to_string(i * 7919 % 100003) + (i % 10 == 0 ? " o'clock" : " title");
  };
  const auto note = [](int i) { return "A short note about entry " + std::to_string(i) + ", written once and kept."; };
  // Engine memory taken by the runs with and without BLOBs (8000 rows each).
  std::int64_t engineBlobs = 0;
  std::int64_t enginePlain = 0;
  const auto scriptAllocations = [&](int rows, bool blobs) {
    ExecSql(std::string("CREATE TABLE d (id INTEGER, title VARCHAR(40), note VARCHAR(100)") +
            (blobs ? ", picture BLOB)" : ")"));
    std::vector<std::string> texts;
    for (int i = 0; i < rows; ++i) {
      std::string quoted;
      for (const char c : title(i)) quoted += c == '\'' ? std::string("''") : std::string(1, c);
      texts.push_back(std::string("INSERT INTO [d] ([id],[title],[note]") + (blobs ? ",[picture]" : "") +
                      ") VALUES (" + std::to_string(i) + ",'" + quoted + "','" + note(i) + "'" +
                      (blobs ? std::string(",TOBLOB ('") + kPicture + "',MIME64)" : std::string()) + ");");
    }
    THalvexQuery query;
    query.SetKeepsInsertTarget(true);
    const std::int64_t engineBefore = MemoryManager().AllocationCount();
    const long counted = AllocationsDuring([&] {
      for (const std::string& text : texts) {
        query.SetSQL(text);
        query.ExecSQL();
      }
    });
    (blobs ? engineBlobs : enginePlain) += MemoryManager().AllocationCount() - engineBefore;
    query.SetKeepsInsertTarget(false);
    EXPECT_EQ(Rows("d").size(), static_cast<std::size_t>(rows));
    ExecSql("DROP TABLE d");
    return counted;
  };
  const long plainFew = scriptAllocations(2000, false);
  const long plainMany = scriptAllocations(6000, false);
  EXPECT_LT(plainMany - plainFew, 200) << "without BLOBs: " << plainFew << " then " << plainMany;
  // The BLOB goes into the record without a stream: its stored block, engine
  // memory, is all it costs.
  const long blobMore = scriptAllocations(6000, true) - scriptAllocations(2000, true);
  EXPECT_LT(blobMore, 200) << "with BLOBs: " << blobMore;
  // One engine block per BLOB value: the stored block, made once at its size.
  EXPECT_LE(engineBlobs - enginePlain, 8000 + 200) << engineBlobs << " against " << enginePlain;
  EXPECT_GE(engineBlobs - enginePlain, 8000);
}

}  // namespace
}  // namespace halvex::testing
