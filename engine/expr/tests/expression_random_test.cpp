// Random conditions from a fixed seed, written as filter text with the
// parentheses precedence needs (and some it does not), parsed against a
// table and evaluated over every combination of values and NULLs, against a
// direct evaluation of the same condition by the rules of three-valued
// logic. Every parsed tree also passes CheckInvariants.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/expression.h"
#include "engine/expr/tests/support/expr_table.h"

namespace halvex::testing {
namespace {

enum class TTruth { F, T, N };

struct TRowValues {
  std::optional<int> a, b;
};

// One condition of the model.
struct TCondition {
  enum TKind { Less, Equal, NotEqual, IsNull, In, Between, And, Or, Not } kind;
  bool onA = true;
  int k1 = 0, k2 = 0;
  std::vector<std::unique_ptr<TCondition>> parts;

  // Filters compare NULL-aware: a comparison with NULL is FALSE (<> TRUE).
  TTruth Eval(const TRowValues& row) const {
    const std::optional<int> x = onA ? row.a : row.b;
    switch (kind) {
      case Less:
        return x && *x < k1 ? TTruth::T : TTruth::F;
      case Equal:
        return x && *x == k1 ? TTruth::T : TTruth::F;
      case NotEqual:
        return x && *x == k1 ? TTruth::F : TTruth::T;
      case IsNull:
        return x ? TTruth::F : TTruth::T;
      case In:
        if (!x) return TTruth::N;
        return *x == k1 || *x == k2 ? TTruth::T : TTruth::F;
      case Between:
        if (!x) return TTruth::N;
        return *x >= k1 && *x <= k2 ? TTruth::T : TTruth::F;
      case Not: {
        const TTruth t = parts[0]->Eval(row);
        return t == TTruth::N ? t : (t == TTruth::T ? TTruth::F : TTruth::T);
      }
      case And: {
        TTruth result = TTruth::T;
        for (const auto& p : parts) {
          const TTruth t = p->Eval(row);
          if (t == TTruth::F) return TTruth::F;
          if (t == TTruth::N) result = TTruth::N;
        }
        return result;
      }
      case Or: {
        TTruth result = TTruth::F;
        for (const auto& p : parts) {
          const TTruth t = p->Eval(row);
          if (t == TTruth::T) return TTruth::T;
          if (t == TTruth::N) result = TTruth::N;
        }
        return result;
      }
    }
    return TTruth::N;
  }

  // Binding strength: OR 0, AND 1, NOT and predicates 2.
  int Level() const { return kind == Or ? 0 : kind == And ? 1 : 2; }

  std::string Text(std::mt19937& random) const {
    const std::string x = onA ? "a" : "b";
    const auto k = [](int v) { return std::to_string(v); };
    switch (kind) {
      case Less:
        return x + " < " + k(k1);
      case Equal:
        return x + (random() % 2 ? " = " : " == ") + k(k1);
      case NotEqual:
        return x + (random() % 2 ? " <> " : " != ") + k(k1);
      case IsNull:
        return random() % 2 ? x + " IS NULL" : x + " = NULL";
      case In:
        return x + " IN (" + k(k1) + ", NULL, " + k(k2) + ")";
      case Between:
        return x + " BETWEEN " + k(k1) + " AND " + k(k2);
      case Not:
        // A negation is followed by a test, which never starts with another.
        return (random() % 2 ? "NOT " : "! ") + Operand(*parts[0], parts[0]->kind == Not ? 3 : 2, random);
      case And:
      case Or: {
        std::string text;
        for (std::size_t i = 0; i < parts.size(); ++i) {
          if (i > 0) text += kind == And ? (random() % 2 ? " AND " : " && ") : " OR ";
          text += Operand(*parts[i], Level() + (kind == Or ? 0 : 1), random);
        }
        return text;
      }
    }
    return {};
  }

  // A part in parentheses where it binds more loosely than needed, and now
  // and then where it does not.
  static std::string Operand(const TCondition& part, int needed, std::mt19937& random) {
    const bool wrap = part.Level() < needed || random() % 5 == 0;
    const std::string text = part.Text(random);
    return wrap ? "(" + text + ")" : text;
  }
};

std::unique_ptr<TCondition> RandomCondition(std::mt19937& random, int depth) {
  auto c = std::make_unique<TCondition>();
  const int pick = static_cast<int>(random() % (depth > 3 ? 6 : 9));
  c->kind = static_cast<TCondition::TKind>(pick);
  c->onA = random() % 2 == 0;
  c->k1 = static_cast<int>(random() % 5);
  c->k2 = c->k1 + static_cast<int>(random() % 3);
  if (c->kind == TCondition::Not) c->parts.push_back(RandomCondition(random, depth + 1));
  if (c->kind == TCondition::And || c->kind == TCondition::Or) {
    const int n = 2 + static_cast<int>(random() % 3);
    for (int i = 0; i < n; ++i) c->parts.push_back(RandomCondition(random, depth + 1));
  }
  return c;
}

TEST(ExpressionRandomTest, ParsedConditionsAgreeWithThreeValuedLogic) {
  TExprTable table;
  std::vector<TRowValues> rows;
  for (int a = -1; a < 6; ++a)
    for (int b = -1; b < 6; ++b) {
      TRowValues row;
      if (a >= 0) row.a = a;
      if (b >= 0) row.b = b;
      rows.push_back(row);
      table.Append({.a = row.a, .b = row.b});
    }
  std::mt19937 random(51213);
  for (int round = 0; round < 400; ++round) {
    const auto condition = RandomCondition(random, 0);
    const std::string text = condition->Text(random);
    SCOPED_TRACE(text);
    THalvexExpression expression;
    expression.ParseFilter(&table.cursor, text, false, false);
    ASSERT_NO_THROW(expression.CheckInvariants());
    std::size_t i = 0;
    for (bool found = table.First(); found; found = table.Next(), ++i) {
      const THalvexVariant* v = expression.GetValue(true);
      const TTruth got = v->IsNull() ? TTruth::N : (v->AsLogical() ? TTruth::T : TTruth::F);
      ASSERT_EQ(static_cast<int>(got), static_cast<int>(condition->Eval(rows[i]))) << "row " << i;
      ASSERT_EQ(expression.IsTrue(), got == TTruth::T);
    }
  }
}

}  // namespace
}  // namespace halvex::testing
