#pragma once
// A record list kept as a plain vector of ids, the way the filter layer's
// list behaves, for tests that hand a cursor or an index a built list.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/access/cursor.h"

namespace halvex::testing {

class TVectorRecordList final : public THalvexRecordList {
 public:
  std::int64_t Count() const override { return static_cast<std::int64_t>(ids.size()); }
  TRecordID Item(std::int64_t i) const override { return ids[static_cast<std::size_t>(i)]; }
  std::int64_t IndexOf(const TRecordID& id) const override {
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == id) return static_cast<std::int64_t>(i);
    return -1;
  }
  void AddRecord(const TRecordID& id) override { ids.push_back(id); }
  void RemoveRecord(const TRecordID& id) override { std::erase(ids, id); }
  void UpdateRecord(const TRecordID&, const std::uint8_t*) override {}
  std::vector<TRecordID> ids;
};

}  // namespace halvex::testing
