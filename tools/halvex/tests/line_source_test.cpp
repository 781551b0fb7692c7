/*
 * Checks that the text and stream line sources split the same inputs into identical lines. A line
 * end at the very end adds no empty line, CR LF ends a line as LF does, and spaces are kept. A CR
 * inside a line stays, while a CR at the end of the text is dropped.
 */
#include "tools/halvex/line_source.h"

#include <gtest/gtest.h>

#include <sstream>

namespace halvex::shell {
namespace {

// Reads until the source gives no line; the prompt plays no part in what is compared.
std::vector<std::string> AllLines(TLineSource& source) {
  std::vector<std::string> lines;
  while (std::optional<std::string> line = source.ReadLine("unused> ")) lines.push_back(*line);
  return lines;
}

TEST(LineSources, TextAndStreamSplitTheSameWay) {
  const struct {
    const char* Text;
    std::vector<std::string> Lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {".tables", {".tables"}},
      {".tables\n", {".tables"}},
      {".tables\r\n.count T\r\n", {".tables", ".count T"}},
      {"a\n\n  b  \nc", {"a", "", "  b  ", "c"}},
      {"inner\rreturn\r", {"inner\rreturn"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.Text)));
    TTextLineSource text(c.Text);
    EXPECT_EQ(AllLines(text), c.Lines);
    // Asking again after the end must still give no line.
    EXPECT_FALSE(text.ReadLine("")) << "the end stays the end";
    std::istringstream input(c.Text);
    TStreamLineSource stream(input);
    EXPECT_EQ(AllLines(stream), c.Lines);
  }
}

}  // namespace
}  // namespace halvex::shell
