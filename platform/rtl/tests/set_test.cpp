/*
 * Tests TSet over an enum whose largest member is 63, checking chained Include, Exclude and
 * Contains, and the union, intersection and difference operators.
 */
#include "platform/rtl/set.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

enum TColour : std::uint8_t { clRed, clGreen, clBlue, clLast = 63 };
using TColours = TSet<TColour>;

TEST(Set, IncludeExcludeAndContains) {
  TColours set;
  EXPECT_TRUE(set.Empty());
  // Include returns the set itself, so the chained call adds to the same set.
  set.Include(clGreen).Include(clLast);
  EXPECT_TRUE(set.Contains(clGreen));
  EXPECT_TRUE(set.Contains(clLast));
  EXPECT_FALSE(set.Contains(clRed));
  set.Exclude(clGreen);
  EXPECT_FALSE(set.Contains(clGreen));
  EXPECT_FALSE(set.Empty());
}

TEST(Set, OperatorsWorkOnMembers) {
  const TColours a{clRed, clGreen};
  const TColours b{clGreen, clBlue};
  EXPECT_EQ(a | b, (TColours{clRed, clGreen, clBlue}));
  EXPECT_EQ(a & b, (TColours{clGreen}));
  EXPECT_EQ(a - b, (TColours{clRed}));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace platform
