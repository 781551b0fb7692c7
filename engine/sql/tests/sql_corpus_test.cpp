// Runs the public SQL test corpus kept beside the repository (six index test
// files, xz-compressed), one test per file, each in a fresh engine. A record
// that gives another result is reported with its line and the test goes on,
// so one run lists every failing record.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/client/database_list.h"
#include "engine/sql/tests/sql_case_file.h"
#include "engine/sql/tests/sql_case_runner.h"

namespace halvex::testing {
namespace {

const char* const kCorpusFiles[] = {
    "between_10_slt_good_2", "commute_10_slt_good_1", "delete_10_slt_good_1",
    "in_10_slt_good_5",      "orderby_10_slt_good_1", "orderby_nosort_10_slt_good_1",
};

struct TPipeCloser {
  void operator()(std::FILE* pipe) const noexcept { pclose(pipe); }
};

// The text that `xz -dc` writes for path; raises std::runtime_error when xz
// cannot be started or does not end cleanly.
std::string Decompressed(const std::filesystem::path& path) {
  std::string quoted;
  for (char ch : path.string()) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  const std::string command = "xz -dc '" + quoted + "'";
  std::unique_ptr<std::FILE, TPipeCloser> pipe(popen(command.c_str(), "r"));
  if (!pipe) throw std::runtime_error("cannot start: " + command);
  std::string text;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) text.append(buffer, n);
  const int status = pclose(pipe.release());
  if (status != 0) throw std::runtime_error(command + " ended with status " + std::to_string(status));
  return text;
}

// The corpus writes its text columns as TEXT, which our dialect spells
// VARCHAR(n); forty characters hold every value the files insert.
std::string Translated(const TSqlCase& c) {
  static const std::regex kCreateTable(R"(^\s*CREATE\s+TABLE\b)", std::regex::icase);
  // TEXT as the type behind a column name, not a column called text.
  static const std::regex kText(R"((\w\s+)TEXT(?=\s*[,)]))", std::regex::icase);
  if (c.Kind != TSqlCase::StatementOk || !std::regex_search(c.Sql, kCreateTable)) return c.Sql;
  return std::regex_replace(c.Sql, kText, "$1VARCHAR(40)");
}

// Runs every record of a corpus file's text in the started engine; returns
// one report per failing record ("NAME:LINE: what differed", then the SQL).
std::vector<std::string> RunCorpusText(const std::string& text, const std::string& name, std::size_t* records) {
  const std::vector<TSqlCase> cases = ParseSqlCases(text);
  if (records) *records = cases.size();
  std::map<std::string, std::pair<std::int32_t, std::string>> labels;  // label -> first line, its result
  std::vector<std::string> failures;
  for (TSqlCase c : cases) {
    c.Sql = Translated(c);
    const TSqlRecordOutcome outcome = RunSqlRecord(c);
    std::string failure = outcome.Failure;
    if (failure.empty() && !c.Label.empty()) {
      const auto [at, first] = labels.try_emplace(c.Label, c.Line, outcome.Result);
      if (!first && at->second.second != outcome.Result)
        failure = "result differs from that of " + c.Label + " at line " + std::to_string(at->second.first);
    }
    if (!failure.empty()) failures.push_back(name + ":" + std::to_string(c.Line) + ": " + failure + "\n" + c.Sql);
  }
  return failures;
}

class SqlCorpusFile : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }
};

// The line of the record head just above the line that holds sql.
std::string HeadOf(const std::string& text, const std::string& name, const std::string& sql) {
  const std::size_t at = text.find("\n" + sql + "\n");
  return name + ":" + std::to_string(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1);
}

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char ch : text) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  return out;
}

// The runner itself: each way a record can differ is reported with its line,
// and the records after a failing one still run.
TEST(SqlCorpusRunner, ReportsEachFailingRecordAndGoesOn) {
  THalvexEngineScope engine;
  const std::string text = R"(hash-threshold 8

statement ok
CREATE TABLE t(pk INTEGER PRIMARY KEY, r FLOAT, s TEXT, text TEXT)

statement ok
INSERT INTO t VALUES(1, 2.75, 'abc', 'a')

statement ok
INSERT INTO t VALUES(2, -1.5, NULL, 'b')

statement ok
INSERT INTO t VALUES(3, 9.0, '12x', 'c')

statement error
INSERT INTO t VALUES(1, 0, 'dup', 'd')

query IRT rowsort
SELECT pk, r, s FROM t WHERE pk < 3
----
1
2.750
abc
2
-1.500
NULL

query I nosort
SELECT r FROM t ORDER BY 1
----
-1
2
9

query IRTRTT nosort
SELECT s, s, r, pk, s, text FROM t WHERE pk = 3
----
12
12.000
9.0
3.000
12x
c

query IRT nosort
SELECT s, s, r FROM t WHERE pk = 1
----
0
0.000
2.75

query I nosort
SELECT pk FROM t WHERE pk = 2
----
3

query I valuesort
SELECT pk FROM t UNION ALL SELECT pk FROM t UNION ALL SELECT pk FROM t
----
1
1
1
2
2
2
3
3
3

query I valuesort label-1
SELECT pk FROM t UNION ALL SELECT pk FROM t UNION ALL SELECT pk FROM t
----
9 values hashing to 245313dc4e9fc19df7ee93651efe9bf2

query I valuesort label-1
SELECT pk + 0 FROM t UNION ALL SELECT pk FROM t UNION ALL SELECT pk FROM t
----
9 values hashing to 245313dc4e9fc19df7ee93651efe9bf2

query I valuesort label-2
SELECT pk FROM t
----
1
2
3

query I valuesort label-2
SELECT pk FROM t WHERE pk > 1
----
1
2
3

query I nosort label-3
SELECT pk FROM t WHERE pk = 1
----
1

query I nosort label-3
SELECT pk FROM t WHERE pk = 3
----
3

statement error
DELETE FROM t WHERE pk = 3

statement ok
SELECT FROM

skipif halvex
statement ok
NOT SQL

onlyif other
statement ok
NOT SQL

onlyif halvex
query I nosort
SELECT COUNT(*) FROM t
----
3
)";
  const std::vector<std::string> failures = RunCorpusText(WithCrLf(text), "t.test", nullptr);
  std::vector<std::string> heads;
  for (const std::string& f : failures) heads.push_back(f.substr(0, f.find(':', 7)));
  const std::vector<std::string> expected = {
      HeadOf(text, "t.test", "SELECT pk FROM t WHERE pk = 2"),
      HeadOf(text, "t.test", "SELECT pk FROM t UNION ALL SELECT pk FROM t UNION ALL SELECT pk FROM t"),
      HeadOf(text, "t.test", "SELECT pk FROM t WHERE pk > 1"),
      HeadOf(text, "t.test", "SELECT pk FROM t WHERE pk = 3"),
      HeadOf(text, "t.test", "DELETE FROM t WHERE pk = 3"),
      HeadOf(text, "t.test", "SELECT FROM"),
      HeadOf(text, "t.test", "SELECT COUNT(*) FROM t"),
  };
  EXPECT_EQ(heads, expected) << ::testing::PrintToString(failures);
  ASSERT_EQ(failures.size(), expected.size());
  EXPECT_NE(failures[0].find("got [2], expected [3]"), std::string::npos) << failures[0];
  EXPECT_NE(failures[1].find("got 9 values hashing to"), std::string::npos) << failures[1];
  EXPECT_NE(failures[2].find("got [2 3], expected [1 2 3]"), std::string::npos) << failures[2];
  EXPECT_NE(failures[3].find("result differs from that of label-3 at line"), std::string::npos) << failures[3];
  EXPECT_NE(failures[6].find("got [2], expected [3]"), std::string::npos) << failures[6];
}

// A file xz cannot read fails the run instead of reading as an empty corpus.
TEST(SqlCorpusRunner, RefusesAFileThatIsNotXz) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "halvex_corpus_not_xz's.test.xz";
  {
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("statement ok\nSELECT 1\n", file);
    std::fclose(file);
  }
  EXPECT_THROW(Decompressed(path), std::runtime_error);
  std::filesystem::remove(path);
}

TEST_P(SqlCorpusFile, Passes) {
  const std::filesystem::path folder = HALVEX_SQL_CORPUS_DIR;
  const std::string name = std::string(GetParam()) + ".test";
  const std::filesystem::path path = folder / (name + ".xz");
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "the corpus folder " << folder << " is absent";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << name << ".xz is absent from the corpus folder " << folder;

  const auto start = std::chrono::steady_clock::now();
  std::size_t records = 0;
  const std::vector<std::string> failures = RunCorpusText(Decompressed(path), name, &records);
  EXPECT_GT(records, 0u) << path << " holds no record";
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %zu records, %zu failed, %lld ms\n", name.c_str(), records, failures.size(),
              static_cast<long long>(ms));
}

INSTANTIATE_TEST_SUITE_P(Corpus, SqlCorpusFile, ::testing::ValuesIn(kCorpusFiles),
                         [](const ::testing::TestParamInfo<const char*>& info) { return TestNameOfFile(info.param); });

}  // namespace
}  // namespace halvex::testing
