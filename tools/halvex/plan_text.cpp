/*
 * Renders a relational plan tree as text lines. PlanLines starts a depth-first, pre-order walk in
 * AddLines, so each operator's line comes before the lines of its inputs, which are indented one
 * level deeper. OperatorLine builds one line: a prefix chosen by the node's kind, then the
 * suffixes any kind may carry, always in the same order.
 */
#include "tools/halvex/plan_text.h"

namespace halvex::shell {
namespace {

std::string Joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  // Puts the separator only between items: {"a", "b"} with ", " gives "a, b", and an empty list
  // gives an empty string.
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

std::string OperatorLine(const THalvexPlanNode& node) {
  std::string line;
  switch (node.Kind) {
    case THalvexPlanKind::Table:
      line = "table " + node.TableName;
      if (!node.Alias.empty()) line += " AS " + node.Alias;
      line += node.Direct ? ": direct" : ": copied";
      // Each pushed condition adds its own segment, so two conditions give two "; pushed" parts;
      // one without an index name is reported as tested per record.
      for (const THalvexPlanCondition& condition : node.Pushed)
        line += "; pushed " + condition.Text + ": " +
                (condition.IndexName.empty() ? std::string("tested per record") : "index " + condition.IndexName);
      if (!node.SourceOrderIndex.empty()) line += "; in the order of index " + node.SourceOrderIndex;
      break;
    case THalvexPlanKind::DerivedTable:
      line = "derived table " + node.Alias + (node.Direct ? ": direct" : ": copied") + "; query " + node.SubQuery;
      for (const THalvexPlanCondition& condition : node.Pushed) line += "; pushed " + condition.Text;
      break;
    case THalvexPlanKind::Join: {
      line = "join " + node.JoinType + ": inner " + (node.LeftIsInner ? "left" : "right");
      std::vector<std::string> pairs;
      // Pairs are matched by position and stop at the shorter list: left {A, B} with right {C}
      // gives only "A = C".
      for (std::size_t i = 0; i < node.LeftFields.size() && i < node.RightFields.size(); ++i)
        pairs.push_back(node.LeftFields[i] + " = " + node.RightFields[i]);
      if (!pairs.empty()) {
        line += "; on " + Joined(pairs, ", ");
        // The lookup part appears only when there are pairs; LookupRan is tested first, so "none
        // ran" wins over an empty index name.
        line += "; lookup: " + (!node.LookupRan            ? std::string("none ran")
                                : node.LookupIndex.empty() ? std::string("scan")
                                                           : "index " + node.LookupIndex);
      }
      break;
    }
    case THalvexPlanKind::Group:
      line = node.GroupFields.empty() ? "group: whole input" : "group by " + Joined(node.GroupFields, ", ");
      if (node.GroupsByKey) line += "; gathered by key";
      break;
    case THalvexPlanKind::Union:
      line = node.UnionKind + (node.All ? " ALL" : "");
      break;
  }
  if (!node.Filter.empty()) line += "; filter " + Joined(node.Filter, " AND ");
  // A negative TopCount means no TOP; a start of 0 is left out, so TopCount 10 with TopStart 5
  // gives "; TOP 10 from 5".
  if (node.TopCount >= 0) {
    line += "; TOP " + std::to_string(node.TopCount);
    if (node.TopStart > 0) line += " from " + std::to_string(node.TopStart);
  }
  if (node.Distinct) line += "; DISTINCT";
  if (!node.OrderBy.empty()) line += "; ORDER BY " + Joined(node.OrderBy, ", ");
  if (!node.OrderIndex.empty()) line += "; ORDER BY INDEX " + node.OrderIndex;
  if (!node.IntoTable.empty()) line += "; INTO " + node.IntoTable + " (left out of the plan: it stores nothing)";
  return line;
}

void AddLines(const THalvexPlanNode& node, std::size_t depth, std::vector<std::string>& lines) {
  // Two blanks per level: an input at depth 2 starts with four spaces.
  lines.push_back(std::string(2 * depth, ' ') + OperatorLine(node));
  for (const THalvexPlanNode& input : node.Inputs) AddLines(input, depth + 1, lines);
}

}  // namespace

std::vector<std::string> PlanLines(const THalvexPlanNode& plan) {
  std::vector<std::string> lines;
  AddLines(plan, 0, lines);
  return lines;
}

}  // namespace halvex::shell
