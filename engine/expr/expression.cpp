/*
 * Wraps an expression tree behind a single root node. It builds equality conditions over a cursor
 * for key searches and Locate, forwards binding, evaluation and aggregate calls to the root,
 * checks the tree's shape and renders the tree as text. Both builders reset the root first, so a
 * raise leaves the expression empty; on success the root is either one field-equals-constant
 * comparison or an AND of such comparisons. The forwarders treat an empty root as a no-op, or
 * return 0, false or nullptr; IsTrue raises instead.
 */
#include "engine/expr/expression.h"

#include <stdexcept>

#include "engine/access/cursor.h"
#include "engine/expr/expr_arith.h"
#include "engine/expr/expr_functions.h"
#include "engine/expr/expr_logic.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_def.h"
#include "platform/rtl/code_page.h"
#include "platform/rtl/text_conversions.h"

namespace halvex {
namespace {

// Strips every byte at or below a space, so tabs and line breaks around a name are removed too.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// Builds an Equal node whose left child is an unqualified field, bound at once when cursor is
// non-null, and whose right child is the value as a constant; this is the field-then-constant
// order the comparison classifies.
std::unique_ptr<THalvexExprNodeComparison> FieldEquals(THalvexCursor* cursor, std::string_view name,
                                                       const THalvexVariant& value, bool nullAware) {
  auto node = std::make_unique<THalvexExprNodeComparison>(THalvexExprOp::Equal, nullAware);
  node->AddChild(std::make_unique<THalvexExprNodeField>(std::string_view(), name, cursor));
  node->AddChild(std::make_unique<THalvexExprNodeConst>(value));
  return node;
}

}  // namespace

THalvexExpression::THalvexExpression() = default;
THalvexExpression::~THalvexExpression() = default;

void THalvexExpression::BuildKeyCondition(THalvexCursor* cursor, const std::uint8_t* keyBuffer,
                                          const THalvexIndexDef& index, std::int32_t fieldCount, bool includeNulls) {
  root_.reset();
  if (cursor == nullptr) RaiseHalvex(30202, THalvexMessage::ValueIsNull);
  cursor_ = cursor;
  NullAwareComparison = includeNulls;
  // Only the first fieldCount index columns are used: fieldCount 5 on a three-column index gives
  // 3, and a fieldCount of 0 or less gives no condition.
  const std::int32_t columns = std::min<std::int32_t>(fieldCount, static_cast<std::int32_t>(index.Columns.size()));
  std::unique_ptr<THalvexExprNodeBoolean> conjunction;
  THalvexExprNodePtr single;
  THalvexVariant value;
  for (std::int32_t i = 0; i < columns; ++i) {
    const THalvexIndexColumn& column = index.Columns[static_cast<std::size_t>(i)];
    const std::int32_t fieldNo = cursor->FieldDefs.IndexOfName(column.FieldName);
    if (fieldNo < 0) RaiseHalvex(30115, THalvexMessage::FieldNotFound, {column.FieldName});
    const bool isNull = FieldIsNull(keyBuffer, fieldNo);
    // A NULL key part is dropped unless includeNulls is set; when kept, it is compared as a NULL
    // of the field's base type.
    if (isNull && !includeNulls) continue;
    value.Clear(cursor->FieldDefs.Items(fieldNo)->BaseType());
    if (!isNull) {
      // The key value is read through the cursor inside a TRecordBufferSwap scope built on the key
      // buffer.
      TRecordBufferSwap front(*cursor, const_cast<std::uint8_t*>(keyBuffer));
      cursor->GetFieldValue(value, fieldNo, false);
    }
    auto comparison = FieldEquals(cursor, column.FieldName, value, includeNulls);
    comparison->CaseInsensitive = column.CaseInsensitive != 0;
    // A comparison stands alone only when it is the last column and nothing was kept before it.
    // Example: with three columns whose first two are NULL and skipped, the third becomes the
    // root. Otherwise every kept comparison joins one AND.
    if (!conjunction && !single && i == columns - 1) {
      single = std::move(comparison);
      continue;
    }
    if (!conjunction) conjunction = std::make_unique<THalvexExprNodeBoolean>(THalvexExprOp::And);
    conjunction->AddChild(std::move(comparison));
  }
  // When every column was skipped, both are empty and the expression has no root.
  THalvexExprNodePtr root = single ? std::move(single) : THalvexExprNodePtr(std::move(conjunction));
  if (root) root->Prepare();
  root_ = std::move(root);
}

void THalvexExpression::BuildLocateCondition(THalvexCursor* cursor, std::string_view fieldNames,
                                             std::span<const THalvexVariant> values, bool partialCompare,
                                             bool caseInsensitive) {
  root_.reset();
  std::vector<std::string> names;
  // Splits on ';' and trims and upper-cases each name: "Name; city" gives NAME and CITY. An empty
  // list still yields one empty name, which then needs one value.
  for (std::size_t start = 0;;) {
    const std::size_t end = fieldNames.find(';', start);
    names.push_back(platform::AnsiUpperCase(Trim(fieldNames.substr(start, end - start))));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // There must be one value per name; error 30112 carries both counts.
  if (names.size() != values.size())
    RaiseHalvex(30112, THalvexMessage::FieldNamesValuesCountMismatch,
                {static_cast<std::int32_t>(names.size()), static_cast<std::int32_t>(values.size())});
  cursor_ = cursor;
  PartialCompare = partialCompare;
  CaseInsensitive = caseInsensitive;
  NullAwareComparison = false;
  std::vector<std::unique_ptr<THalvexExprNodeComparison>> comparisons;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto comparison = FieldEquals(cursor, names[i], values[i], false);
    comparison->Partial = partialCompare;
    comparison->CaseInsensitive = caseInsensitive;
    comparisons.push_back(std::move(comparison));
  }
  THalvexExprNodePtr root;
  // A single name makes its comparison the root; several names are joined under one AND.
  if (comparisons.size() == 1) {
    root = std::move(comparisons.front());
  } else {
    auto conjunction = std::make_unique<THalvexExprNodeBoolean>(THalvexExprOp::And);
    for (auto& comparison : comparisons) conjunction->AddChild(std::move(comparison));
    root = std::move(conjunction);
  }
  // Prepare is skipped without a cursor, because the field nodes are then unbound.
  if (cursor_ != nullptr) root->Prepare();
  root_ = std::move(root);
}

THalvexVariant* THalvexExpression::GetValue(bool keepNull) {
  if (!root_) return nullptr;
  THalvexVariant& value = root_->GetValue();
  // NULL is turned into logical FALSE inside the root's own value unless keepNull is set, so
  // anyone holding that value sees the change.
  if (!keepNull && value.IsNull()) {
    value.Clear(hbtLogical);
    value.SetAsLogical(false);
  }
  return &value;
}

bool THalvexExpression::IsTrue() {
  if (!root_) RaiseHalvex(30110, THalvexMessage::ValueIsNull);
  // Only TRUE passes; FALSE and NULL both give false.
  return root_->EvaluateTruth() == THalvexTruth::True;
}

void THalvexExpression::GetFieldName(std::string& tableName, std::string& fieldName) const {
  // Only a root that is itself a field node qualifies; anything else raises 30198.
  const auto* field = dynamic_cast<const THalvexExprNodeField*>(root_.get());
  if (field == nullptr) RaiseHalvex(30198, THalvexMessage::NodeIsNotField);
  tableName = field->TableQualifier();
  fieldName = field->FieldName();
}

void THalvexExpression::BindToCursor(THalvexCursor* cursor) {
  if (root_) root_->BindToCursor(cursor);
}
void THalvexExpression::BindToOperator(THalvexRelationalOperatorBinding* op) {
  if (root_) root_->BindToOperator(op);
}
void THalvexExpression::SetRecordBuffer(std::uint8_t* buffer) {
  if (root_) root_->SetRecordBuffer(buffer);
}
// An empty expression reports type 0, size 0 and no aggregates.
std::uint8_t THalvexExpression::GetDataType() { return root_ ? root_->GetDataType() : 0; }
std::int32_t THalvexExpression::GetDataSize() { return root_ ? root_->GetDataSize() : 0; }
bool THalvexExpression::HasAggregate() const { return root_ && root_->HasAggregate(); }
bool THalvexExpression::HasCountAll() const { return root_ && root_->HasCountAll(); }
void THalvexExpression::ResetAggregate() {
  if (root_) root_->ResetAggregate();
}
void THalvexExpression::Accumulate(std::int32_t rowCount) {
  if (root_) root_->Accumulate(rowCount);
}
void THalvexExpression::ResolveSelectListAliases(std::span<const THalvexSelectListItemRef> items) {
  if (root_) root_->ResolveSelectListAliases(items);
}
void THalvexExpression::CollectParameters(std::vector<THalvexExprNodeConst*>& list) {
  if (root_) root_->CollectParameters(list);
}
void THalvexExpression::CheckFieldsResolved() const {
  if (root_) root_->CheckFieldsResolved();
}

// --- invariants ---------------------------------------------------------------------

namespace {

// The number of children a node of that class and operator may have.
void ChildRange(const THalvexExprNode& node, int& least, int& most) {
  // Every range starts at 0..0. A class the chain does not name keeps that range, so any children
  // it has fail the check.
  least = 0;
  most = 0;
  const THalvexExprOp op = node.Operator;
  if (dynamic_cast<const THalvexExprNodeConst*>(&node) || dynamic_cast<const THalvexExprNodeField*>(&node) ||
      dynamic_cast<const THalvexExprNodeBLOBFunction*>(&node) || dynamic_cast<const THalvexExprNodeSystem*>(&node))
    return;
  // The IN subquery is tested before the general subquery class, which takes no children.
  if (dynamic_cast<const THalvexExprNodeSubQueryIN*>(&node)) {
    least = most = 1;
  } else if (dynamic_cast<const THalvexExprNodeSubQuery*>(&node)) {
    return;
  } else if (dynamic_cast<const THalvexExprNodeComparison*>(&node)) {
    // IS NULL and IS NOT NULL accept one or two children; every other comparison needs exactly
    // two.
    least = op == THalvexExprOp::IsNull || op == THalvexExprOp::IsNotNull ? 1 : 2;
    most = 2;
  } else if (dynamic_cast<const THalvexExprNodeBoolean*>(&node)) {
    switch (op) {
      case THalvexExprOp::And:
      case THalvexExprOp::Or:
        least = 2;
        most = INT32_MAX;
        break;
      case THalvexExprOp::In:
      case THalvexExprOp::NotIn:
        least = 1;
        most = INT32_MAX;
        break;
      case THalvexExprOp::Between:
      case THalvexExprOp::NotBetween:
        least = most = 3;
        break;
      case THalvexExprOp::Like:
      case THalvexExprOp::NotLike:
        least = most = 2;
        break;
      // NOT, EXISTS, NOT EXISTS and every other boolean operator not named above take exactly one
      // child.
      default:
        least = most = 1;
        break;
    }
  } else if (dynamic_cast<const THalvexExprNodeIsNullFunction*>(&node)) {
    least = 1;
    most = 2;
  } else if (dynamic_cast<const THalvexExprNodeArithmetic*>(&node)) {
    switch (op) {
      case THalvexExprOp::Plus:
        least = 2;
        most = INT32_MAX;
        break;
      case THalvexExprOp::Multiply:
      case THalvexExprOp::Divide:
      case THalvexExprOp::Mod:
      case THalvexExprOp::Power:
      case THalvexExprOp::BitAnd:
      case THalvexExprOp::BitOr:
      case THalvexExprOp::BitXor:
      case THalvexExprOp::Shl:
      case THalvexExprOp::Shr:
        least = most = 2;
        break;
      // RAND takes at most one child, since its minimum stays 0.
      case THalvexExprOp::Rand:
        most = 1;
        break;
      case THalvexExprOp::Round:
      case THalvexExprOp::Trunc:
      case THalvexExprOp::Hex:
        least = 1;
        most = 2;
        break;
      default:
        least = most = 1;
        break;
    }
  } else if (dynamic_cast<const THalvexExprNodeStringFunction*>(&node)) {
    least = most = 1;
    if (op == THalvexExprOp::Concat) most = INT32_MAX;
    if (op == THalvexExprOp::Pos) least = most = 2;
    if (op == THalvexExprOp::Substring) {
      least = 2;
      most = 3;
    }
  } else if (dynamic_cast<const THalvexExprNodeDateFunction*>(&node)) {
    // NOW, CURRENT_DATE and CURRENT_TIME take no children; every other date function takes exactly
    // one.
    least = most = op == THalvexExprOp::Now || op == THalvexExprOp::CurrentDate || op == THalvexExprOp::CurrentTime ? 0 : 1;
  } else if (dynamic_cast<const THalvexExprNodeAggregated*>(&node)) {
    // COUNT(*) takes no children, GROUP_CONCAT one or two, and the other aggregates exactly one.
    least = op == THalvexExprOp::CountAll ? 0 : 1;
    most = op == THalvexExprOp::CountAll ? 0 : (op == THalvexExprOp::GroupConcat ? 2 : 1);
  } else if (dynamic_cast<const THalvexExprNodeCast*>(&node)) {
    least = most = 1;
  }
}

void CheckNode(const THalvexExprNode& node, std::int32_t depth) {
  const auto fail = [&](const std::string& what) {
    throw std::logic_error("expression tree: " + std::string(node.OperatorName()) + " " + what);
  };
  // The depth bound is four times kMaxExpressionNesting; failures throw std::logic_error rather
  // than an engine exception.
  if (depth > 4 * kMaxExpressionNesting) fail("lies deeper than any parse can build");
  int least = 0;
  int most = 0;
  ChildRange(node, least, most);
  // Example: an AND with one child fails with "AND has 1 children, not 2..2147483647".
  if (node.ChildCount() < least || node.ChildCount() > most)
    fail("has " + std::to_string(node.ChildCount()) + " children, not " + std::to_string(least) + ".." +
         std::to_string(most));
  for (const auto& child : node.Children) {
    // A null child is reported before the recursion would dereference it.
    if (!child) fail("has an empty child slot");
    CheckNode(*child, depth + 1);
  }
}

}  // namespace

void THalvexExpression::CheckInvariants() const {
  if (!root_) return;
  CheckNode(*root_, 0);
  // Flattening is checked only one level down: a boolean AND at the root may not have a boolean
  // AND as a direct child.
  if (root_->Operator == THalvexExprOp::And && dynamic_cast<const THalvexExprNodeBoolean*>(root_.get()))
    for (const auto& child : root_->Children)
      if (child->Operator == THalvexExprOp::And && dynamic_cast<const THalvexExprNodeBoolean*>(child.get()))
        throw std::logic_error("expression tree: an AND below the root AND was not flattened");
}

// --- description -------------------------------------------------------------------

namespace {

void Quote(std::string_view text, std::string& out) {
  out += '\'';
  // Single quotes are doubled, so it's becomes 'it''s'.
  for (char c : text) {
    out += c;
    if (c == '\'') out += c;
  }
  out += '\'';
}

void DescribeValue(const THalvexVariant& v, std::string& out) {
  if (v.IsNull()) {
    out += "NULL";
  } else if (v.IsBlob() && !v.IsText()) {
    out += "<" + std::to_string(v.DataSize()) + " bytes>";
  } else if (v.IsText()) {
    Quote(v.AsString(), out);
  } else if (v.DataType() == hbtLogical) {
    out += v.AsLogical() ? "TRUE" : "FALSE";
  } else {
    out += v.AsString();
  }
}

void Describe(const THalvexExprNode& node, std::string& out) {
  // Constants and fields print without an operator or parentheses; a field shows qualifier.name
  // when it has a qualifier.
  if (const auto* constant = dynamic_cast<const THalvexExprNodeConst*>(&node)) {
    DescribeValue(constant->Value, out);
    return;
  }
  if (const auto* field = dynamic_cast<const THalvexExprNodeField*>(&node)) {
    if (!field->TableQualifier().empty()) out += field->TableQualifier() + ".";
    out += field->FieldName();
    return;
  }
  out += node.OperatorName();
  // The [ci] and [prefix] flags appear only on comparisons and on LIKE and NOT LIKE. An Equal
  // comparison of NAME with 'x' that has CaseInsensitive set prints as =[ci](NAME, 'x').
  const bool flagged = dynamic_cast<const THalvexExprNodeComparison*>(&node) != nullptr ||
                       node.Operator == THalvexExprOp::Like || node.Operator == THalvexExprOp::NotLike;
  if (flagged && node.CaseInsensitive) out += "[ci]";
  if (flagged && node.Partial) out += "[prefix]";
  if (const auto* aggregate = dynamic_cast<const THalvexExprNodeAggregated*>(&node)) {
    if (aggregate->Distinct) out += "[distinct]";
    if (aggregate->Descending) out += "[desc]";
  }
  out += '(';
  bool first = true;
  const auto separate = [&] {
    if (!first) out += ", ";
    first = false;
  };
  for (const auto& child : node.Children) {
    separate();
    Describe(*child, out);
  }
  // Extra parts follow the children: CAST appends AS and the target type's name, and TODATE and
  // TOSTRING add their format as a further quoted argument. A subquery adds its SQL text, and BLOB
  // and system nodes, which have no children, print their text or their table and field names.
  if (const auto* cast = dynamic_cast<const THalvexExprNodeCast*>(&node)) {
    out += " AS ";
    out += FieldTypeDisplayName(cast->TargetType);
  } else if (const auto* date = dynamic_cast<const THalvexExprNodeDateFunction*>(&node);
             date != nullptr && (node.Operator == THalvexExprOp::ToDate || node.Operator == THalvexExprOp::ToString)) {
    separate();
    Quote(date->FormatText(), out);
  } else if (const auto* sub = dynamic_cast<const THalvexExprNodeSubQuery*>(&node)) {
    separate();
    out += sub->SQL();
  } else if (const auto* blob = dynamic_cast<const THalvexExprNodeBLOBFunction*>(&node)) {
    Quote(blob->Text(), out);
    if (blob->Format() == 1) out += ", HEX";
  } else if (const auto* system = dynamic_cast<const THalvexExprNodeSystem*>(&node)) {
    if (!system->DatabaseName().empty()) out += system->DatabaseName() + " ";
    out += system->TableName() + ", " + system->FieldName();
  }
  out += ')';
}

}  // namespace

std::string DescribeExpression(const THalvexExprNode* node) {
  // A null node gives an empty string.
  std::string out;
  if (node != nullptr) Describe(*node, out);
  return out;
}

}  // namespace halvex
