// Random changes against a model on a table of 100 000 records with three indexes.

#include "engine/access/tests/btree_random.h"

namespace halvex::testing {
namespace {

TEST(BTreeRandomHeavy, AHundredThousandRecords) { RunRandomChanges({"hundred_thousand", 100000, 12, 3, 30}); }

}  // namespace
}  // namespace halvex::testing
