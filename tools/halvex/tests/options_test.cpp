/*
 * Tests ParseShellOptions on table-driven command lines, comparing every field of the parsed
 * TShellOptions. It also checks that bad command lines throw EUsageError with an exact message,
 * and that UsageText mentions each option and dot command. Files may come before, between or after
 * options and keep their order; after -- every word is a file, even one starting with a dash.
 */
#include "tools/halvex/options.h"

#include <gtest/gtest.h>

#include <optional>

namespace halvex::shell {
namespace {

// CrLf and CodePage have defaults, so most cases leave them out and expect no --crlf and code page
// 1250.
struct TOptionsCase {
  const char* Name;
  std::vector<std::string> Arguments;
  std::optional<std::string> Commands;
  std::vector<std::string> Files;
  bool Help;
  bool CrLf = false;
  std::int32_t CodePage = 1250;
};

TEST(ShellOptions, AcceptedCommandLines) {
  // The short help case shows that help does not stop parsing, since the file after -h is still
  // collected. Code pages are accepted in both the windows- and the CP form.
  const TOptionsCase cases[] = {
      {"nothing", {}, std::nullopt, {}, false},
      {"files in order", {"a.db4", "b.db4"}, std::nullopt, {"a.db4", "b.db4"}, false},
      {"commands with several lines", {"-c", ".tables\n.count T"}, ".tables\n.count T", {}, false},
      {"commands between files", {"a.db4", "-c", ".tables", "b.db4"}, ".tables", {"a.db4", "b.db4"}, false},
      {"empty commands", {"-c", ""}, "", {}, false},
      {"long help", {"--help"}, std::nullopt, {}, true},
      {"short help", {"-h", "x"}, std::nullopt, {"x"}, true},
      {"double dash ends options", {"--", "-c", "--help"}, std::nullopt, {"-c", "--help"}, false},
      {"a lone dash is a file", {"-"}, std::nullopt, {"-"}, false},
      {"CR LF scripts", {"--crlf", "a.db4"}, std::nullopt, {"a.db4"}, false, true},
      {"a code page by its name", {"--codepage", "windows-1252"}, std::nullopt, {}, false, false, 1252},
      {"a code page by another name", {"a.db4", "--codepage", "CP1251", "--crlf"}, std::nullopt, {"a.db4"}, false,
       true, 1251},
  };
  for (const TOptionsCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TShellOptions options = ParseShellOptions(c.Arguments);
    EXPECT_EQ(options.Commands, c.Commands);
    EXPECT_EQ(options.Files, c.Files);
    EXPECT_EQ(options.Help, c.Help);
    EXPECT_EQ(options.CrLf, c.CrLf);
    EXPECT_EQ(options.CodePage, c.CodePage);
  }
}

// -c and --codepage each need a following word, even when other words come before them, and each
// may be given only once. The unknown code page message lists every accepted name.
TEST(ShellOptions, UsageErrors) {
  const struct {
    std::vector<std::string> Arguments;
    const char* Message;
  } cases[] = {
      {{"-c"}, "-c needs the text of the commands"},
      {{"a.db4", "-c"}, "-c needs the text of the commands"},
      {{"-c", "x", "-c", "y"}, "-c given more than once"},
      {{"-x"}, "unknown option '-x'"},
      {{"--version"}, "unknown option '--version'"},
      {{"--codepage"}, "--codepage needs the name of a code page"},
      {{"--codepage", "utf-8"},
       "unknown code page 'utf-8' (windows-874, windows-1250, windows-1251, windows-1252, windows-1253, "
       "windows-1254, windows-1255, windows-1256, windows-1257, windows-1258)"},
      {{"--codepage", "cp1250", "--codepage", "cp1250"}, "--codepage given more than once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    try {
      ParseShellOptions(c.Arguments);
      // Reaching this line means nothing was thrown, which fails the case; an exception of another
      // type escapes and fails the whole test.
      ADD_FAILURE() << "accepted";
    } catch (const EUsageError& error) {
      EXPECT_EQ(error.Message(), c.Message);
    }
  }
}

TEST(ShellOptions, UsageTextNamesEveryOptionAndCommand) {
  const std::string text = UsageText();
  // Each word is searched as a substring, so the usage text must spell options and commands with
  // exactly these argument names.
  for (const char* word : {"-c TEXT", "--help", "--codepage NAME", "--crlf", ".scan TABLE [INDEX] [LIMIT]",
                           ".indexes [TABLE]", ".check [TABLE]", ".load FILE", ".save TABLE FILE [ALGORITHM [MODE]]", ".tables",
                           ".schema [TABLE]", ".dump [TABLE]", ".count TABLE", ".export TABLE FIELD DIR", ".help",
                           ".quit", "Exit status"})
    EXPECT_NE(text.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace halvex::shell
