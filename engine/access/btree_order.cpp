// The order check of a tree whose pages were written elsewhere: text keys
// follow the user's collation, and a table stream does not say which
// collation ordered its pages.

#include <cstring>

#include "engine/access/btree_index.h"
#include "engine/access/key_path.h"
#include "engine/access/variant.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "engine/storage/page_manager.h"

namespace halvex {

namespace {
bool IsEngineMemoryFailure(const EHalvexException& failure) noexcept {
  const std::int32_t code = failure.NativeError();
  return code == 30004 || code == 30014 || code == 30015;
}
}  // namespace

struct THalvexBTreeIndex::TOrderWalk {
  bool findEqual = false;
  bool havePrevious = false;  // keyBuffer2_ holds the last key of the leaf before
  std::int32_t pagesLeft = 0;  // a page reached more often than there are pages is reached twice
  TKeyOrder result = TKeyOrder::InOrder;
  std::string* first = nullptr;
  std::string* second = nullptr;
};

std::string THalvexBTreeIndex::KeyText(const std::uint8_t* key) const {
  std::string text = "(";
  for (std::int32_t c = 0; c < key_.ColumnCount(); ++c) {
    const THalvexKeyColumn& column = key_.Column(c);
    if (c > 0) text += ", ";
    const std::uint8_t* at = key + column.KeyOffset;
    if (at[0] != 0) {
      text += "NULL";
      continue;
    }
    THalvexVariant value;
    value.SetData(at + 1, column.Size - 1, false, 1, column.DataType);
    std::string shown = value.AsString();
    if (!IsTextBaseType(column.DataType)) {
      text += shown;
      continue;
    }
    shown.resize(std::strlen(shown.c_str()));
    text += '\'';
    for (const char ch : shown) {
      if (ch == '\'') text += '\'';
      text += ch;
    }
    text += '\'';
  }
  return text + ")";
}

THalvexBTreeIndex::TKeyOrder THalvexBTreeIndex::CheckKeyOrder(std::int32_t sessionID, bool findEqual,
                                                             std::string& first, std::string& second) {
  BeginOperation(sessionID);
  if (RootPageNo() < 0) return TKeyOrder::InOrder;
  TOrderWalk walk;
  walk.findEqual = findEqual;
  walk.pagesLeft = PageManager().GetUsedPageCount();
  walk.first = &first;
  walk.second = &second;
  try {
    WalkKeyOrder(RootPageNo(), 0, nullptr, nullptr, walk);
  } catch (const EHalvexException& failure) {
    // Memory that ran out says nothing of the pages.
    if (IsEngineMemoryFailure(failure)) throw;
    // Damaged pages are not this check's to judge: the index reports them
    // where it is used, and the integrity check names them.
    return TKeyOrder::Unreadable;
  }
  return walk.result;
}

bool THalvexBTreeIndex::WalkKeyOrder(std::int32_t pageNo, std::int32_t depth, const std::uint8_t* lower,
                                     const std::uint8_t* upper, TOrderWalk& walk) {
  if (depth >= THalvexKeyPath::kMaxItems || --walk.pagesLeft < 0)
    RaiseHalvex(20020, THalvexMessage::IndexCheckFailed, {"a page is reached twice"});
  THalvexBTreePage page = Fetch(pageNo);
  const std::int32_t count = page.Count();
  if (!page.IsLeaf()) {
    // Child i holds the keys from separator i up to separator i + 1.
    for (std::int32_t i = 0; i < count; ++i)
      if (!WalkKeyOrder(page.ChildAt(i), depth + 1, i == 0 ? lower : page.KeyAt(i),
                        i + 1 < count ? page.KeyAt(i + 1) : upper, walk))
        return false;
    return true;
  }
  if (count == 0) return true;
  if ((lower && key_.CompareKeys(page.KeyAt(0), lower) < 0) ||
      (upper && key_.CompareKeys(page.KeyAt(count - 1), upper) > 0)) {
    walk.result = TKeyOrder::OutOfOrder;
    return false;
  }
  const std::uint8_t* previous = walk.havePrevious ? keyBuffer2_.Bytes() : nullptr;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint8_t* current = page.KeyAt(i);
    if (previous) {
      const int order = key_.CompareKeys(previous, current);
      if (order > 0) {
        walk.result = TKeyOrder::OutOfOrder;
        return false;
      }
      if (order == 0 && walk.findEqual) {
        bool anyNull = false;
        for (std::int32_t c = 0; c < key_.ColumnCount(); ++c) anyNull = anyNull || current[key_.Column(c).KeyOffset] != 0;
        // Keys with a null column may repeat in a unique index.
        if (!anyNull) {
          *walk.first = KeyText(previous);
          *walk.second = KeyText(current);
          walk.result = TKeyOrder::EqualKeys;
          return false;
        }
      }
    }
    previous = current;
  }
  std::memcpy(keyBuffer2_.Bytes(), page.KeyAt(count - 1), static_cast<std::size_t>(key_.KeySize()));
  walk.havePrevious = true;
  return true;
}

}  // namespace halvex
