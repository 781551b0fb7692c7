#pragma once
// Condition nodes: comparisons, the boolean connectives and predicates with
// three-valued logic, and the ISNULL function; plus the LIKE matcher they
// share with the tests.

#include <cstdint>
#include <string_view>

#include "engine/expr/expr_node.h"

namespace halvex {

// Children: left, right (IS NULL and IS NOT NULL read only the left one).
// The value is a boolean, never NULL. Raises "Unknown operator: '%s'"
// (30117) for an operator that is not a comparison.
class THalvexExprNodeComparison final : public THalvexExprNode {
 public:
  THalvexExprNodeComparison(THalvexExprOp op, bool nullAware);

  // A wide constant compared with a narrow text field becomes narrow text.
  void Prepare() override;
  THalvexVariant& GetValue() override;
  THalvexTruth EvaluateTruth() override;
  std::uint8_t GetDataType() override;
  std::int32_t GetDataSize() override { return 0; }
  // Raises "Ambiguous field reference to '%s'" (10404 left, 10405 right).
  bool IsJoinCondition(const THalvexRelationalOperatorBinding& left,
                       const THalvexRelationalOperatorBinding& right) const override;

  bool NullAware;

 private:
  int Compare();

  // A field compared with a constant is looked at once, at the first
  // evaluation: integers then compare straight from the record buffer.
  bool classified_ = false;
  THalvexExprNodeField* field_ = nullptr;     // the left child, when a field
  THalvexExprNodeConst* constant_ = nullptr;  // the right child, when a constant
};

// NOT, AND, OR, [NOT] IN lists, [NOT] BETWEEN, [NOT] LIKE, IS [NOT] NULL;
// every result is TRUE, FALSE or NULL. Other operators raise "Unknown
// operator: '%s'" (30116). LIKE raises "Not string argument in function
// '%s'" (30120) when its operands have no common text type.
class THalvexExprNodeBoolean final : public THalvexExprNode {
 public:
  explicit THalvexExprNodeBoolean(THalvexExprOp op);

  THalvexVariant& GetValue() override;
  THalvexTruth EvaluateTruth() override { return Evaluate(); }
  std::uint8_t GetDataType() override;
  std::int32_t GetDataSize() override { return 0; }

 private:
  THalvexTruth Evaluate();
  THalvexTruth Like();

  THalvexVariant scratch_;  // operands brought to a common text type
  THalvexVariant pattern_;
};

// ISNULL(x): TRUE when x is NULL. ISNULL(x, y): x, or y converted to x's
// type when x is NULL; types that are neither equal nor both non-BLOB raise
// "Types mismatches in SQL function %s: %d, %d" (11600).
class THalvexExprNodeIsNullFunction final : public THalvexExprNode {
 public:
  THalvexExprNodeIsNullFunction() : THalvexExprNode(THalvexExprOp::IsNullFunction) {}

  THalvexVariant& GetValue() override;
  std::uint8_t GetDataType() override;
  std::int32_t GetDataSize() override;

 private:
  std::uint8_t firstType_ = 0;
  std::uint8_t secondType_ = 0;
};

// LIKE matching: % any run of characters, _ one character, no escape. A
// text that is used up matches only the rest of the pattern "" or "%", so
// "ab" LIKE "ab%%" is false. Runs in time proportional to the product of
// the lengths at worst and allocates nothing.
bool LikeMatchAnsi(std::string_view text, std::string_view pattern, bool caseInsensitive);
bool LikeMatchWide(std::u16string_view text, std::u16string_view pattern, bool caseInsensitive);

}  // namespace halvex
