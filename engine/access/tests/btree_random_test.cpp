// Random changes against a model on a table with three indexes.

#include "engine/access/tests/btree_random.h"

namespace halvex::testing {
namespace {

class BTreeRandom : public ::testing::TestWithParam<TRandomCase> {};

TEST_P(BTreeRandom, EveryIndexFollowsTheModelThroughChangesAndAReload) { RunRandomChanges(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Tables, BTreeRandom,
    ::testing::Values(TRandomCase{"short_keys", 3000, 30, 7, 30},
                      // Keys of 500 bytes: eight to a leaf, so the trees grow deep and merge often.
                      TRandomCase{"long_keys", 1500, 30, 11, 500},
                      // Two-column keys of 1355 bytes: nodes of three entries, leaves of two.
                      TRandomCase{"page_filling_keys", 600, 30, 13, 1348}),
    [](const ::testing::TestParamInfo<TRandomCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvex::testing
