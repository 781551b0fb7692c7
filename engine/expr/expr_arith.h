#pragma once
// Value nodes that compute numbers: arithmetic and math functions (with the
// running CUMSUM and CUMPROD), CAST, and the aggregates a grouping operator
// drives.

#include <cstdint>
#include <memory>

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
// reads the group's result. DISTINCT aggregates and GROUP_CONCAT need a
// scratch table per group and raise "Error - %s is not available yet"
// (11395) when a group is opened.
class THalvexExprNodeAggregated final : public THalvexExprNode {
 public:
  explicit THalvexExprNodeAggregated(THalvexExprOp op);

  THalvexVariant& GetValue() override;
  bool HasAggregate() const override { return true; }
  bool HasCountAll() const override { return Operator == THalvexExprOp::CountAll; }
  // Raises "Error - no children in expression node" (11338) for an
  // aggregate other than COUNT(*) without argument.
  void ResetAggregate() override;
  // Raises "Not numeric argument in numeric operator '%s'" for SUM (30132)
  // and AVG (30133), "Unknown operator: '%s'" (30134) for other operators.
  void Accumulate(std::int32_t rowCount) override;
  std::uint8_t GetDataType() override;
  std::int32_t GetDataSize() override;

  bool Distinct = false;
  bool Descending = false;

 private:
  std::int32_t count_ = 0;
  THalvexVariant accumulator_;  // AVG's running sum
  THalvexVariant scratch_;      // the argument of the row being accumulated
  THalvexVariant divisor_;
};

}  // namespace halvex
