#include "tools/halvex/script_text.h"

#include <gtest/gtest.h>

namespace halvex::shell {
namespace {

TEST(ScriptLineEnds, LineEndsBecomeLfOutsideTextsAndNames) {
  const struct {
    const char* Name;
    std::string Script;
    std::string Expected;
  } cases[] = {
      {"statements", "CREATE TABLE [T] (\r\n\t[A] INTEGER\r\n);\r\n", "CREATE TABLE [T] (\n\t[A] INTEGER\n);\n"},
      {"text value", "VALUES (\r\n\t'one\r\ntwo',\r\n", "VALUES (\n\t'one\r\ntwo',\n"},
      {"doubled quote", "\t'It''s\r\nhere'\r\n);\r\n", "\t'It''s\r\nhere'\n);\n"},
      {"quote in a name", "[It's]\r\n'a\r\nb'\r\n", "[It's]\n'a\r\nb'\n"},
      {"line end in a name", "[a\r\nb]\r\n", "[a\r\nb]\n"},
      {"lone CR and LF", "a\rb\nc\r", "a\rb\nc\r"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(WithLfLineEnds(c.Script), c.Expected);
  }
}

}  // namespace
}  // namespace halvex::shell
