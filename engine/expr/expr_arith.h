#pragma once
// Value nodes that compute numbers: arithmetic and math functions (with the
// running CUMSUM and CUMPROD), CAST, and the aggregates a grouping operator
// drives.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/expr/aggregate_scratch.h"
#include "engine/expr/expr_node.h"

namespace halvex {

// Every operator applies the value type's operation of that name, which also
// decides how NULL operands propagate. Other operators raise "Unknown
// operator: '%s'" (30121). CUMSUM and CUMPROD keep their running value for
// the node's life; without a child they raise "Invalid number of parameters
// in expression..." (11766, CUMPROD 11768), and a non-NULL non-numeric
// argument "Not numeric argument in numeric operator '%s'" (11765, CUMPROD
// 11767).
class THalvexExprNodeArithmetic final : public THalvexExprNode {
 public:
  explicit THalvexExprNodeArithmetic(THalvexExprOp op) : THalvexExprNode(op) {}

  THalvexVariant& GetValue() override;
  std::uint8_t GetDataType() override;
  std::int32_t GetDataSize() override;

 private:
  THalvexVariant& Running();

  std::unique_ptr<THalvexVariant> running_;  // absent until the first evaluation
};

// The child's value converted to the target type's base type.
class THalvexExprNodeCast final : public THalvexExprNode {
 public:
  explicit THalvexExprNodeCast(std::uint8_t targetType) : THalvexExprNode(THalvexExprOp::Cast), TargetType(targetType) {}

  THalvexVariant& GetValue() override;
  std::uint8_t GetDataType() override { return TargetType; }

  std::uint8_t TargetType;
};

// SUM, AVG, MIN, MAX, COUNT, COUNT(*) and GROUP_CONCAT. ResetAggregate opens
// a group, Accumulate(n) adds one source row standing for n rows, GetValue
// reads the group's result. DISTINCT aggregates and GROUP_CONCAT keep the
// group's values in a scratch table in "TEMP" (aggregate_scratch.h), made
// anew by every ResetAggregate and freed with the node; GROUP_CONCAT joins
// the table's values in index order with its separator (",", or its second
// child evaluated once).
//
// Owns: its children, the scratch table of the current group.
class THalvexExprNodeAggregated final : public THalvexExprNode {
 public:
  explicit THalvexExprNodeAggregated(THalvexExprOp op);
  ~THalvexExprNodeAggregated() override;

  THalvexVariant& GetValue() override;
  bool HasAggregate() const override { return true; }
  bool HasCountAll() const override { return Operator == THalvexExprOp::CountAll; }
  // Raises "Error - no children in expression node" (11338) for an
  // aggregate other than COUNT(*) without argument. DISTINCT and
  // GROUP_CONCAT create their scratch table here, freeing the previous one.
  void ResetAggregate() override;
  // Raises "Not numeric argument in numeric operator '%s'" for SUM (30132)
  // and AVG (30133), "Unknown operator: '%s'" (30134) for other operators.
  // A DISTINCT aggregate skips a non-NULL value its table already holds.
  void Accumulate(std::int32_t rowCount) override;
  std::uint8_t GetDataType() override;
  std::int32_t GetDataSize() override;
  // Takes the result of a group that a grouping gathered itself: the rows
  // counted (COUNT, COUNT(*)) and, for SUM, MIN and MAX, the value as the
  // bytes of a non-NULL value of baseType (data null for NULL). GetValue
  // then answers as if the group's rows had been accumulated.
  void LoadGroupResult(std::int32_t count, const void* data, std::int32_t size, std::uint8_t baseType);

  bool Distinct = false;
  bool Descending = false;

 private:
  std::int32_t count_ = 0;
  THalvexVariant accumulator_;  // AVG's running sum
  THalvexVariant scratch_;      // the argument of the row being accumulated
  THalvexVariant divisor_;
  // DISTINCT and GROUP_CONCAT: the current group's values; null before the
  // first ResetAggregate.
  std::unique_ptr<THalvexAggregateScratch> table_;
  THalvexVariant separatorAnsi_;  // empty until the first ResetAggregate
  THalvexVariant separatorWide_;
  THalvexVariant row_;  // a value read back from the table
  std::string text_;    // GROUP_CONCAT's text being joined, capacity kept
  std::u16string wideText_;

  bool SeparatorIsEmpty() const;
  // Rebuilds the GROUP_CONCAT text from the whole table in index order.
  void RebuildConcatenation();
};

}  // namespace halvex
