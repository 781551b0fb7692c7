// Each operator's Describe: the decisions it ran with, copied into a plan.

#include "engine/sql/relational_plan.h"

#include <algorithm>

#include "engine/access/local_cursor.h"
#include "engine/client/dataset.h"
#include "engine/client/table.h"
#include "engine/expr/expression.h"
#include "engine/expr/index_conditions.h"
#include "engine/sql/relational_operator.h"
#include "engine/storage/index_def.h"

namespace halvex {
namespace {

// Qualifies a column by its alias, falling back to its table name, and never qualifies an
// expression. An expression shows its DisplayName when set; plain columns always show Name.
// Example: alias "c", name "id" gives "c.id"; an expression with DisplayName "total" gives
// "total".
std::string ColumnText(const THalvexFieldLink& link) {
  const std::string& qualifier = link.TableAlias.empty() ? link.TableName : link.TableAlias;
  const std::string& name = link.DisplayName.empty() || !link.IsExpression ? link.Name : link.DisplayName;
  return qualifier.empty() || link.IsExpression ? name : qualifier + "." + name;
}

// Returns an empty string for a negative ID or an unknown index, so the plan shows a scan rather
// than a wrong name.
std::string IndexNameOf(const THalvexLocalCursor& cursor, std::int32_t objectID) {
  if (objectID < 0) return {};
  const auto* index = cursor.IndexDefs.FindByObjectID(objectID);
  return index != nullptr ? index->Name() : std::string();
}

}  // namespace

void THalvexAO::Describe(THalvexPlanNode& node) {
  for (const THalvexExprNodePtr& conjunct : condition_) node.Filter.push_back(DescribeExpression(conjunct.get()));
  node.TopCount = topCount_;
  node.TopStart = topStart_;
  node.Distinct = distinct_;
  for (const TSort& sort : orderBy_) {
    // A sort column outside the result columns is skipped rather than indexed, so it leaves no
    // OrderBy entry.
    if (sort.ColumnNumber < 0 || sort.ColumnNumber >= static_cast<std::int32_t>(columns_.size())) continue;
    std::string text = ColumnText(columns_[static_cast<std::size_t>(sort.ColumnNumber)]);
    if (sort.Descending) text += " DESC";
    if (sort.CaseInsensitive) text += " NOCASE";
    node.OrderBy.push_back(std::move(text));
  }
  node.OrderIndex = planOrderIndex_;
  // Inputs are appended left then right, and missing ones are skipped, so a lone right input lands
  // at Inputs[0].
  for (THalvexAO* input : {left_.get(), right_.get()}) {
    if (input == nullptr) continue;
    node.Inputs.emplace_back();
    input->Describe(node.Inputs.back());
  }
}

void THalvexAOTable::Describe(THalvexPlanNode& node) {
  // The base call fills the shared fields and describes any inputs before the table-specific
  // fields are set.
  THalvexAO::Describe(node);
  node.Kind = isQuery_ ? THalvexPlanKind::DerivedTable : THalvexPlanKind::Table;
  node.TableName = tableName_;
  node.Alias = alias_;
  node.SubQuery = subQuery_;
  node.Direct = direct_;
  if (const auto* table = dynamic_cast<const THalvexTable*>(source_.get())) node.SourceOrderIndex = table->IndexName();
  THalvexLocalCursor* cursor = source_ != nullptr ? source_->Cursor() : nullptr;
  // With no cursor or no filter tree, nothing was pushed, so Pushed and WalkedIndex stay empty.
  if (cursor == nullptr || sourceFilter_ == nullptr || sourceFilter_->Root() == nullptr) return;
  const std::int32_t walked = cursor->LastSearchIndexID;
  THalvexExprNode& root = *sourceFilter_->Root();
  // Clamping keeps Child(i) in range; the first pushedCount_ conjuncts of the root are the ones
  // handed to the cursor.
  const std::int32_t pushed = std::min(pushedCount_, root.ChildCount());
  for (std::int32_t i = 0; i < pushed; ++i) {
    THalvexPlanCondition condition;
    condition.Text = DescribeExpression(&root.Child(i));
    const std::vector<std::int32_t> ids = ConjunctIndexIDs(root.Child(i), *cursor);
    // A condition is credited with the walked index only if that index is among those its conjunct
    // can use. Example: walked 7 and ids {3, 7} name index 7; ids {3} leave IndexName empty.
    if (walked >= 0 && std::find(ids.begin(), ids.end(), walked) != ids.end())
      condition.IndexName = IndexNameOf(*cursor, walked);
    node.Pushed.push_back(std::move(condition));
  }
  // WalkedIndex is reported only when conditions were pushed; a walked ID of -1 gives an empty
  // name.
  if (pushed > 0) node.WalkedIndex = IndexNameOf(*cursor, walked);
}

void THalvexAOJoin::Describe(THalvexPlanNode& node) {
  THalvexAO::Describe(node);
  static constexpr const char* kTypes[] = {"CROSS", "INNER", "LEFT", "RIGHT", "FULL"};
  node.Kind = THalvexPlanKind::Join;
  // An out-of-table join type shows as "?" instead of reading past kTypes.
  node.JoinType = joinType_ < 5 ? kTypes[joinType_] : "?";
  node.LeftIsInner = !leftOuter_;
  // Field pairs stop at the shorter of the two column lists.
  for (std::size_t i = 0; i < leftColumns_.size() && i < rightColumns_.size(); ++i) {
    node.LeftFields.push_back(ColumnText(left_->ResultColumn(leftColumns_[i])));
    node.RightFields.push_back(ColumnText(right_->ResultColumn(rightColumns_[i])));
  }
  for (const THalvexExprNodePtr& conjunct : matchCondition_) node.Filter.push_back(DescribeExpression(conjunct.get()));
  node.LookupRan = lookupRan_;
  node.LookupIndex = lookupIndex_;
}

void THalvexAOUnion::Describe(THalvexPlanNode& node) {
  THalvexAO::Describe(node);
  static constexpr const char* kKinds[] = {"UNION", "INTERSECT", "EXCEPT"};
  node.Kind = THalvexPlanKind::Union;
  node.UnionKind = kind_ < 3 ? kKinds[kind_] : "?";
  node.All = all_;
}

void THalvexAOGroupBy::Describe(THalvexPlanNode& node) {
  THalvexAO::Describe(node);
  node.Kind = THalvexPlanKind::Group;
  node.GroupsByKey = hashed_;
  // Group columns outside the result columns are skipped.
  for (std::int32_t column : groupColumns_)
    if (column >= 0 && column < static_cast<std::int32_t>(columns_.size()))
      node.GroupFields.push_back(ColumnText(columns_[static_cast<std::size_t>(column)]));
}

}  // namespace halvex
