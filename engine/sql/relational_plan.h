#pragma once
// THalvexPlanNode: what an opened operator tree decided, copied out of the
// operators themselves (THalvexAO::Describe) for display. Nothing here
// derives a decision again: each field is read from the state the operator
// ran with, so a plan always tells what the engine did.
//
// A plan is a plain value: it stays valid after the tree is freed.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

enum class THalvexPlanKind : std::uint8_t { Table, DerivedTable, Join, Group, Union };

// A condition the operator handed to its source's cursor.
struct THalvexPlanCondition {
  std::string Text;
  // The index the cursor's search walked for it; empty when the condition
  // is tested on each record the search reads.
  std::string IndexName;
};

// One step of the plan the engine made for a query, as the operator tree reports it.
struct THalvexPlanNode {
  THalvexPlanKind Kind = THalvexPlanKind::Table;

  // --- tables and derived tables ----------------------------------------------
  std::string TableName;
  std::string Alias;
  std::string SubQuery;  // derived tables
  // The source itself is the result (filtered, projected), not a copy.
  bool Direct = false;
  std::vector<THalvexPlanCondition> Pushed;
  // The index the source's last search walked; empty for a scan.
  std::string WalkedIndex;
  // The index the source is read in (an ORDER BY it serves); empty for none.
  std::string SourceOrderIndex;

  // --- joins -----------------------------------------------------------------------
  std::string JoinType;  // CROSS, INNER, LEFT, RIGHT, FULL
  bool LeftIsInner = false;
  std::vector<std::string> LeftFields;   // pair by pair with RightFields
  std::vector<std::string> RightFields;
  // The index of the inner result that the lookups walked; empty when they
  // scanned it or none ran.
  std::string LookupIndex;
  bool LookupRan = false;

  // --- grouping and unions ---------------------------------------------------------
  std::vector<std::string> GroupFields;
  // The groups were gathered by key in one pass over the input as it came,
  // not read from an input sorted by the key.
  bool GroupsByKey = false;
  std::string UnionKind;  // UNION, INTERSECT, EXCEPT
  bool All = false;

  // --- every operator ---------------------------------------------------------------
  // Conjuncts the operator tests on each row itself (for a join, also the
  // residual ON of an outer join; for grouping, HAVING).
  std::vector<std::string> Filter;
  std::int64_t TopCount = -1;
  std::int64_t TopStart = -1;
  bool Distinct = false;
  // Result columns with " DESC" / " NOCASE" as given.
  std::vector<std::string> OrderBy;
  std::string OrderIndex;  // ORDER BY INDEX name

  std::vector<THalvexPlanNode> Inputs;  // left, then right

  // --- the statement (root only) -------------------------------------------------------
  // The INTO table of the statement, which a plan does not store: the tree
  // above was opened without it.
  std::string IntoTable;
};

}  // namespace halvex
