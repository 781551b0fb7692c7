// Runs every case file of engine/sql/tests/cases through a query component,
// one test per file, so that SQL behaviour is written down as data.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/client/database_list.h"
#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/sql/tests/md5.h"
#include "engine/sql/tests/sql_case_file.h"
#include "engine/sql/tests/sql_case_runner.h"
#include "engine/storage/exception.h"
#include "platform/db/field.h"
#include "platform/rtl/format.h"

namespace halvex::testing {
namespace {

// Collects the stems of the .test files and sorts them, because directory order is unspecified and
// test names and order should not vary between runs.
std::vector<std::string> CaseFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(HALVEX_SQL_CASES_DIR))
    if (entry.path().extension() == ".test") files.push_back(entry.path().stem().string());
  std::sort(files.begin(), files.end());
  return files;
}

// StartEngine runs before each file's test and StopEngine after it, so every file runs against a
// freshly started engine.
class SqlCaseFile : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }

  // getline drops a trailing empty part, so "a:b:" gives {"a","b"}, while "a::b" keeps the empty
  // middle part.
  static std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
  }

  // table NAME COLUMN:TYPE ... [index=NAME:COLUMNS[:desc]], then the rows.
  void MakeTable(const TSqlCase& c, const std::string& where) {
    // The head line kept in Sql is split again: words[0] is "table", words[1] the name, and the
    // rest are columns or an index.
    std::istringstream in(c.Sql);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    THalvexTable table;
    table.SetTableName(words[1]);
    std::vector<char> types;
    for (std::size_t i = 2; i < words.size(); ++i) {
      const std::vector<std::string> parts = Split(words[i], ':');
      // "index=ById:id" splits into {"index=ById","id"}. The index name is what follows the
      // 6-character prefix. ';'-separated columns stay together in parts[1] because only ':'
      // splits, and a third part "desc" makes the index descending.
      if (parts[0] == "index=" || parts[0].rfind("index=", 0) == 0) {
        platform::TIndexOptions options;
        if (parts.size() > 2 && parts[2] == "desc") options = {platform::ixDescending};
        table.IndexDefs().Add(parts[0].substr(6), parts[1], options);
        continue;
      }
      // A failed ASSERT in this void helper returns from MakeTable only; the file's later records
      // still run.
      ASSERT_EQ(parts.size(), 2u) << where << ": bad column " << words[i];
      // Only the first letter picks the type. Anything other than I, L or R is text whose length
      // follows the letter, so "T8" is a string of 8.
      const char type = parts[1][0];
      // Index words are skipped with continue, so types[f] lines up with the f-th field.
      types.push_back(type);
      switch (type) {
        case 'I':
          table.FieldDefs().Add(parts[0], platform::ftInteger);
          break;
        case 'L':
          table.FieldDefs().Add(parts[0], platform::ftLargeint);
          break;
        case 'R':
          table.FieldDefs().Add(parts[0], platform::ftFloat);
          break;
        default:
          table.FieldDefs().Add(parts[0], platform::ftString, std::stoi(parts[1].substr(1)));
          break;
      }
    }
    table.CreateTable();
    table.Open();
    // Rows come from the record's expected lines and are split on whitespace, so a text value
    // cannot hold a blank.
    for (const std::string& line : c.Expected) {
      std::istringstream values(line);
      table.Append();
      std::size_t f = 0;
      for (std::string v; values >> v; ++f) {
        ASSERT_LT(f, types.size()) << where << ": too many values in " << line;
        platform::TField& field = table.Fields()[static_cast<std::int32_t>(f)];
        // A NULL still counts as a value, so f advances, but its field is left unassigned.
        if (v == "NULL") continue;
        // '' stands for empty text.
        if (v == "''") v.clear();
        if (types[f] == 'T') {
          field.SetAsString(v);
        } else if (types[f] == 'R') {
          field.SetAsFloat(std::stod(v));
        } else {
          field.SetAsLargeInt(std::stoll(v));
        }
      }
      // Each row is posted before the next Append.
      table.Post();
    }
    table.Close();
  }

  // Table records are built here; every other kind goes to RunSqlRecord. ADD_FAILURE does not stop
  // the test, so one file reports every failing record, each as "file.test:line".
  void Run(const TSqlCase& c, const std::string& where) {
    if (c.Kind == TSqlCase::Table) {
      MakeTable(c, where);
      return;
    }
    const TSqlRecordOutcome outcome = RunSqlRecord(c);
    if (!outcome.Failure.empty()) ADD_FAILURE() << where << ": " << outcome.Failure << "\n" << c.Sql;
  }
};

// Checks that CR LF lines parse and that hash-threshold carries into later records. It also checks
// that skipif and onlyif drop the right records and that halt stops before the last statement.
TEST(SqlCaseReader, ReadsTheRecordKinds) {
  const std::vector<TSqlCase> cases = ParseSqlCases(
      "# comment\r\nhash-threshold 8\r\n\r\nstatement ok\r\nCREATE TABLE t (a INTEGER)\r\n\r\n"
      "skipif halvex\nstatement ok\nSKIPPED\n\nonlyif other\nstatement ok\nSKIPPED TOO\n\n"
      "onlyif halvex\nstatement error 30156 SQL token expected, but 'x' found\\r\\nhere\nSELECT\nx\n\n"
      "statement error\nBAD\n\nquery IT rowsort label-1\nSELECT a, b\nFROM t\n----\n1\nx\n\nhalt\n\nstatement ok\nAFTER\n");
  ASSERT_EQ(cases.size(), 4u);
  EXPECT_EQ(cases[0].Kind, TSqlCase::StatementOk);
  EXPECT_EQ(cases[0].Sql, "CREATE TABLE t (a INTEGER)");
  EXPECT_EQ(cases[0].HashThreshold, 8);
  EXPECT_EQ(cases[0].Line, 4);
  EXPECT_EQ(cases[1].Kind, TSqlCase::StatementError);
  EXPECT_EQ(cases[1].ErrorCode, 30156);
  EXPECT_EQ(cases[1].ErrorMessage, "SQL token expected, but 'x' found\r\nhere");
  EXPECT_EQ(cases[1].Sql, "SELECT\nx");
  EXPECT_EQ(cases[2].ErrorCode, -1);
  EXPECT_EQ(cases[2].ErrorMessage, "");
  EXPECT_EQ(cases[3].Kind, TSqlCase::Query);
  EXPECT_EQ(cases[3].Types, "IT");
  EXPECT_EQ(cases[3].Sort, "rowsort");
  EXPECT_EQ(cases[3].Label, "label-1");
  EXPECT_EQ(cases[3].Expected, (std::vector<std::string>{"1", "x"}));
  // A platform error has no native code: the words after "error" are its text.
  const std::vector<TSqlCase> platformError = ParseSqlCases("statement error Integer overflow\nSELECT 1\n");
  ASSERT_EQ(platformError.size(), 1u);
  EXPECT_EQ(platformError[0].ErrorCode, -1);
  EXPECT_EQ(platformError[0].ErrorMessage, "Integer overflow");
  // One throw is for an unknown head word, the other for results given after a statement.
  EXPECT_THROW(ParseSqlCases("frobnicate\nSELECT 1\n"), std::runtime_error);
  EXPECT_THROW(ParseSqlCases("statement ok\nX\n----\n1\n"), std::runtime_error);
}

TEST(SqlCaseReader, ReadsTableRecordsWithTheirRows) {
  const std::vector<TSqlCase> cases = ParseSqlCases("table t id:I s:T8 index=ById:id\n1 x\n2 NULL\n\nquery I nosort\nSELECT id FROM t\n----\n1\n");
  ASSERT_EQ(cases.size(), 2u);
  EXPECT_EQ(cases[0].Kind, TSqlCase::Table);
  EXPECT_EQ(cases[0].Sql, "table t id:I s:T8 index=ById:id");
  EXPECT_EQ(cases[0].Expected, (std::vector<std::string>{"1 x", "2 NULL"}));
  EXPECT_EQ(cases[1].Kind, TSqlCase::Query);
  // A table head needs at least a name and one column.
  EXPECT_THROW(ParseSqlCases("table t\n"), std::runtime_error);
}

TEST(SqlCaseReader, HashesResultsAsTheCorpusDoes) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // 1000 bytes pad to 1024, i.e. 16 blocks, which covers the multi-block path; the empty string
  // covers a block that is all padding.
  EXPECT_EQ(Md5Hex(std::string(1000, 'a')), "cabe45dcc9ae5b66ba86600cca6b8ba8");
}

TEST_P(SqlCaseFile, Runs) {
  const std::string path = std::string(HALVEX_SQL_CASES_DIR) + "/" + GetParam() + ".test";
  // Binary mode keeps CR bytes as they are; the parser removes them.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  const std::vector<TSqlCase> cases = ParseSqlCases(text.str());
  // A file with no records fails rather than passing without running anything.
  ASSERT_FALSE(cases.empty()) << path << " holds no record";
  for (const TSqlCase& c : cases) Run(c, GetParam() + ".test:" + std::to_string(c.Line));
}

// File stems become valid test names, so "order-by" becomes "order_by".
INSTANTIATE_TEST_SUITE_P(Cases, SqlCaseFile, ::testing::ValuesIn(CaseFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return TestNameOfFile(info.param); });

}  // namespace
}  // namespace halvex::testing
