// Filter text comes from users: any text must parse against a table's cursor
// into a tree or raise a clean error, and a tree must evaluate over every
// record of the table or raise one, never crash, hang or grow without bound.
// The first byte picks partial compare and case-insensitivity.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/expr/expression.h"
#include "engine/expr/tests/support/expr_table.h"
#include "engine/storage/exception.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/exception.h"

namespace {

halvex::testing::TExprTable& Table() {
  static halvex::testing::TExprTable* table = [] {
    auto* t = new halvex::testing::TExprTable();
    t->Append({.a = 1, .b = 2, .name = "xavier", .d = platform::EncodeDate(2024, 1, 15), .flag = true, .order = 3,
               .w = u"\u0151r\u00FCl"});
    t->Append({.a = -7, .name = "", .flag = false});
    t->Append({});
    t->Append({.a = 2147483647, .b = -2147483647 - 1, .name = "ABC%_", .d = platform::EncodeDate(1, 1, 1)});
    return t;
  }();
  return *table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  halvex::testing::TExprTable& table = Table();
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  halvex::THalvexExpression expression;
  try {
    expression.ParseFilter(&table.cursor, text, (data[0] & 1) != 0, (data[0] & 2) != 0);
  } catch (const platform::Exception&) {
    return 0;
  }
  if (expression.Root() == nullptr) __builtin_trap();
  for (bool found = table.First(); found; found = table.Next()) {
    try {
      expression.IsTrue();
      expression.GetDataType();
      expression.GetDataSize();
    } catch (const platform::Exception&) {
    }
  }
  return 0;
}
