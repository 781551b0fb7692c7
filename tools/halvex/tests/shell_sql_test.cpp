// SQL in the built halvex binary: statements split over lines and files,
// each output mode's exact bytes, parameters, errors with their caret line,
// .output, .timer and the plans of .plan.

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/client/table.h"
#include "platform/db/field.h"
#include "tools/halvex/tests/shell_fixture.h"

namespace halvex::shell::testing {
namespace {

// Tests the SQL side of the halvex binary. Tables are built in this test process with
// THalvexTable, saved to streams, and the shell is then run over those saved files. ShellSql adds
// MakeTable, which creates, fills, saves and drops one table; MakeCatalogue, which makes the
// Photos and Tags files most tests load; and Sql and SqlOutput, which run the shell under an
// English locale, with SqlOutput also expecting exit status 0 and nothing on standard error.
// Expected texts are compared byte for byte, including each output mode's line ends, padding, and
// the caret line under a failing statement.
struct TColumn {
  std::string Name;
  platform::TFieldType Type;
  std::int32_t Size = 0;
};

using TRow = std::vector<std::optional<std::string>>;

// A catalogue line with a comma, a quote and a line break in its title.
const std::string kAwkward = "Say \"hi\", then\nleave";

// A fixture whose helpers make table files through the engine and run the shell with a fixed
// locale.
class ShellSql : public ShellProcess {
 protected:
  // Makes the table in this process's engine, saves it to `file` and drops it.
  std::string MakeTable(const std::string& file, const std::string& name, const std::vector<TColumn>& columns,
                        const std::vector<std::pair<std::string, std::string>>& indexes, const std::vector<TRow>& rows) {
    // The table is defined field by field and index by index, then created and opened so records
    // can be appended.
    const std::string path = PathOf(file);
    THalvexTable table;
    table.SetTableName(name);
    // A column with no Size passes 0.
    for (const TColumn& column : columns) table.FieldDefs().Add(column.Name, column.Type, column.Size);
    for (const auto& [index, fields] : indexes) table.IndexDefs().Add(index, fields, {});
    table.CreateTable();
    table.Open();
    for (const TRow& row : rows) {
      table.Append();
      for (std::size_t i = 0; i < row.size(); ++i)
        if (row[i]) table.Fields()[static_cast<std::int32_t>(i)].SetAsString(*row[i]);
      table.Post();
    }
    table.Close();
    // The table is closed, saved to the file, and dropped, so the shell under test sees only the
    // saved stream and each later call can reuse the name.
    table.SaveToFile(path);
    table.DeleteTable();
    return path;
  }

  // Photos (ID, Title, Score, Picture) indexed by ID; Tags (PhotoID, Tag)
  // without an index.
  std::vector<std::string> MakeCatalogue() {
    // The Photos file comes first and the Tags file second; the tests rely on this order when they
    // pass files[1] to load Tags alone. Record 2 carries kAwkward with a null Score and Picture,
    // and record 3 has no Title.
    return {MakeTable("photos.db4", "Photos",
                      {{"ID", platform::ftInteger}, {"Title", platform::ftString, 40}, {"Score", platform::ftFloat},
                       {"Picture", platform::ftBlob}},
                      {{"ById", "ID"}},
                      {{"1", "Lake", "4.5", kBytes}, {"2", kAwkward, std::nullopt, std::nullopt},
                       {"3", std::nullopt, "2", std::nullopt}}),
            MakeTable("tags.db4", "Tags", {{"PhotoID", platform::ftInteger}, {"Tag", platform::ftString, 20}}, {},
                      {{"1", "water"}, {"1", "blue"}, {"3", "sky"}})};
  }

  // An English desktop: numbers with a decimal point.
  static TProcessResult Sql(std::vector<std::string> arguments, const std::string& input = {}) {
    // The locale is passed for the child, so Score prints as 4.5 with a point.
    return Shell(arguments, input, "en_US.UTF-8");
  }
  static std::string SqlOutput(std::vector<std::string> files, const std::string& commands) {
    // `-c` and its commands go before the file arguments.
    files.insert(files.begin(), {"-c", commands});
    const TProcessResult result = Sql(files);
    EXPECT_EQ(result.ExitStatus, 0) << commands << "\n" << result.Err;
    EXPECT_EQ(result.Err, "") << commands;
    return result.Out;
  }
};

// ORDER BY ID fixes the row order that every mode's expected text relies on.
constexpr const char* kQuery = "SELECT ID, Title, Score, Picture FROM Photos ORDER BY ID;";

// tabs mode writes a line break inside a value as `\n` and a null as nothing; csv ends lines with
// CRLF, quotes a value containing a quote, comma or line break, and doubles its quotes; box pads
// each column to its widest cell. For example, the Title column is 21 wide because the escaped
// kAwkward is 21 characters. Box also right-aligns numbers and shows a BLOB as its byte count.
TEST_F(ShellSql, EachModeWritesTheSameQueryAsExpected) {
  const std::vector<std::string> files = MakeCatalogue();
  const struct {
    const char* Mode;
    std::string Expected;
  } cases[] = {
      {"tabs",
       "ID\tTitle\tScore\tPicture\n"
       "1\tLake\t4.5\tAAEC\n"
       "2\tSay \"hi\", then\\nleave\t\t\n"
       "3\t\t2\t\n"},
      {"csv",
       "ID,Title,Score,Picture\r\n"
       "1,Lake,4.5,AAEC\r\n"
       "2,\"Say \"\"hi\"\", then\nleave\",,\r\n"
       "3,,2,\r\n"},
      {"box",
       "┌────┬───────────────────────┬───────┬───────────┐\n"
       "│ ID │ Title                 │ Score │ Picture   │\n"
       "├────┼───────────────────────┼───────┼───────────┤\n"
       "│  1 │ Lake                  │   4.5 │ <3 bytes> │\n"
       "│  2 │ Say \"hi\", then\\nleave │       │           │\n"
       "│  3 │                       │     2 │           │\n"
       "└────┴───────────────────────┴───────┴───────────┘\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Mode);
    // The mode is set once with the `.mode` command and then, in the next line, with the `--mode`
    // option; both must give the same bytes.
    EXPECT_EQ(SqlOutput(files, std::string(".mode ") + c.Mode + "\n" + kQuery), c.Expected);
    std::vector<std::string> arguments{"--mode", c.Mode};
    arguments.insert(arguments.end(), files.begin(), files.end());
    EXPECT_EQ(SqlOutput(arguments, kQuery), c.Expected) << "--mode chooses the same";
  }
  // With neither `.mode` nor `--mode`, and no terminal on standard output, the output is tabs.
  EXPECT_EQ(SqlOutput(files, kQuery), cases[0].Expected) << "tabs when standard output is no terminal";
}

TEST_F(ShellSql, JsonParsesBackWithTheRightTypes) {
  const std::vector<std::string> files = MakeCatalogue();
  // The second query matches no rows. Each result is its own JSON array, so the output is the
  // three-row array followed by an empty one.
  const std::string out = SqlOutput(files, std::string(".mode json\n") + kQuery + "\nSELECT Tag FROM Tags WHERE PhotoID = 9;");
  // One array per result.
  const std::size_t split = out.find("]\n");
  ASSERT_NE(split, std::string::npos) << out;
  const nlohmann::json rows = nlohmann::json::parse(out.substr(0, split + 1));
  EXPECT_EQ(out.substr(split + 2), "[]\n");
  ASSERT_TRUE(rows.is_array());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], nlohmann::json::parse(R"({"ID":1,"Title":"Lake","Score":4.5,"Picture":"AAEC"})"));
  // Integer fields come out as JSON integers and float fields as JSON floats; nulls stay JSON null
  // rather than empty strings.
  EXPECT_TRUE(rows[0]["ID"].is_number_integer());
  EXPECT_TRUE(rows[0]["Score"].is_number_float());
  EXPECT_EQ(rows[1]["Title"], kAwkward);
  EXPECT_TRUE(rows[1]["Score"].is_null());
  EXPECT_TRUE(rows[1]["Picture"].is_null());
  EXPECT_TRUE(rows[2]["Title"].is_null());
  EXPECT_EQ(rows[2]["Score"], 2.0);

  // Two result columns with the same name do not overwrite each other: the second becomes "x_1".
  const nlohmann::json twice =
      nlohmann::json::parse(SqlOutput(files, ".mode json\nSELECT ID AS x, Title AS x FROM Photos WHERE ID = 1;"));
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice[0], nlohmann::json::parse(R"({"x":1,"x_1":"Lake"})")) << "two columns of one name keep both values";
}

TEST_F(ShellSql, HeadersAndNullTextAreSettings) {
  const std::vector<std::string> files = MakeCatalogue();
  const std::string query = "SELECT ID, Score FROM Photos ORDER BY ID;";
  // With `.nullvalue NULL` the null Score of record 2 prints as NULL, and `.headers off` drops the
  // header line.
  EXPECT_EQ(SqlOutput(files, ".headers off\n.nullvalue NULL\n" + query), "1\t4.5\n2\tNULL\n3\t2\n");
  // `''` sets the null text to empty, and `OFF` is accepted in upper case.
  EXPECT_EQ(SqlOutput(files, ".mode csv\n.nullvalue ''\n.headers OFF\n" + query), "1,4.5\r\n2,\r\n3,2\r\n");
  EXPECT_EQ(SqlOutput(files, ".mode box\n.headers off\n.nullvalue -\n" + query),
            "┌───┬─────┐\n│ 1 │ 4.5 │\n│ 2 │ -   │\n│ 3 │   2 │\n└───┴─────┘\n")
      << "the null text is no number: left-aligned";
}

TEST_F(ShellSql, StatementsEndAtASemicolonOutsideQuotesAndComments) {
  const std::vector<std::string> files = MakeCatalogue();
  // The semicolons in the line comment, in the quoted 'a;b', and in the block comment do not end
  // the statement, so the first statement runs as a whole and finds only "sky". A second statement
  // on the same line then counts the three tags.
  EXPECT_EQ(SqlOutput(files, "SELECT Tag FROM Tags -- a; comment\n"
                             "WHERE Tag = 'a;b' /* ; */ OR PhotoID = 3; SELECT COUNT(*) AS n\n"
                             "FROM Tags;"),
            "Tag\nsky\nn\n3\n");
  // The end of input ends an open statement.
  EXPECT_EQ(SqlOutput(files, "SELECT Tag FROM Tags WHERE PhotoID = 3"), "Tag\nsky\n");
}

TEST_F(ShellSql, ReadRunsAStatementSplitOverThreeLines) {
  const std::vector<std::string> files = MakeCatalogue();
  const std::string script = PathOf("script.sql");
  WriteFile(script, ".headers off\nSELECT Tag\n  FROM Tags\n  WHERE PhotoID = 1 ORDER BY Tag;\n.mode csv\nSELECT ID FROM Photos WHERE ID = 3");
  EXPECT_EQ(SqlOutput(files, ".read " + script + "\nSELECT 'after' AS x FROM Tags WHERE PhotoID = 3;"),
            "blue\nwater\n3\r\nafter\r\n");
}

// A file's INSERTs into one table share its open target; every other line
// finds the tables as after a fresh INSERT (a command, DDL, another table's
// INSERT), and after the file nothing is left open.
TEST_F(ShellSql, ReadLeavesNoTableOpenBeyondItsRunOfInserts) {
  const std::string script = PathOf("inserts.sql");
  WriteFile(script,
            "CREATE TABLE t (id INTEGER, s VARCHAR(8));\nCREATE UNIQUE INDEX ById ON t (id);\n"
            "INSERT INTO t VALUES (1, 'a');\nINSERT INTO t VALUES (2, 'b');\n.count t\n"
            "INSERT INTO t VALUES (3, 'c');\nALTER TABLE t ADD (n INTEGER);\n"
            "INSERT INTO t VALUES (4, 'd', 40); INSERT INTO t VALUES (5, 'e', 50);\n"
            "CREATE TABLE u (id INTEGER);\nINSERT INTO u VALUES (1);\nINSERT INTO t VALUES (6, 'f', 60);\n"
            "SELECT COUNT(*) AS c FROM t;\nINSERT INTO t VALUES (7, 'g', 70)");
  // `.count t` after two INSERTs prints 2, and the COUNT after the sixth INSERT prints 6. Rows 1
  // to 3 were inserted before n was added, so their n is empty; the seventh INSERT, with no
  // semicolon at the end of the file, still lands.
  EXPECT_EQ(SqlOutput({}, ".headers off\n.read " + script +
                              "\nSELECT id, n FROM t ORDER BY id;\nDROP TABLE t;\nDROP TABLE u;\n.tables"),
            "2\n6\n1\t\n2\t\n3\t\n4\t40\n5\t50\n6\t60\n7\t70\n");
}

// A failing INSERT in the middle of a file reports and ends the run as the
// same lines typed directly do.
TEST_F(ShellSql, AFailingInsertInAReadFileReportsAsWhenTyped) {
  // The second INSERT repeats id 1 against the unique index, so it fails, and the INSERT after it
  // never runs.
  const std::string lines =
      "CREATE TABLE t (id INTEGER, s VARCHAR(8));\nCREATE UNIQUE INDEX ById ON t (id);\n"
      "INSERT INTO t VALUES (1, 'a');\nINSERT INTO t VALUES (1, 'dup');\nINSERT INTO t VALUES (2, 'b');\n";
  const std::string script = PathOf("failing.sql");
  WriteFile(script, lines);
  const TProcessResult read = Sql({"-c", ".read " + script + "\nSELECT 1 AS x;"});
  const TProcessResult typed = Sql({"-c", lines + "SELECT 1 AS x;"});
  EXPECT_EQ(read.ExitStatus, 1);
  EXPECT_EQ(typed.ExitStatus, 1);
  EXPECT_NE(read.Err, "");
  // The message, the output, and the point where the run stopped must not differ between a file
  // read with `.read` and the same lines given directly.
  EXPECT_EQ(read.Err, typed.Err);
  EXPECT_EQ(read.Out, typed.Out);
}

TEST_F(ShellSql, AFailingStatementPrintsItsLineWithACaretAndEndsTheRun) {
  const std::vector<std::string> files = MakeCatalogue();
  std::vector<std::string> arguments = files;
  // The first statement succeeds; the second has a trailing comma after Tag; the third must never
  // run.
  arguments.insert(arguments.begin(),
                   {"-c", "SELECT Tag FROM Tags WHERE PhotoID = 3;\nSELECT Tag,\n   FROM Tags;\nSELECT 1 AS x FROM Tags;"});
  const TProcessResult result = Sql(arguments);
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_EQ(result.Out, "Tag\nsky\n") << "nothing after the failure ran";
  EXPECT_EQ(result.Err,
            "Error: Field name expected, but 'FROM' found at line 2, column 4 - Native error: 30163\n"
            "   FROM Tags;\n"
            "   ^\n");

  // A message without a position has no caret line; a session at a
  // terminal goes on after it.
  const TProcessResult missing = Sql({"-c", "SELECT * FROM 'Nowhere';"});
  EXPECT_EQ(missing.ExitStatus, 1);
  EXPECT_EQ(missing.Err, "Error: Table 'Nowhere' does not exist - Native error: 11505\n");
}

// An unknown column or table is pointed at where the statement first names
// it as a name: not inside a string, a longer name or a qualifier; a
// qualified column at its column name; on its own line of a longer
// statement. A name the statement never spells gets no caret.
TEST_F(ShellSql, AnUnknownColumnOrTableIsPointedAtWhereItIsFirstNamed) {
  const std::vector<std::string> files = MakeCatalogue();
  const struct {
    const char* Sql;
    const char* Err;
  } cases[] = {
      {"SELECT * FROM Nowhere;",
       "Error: Table 'Nowhere' does not exist - Native error: 11505\n"
       "SELECT * FROM Nowhere;\n"
       "              ^\n"},
      {"SELECT Tag AS Colours, 'Colour' AS c\n  FROM Tags\n  WHERE Colour = 1;",
       "Error: Field 'Colour' not found - Native error: 11764\n"
       "  WHERE Colour = 1;\n"
       "        ^\n"},
      {"SELECT Tags.Tag, Tags.Colour FROM Tags;",
       "Error: Cannot find field Tags.Colour - Native error: 10305\n"
       "SELECT Tags.Tag, Tags.Colour FROM Tags;\n"
       "                      ^\n"},
      {"SELECT Tag FROM Tags\nORDER BY [Colour];",
       "Error: Column 'Colour' from ORDER BY clause not found - Native error: 30195\n"
       "ORDER BY [Colour];\n"
       "         ^\n"},
      {"SELECT Nowhere.Tag\n  FROM Tags, /* Nowhere */\n\tNowhere;",
       "Error: Table 'Nowhere' does not exist - Native error: 11505\n"
       "\tNowhere;\n"
       "\t^\n"},
      {"SELECT Tag FROM Tags WHERE Tag = 'Colour' AND :Colour = 1 OR Tags.Colour = 2;",
       "Error: Field 'Tags.Colour' not found - Native error: 11764\n"
       "SELECT Tag FROM Tags WHERE Tag = 'Colour' AND :Colour = 1 OR Tags.Colour = 2;\n"
       "                                                                  ^\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    std::vector<std::string> arguments = files;
    // Setting :Colour first means the parameter itself resolves, so in the last case only
    // Tags.Colour is unknown. The caret skips the string 'Colour' and the parameter :Colour.
    arguments.insert(arguments.begin(), {"-c", std::string(".param set :Colour 1\n") + c.Sql});
    const TProcessResult result = Sql(arguments);
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_EQ(result.Err, c.Err);
  }
}

TEST_F(ShellSql, ParametersFeedStatementsAndAnUnsetOneIsNamed) {
  const std::vector<std::string> files = MakeCatalogue();
  // A parameter set with `.param set` feeds the WHERE clause.
  EXPECT_EQ(SqlOutput(files, ".param set :id 3\nSELECT Tag FROM Tags WHERE PhotoID = :id;"), "Tag\nsky\n");
  // `.param list` prints each name and its value as typed, in the order they were set, before the
  // query's output.
  EXPECT_EQ(SqlOutput(files, ".param set :t 'It''s, ok'\n.param set :n NULL\n.param set :f 2.5\n.param list\n"
                             "SELECT :t AS t FROM Tags WHERE PhotoID = 3;"),
            ":t 'It''s, ok'\n:n NULL\n:f 2.5\nt\nIt's, ok\n");
  // :ID replaces :id, taking the later spelling, so one entry is listed; after `.param clear` the
  // second list prints nothing.
  EXPECT_EQ(SqlOutput(files, ".param set :id 5\n.param set :ID 1\n.param list\n.param clear\n.param list"), ":ID 1\n")
      << "names ignore case; clear drops them all";

  // Only the Tags file is loaded. After the clear, :id is unset and the message says how to set
  // it.
  const TProcessResult unset = Sql({files[1], "-c", ".param set :id 1\n.param clear\nSELECT Tag FROM Tags WHERE PhotoID = :id;"});
  EXPECT_EQ(unset.ExitStatus, 1);
  EXPECT_EQ(unset.Err, "Error: parameter :id is not set; set it with .param set :id VALUE\n");
  // An unclosed quote, a malformed number, a missing value, and a misspelled subcommand each fail
  // with an "Error: " line.
  for (const char* bad : {".param set :x 'open", ".param set :x 12abc", ".param set :x", ".param sett :x 1"}) {
    SCOPED_TRACE(bad);
    const TProcessResult result = Sql({"-c", bad});
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_TRUE(result.Err.starts_with("Error: ")) << result.Err;
  }
}

TEST_F(ShellSql, ParameterOfTheBriefPointQuery) {
  const std::string file = MakeTable("t.db4", "t", {{"id", platform::ftInteger}, {"name", platform::ftString, 10}},
                                     {{"ById", "id"}}, {{"4", "four"}, {"5", "five"}, {"6", "six"}});
  // The query matches on the indexed id with a parameter and prints the single record with id 5.
  EXPECT_EQ(SqlOutput({file}, ".param set :id 5\nSELECT * FROM t WHERE id = :id;"), "id\tname\n5\tfive\n");
}

// A parameter whose name needs quotes reaches a sub-query and a derived
// table, which run from their text rebuilt from the statement's tokens.
TEST_F(ShellSql, AParameterWithAQuotedNameReachesSubQueries) {
  const std::vector<std::string> files = MakeCatalogue();
  // The quoted name is written with double quotes in two statements and with backquotes in the
  // derived table; all three reach the same parameter and find "sky".
  EXPECT_EQ(SqlOutput(files, ".param set :\"odd name\" 3\n"
                             "SELECT Tag FROM Tags WHERE PhotoID = :\"odd name\";\n"
                             "SELECT Tag FROM Tags WHERE PhotoID IN (SELECT ID FROM Photos WHERE ID = :\"odd name\");\n"
                             "SELECT d.Tag FROM (SELECT Tag FROM Tags WHERE PhotoID = :`odd name`) AS d;"),
            "Tag\nsky\nTag\nsky\nTag\nsky\n");
}

TEST_F(ShellSql, OutputGoesToAFileAndBack) {
  const std::vector<std::string> files = MakeCatalogue();
  const std::string csv = PathOf("tags.csv");
  WriteFile(csv, "old content that is replaced");
  // `.output FILE` sends results to the file and replaces its old content, and `.output` alone
  // sends them back to standard output, so only the last query appears there.
  EXPECT_EQ(SqlOutput(files, ".mode csv\n.output " + csv + "\nSELECT Tag FROM Tags ORDER BY Tag;\n.output\n"
                             "SELECT Tag FROM Tags WHERE PhotoID = 3;"),
            "Tag\r\nsky\r\n");
  EXPECT_EQ(ReadFile(csv), "Tag\r\nblue\r\nsky\r\nwater\r\n");

  // `.output` to a path whose folder does not exist fails at once with exit status 1.
  const TProcessResult unwritable = Sql({"-c", ".output " + PathOf("no/such/folder/x.csv")});
  EXPECT_EQ(unwritable.ExitStatus, 1);
  EXPECT_TRUE(unwritable.Err.starts_with("Error: cannot open")) << unwritable.Err;
}

TEST_F(ShellSql, TimerPrintsEachStatementsTimeOnStandardError) {
  const std::vector<std::string> files = MakeCatalogue();
  std::vector<std::string> arguments = files;
  // Only the statement run while the timer is on is timed. The `.timer` commands themselves print
  // no time.
  arguments.insert(arguments.begin(), {"-c", ".timer on\nSELECT Tag FROM Tags WHERE PhotoID = 3;\n.timer off\n"
                                             "SELECT Tag FROM Tags WHERE PhotoID = 3;"});
  const TProcessResult result = Sql(arguments);
  EXPECT_EQ(result.ExitStatus, 0) << result.Err;
  EXPECT_EQ(result.Out, "Tag\nsky\nTag\nsky\n");
  // The timing line starts with "Time: " and ends with " s"; the number between them varies, so
  // only its frame is checked.
  ASSERT_TRUE(result.Err.starts_with("Time: ")) << result.Err;
  EXPECT_TRUE(result.Err.ends_with(" s\n")) << result.Err;
  EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << "only the statement timed";
}

TEST_F(ShellSql, PlanNamesTheIndexOfAPointQueryAndDirectUse) {
  const std::vector<std::string> files = MakeCatalogue();
  // A point query on ID reads Photos directly, and the condition is pushed down to the ById index.
  EXPECT_EQ(SqlOutput(files, ".plan SELECT * FROM Photos WHERE ID = 2"),
            "table Photos: direct; pushed =(ID, 2): index ById\n");
  // Tags has no index on Tag, so the pushed condition is tested on every record, and the plan also
  // lists DISTINCT and the ORDER BY.
  EXPECT_EQ(SqlOutput(files, ".plan SELECT DISTINCT Tag FROM Tags WHERE Tag > 'a' ORDER BY Tag DESC"),
            "table Tags: copied; pushed >(Tag, 'a'): tested per record; DISTINCT; ORDER BY Tags.Tag DESC\n");
}

TEST_F(ShellSql, PlanOfAJoinNamesTheInnerInputAndItsIndex) {
  const std::vector<std::string> files = MakeCatalogue();
  // The join plan names the inner input and its lookup index, with each table line indented under
  // the join line.
  EXPECT_EQ(SqlOutput(files, ".plan SELECT t.Tag, p.Title FROM Tags t JOIN Photos p ON t.PhotoID = p.ID"),
            "join INNER: inner right; on t.PhotoID = p.ID; lookup: index ById\n"
            "  table Tags AS t: direct\n"
            "  table Photos AS p: direct\n");
  // Grouping by PhotoID is gathered by key straight from the table, while grouping by Tag copies
  // the table and sorts it first.
  EXPECT_EQ(SqlOutput(files, ".plan SELECT PhotoID, COUNT(*) AS n FROM Tags GROUP BY PhotoID"),
            "group by Tags.PhotoID; gathered by key\n"
            "  table Tags: direct\n");
  EXPECT_EQ(SqlOutput(files, ".plan SELECT Tag, COUNT(*) AS n FROM Tags GROUP BY Tag"),
            "group by Tags.Tag\n"
            "  table Tags: copied; ORDER BY Tags.Tag\n");
}

TEST_F(ShellSql, PlanRunsNoEffects) {
  const std::vector<std::string> files = MakeCatalogue();
  // `.plan` with SELECT INTO does not run the statement: the plan notes that INTO is left out, and
  // `.tables` shows no Copied table.
  EXPECT_EQ(SqlOutput(files, ".plan SELECT Tag INTO Copied FROM Tags\n.tables"),
            "table Tags: direct; INTO Copied (left out of the plan: it stores nothing)\nPhotos\nTags\n")
      << "the INTO table is not made";
  // A statement that `.plan` cannot parse fails just as when it is run, with the native code and a
  // caret under FROM at column 8.
  const TProcessResult result = Sql({"-c", ".plan SELECT FROM Tags"});
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_EQ(result.Err,
            "Error: Field list expected, but 'FROM' found at line 1, column 8 - Native error: 30164\n"
            "SELECT FROM Tags\n"
            "       ^\n");
}


TEST_F(ShellSql, AFileThatReadsItselfIsStoppedCleanly) {
  const std::string script = PathOf("loop.sql");
  // The script runs a one-row query and then reads itself, so each level prints one "1" before
  // going a level deeper.
  WriteFile(script, "SELECT 1 AS x FROM Tags WHERE PhotoID = 3;\n.read " + script + "\n");
  const std::vector<std::string> files = MakeCatalogue();
  // Only the Tags file is loaded, so `WHERE PhotoID = 3` yields exactly one row per level.
  const TProcessResult result = Sql({files[1], "-c", ".headers off\n.read " + script});
  EXPECT_EQ(result.ExitStatus, 1);
  std::string ones;
  for (int i = 0; i < 16; ++i) ones += "1\n";
  // Sixteen levels each print their row; the seventeenth `.read` is refused, and the run ends with
  // status 1.
  EXPECT_EQ(result.Out, ones) << "sixteen files deep, then the refusal";
  EXPECT_EQ(result.Err, "Error: .read nests more than 16 files deep at '" + script + "' (does a file read itself?)\n");
}

// At a terminal a statement over several lines shows the continuation
// prompt and is kept in the history as one entry.
TEST_F(ShellSql, AnInteractiveStatementIsOneHistoryEntry) {
  const std::vector<std::string> files = MakeCatalogue();
  const char* home = std::getenv("HOME");
  const std::string savedHome = home ? home : "";
  ::setenv("HOME", directory.c_str(), 1);
  // The session runs at a terminal, with the environment entries listed after `true`. It holds a
  // statement over three lines, a failing statement, and `.quit`.
  const TProcessResult session = RunProcess(kShell, {files[1]}, "SELECT Tag\n  FROM Tags\n  WHERE PhotoID = 3;\nSELECT FROM;\n.quit\n",
                                            true, {"LANG=en_US.UTF-8", "LC_ALL", "LC_CTYPE"});
  if (home) ::setenv("HOME", savedHome.c_str(), 1);
  else ::unsetenv("HOME");
  EXPECT_EQ(session.ExitStatus, 0);
  EXPECT_EQ(session.Out, "Tag\nsky\n");
  // The continuation prompt appears on standard error for the second and third lines.
  EXPECT_NE(session.Err.find("   ...> "), std::string::npos) << session.Err;
  EXPECT_NE(session.Err.find("Error: Field list expected"), std::string::npos) << "the session went on after it";
  const std::string history = ReadFile(directory / ".halvex_history");
  // The three lines are stored as one history entry, joined with single spaces and with their
  // leading spaces dropped, so no entry starts at "FROM Tags".
  EXPECT_NE(history.find("SELECT Tag FROM Tags WHERE PhotoID = 3;\n"), std::string::npos) << history;
  EXPECT_EQ(history.find("\nFROM Tags"), std::string::npos) << history;
}

}  // namespace
}  // namespace halvex::shell::testing
