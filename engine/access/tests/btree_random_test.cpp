// Random changes against a model on a table with three indexes, a memory
// table and a temporary one.

#include <tuple>

#include "engine/access/tests/btree_random.h"

namespace halvex::testing {
namespace {

class BTreeRandom : public ::testing::TestWithParam<std::tuple<TRandomCase, TTableKind>> {};

TEST_P(BTreeRandom, EveryIndexFollowsTheModelThroughChangesAndAReload) {
  RunRandomChanges(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Tables, BTreeRandom,
    ::testing::Combine(::testing::Values(TRandomCase{"short_keys", 3000, 30, 7, 30},
                                         // Keys of 500 bytes: eight to a leaf, so the trees grow deep and merge often.
                                         TRandomCase{"long_keys", 1500, 30, 11, 500},
                                         // Two-column keys of 1355 bytes: nodes of three entries, leaves of two.
                                         TRandomCase{"page_filling_keys", 600, 30, 13, 1348}),
                       ::testing::Values(TTableKind::Memory, TTableKind::Temporary)),
    [](const ::testing::TestParamInfo<std::tuple<TRandomCase, TTableKind>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == TTableKind::Memory ? "_memory" : "_temporary");
    });

}  // namespace
}  // namespace halvex::testing
