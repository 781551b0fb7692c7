#pragma once
// The lines .plan prints for a plan (engine/sql/relational_plan.h): one per
// operator, indented two blanks per level, its inputs below it.
//   table NAME [AS ALIAS]: direct|copied[; pushed COND: index I|tested per record]...
//   derived table ALIAS: direct|copied; query SQL
//   join TYPE: inner left|right[; on L = R, ...][; lookup: index I|scan|none ran]
//   group by F, ... | group: whole input
//   UNION|INTERSECT|EXCEPT [ALL]
// then, for any operator: "; filter COND AND ...", "; TOP n [from m]",
// "; DISTINCT", "; ORDER BY C [DESC] [NOCASE], ...", "; ORDER BY INDEX I",
// "; in the order of index I", and for a statement with INTO, which the plan
// does not store, "; INTO T (left out ...)". Texts stay in the engine's
// code page.

#include <string>
#include <vector>

#include "engine/sql/relational_plan.h"

namespace halvex::shell {

std::vector<std::string> PlanLines(const THalvexPlanNode& plan);

}  // namespace halvex::shell
