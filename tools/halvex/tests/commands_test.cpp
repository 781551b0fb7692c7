/*
 * Tests the shell's dot-command layer. ParseCommandLine splits a line into a CommandTable entry
 * and its arguments, or refuses it with an ECommandError message. ParseCompression turns optional
 * algorithm and mode words into numbers with defaults and ranges. Each command's argument kinds
 * decide which arguments are names. CommandHelpText lists a usage line for every command.
 */
#include "tools/halvex/commands.h"

#include <gtest/gtest.h>

namespace halvex::shell {
namespace {

TEST(ShellCommands, SplitsIntoNameAndArguments) {
  const struct {
    const char* Line;
    const char* Name;
    std::vector<std::string> Arguments;
  } cases[] = {
      {".tables", ".tables", {}},
      {"  .count   Photos  ", ".count", {"Photos"}},
      {".save\tT\tout.db4 zlib 3", ".save", {"T", "out.db4", "zlib", "3"}},
      {".load \"my pictures/vu.db4\"", ".load", {"my pictures/vu.db4"}},
      {".load 'it''s.db4'", ".load", {"its.db4"}},
      {".load \"say \\\"hi\\\" \\\\ \\n\"", ".load", {"say \"hi\" \\ \\n"}},
      {".load a\"b c\"d", ".load", {"ab cd"}},
      {".load ''", ".load", {""}},
      {".export T Picture out", ".export", {"T", "Picture", "out"}},
      {".scan T ByTitle 10", ".scan", {"T", "ByTitle", "10"}},
      {".check", ".check", {}},
      {".indexes \"My table\"", ".indexes", {"My table"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    const TCommandLine command = ParseCommandLine(c.Line);
    EXPECT_EQ(command.Info->Name, c.Name);
    EXPECT_EQ(command.Arguments, c.Arguments);
  }
}

// Command names are matched case-sensitively, as ".TABLES" shows. Too few or too many arguments
// give the command's usage line, and an unclosed quote quotes the whole line.
TEST(ShellCommands, RefusesWhatCannotRun) {
  const struct {
    const char* Line;
    const char* Message;
  } cases[] = {
      {".nosuch", "unknown command '.nosuch'; enter .help for the list"},
      {".TABLES", "unknown command '.TABLES'; enter .help for the list"},
      {".count", "usage: .count TABLE"},
      {".count a b", "usage: .count TABLE"},
      {".tables x", "usage: .tables"},
      {".save T", "usage: .save TABLE FILE [ALGORITHM [MODE]]"},
      {".save T f zlib 9 extra", "usage: .save TABLE FILE [ALGORITHM [MODE]]"},
      {".export T Picture", "usage: .export TABLE FIELD DIR"},
      {".scan", "usage: .scan TABLE [INDEX] [LIMIT]"},
      {".scan T I 1 x", "usage: .scan TABLE [INDEX] [LIMIT]"},
      {".check a b", "usage: .check [TABLE]"},
      {".load \"open", "unterminated \" in: .load \"open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    try {
      ParseCommandLine(c.Line);
      ADD_FAILURE() << "accepted";
    } catch (const ECommandError& error) {
      EXPECT_EQ(error.Message(), c.Message);
    }
  }
}

// With no words the result is ZLIB mode 9. Algorithm names ignore case. A name alone gets its
// default mode: 9 for ZLIB and BZIP, 5 for PPM, 0 for NONE.
TEST(ShellCommands, CompressionNamesAndModes) {
  const struct {
    std::vector<std::string> Arguments;
    int Algorithm;
    int Mode;
  } cases[] = {
      {{}, 1, 9},          {{"none"}, 0, 0},    {{"ZLIB"}, 1, 9},    {{"Bzip"}, 2, 9},
      {{"ppm"}, 3, 5},     {{"zlib", "0"}, 1, 0}, {{"bzip", "1"}, 2, 1}, {{"PPM", "9"}, 3, 9},
      {{"none", "0"}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Arguments));
    const TCompression compression = ParseCompression(c.Arguments);
    EXPECT_EQ(compression.Algorithm, c.Algorithm);
    EXPECT_EQ(compression.Mode, c.Mode);
  }
}

// A number is not taken as an algorithm. The mode must be a whole decimal within the algorithm's
// range: 0 to 9 for ZLIB, 1 to 9 for BZIP and PPM, only 0 for NONE. Trailing characters or an
// empty mode are refused.
TEST(ShellCommands, RefusesUnknownAlgorithmsAndModesOutOfRange) {
  const struct {
    std::vector<std::string> Arguments;
    const char* Message;
  } cases[] = {
      {{"lzma"}, "unknown compression algorithm 'lzma' (NONE, ZLIB, BZIP or PPM)"},
      {{"1"}, "unknown compression algorithm '1' (NONE, ZLIB, BZIP or PPM)"},
      {{"zlib", "10"}, "invalid mode '10' for ZLIB (0 to 9)"},
      {{"zlib", "-1"}, "invalid mode '-1' for ZLIB (0 to 9)"},
      {{"bzip", "0"}, "invalid mode '0' for BZIP (1 to 9)"},
      {{"ppm", "0"}, "invalid mode '0' for PPM (1 to 9)"},
      {{"none", "5"}, "invalid mode '5' for NONE (0 to 0)"},
      {{"zlib", "9x"}, "invalid mode '9x' for ZLIB (0 to 9)"},
      {{"zlib", ""}, "invalid mode '' for ZLIB (0 to 9)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    try {
      ParseCompression(c.Arguments);
      ADD_FAILURE() << "accepted";
    } catch (const ECommandError& error) {
      EXPECT_EQ(error.Message(), c.Message);
    }
  }
}

// Names go to the engine in its code page; file names and words stay as typed.
TEST(ShellCommands, EachArgumentHasAKind) {
  for (const TCommandInfo& info : CommandTable()) {
    SCOPED_TRACE(info.Name);
    // Kinds holds one letter per possible argument, drawn only from N, P, W and R.
    EXPECT_EQ(info.Kinds.size(), info.MaxArguments);
    EXPECT_EQ(info.Kinds.find_first_not_of("NPWR"), std::string_view::npos);
    // R appears at most once and only as the last letter, since that argument takes the rest of
    // the line.
    const std::size_t raw = info.Kinds.find('R');
    EXPECT_TRUE(raw == std::string_view::npos || raw + 1 == info.Kinds.size()) << "the rest of the line comes last";
  }
  // For .save only the table is a name, while the file, algorithm and mode stay as typed. For
  // .export and .scan the second argument, a field or an index, is also a name.
  const struct {
    const char* Line;
    std::vector<bool> Names;
  } cases[] = {
      {".save T f.db4 zlib 9", {true, false, false, false}},
      {".export T Notes out", {true, true, false}},
      {".scan T ByTitle 3", {true, true, false}},
      {".load f.db4", {false}},
      {".count T", {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    const TCommandLine command = ParseCommandLine(c.Line);
    for (std::size_t i = 0; i < c.Names.size(); ++i) EXPECT_EQ(IsNameArgument(*command.Info, i), c.Names[i]) << i;
  }
}

TEST(ShellCommands, HelpGivesEachCommandItsUsageLine) {
  const std::string help = CommandHelpText();
  for (const TCommandInfo& info : CommandTable()) {
    // Each usage line starts a line with two spaces. Prefixing help with "\n" lets the very first
    // line match as well.
    std::string usage = "\n  " + std::string(info.Name);
    if (!info.Arguments.empty()) usage += " " + std::string(info.Arguments);
    EXPECT_NE(("\n" + help).find(usage), std::string::npos) << info.Name;
  }
  // The help text ends with a line end, so it can be printed as it is.
  EXPECT_EQ(help.back(), '\n');
}

}  // namespace
}  // namespace halvex::shell
