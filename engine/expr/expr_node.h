#pragma once
// THalvexExprNode: one node of an expression tree. A node owns its children
// and its result value; GetValue computes the value into that object and
// returns it by reference, valid until the node is evaluated again or freed
// (callers copy it to keep it). Evaluating the root evaluates the children
// on demand.
//
// A tree serves three settings: against one cursor (filters, Locate, key
// searches: field nodes read the cursor's current record or a given record
// buffer), against relational operators (SQL: field nodes read the current
// row of the operator they are bound to), and as a per-group accumulator
// (aggregates, driven by a grouping operator through ResetAggregate and
// Accumulate).
//
// Data types are engine field types (THalvexFieldType); values carry base
// types. Errors are EHalvexException with the codes named at each class.
//
// Not thread-safe: a tree is evaluated by one thread at a time.

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/variant.h"
#include "engine/expr/expr_operator.h"

namespace halvex {

class THalvexCursor;
class THalvexExprNodeConst;

// The outcome of a condition in three-valued logic.
enum class THalvexTruth : std::int8_t { Null = -1, False = 0, True = 1 };

// What a field node needs from the relational operator it is bound to. The
// SQL operators implement it.
class THalvexRelationalOperatorBinding {
 public:
  virtual ~THalvexRelationalOperatorBinding() = default;
  // Number of result columns whose name (and qualifier, when given) match,
  // compared ignoring case; column receives the last match.
  virtual std::int32_t FindField(std::string_view qualifier, std::string_view name, std::int32_t& column) const = 0;
  // Engine field type, base type and size of a result column.
  virtual std::uint8_t ColumnDataType(std::int32_t column) const = 0;
  virtual std::uint8_t ColumnBaseType(std::int32_t column) const = 0;
  virtual std::int32_t ColumnSize(std::int32_t column) const = 0;
  // The current row's value of a result column.
  virtual void GetColumnValue(std::int32_t column, THalvexVariant& value) = 0;
  // True when the operator reads a table that has a field of that name.
  virtual bool TableHasField(std::string_view name) const = 0;
};

// A select-list item as alias resolution sees it.
struct THalvexSelectListItemRef {
  std::string Alias;
  bool IsPlainColumn = false;
  std::string ColumnName;
  std::string TableQualifier;
};

class THalvexExprNode {
 public:
  explicit THalvexExprNode(THalvexExprOp op) : Operator(op) {}
  THalvexExprNode(const THalvexExprNode&) = delete;
  THalvexExprNode& operator=(const THalvexExprNode&) = delete;
  virtual ~THalvexExprNode() = default;

  // --- virtual operations, in slot order ---------------------------------
  virtual void Prepare();
  virtual bool IsCoveredBy(const THalvexRelationalOperatorBinding& op) const;
  virtual bool DependsOn(const THalvexRelationalOperatorBinding& op) const;
  virtual THalvexVariant& GetValue() = 0;
  virtual bool HasAggregate() const;
  virtual bool HasCountAll() const;
  virtual void ResetAggregate();
  virtual void Accumulate(std::int32_t rowCount);
  virtual void BindToOperator(THalvexRelationalOperatorBinding* op);
  virtual void BindToCursor(THalvexCursor* cursor);
  virtual void SetRecordBuffer(std::uint8_t* buffer);
  // Raises "Cannot determine expression type" (30283) when the children's
  // types have no common type.
  virtual std::uint8_t GetDataType();
  virtual std::int32_t GetDataSize();
  virtual std::int32_t GetSecondarySize() { return 0; }
  virtual bool IsResolvableIn(const THalvexRelationalOperatorBinding& op) const;
  virtual bool IsJoinCondition(const THalvexRelationalOperatorBinding& left,
                               const THalvexRelationalOperatorBinding& right) const;
  virtual void ResolveSelectListAliases(std::span<const THalvexSelectListItemRef> items);
  // Position of the node's field in a list of names; -1 when absent.
  virtual std::int32_t FieldPosition(std::span<const std::string> fields) const;
  virtual void CollectParameters(std::vector<THalvexExprNodeConst*>& list);
  virtual void CheckFieldsResolved() const;

  // --- helpers -------------------------------------------------------------
  // The node's value as a condition: NULL, FALSE or TRUE. Conditions answer
  // without building a value; others evaluate and read theirs.
  virtual THalvexTruth EvaluateTruth();
  THalvexExprNode* AddChild(std::unique_ptr<THalvexExprNode> child);
  std::int32_t ChildCount() const noexcept { return static_cast<std::int32_t>(Children.size()); }
  THalvexExprNode& Child(std::int32_t i) const { return *Children[static_cast<std::size_t>(i)]; }
  std::string_view OperatorName() const noexcept { return ExprOperatorName(Operator); }
  [[noreturn]] void RaiseUnknownOperator(std::int32_t code) const;

  std::vector<std::unique_ptr<THalvexExprNode>> Children;  // owned, in order
  THalvexExprOp Operator;
  THalvexVariant Value;  // the result, owned
  bool CaseInsensitive = false;
  bool Partial = false;
};

using THalvexExprNodePtr = std::unique_ptr<THalvexExprNode>;

class THalvexExprNodeConst final : public THalvexExprNode {
 public:
  THalvexExprNodeConst() : THalvexExprNode(THalvexExprOp::None) {}
  explicit THalvexExprNodeConst(const THalvexVariant& value) : THalvexExprNode(THalvexExprOp::None) { Value = value; }

  THalvexVariant& GetValue() override { return Value; }
  // The field type of the value's base type.
  std::uint8_t GetDataType() override;
  // 0 for NULL and non-strings; the text length for strings.
  std::int32_t GetDataSize() override;
  bool IsResolvableIn(const THalvexRelationalOperatorBinding&) const override { return true; }
  void CollectParameters(std::vector<THalvexExprNodeConst*>& list) override;

  bool FromParameter = false;
  std::uint32_t ParameterTag = 0;  // hash of the upper-cased parameter name
};

class THalvexExprNodeField final : public THalvexExprNode {
 public:
  // With a cursor the node binds to it at once.
  THalvexExprNodeField(std::string_view qualifier, std::string_view name, THalvexCursor* cursor);

  bool IsCoveredBy(const THalvexRelationalOperatorBinding& op) const override;
  bool DependsOn(const THalvexRelationalOperatorBinding& op) const override;
  // NULL first; then the operator's column value or the record buffer's
  // field. A field of fixed size is not copied: the value refers to the
  // record buffer's bytes and follows them until the next evaluation. Raises "Dataset and AO not assigned" (30196) without either and
  // "Nil pointer occured" (11300) for a buffer without cursor.
  THalvexVariant& GetValue() override;
  // Raises "Field '%s' not found" (30197) unless exactly one column matches.
  void BindToOperator(THalvexRelationalOperatorBinding* op) override;
  // Looks the name up among the table's fields, then the visible ones;
  // raises "Field '%s' not found" (30115), or "Value is Null" (30202)
  // without a cursor. Takes the cursor's current record buffer.
  void BindToCursor(THalvexCursor* cursor) override;
  void SetRecordBuffer(std::uint8_t* buffer) override { recordBuffer_ = buffer; }
  // Raises 30284 when the bound field has no type.
  std::uint8_t GetDataType() override;
  std::int32_t GetDataSize() override { return size_; }
  bool IsResolvableIn(const THalvexRelationalOperatorBinding& op) const override;
  void ResolveSelectListAliases(std::span<const THalvexSelectListItemRef> items) override;
  std::int32_t FieldPosition(std::span<const std::string> fields) const override;
  // Raises "Field '%s' not found" (11764) while unbound.
  void CheckFieldsResolved() const override;

  // The field as a 64-bit integer straight from the record buffer, without
  // building its value; false when it is not an integer held there (bound
  // to an operator, no cursor, another type), and then GetValue serves.
  bool ReadInteger(std::int64_t& value, bool& isNull) const noexcept {
    if (recordBuffer_ == nullptr || cursor_ == nullptr || memoryOffset_ < 0) return false;
    isNull = (recordBuffer_[fieldNo_ / 8] >> (fieldNo_ % 8) & 1) != 0;
    if (isNull) return IsInteger();
    const std::uint8_t* p = recordBuffer_ + memoryOffset_;
    switch (baseType_) {
      case 5:  // hbtInt8
        return Load<std::int8_t>(p, value);
      case 6:  // hbtInt16
        return Load<std::int16_t>(p, value);
      case 7:  // hbtInt32
        return Load<std::int32_t>(p, value);
      case 8:  // hbtInt64
        return Load<std::int64_t>(p, value);
      case 9:  // hbtUInt8
        return Load<std::uint8_t>(p, value);
      case 10:  // hbtUInt16
        return Load<std::uint16_t>(p, value);
      case 11:  // hbtUInt32
        return Load<std::uint32_t>(p, value);
      default:
        return false;
    }
  }

  const std::string& TableQualifier() const noexcept { return qualifier_; }
  const std::string& FieldName() const noexcept { return name_; }
  std::int32_t FieldNo() const noexcept { return fieldNo_; }
  THalvexCursor* Cursor() const noexcept { return cursor_; }
  THalvexRelationalOperatorBinding* BoundOperator() const noexcept { return operator_; }
  std::uint8_t BaseType() const noexcept { return baseType_; }

 private:
  THalvexCursor* cursor_ = nullptr;                // not owned
  THalvexRelationalOperatorBinding* operator_ = nullptr;  // not owned
  std::uint8_t* recordBuffer_ = nullptr;            // not owned
  std::string qualifier_;
  std::string name_;
  std::int32_t fieldNo_ = -1;
  std::uint8_t dataType_ = 0;
  std::uint8_t baseType_ = 0;
  std::int32_t size_ = 0;
  // Where the field lies in a record buffer; -1 when it is read through the
  // cursor (BLOBs, or a layout that does not hold it).
  std::int32_t memoryOffset_ = -1;
  std::int32_t memorySize_ = 0;

  bool IsInteger() const noexcept { return baseType_ >= 5 && baseType_ <= 11; }
  template <typename T>
  bool Load(const std::uint8_t* p, std::int64_t& value) const noexcept {
    if (memorySize_ < static_cast<std::int32_t>(sizeof(T))) return false;
    T v;
    std::memcpy(&v, p, sizeof(T));
    value = static_cast<std::int64_t>(v);
    return true;
  }
};

}  // namespace halvex
