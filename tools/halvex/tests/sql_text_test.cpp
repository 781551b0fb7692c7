// The pieces of the shell's SQL that need no engine: cutting input into
// statements, the raw rest of a command line, CSV quoting, base64, terminal
// widths, output mode names and the --mode option.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/halvex/commands.h"
#include "tools/halvex/options.h"
#include "tools/halvex/result_writer.h"
#include "tools/halvex/statement_splitter.h"

namespace halvex::shell {
namespace {

// The cases show several rules. Doubled quotes and a doubled ] stay inside their quoted run.
// Comments stay in the statement text, and a semicolon inside a comment does not cut. Blanks are
// trimmed before a statement but kept before its semicolon. Pieces holding only comments or
// nothing are dropped. Pending is true whenever text remains after the last cut.
TEST(StatementSplitter, CutsAtSemicolonsOutsideQuotesBracketsAndComments) {
  const struct {
    const char* Name;
    std::vector<std::string> Lines;
    std::vector<std::string> Statements;
    bool Pending;
  } cases[] = {
      {"one line", {"SELECT 1;"}, {"SELECT 1;"}, false},
      {"two on a line", {"SELECT 1; SELECT 2;"}, {"SELECT 1;", "SELECT 2;"}, false},
      {"over three lines", {"SELECT a", "  FROM t", "  WHERE a = 1;"}, {"SELECT a\n  FROM t\n  WHERE a = 1;"}, false},
      {"single quotes", {"SELECT 'a;b'';c';"}, {"SELECT 'a;b'';c';"}, false},
      {"double quotes", {"SELECT \"a;\" FROM t;"}, {"SELECT \"a;\" FROM t;"}, false},
      {"back quotes", {"SELECT `a;` FROM t;"}, {"SELECT `a;` FROM t;"}, false},
      {"brackets", {"SELECT [a;]]b] FROM t;"}, {"SELECT [a;]]b] FROM t;"}, false},
      {"a quote over lines", {"SELECT 'a", ";b';"}, {"SELECT 'a\n;b';"}, false},
      {"line comment", {"SELECT 1 -- x;", "FROM t;"}, {"SELECT 1 -- x;\nFROM t;"}, false},
      {"block comment over lines", {"SELECT /* ;", "; */ 1;"}, {"SELECT /* ;\n; */ 1;"}, false},
      {"comments alone are no statement", {"-- note", "/* x */ ;", "  "}, {}, false},
      {"an empty statement is dropped", {";;", "SELECT 1;"}, {"SELECT 1;"}, false},
      {"left open", {"SELECT 1; SELECT"}, {"SELECT 1;"}, true},
      {"an open quote", {"SELECT 'x;"}, {}, true},
      {"an open block comment", {"/* SELECT 1;"}, {}, true},
      {"minus is no comment", {"SELECT 1 - 2;"}, {"SELECT 1 - 2;"}, false},
      {"slash is no comment", {"SELECT 4 / 2;"}, {"SELECT 4 / 2;"}, false},
      {"blanks before a statement go", {"  \t SELECT 1;  SELECT 2 ;"}, {"SELECT 1;", "SELECT 2 ;"}, false},
      {"a comment closes mid-line", {"SELECT /* a", "b */ 1; /* c */ SELECT 2;"},
       {"SELECT /* a\nb */ 1;", "/* c */ SELECT 2;"}, false},
      {"quotes of every kind on one line", {"INSERT INTO [t;] VALUES ('a;''b', \"c;\", `d;`);x"},
       {"INSERT INTO [t;] VALUES ('a;''b', \"c;\", `d;`);"}, true},
  };
  // The list form reuses its strings from case to case; it must hand out
  // what the vector form does.
  TStatementList reused;
  // Every case runs twice. The vector form keeps adding to one vector, while the TStatementList is
  // cleared before every line, so its output is gathered line by line into listed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TStatementSplitter splitter;
    std::vector<std::string> done;
    // Lines fed one after another are joined with a newline, as the multi-line cases expect.
    for (const std::string& line : c.Lines) splitter.AddLine(line, done);
    EXPECT_EQ(done, c.Statements);
    EXPECT_EQ(splitter.Pending(), c.Pending);
    TStatementSplitter listSplitter;
    std::vector<std::string> listed;
    for (const std::string& line : c.Lines) {
      reused.Clear();
      listSplitter.AddLine(line, reused);
      listed.insert(listed.end(), reused.begin(), reused.end());
    }
    EXPECT_EQ(listed, c.Statements);
    EXPECT_EQ(listSplitter.Pending(), c.Pending);
  }
}

TEST(StatementSplitter, FinishHandsOutWhatIsPendingAndStartsAfresh) {
  TStatementSplitter splitter;
  std::vector<std::string> done;
  splitter.AddLine("SELECT 1; SELECT", done);
  splitter.AddLine("2", done);
  // Finish returns the unfinished text, "SELECT" joined to "2" by a newline, and leaves nothing
  // pending.
  EXPECT_EQ(splitter.Finish(), "SELECT\n2");
  EXPECT_FALSE(splitter.Pending());
  splitter.AddLine("SELECT 'open", done);
  // Clear drops the open quote without handing anything out, so the next line cuts normally at its
  // semicolon.
  splitter.Clear();
  splitter.AddLine("SELECT 3;", done);
  EXPECT_EQ(done, (std::vector<std::string>{"SELECT 1;", "SELECT 3;"})) << "Clear forgets the open quote";
  splitter.AddLine("-- only a comment", done);
  // Pending text made only of a comment finishes as an empty string.
  EXPECT_EQ(splitter.Finish(), "");
}

// For .plan the rest of the line is one argument: quotes and brackets are kept, blanks are trimmed
// at both ends, and an unclosed quote is accepted. .param is split into words instead; single
// quotes stay on a word, double quotes are removed.
TEST(ShellCommands, ARawArgumentKeepsTheRestOfTheLineAsTyped) {
  const struct {
    const char* Line;
    std::vector<std::string> Arguments;
  } cases[] = {
      {".plan SELECT \"a b\", 'it''s' FROM [t x]  ", {"SELECT \"a b\", 'it''s' FROM [t x]"}},
      {".plan   SELECT 'open", {"SELECT 'open"}},
      {".param set :t 'a  b'", {"set", ":t", "'a  b'"}},
      {".param set \":t\" 5", {"set", ":t", "5"}},
      {".param list", {"list"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(ParseCommandLine(c.Line).Arguments, c.Arguments);
  }
  // A raw argument cannot be empty, so .plan alone is an error.
  EXPECT_THROW(ParseCommandLine(".plan"), ECommandError);
}

// Only a comma, a double quote, LF or CR causes quoting, and a double quote is doubled inside the
// quotes.
TEST(ResultWriter, CsvQuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(CsvField("plain text"), "plain text");
  EXPECT_EQ(CsvField(""), "");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
  EXPECT_EQ(CsvField("cr\r"), "\"cr\r\"");
}

// The three short inputs leave a remainder of one, two and zero bytes, giving two, one and no
// padding characters. The last input checks high bytes and the alphabet's + and /.
TEST(ResultWriter, Base64OfEachTailLength) {
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  EXPECT_EQ(Base64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Base64(std::string("\x00\xFF\xFE", 3)), "AP/+");
}

TEST(ResultWriter, DisplayWidthCountsTerminalCells) {
  EXPECT_EQ(DisplayWidth("abc"), 3u);
  // Width counts terminal cells, not bytes: the first character here is two bytes and one cell.
  EXPECT_EQ(DisplayWidth("\xC5\x90szi"), 4u) << "Őszi: one cell a letter";
  EXPECT_EQ(DisplayWidth("\xE8\xA1\xA8"), 2u) << "a wide CJK character";
  EXPECT_EQ(DisplayWidth("e\xCC\x81"), 1u) << "a combining accent takes none";
  EXPECT_EQ(DisplayWidth("\xFF"), 1u) << "a stray byte still takes one";
}

TEST(ResultWriter, ModeNamesAndRowsAffected) {
  for (const TOutputMode mode : {TOutputMode::Box, TOutputMode::Tabs, TOutputMode::Csv, TOutputMode::Json})
    EXPECT_EQ(OutputModeByName(OutputModeName(mode)), mode);
  // Lookup ignores letter case, and a name outside the four gives nullopt.
  EXPECT_EQ(OutputModeByName("CSV"), TOutputMode::Csv);
  EXPECT_EQ(OutputModeByName("table"), std::nullopt);
  // Only Box mode reports rows affected, using the singular for exactly one row; the other modes
  // write nothing.
  for (const auto& [mode, rows, expected] :
       {std::tuple{TOutputMode::Box, 3, "3 rows affected\n"}, std::tuple{TOutputMode::Box, 1, "1 row affected\n"},
        std::tuple{TOutputMode::Tabs, 3, ""}, std::tuple{TOutputMode::Csv, 3, ""}, std::tuple{TOutputMode::Json, 3, ""}}) {
    TOutputSettings settings;
    settings.Mode = mode;
    std::ostringstream out;
    WriteRowsAffected(rows, settings, out);
    EXPECT_EQ(out.str(), expected);
  }
}

TEST(ShellOptions, ModeOption) {
  // --mode is unset when not given, may be followed by the catalogue name, and a missing value, an
  // unknown name or a repeated option all raise EUsageError.
  EXPECT_EQ(ParseShellOptions({}).Mode, std::nullopt);
  EXPECT_EQ(ParseShellOptions({"--mode", "json", "a.db4"}).Mode, TOutputMode::Json);
  EXPECT_THROW(ParseShellOptions({"--mode", "table"}), EUsageError);
  EXPECT_THROW(ParseShellOptions({"--mode"}), EUsageError);
  EXPECT_THROW(ParseShellOptions({"--mode", "csv", "--mode", "box"}), EUsageError);
}

}  // namespace
}  // namespace halvex::shell
