#pragma once
// Index conditions implied by a condition expression: what a search may walk
// in an index instead of scanning the table. The derivation looks at the
// root and, for an AND root, at each of its children; a comparison of a
// field of the cursor with a constant (or parameter) (=, <, >, <=, >=,
// either side) and field BETWEEN two constants give conditions on every
// index whose first column is that field, in that column's direction:
//   integer fields   integer constants, exactly;
//   double, currency numeric constants; a constant the field cannot hold
//                    exactly gives an inclusive bound on the rounded key;
//   date, time       date and time constants, the same way;
//   text             text of the same width that the field holds as it is:
//                    exactly on an index of the comparison's case strength,
//                    inclusive and inexact on a case-blind index under a
//                    case-sensitive comparison, nothing on a case-sensitive
//                    index under a case-blind one; a prefix comparison gives
//                    only an inclusive lower bound.
// Anything else is left to evaluation.
//
// A derived condition never rejects a record the expression accepts: each
// one is implied by a conjunct. The expression is reported covered only
// when every conjunct was turned into conditions that accept exactly what
// it accepts (a lower bound or an equality, which NULL never meets; an upper
// bound, which NULL meets in the index, only beside a conjunct of the first
// kind on the same field, as in BETWEEN), and
// never true when one conjunct cannot hold for any record.
//
// Nothing in the tree is changed, so a search has nothing to restore.

#include <cstdint>
#include <vector>

#include "engine/storage/memory_manager.h"

namespace halvex {

class THalvexCursor;
class THalvexExpression;
class THalvexExprNode;

struct THalvexDerivedCondition {
  std::int32_t IndexID = -1;
  std::uint8_t Type = 0;  // index condition type (index.h)
  std::int32_t FieldCount = 1;
  THalvexMemoryBlock Key;  // record-buffer form, the cursor's RecordSize bytes
};

struct THalvexDerivedConditions {
  std::vector<THalvexDerivedCondition> Conditions;
  bool NeverTrue = false;
  bool Covered = false;
};

// Adds to out what expression implies over the cursor's indexes.
void DeriveIndexConditions(THalvexExpression& expression, THalvexCursor& cursor, THalvexDerivedConditions& out);
// The ObjectIDs of the indexes one conjunct gives conditions on, by the same
// rules (plans show which index a pushed condition can use).
std::vector<std::int32_t> ConjunctIndexIDs(THalvexExprNode& conjunct, THalvexCursor& cursor);

}  // namespace halvex
