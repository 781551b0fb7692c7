#include "tools/halvex/options.h"

#include <gtest/gtest.h>

#include <optional>

namespace halvex::shell {
namespace {

struct TOptionsCase {
  const char* Name;
  std::vector<std::string> Arguments;
  std::optional<std::string> Commands;
  std::vector<std::string> Files;
  bool Help;
};

TEST(ShellOptions, AcceptedCommandLines) {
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
  };
  for (const TOptionsCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TShellOptions options = ParseShellOptions(c.Arguments);
    EXPECT_EQ(options.Commands, c.Commands);
    EXPECT_EQ(options.Files, c.Files);
    EXPECT_EQ(options.Help, c.Help);
  }
}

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    try {
      ParseShellOptions(c.Arguments);
      ADD_FAILURE() << "accepted";
    } catch (const EUsageError& error) {
      EXPECT_EQ(error.Message(), c.Message);
    }
  }
}

TEST(ShellOptions, UsageTextNamesEveryOptionAndCommand) {
  const std::string text = UsageText();
  for (const char* word : {"-c TEXT", "--help", ".load FILE", ".save TABLE FILE [ALGORITHM [MODE]]", ".tables",
                           ".schema [TABLE]", ".dump [TABLE]", ".count TABLE", ".export TABLE FIELD DIR", ".help",
                           ".quit", "Exit status"})
    EXPECT_NE(text.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace halvex::shell
