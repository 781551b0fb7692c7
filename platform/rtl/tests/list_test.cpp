/*
 * Tests TList pointer-list editing and bounds checks, and TStringList's AssignLines with TextTo
 * and Text on a list reused across cases.
 */
#include "platform/rtl/list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/rtl/string_list.h"

namespace platform {
namespace {

TEST(List, KeepsOrderThroughEdits) {
  int a = 1, b = 2, c = 3, d = 4;
  TList list;
  list.Add(&a);
  list.Add(&c);
  list.Insert(1, &b);
  list.Insert(3, &d);  // at Count: appends
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list[0], &a);
  EXPECT_EQ(list[1], &b);
  EXPECT_EQ(list.Last(), &d);
  EXPECT_EQ(list.IndexOf(&c), 2);
  EXPECT_EQ(list.Remove(&b), 1);
  EXPECT_EQ(list.Remove(&b), -1);
  // After the removals the list is a, c, d; Move takes a from index 0 to 2, shifting the others
  // down to give c, d, a.
  list.Move(0, 2);
  EXPECT_EQ(list[2], &a);
  list.Exchange(0, 2);
  EXPECT_EQ(list[0], &a);
  // The comparer returns y minus x, negative when x is larger, so the sort is descending by
  // pointed-to value: 4, 3, 1.
  list.Sort([](const void* x, const void* y) { return *static_cast<const int*>(y) - *static_cast<const int*>(x); });
  EXPECT_EQ(list[0], &d);
  EXPECT_EQ(list[2], &a);
}

TEST(List, IndexOutsideRaisesRangeError) {
  TList list;
  int a = 0;
  list.Add(&a);
  for (std::int32_t bad : {-1, 1, 100}) {
    try {
      list.Get(bad);
      FAIL() << bad;
    } catch (const ERangeError& e) {
      EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(bad) + ")");
    }
  }
  // Insert accepts an index up to Count, here 1, so 2 is outside; Delete accepts only up to
  // Count-1.
  EXPECT_THROW(list.Insert(2, &a), ERangeError);
  EXPECT_THROW(list.Delete(1), ERangeError);
}

// Lines of a text, taken into a list that held other lines before, and the
// text the list gives back.
TEST(StringList, AssignLinesCutsAtLineEndsAndReusesTheList) {
  const struct {
    const char* text;
    std::vector<std::string> lines;
    const char* joined;
  } cases[] = {
      {"", {}, ""},
      {"one", {"one"}, "one\n"},
      {"one\n", {"one"}, "one\n"},
      {"a\r\nb\n\nc", {"a", "b", "", "c"}, "a\nb\n\nc\n"},
      {"\n", {""}, "\n"},
      {"x\ry\r", {"x\ry"}, "x\ry\n"},
  };
  // The list starts with two items and the text with old contents, so each case checks that both
  // are overwritten rather than appended to.
  TStringList list;
  list.Add("left over");
  list.Add("from before");
  std::string text = "old text";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    list.AssignLines(c.text);
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), c.lines);
    list.TextTo(text);
    EXPECT_EQ(text, c.joined);
    EXPECT_EQ(list.Text(), c.joined);
  }
}

}  // namespace
}  // namespace platform
