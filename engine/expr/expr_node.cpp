/*
 * Gives every expression node its default behaviour by passing each call down to the children, and
 * implements the constant and field nodes where tree walks end. A field node is bound either to a
 * cursor, where it reads a record buffer directly or through the cursor, or to a relational
 * operator, where it asks for the current row's column. Each bind clears the other mode's state,
 * so the last bind decides how GetValue reads. Inner nodes answer type and size questions by
 * folding their children's answers.
 */
#include "engine/expr/expr_node.h"

#include "engine/access/cursor.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "engine/storage/field_values.h"
#include "platform/rtl/code_page.h"

namespace halvex {
namespace {

// The lengths are compared first, so names of unequal length skip the upper-casing; the comparison
// itself ignores case.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && platform::AnsiUpperCase(a) == platform::AnsiUpperCase(b);
}

}  // namespace

// --- base ------------------------------------------------------------------

void THalvexExprNode::Prepare() {
  for (auto& child : Children) child->Prepare();
}

// The walkers recurse in child order and stop at the first child that decides the answer; a node
// with no children answers true for the all-style checks and false for the any-style ones.
bool THalvexExprNode::IsCoveredBy(const THalvexRelationalOperatorBinding& op) const {
  for (const auto& child : Children)
    if (!child->IsCoveredBy(op)) return false;
  return true;
}

bool THalvexExprNode::DependsOn(const THalvexRelationalOperatorBinding& op) const {
  for (const auto& child : Children)
    if (child->DependsOn(op)) return true;
  return false;
}

bool THalvexExprNode::HasAggregate() const {
  for (const auto& child : Children)
    if (child->HasAggregate()) return true;
  return false;
}

bool THalvexExprNode::HasCountAll() const {
  for (const auto& child : Children)
    if (child->HasCountAll()) return true;
  return false;
}

void THalvexExprNode::ResetAggregate() {
  for (auto& child : Children) child->ResetAggregate();
}

void THalvexExprNode::Accumulate(std::int32_t rowCount) {
  for (auto& child : Children) child->Accumulate(rowCount);
}

void THalvexExprNode::BindToOperator(THalvexRelationalOperatorBinding* op) {
  for (auto& child : Children) child->BindToOperator(op);
}

void THalvexExprNode::BindToCursor(THalvexCursor* cursor) {
  for (auto& child : Children) child->BindToCursor(cursor);
}

void THalvexExprNode::SetRecordBuffer(std::uint8_t* buffer) {
  for (auto& child : Children) child->SetRecordBuffer(buffer);
}

std::uint8_t THalvexExprNode::GetDataType() {
  // The children's types are folded pairwise through CommonFieldType, starting from the first
  // child's type. A 0 at any step stops the fold and raises 30283, as does a node with no
  // children, because the type then stays 0.
  std::uint8_t type = 0;
  for (std::size_t i = 0; i < Children.size(); ++i) {
    const std::uint8_t childType = Children[i]->GetDataType();
    type = i == 0 ? childType : static_cast<std::uint8_t>(CommonFieldType(type, childType));
    if (type == 0) break;
  }
  if (type == 0) RaiseHalvex(30283, THalvexMessage::CannotDetermineExpressionType);
  return type;
}

std::int32_t THalvexExprNode::GetDataSize() {
  const std::uint8_t base = FieldTypeToBaseType(GetDataType());
  if (!IsTextBaseType(base)) return 0;
  // Concatenations and the min/max of text add up their operands; a child of
  // unknown length or a BLOB counts as 1024.
  std::int32_t size = 0;
  for (auto& child : Children) {
    const std::int32_t childSize = child->GetDataSize();
    const bool blob = IsBlobBaseType(FieldTypeToBaseType(child->GetDataType()));
    // Example: a concatenation of a 20-character field and a BLOB gives 20 + 1024 = 1044.
    size += childSize <= 0 || blob ? 1024 : childSize;
  }
  return size;
}

bool THalvexExprNode::IsResolvableIn(const THalvexRelationalOperatorBinding& op) const {
  for (const auto& child : Children)
    if (!child->IsResolvableIn(op)) return false;
  return true;
}

bool THalvexExprNode::IsJoinCondition(const THalvexRelationalOperatorBinding&,
                                      const THalvexRelationalOperatorBinding&) const {
  return false;
}

void THalvexExprNode::ResolveSelectListAliases(std::span<const THalvexSelectListItemRef> items) {
  for (auto& child : Children) child->ResolveSelectListAliases(items);
}

std::int32_t THalvexExprNode::FieldPosition(std::span<const std::string> fields) const {
  // Only the last child is asked, so an inner node reports the position of its rightmost operand,
  // or -1 when it has no children.
  return Children.empty() ? -1 : Children.back()->FieldPosition(fields);
}

void THalvexExprNode::CollectParameters(std::vector<THalvexExprNodeConst*>& list) {
  for (auto& child : Children) child->CollectParameters(list);
}

void THalvexExprNode::CheckFieldsResolved() const {
  for (const auto& child : Children) child->CheckFieldsResolved();
}

THalvexTruth THalvexExprNode::EvaluateTruth() {
  const THalvexVariant& v = GetValue();
  if (v.IsNull()) return THalvexTruth::Null;
  // A logical of two or more bytes is TRUE when either of its first two bytes is non-zero; shorter
  // logicals and other types go through AsLogical.
  if (v.DataType() == hbtLogical && v.DataSize() >= 2)
    return v.Data()[0] != 0 || v.Data()[1] != 0 ? THalvexTruth::True : THalvexTruth::False;
  return v.AsLogical() ? THalvexTruth::True : THalvexTruth::False;
}

THalvexExprNode* THalvexExprNode::AddChild(std::unique_ptr<THalvexExprNode> child) {
  Children.push_back(std::move(child));
  return Children.back().get();
}

void THalvexExprNode::RaiseUnknownOperator(std::int32_t code) const {
  RaiseHalvex(code, THalvexMessage::UnknownOperator, {std::string(OperatorName())});
}

// --- constant --------------------------------------------------------------

std::uint8_t THalvexExprNodeConst::GetDataType() { return BaseTypeToFieldType(Value.DataType()); }

std::int32_t THalvexExprNodeConst::GetDataSize() {
  if (Value.IsNull()) return 0;
  const std::uint8_t base = Value.DataType();
  // Strings drop their terminator, one byte for narrow text and two for wide text, so a narrow
  // value with DataSize 6 reports 5; BLOB text types report 0.
  if (IsNarrowTextBaseType(base) && base != hbtTextBlob) return Value.DataSize() - 1;
  if (IsWideBaseType(base) && base != hbtWideTextBlob) return Value.DataSize() - 2;
  return 0;
}

void THalvexExprNodeConst::CollectParameters(std::vector<THalvexExprNodeConst*>& list) {
  // Only constants that came from a parameter are listed; literals are not.
  if (FromParameter) list.push_back(this);
}

// --- field -----------------------------------------------------------------

THalvexExprNodeField::THalvexExprNodeField(std::string_view qualifier, std::string_view name, THalvexCursor* cursor)
    : THalvexExprNode(THalvexExprOp::None), qualifier_(qualifier), name_(name) {
  if (cursor != nullptr) BindToCursor(cursor);
}

bool THalvexExprNodeField::IsCoveredBy(const THalvexRelationalOperatorBinding& op) const {
  // A field is covered only when it is bound to that very operator and that operator's table has a
  // field of this name.
  return operator_ == &op && op.TableHasField(name_);
}

bool THalvexExprNodeField::DependsOn(const THalvexRelationalOperatorBinding& op) const { return IsResolvableIn(op); }

bool THalvexExprNodeField::IsResolvableIn(const THalvexRelationalOperatorBinding& op) const {
  std::int32_t column = -1;
  // The field is resolvable only when exactly one column matches; no match and several matches
  // both give false.
  return op.FindField(qualifier_, name_, column) == 1;
}

THalvexVariant& THalvexExprNodeField::GetValue() {
  // A missing record buffer means operator mode: the value is reset to NULL and then filled from
  // the operator's current row.
  if (recordBuffer_ == nullptr) {
    Value.SetNull();
    if (operator_ == nullptr || fieldNo_ < 0) RaiseHalvex(30196, THalvexMessage::DatasetAndAONotAssigned);
    operator_->GetColumnValue(fieldNo_, Value);
    return Value;
  }
  // In buffer mode the leading bytes hold one NULL bit per field: field 10 is bit 2 of byte 1.
  if (cursor_ == nullptr) RaiseHalvex(11300, THalvexMessage::NilPointer);
  // The NULL bit of the field, as FieldIsNull reads it.
  if ((recordBuffer_[fieldNo_ / 8] >> (fieldNo_ % 8) & 1) != 0) {
    // Keep the buffer for the next record; only the type must say the field's.
    Value.SetNull();
    if (Value.DataType() != baseType_) Value.Clear(baseType_);
    return Value;
  }
  if (memoryOffset_ >= 0) {
    const std::uint8_t* field = recordBuffer_ + memoryOffset_;
    // Records pass through the same buffer: the reference usually stands.
    if (Value.Data() != field || Value.IsNull() || Value.DataType() != baseType_)
      Value.SetData(field, memorySize_, false, 0, baseType_);
    return Value;
  }
  // Fields with no in-buffer offset, such as BLOBs, are read through the cursor. The cursor reads
  // directly when it already holds this buffer; otherwise the read runs inside a TRecordBufferSwap
  // scope built on this node's buffer.
  if (cursor_->RecordBuffer == recordBuffer_) {
    cursor_->GetFieldValue(Value, fieldNo_, false);
  } else {
    TRecordBufferSwap swap(*cursor_, recordBuffer_);
    cursor_->GetFieldValue(Value, fieldNo_, false);
  }
  return Value;
}

void THalvexExprNodeField::BindToOperator(THalvexRelationalOperatorBinding* op) {
  std::int32_t column = -1;
  // A null operator, no match or an ambiguous name all raise 30197, with the text qualifier.name.
  if (op == nullptr || op->FindField(qualifier_, name_, column) != 1) {
    RaiseHalvex(30197, THalvexMessage::FieldNotFound, {qualifier_ + "." + name_});
  }
  operator_ = op;
  fieldNo_ = column;
  dataType_ = op->ColumnDataType(column);
  baseType_ = op->ColumnBaseType(column);
  size_ = op->ColumnSize(column);
  // Clearing the cursor state sends both GetValue and ReadInteger down the operator path.
  cursor_ = nullptr;
  recordBuffer_ = nullptr;
  memoryOffset_ = -1;
}

void THalvexExprNodeField::BindToCursor(THalvexCursor* cursor) {
  if (cursor == nullptr) RaiseHalvex(30202, THalvexMessage::ValueIsNull);
  // A name that FieldDefs lacks is looked up among the visible fields; that entry's AuxID then
  // serves as the FieldDefs index.
  std::int32_t number = cursor->FieldDefs.IndexOfName(name_);
  if (number < 0) {
    const std::int32_t visible = cursor->VisibleFieldDefs.IndexOfName(name_);
    if (visible < 0) RaiseHalvex(30115, THalvexMessage::FieldNotFound, {name_});
    number = cursor->VisibleFieldDefs.Items(visible)->AuxID;
  }
  const THalvexFieldDef& field = *cursor->FieldDefs.Items(number);
  cursor_ = cursor;
  operator_ = nullptr;
  fieldNo_ = number;
  dataType_ = field.FieldType();
  baseType_ = field.BaseType();
  size_ = field.Size();
  // The offset is used only for non-BLOB fields whose bytes lie wholly inside the cursor's
  // DataSize. The sum is taken in 64 bits so it cannot wrap. Example: offset 40 with size 8 fits a
  // DataSize of 48 but not one of 47.
  const bool inLayout = field.MemoryOffset >= 0 && field.DataSize() > 0 &&
                        static_cast<std::int64_t>(field.MemoryOffset) + field.DataSize() <= cursor->DataSize;
  memoryOffset_ = !IsBlobBaseType(baseType_) && inLayout ? field.MemoryOffset : -1;
  memorySize_ = field.DataSize();
  recordBuffer_ = cursor->RecordBuffer;
  // Resets the value to the field's base type, so the first GetValue starts from the right type.
  Value.Clear(baseType_);
}

std::uint8_t THalvexExprNodeField::GetDataType() {
  if (dataType_ == 0) RaiseHalvex(30284, THalvexMessage::CannotDetermineExpressionType);
  return dataType_;
}

void THalvexExprNodeField::ResolveSelectListAliases(std::span<const THalvexSelectListItemRef> items) {
  for (const auto& item : items) {
    // Only an unqualified reference that matches a plain-column alias is rewritten, to that item's
    // column and qualifier; a later matching item overwrites an earlier one.
    if (item.IsPlainColumn && qualifier_.empty() && SameName(item.Alias, name_)) {
      name_ = item.ColumnName;
      qualifier_ = item.TableQualifier;
    }
  }
}

std::int32_t THalvexExprNodeField::FieldPosition(std::span<const std::string> fields) const {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (SameName(fields[i], name_)) return static_cast<std::int32_t>(i);
  return -1;
}

void THalvexExprNodeField::CheckFieldsResolved() const {
  // A negative field number means neither bind has succeeded.
  if (fieldNo_ < 0) RaiseHalvex(11764, THalvexMessage::FieldNotFound, {name_});
}

}  // namespace halvex
