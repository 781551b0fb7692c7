#pragma once
// THalvexScanSearchCondition and THalvexScanSearchConditionArray: the
// conditions one search runs with. An index condition compares the leading
// KeyFieldCount columns of an index with a key in record-buffer form; an
// expression condition is evaluated on each candidate record.
//
// Before a search runs, the index conditions of each index are merged
// pairwise (MergeOutcome) so that at most one range per index remains, a
// contradiction ends the search at once, and duplicates go.
//
// Owns: the condition entries. Not owned: keys and expressions, which the
// caller keeps alive for the search.
// Thread safety: none; one search uses its array.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace halvex {

class THalvexExpression;

// ConditionType values; 1..5 are the index condition types (index.h).
inline constexpr std::uint8_t kScanExpression = 0;

struct THalvexScanSearchCondition {
  std::uint8_t ConditionType = kScanExpression;
  const std::uint8_t* Key = nullptr;  // not owned; record-buffer form
  std::int32_t KeyFieldCount = 0;
  std::int32_t IndexID = -1;
  THalvexExpression* Expression = nullptr;  // not owned
  // Set by the derivation when the index conditions taken from this
  // expression accept exactly the records it accepts.
  bool Covered = false;
  // Set by the derivation when the expression cannot be true for any record.
  bool NeverTrue = false;

  bool IsIndexCondition() const noexcept { return ConditionType != kScanExpression && IndexID >= 0; }
};

// What merging index condition B into A on the same index gives.
enum class TScanMergeOutcome : std::uint8_t { Empty, KeepA, KeepB, KeepShorter, KeepLonger, OneEquality, Both };

// The merge of B (typeB over countB columns) into A, where c is the sign of
// A's key compared with B's key over the smaller column count.
TScanMergeOutcome MergeOutcome(std::uint8_t typeA, std::int32_t countA, std::uint8_t typeB, std::int32_t countB,
                               int c) noexcept;

class THalvexScanSearchConditionArray {
 public:
  // Compares a's key with b's key over columns columns of their (common) index.
  using TKeyCompare = std::function<int(const THalvexScanSearchCondition& a, const THalvexScanSearchCondition& b,
                                        std::int32_t columns)>;

  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(items_.size()); }
  // REQUIRES: 0 <= i < Count().
  THalvexScanSearchCondition& Item(std::int32_t i) { return *items_[static_cast<std::size_t>(i)]; }
  const THalvexScanSearchCondition& Item(std::int32_t i) const { return *items_[static_cast<std::size_t>(i)]; }

  // Appends a copy; 10388 when the condition has neither an expression nor an index.
  void Add(const THalvexScanSearchCondition& condition);
  void AddExpression(THalvexExpression* expression);
  // 10413 outside the list.
  void Delete(std::int32_t i);
  void Clear() noexcept { items_.clear(); }

  // Merges the index conditions of each index, then removes duplicates.
  // Returns false when the conditions cannot all hold (the search ends
  // with no result); the list is then left as it was merged so far.
  bool Simplify(const TKeyCompare& compare);

 private:
  std::vector<std::unique_ptr<THalvexScanSearchCondition>> items_;
};

}  // namespace halvex
