// Filling a new index from the records of its table. Inserting record by
// record costs a descent and a page search per key and leaves half-full
// pages behind sorted input; instead the (key, record id) pairs are sorted
// and laid out as pages left to right, each level bottom-up.
//
// Memory stays bounded: the pairs are gathered in a buffer of at most
// RunBytes(); when the table has more, the first buffer is laid out as the
// tree and every later one is sorted the same way and inserted in key order
// (neighbouring keys land on the page the previous one touched, so those
// inserts stay cheap). Merging runs kept on the side would need a file for
// tables larger than memory; the page manager already spills index pages.
//
// Sorting: the buffer is cut into chunks small enough for the processor's
// cache, each chunk is sorted through an index array and rewritten in
// order, and the chunks are merged through a heap. Ties go to the earlier
// chunk and the earlier position, so equal keys of the first run keep
// storage order (a later run's key goes where an insert's search lands).
//
// Pages are filled as full as they hold (a level's entries shared evenly
// over as few pages as take them), as a sort for reading wants; the first
// insert into a full page splits it as usual.
//
// A sorted load (THalvexSortedLoad) carries each record in its run entry
// and appends the records to their empty table in key order; the tree is
// then laid out from the (key, record id) pairs of that one sort.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "engine/access/btree_index.h"
#include "engine/access/value_convert.h"
#include "engine/access/cursor.h"
#include "engine/access/local_cursor.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "engine/storage/index_def.h"
#include "engine/storage/page_manager.h"
#include "engine/storage/record_manager.h"
#include "engine/storage/session_context.h"
#include "engine/storage/table_data.h"
#include "engine/storage/temporary_limits.h"
#include "platform/rtl/collation.h"

namespace halvex {

namespace {

// Entries sorted at once, at most: a chunk of narrow keys stays in the
// processor's cache, and few chunks keep the merge shallow. A run has at
// least 64 chunks' room (fewer entries for a smaller bound).
constexpr std::int32_t kChunkEntries = 131072;
constexpr std::int32_t kMinChunkEntries = 1024;
// Entries the pair buffer first has room for; it doubles up to the bound.
constexpr std::int32_t kFirstEntries = 65536;

// Bytes the pairs of one run may take: a tenth of the memory the engine
// sees (the bound temporary tables keep their records and pages within),
// kept inside one engine block.
std::int64_t RunBytes() {
  const std::int64_t bound = TemporaryAvailableMemory() / 10;
  return std::clamp<std::int64_t>(bound, 64 * 1024, std::int64_t{1} << 30);
}

// The key order of the index: CompareKeys, or the same order inlined for a
// key of one 32- or 64-bit integer column, the common narrow key.
class TKeyOrder {
 public:
  explicit TKeyOrder(const THalvexBTreeKeyRef& key) noexcept : key_(key) {
    if (key.ColumnCount() != 1) return;
    const THalvexKeyColumn& column = key.Column(0);
    switch (column.DataType) {
      case hbtInt32:
      case hbtDate:
      case hbtTime:
        kind_ = Kind::Int32;
        break;
      case hbtInt64:
        kind_ = Kind::Int64;
        break;
      default:
        return;
    }
    descending_ = column.Descending;
  }
  // A key of one 32-bit integer column: Pack gives each key one unsigned
  // number whose order is the key's order, so a sort compares numbers.
  bool Packable() const noexcept { return kind_ == Kind::Int32; }
  std::uint64_t Pack(const std::uint8_t* a) const noexcept {
    std::uint64_t u = 0;  // NULL sorts first
    if (a[0] == 0) {
      std::int32_t x;
      std::memcpy(&x, a + 1, sizeof x);
      u = std::uint64_t{1} << 32 | (static_cast<std::uint32_t>(x) ^ 0x80000000u);
    }
    return descending_ ? ~u : u;
  }
  int operator()(const std::uint8_t* a, const std::uint8_t* b) const {
    switch (kind_) {
      case Kind::Int32:
        return Integers<std::int32_t>(a, b);
      case Kind::Int64:
        return Integers<std::int64_t>(a, b);
      case Kind::Any:
        break;
    }
    return key_.CompareKeys(a, b);
  }

 private:
  enum class Kind : std::uint8_t { Any, Int32, Int64 };
  template <class T>
  int Integers(const std::uint8_t* a, const std::uint8_t* b) const noexcept {
    int order;
    if (a[0] != 0 || b[0] != 0) {
      order = (a[0] != 0) == (b[0] != 0) ? 0 : a[0] != 0 ? -1 : 1;  // nulls first
    } else {
      T x, y;
      std::memcpy(&x, a + 1, sizeof x);
      std::memcpy(&y, b + 1, sizeof y);
      order = x < y ? -1 : x > y ? 1 : 0;
    }
    return descending_ ? -order : order;
  }

  const THalvexBTreeKeyRef& key_;
  Kind kind_ = Kind::Any;
  bool descending_ = false;
};

// The pairs of one run: entries of EntrySize bytes each, laid out as leaf
// entries (key, then the record id) and, for a sorted load, the record's
// first payload bytes after them; sorted in place.
//
// Text columns compare through the locale's collation, which costs far more
// than the sort's other work: their collation sort keys are made at most
// once per entry (in keys_, found through refs_) and compared bytewise,
// which orders exactly as the collation does. With a text first column each
// entry first gets an order prefix; for simple text it comes from a table
// without the collator, and the keys are made only if prefixes tie.
class TRun {
 public:
  TRun(const THalvexBTreeKeyRef& key, std::int64_t bytes, std::int32_t payload = 0)
      : key_(key),
        order_key_(key),
        payload_(payload),
        size_(key.KeySize() + kBTreeLeafValueSize + payload),
        capacity_(static_cast<std::int32_t>(std::max<std::int64_t>(bytes / size_, 1))),
        chunk_(static_cast<std::int32_t>(
            std::clamp<std::int64_t>(bytes / 64 / size_, kMinChunkEntries, kChunkEntries))) {
    columns_ = std::min(key.CompareColumnCount(), key.ColumnCount());
    for (std::int32_t c = 0; c < columns_; ++c) sortKeys_ = sortKeys_ || IsKeyText(key.Column(c).DataType);
    // Without a collator for the locale the keys cannot be made.
    if (sortKeys_) sortKeys_ = platform::AnsiSortKey("", 0, false, text_);
    prefixed_ = sortKeys_ && columns_ > 0 && IsKeyText(key.Column(0).DataType);
  }

  std::int32_t EntrySize() const noexcept { return size_; }
  std::int32_t Count() const noexcept { return count_; }
  bool Full() const noexcept { return count_ == capacity_; }
  const std::uint8_t* Entry(std::int32_t i) const noexcept {
    return pairs_.Bytes() + static_cast<std::size_t>(i) * static_cast<std::size_t>(size_);
  }
  void Clear() noexcept {
    count_ = 0;
    keysUsed_ = 0;
  }

  // Adds the key of record with id. REQUIRES: !Full().
  void Add(const std::uint8_t* record, const TRecordID& id) {
    if (count_ == allocated_) Grow();
    std::uint8_t* entry = pairs_.Bytes() + static_cast<std::size_t>(count_) * static_cast<std::size_t>(size_);
    key_.BuildKey(record, entry);
    StoreRecordID(entry + key_.KeySize(), id);
    if (payload_ > 0) std::memcpy(entry + key_.KeySize() + kBTreeLeafValueSize, record, static_cast<std::size_t>(payload_));
    if (sortKeys_) AddSortKeys(entry);
    ++count_;
  }

  // Sorts each chunk in place (raises what the key comparison raises).
  void SortChunks() {
    if (count_ == 0) return;
    const std::int32_t room = std::min(chunk_, count_);
    // Packed: each entry's order as a number beside its position, so most
    // comparisons read no entry (equal numbers of text prefixes compare the
    // whole sort keys).
    const bool packed = prefixed_ || (!sortKeys_ && order_key_.Packable());
    if (room > room_) {
      order_ = THalvexMemoryBlock(room * static_cast<std::int32_t>(sizeof(std::uint32_t)));
      scratch_ = THalvexMemoryBlock(room * size_);
      if (sortKeys_) scratchRefs_ = THalvexMemoryBlock(room * static_cast<std::int32_t>(sizeof(std::int64_t)));
      if (packed) packed_ = THalvexMemoryBlock(room * static_cast<std::int32_t>(sizeof(TPacked)));
      room_ = room;
    }
    auto* order = reinterpret_cast<std::uint32_t*>(order_.Bytes());
    for (std::int32_t first = 0; first < count_; first += chunk_) {
      const std::int32_t n = std::min(chunk_, count_ - first);
      std::uint8_t* base = pairs_.Bytes() + static_cast<std::size_t>(first) * static_cast<std::size_t>(size_);
      const std::size_t size = static_cast<std::size_t>(size_);
      if (packed) {
        // The keys side by side with their positions: the sort reads no
        // entry, and ties keep the positions' order as below.
        auto* keys = reinterpret_cast<TPacked*>(packed_.Bytes());
        const auto at = static_cast<std::uint32_t>(first);
        if (prefixed_) {
          const std::uint64_t* prefixes = Prefixes() + first;
          for (std::int32_t i = 0; i < n; ++i) keys[i] = {prefixes[i], static_cast<std::uint32_t>(i)};
          std::sort(keys, keys + n, [&](const TPacked& a, const TPacked& b) {
            if (a.key != b.key) return a.key < b.key;
            const int c = Compare(at + a.position, at + b.position);
            return c != 0 ? c < 0 : a.position < b.position;
          });
        } else {
          bool inOrder = true;
          for (std::int32_t i = 0; i < n; ++i) {
            keys[i] = {order_key_.Pack(base + static_cast<std::size_t>(i) * size), static_cast<std::uint32_t>(i)};
            inOrder = inOrder && (i == 0 || keys[i - 1].key <= keys[i].key);
          }
          // Keys that come in order (a copy of an indexed or ordered table)
          // are their own sort, ties keeping their positions as below.
          if (inOrder) continue;
          std::sort(keys, keys + n, [](const TPacked& a, const TPacked& b) {
            return a.key != b.key ? a.key < b.key : a.position < b.position;
          });
        }
        for (std::int32_t i = 0; i < n; ++i) order[i] = keys[i].position;
      } else {
        const auto at = static_cast<std::uint32_t>(first);
        bool inOrder = true;
        for (std::int32_t i = 1; i < n && inOrder; ++i)
          inOrder = Compare(at + static_cast<std::uint32_t>(i) - 1, at + static_cast<std::uint32_t>(i)) <= 0;
        if (inOrder) continue;
        for (std::int32_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
        std::sort(order, order + n, [&](std::uint32_t a, std::uint32_t b) {
          const int c = Compare(at + a, at + b);
          return c != 0 ? c < 0 : a < b;
        });
      }
      for (std::int32_t i = 0; i < n; ++i) std::memcpy(scratch_.Bytes() + i * size, base + order[i] * size, size);
      std::memcpy(base, scratch_.Bytes(), static_cast<std::size_t>(n) * size);
      if (sortKeys_) {
        std::int64_t* refs = Refs() + first;
        auto* moved = reinterpret_cast<std::int64_t*>(scratchRefs_.Bytes());
        for (std::int32_t i = 0; i < n; ++i) moved[i] = refs[order[i]];
        std::memcpy(refs, moved, static_cast<std::size_t>(n) * sizeof(std::int64_t));
      }
      if (prefixed_) {
        std::uint64_t* prefixes = Prefixes() + first;
        auto* moved = reinterpret_cast<std::uint64_t*>(scratchRefs_.Bytes());
        for (std::int32_t i = 0; i < n; ++i) moved[i] = prefixes[order[i]];
        std::memcpy(prefixes, moved, static_cast<std::size_t>(n) * sizeof(std::uint64_t));
      }
    }
  }

  // Whether each entry's order starts as one number (a text prefix, or a
  // key of one 32-bit integer).
  bool Packed() const noexcept { return prefixed_ || (!sortKeys_ && order_key_.Packable()); }

  // Sorts the whole run at once without moving its entries: order receives
  // the positions in key order, equal keys by position. The packed numbers
  // are radix-sorted, which keeps equal numbers in position order; equal
  // text prefixes are then ordered by their whole sort keys. Raises what the
  // key comparison and engine memory raise. REQUIRES: Packed().
  void SortPositions(THalvexMemoryBlock& order) {
    const std::int32_t n = count_;
    order = THalvexMemoryBlock(std::max(n, 1) * static_cast<std::int32_t>(sizeof(std::uint32_t)));
    auto* positions = reinterpret_cast<std::uint32_t*>(order.Bytes());
    const auto bytes = std::max(n, 1) * static_cast<std::int32_t>(sizeof(TPacked));
    THalvexMemoryBlock firstBlock(bytes);
    THalvexMemoryBlock secondBlock(bytes);
    auto* from = reinterpret_cast<TPacked*>(firstBlock.Bytes());
    auto* to = reinterpret_cast<TPacked*>(secondBlock.Bytes());
    const std::size_t size = static_cast<std::size_t>(size_);
    for (std::int32_t i = 0; i < n; ++i)
      from[i] = {prefixed_ ? Prefixes()[i] : order_key_.Pack(pairs_.Bytes() + static_cast<std::size_t>(i) * size),
                 static_cast<std::uint32_t>(i)};
    // Least significant byte first; a byte that all keys share is skipped.
    std::int32_t counts[8][256] = {};
    for (std::int32_t i = 0; i < n; ++i)
      for (int b = 0; b < 8; ++b) ++counts[b][(from[i].key >> (8 * b)) & 0xFF];
    for (int b = 0; b < 8; ++b) {
      std::int32_t* count = counts[b];
      if (*std::max_element(count, count + 256) == n) continue;
      std::int32_t at = 0;
      for (int d = 0; d < 256; ++d) {
        const std::int32_t c = count[d];
        count[d] = at;
        at += c;
      }
      for (std::int32_t i = 0; i < n; ++i) to[count[(from[i].key >> (8 * b)) & 0xFF]++] = from[i];
      std::swap(from, to);
    }
    for (std::int32_t i = 0; i < n;) {
      std::int32_t end = i + 1;
      while (end < n && from[end].key == from[i].key) ++end;
      // Text alike in its first 8 sort key bytes: the whole keys decide.
      if (prefixed_ && end - i > 1)
        std::sort(from + i, from + end, [&](const TPacked& a, const TPacked& b) {
          const int c = Compare(a.position, b.position);
          return c != 0 ? c < 0 : a.position < b.position;
        });
      for (; i < end; ++i) positions[i] = from[i].position;
    }
  }

  // Calls visit(entry) for every entry in key order. REQUIRES: SortChunks.
  template <class Visit>
  void Merge(Visit&& visit) {
    const std::int32_t chunks = (count_ + chunk_ - 1) / chunk_;
    // Sorted chunks that follow on from each other are the merge already;
    // the merge takes the earlier chunk first among equal keys, as here.
    bool joined = true;
    for (std::int32_t c = 1; c < chunks && joined; ++c)
      joined = Compare(static_cast<std::uint32_t>(c * chunk_ - 1), static_cast<std::uint32_t>(c * chunk_)) <= 0;
    if (joined) {
      for (std::int32_t i = 0; i < count_; ++i) visit(Entry(i));
      return;
    }
    // heap[0 .. live) holds chunk numbers, the smallest head on top; at[c] is
    // the next entry of chunk c.
    THalvexMemoryBlock heapBlock(chunks * 2 * static_cast<std::int32_t>(sizeof(std::int32_t)));
    auto* heap = reinterpret_cast<std::int32_t*>(heapBlock.Bytes());
    std::int32_t* at = heap + chunks;
    auto end = [&](std::int32_t c) { return std::min(count_, (c + 1) * chunk_); };
    auto less = [&](std::int32_t a, std::int32_t b) {
      const int c = Compare(static_cast<std::uint32_t>(at[a]), static_cast<std::uint32_t>(at[b]));
      return c != 0 ? c < 0 : a < b;
    };
    std::int32_t live = chunks;
    auto siftDown = [&](std::int32_t i) {
      for (;;) {
        std::int32_t smallest = i;
        const std::int32_t l = 2 * i + 1, r = l + 1;
        if (l < live && less(heap[l], heap[smallest])) smallest = l;
        if (r < live && less(heap[r], heap[smallest])) smallest = r;
        if (smallest == i) return;
        std::swap(heap[i], heap[smallest]);
        i = smallest;
      }
    };
    for (std::int32_t c = 0; c < chunks; ++c) {
      heap[c] = c;
      at[c] = c * chunk_;
    }
    for (std::int32_t i = live / 2 - 1; i >= 0; --i) siftDown(i);
    while (live > 0) {
      const std::int32_t c = heap[0];
      visit(Entry(at[c]));
      if (++at[c] == end(c)) heap[0] = heap[--live];
      siftDown(0);
    }
  }

 private:
  static bool IsKeyText(std::uint8_t type) noexcept {
    return type == hbtFixedChar || type == hbtVarChar || type == hbtFixedWideChar || type == hbtVarWideChar;
  }
  static bool IsWide(std::uint8_t type) noexcept { return type == hbtFixedWideChar || type == hbtVarWideChar; }
  std::int64_t* Refs() noexcept { return reinterpret_cast<std::int64_t*>(refs_.Bytes()); }
  std::uint64_t* Prefixes() noexcept { return reinterpret_cast<std::uint64_t*>(prefixes_.Bytes()); }
  const std::uint64_t* Prefixes() const noexcept { return reinterpret_cast<const std::uint64_t*>(prefixes_.Bytes()); }
  const std::int64_t* Refs() const noexcept { return reinterpret_cast<const std::int64_t*>(refs_.Bytes()); }

  // The order of entries i and j: the key's order, text by sort keys (made
  // here for entries that had none yet).
  int Compare(std::uint32_t i, std::uint32_t j) {
    const std::uint8_t* a = Entry(static_cast<std::int32_t>(i));
    const std::uint8_t* b = Entry(static_cast<std::int32_t>(j));
    if (!sortKeys_) return order_key_(a, b);
    if (prefixed_ && Prefixes()[i] != Prefixes()[j]) return Prefixes()[i] < Prefixes()[j] ? -1 : 1;
    if (Refs()[i] == kNoKeys) MakeSortKeys(a, static_cast<std::int32_t>(i));
    if (Refs()[j] == kNoKeys) MakeSortKeys(b, static_cast<std::int32_t>(j));
    const std::uint8_t* ka = keys_.Bytes() + Refs()[i];
    const std::uint8_t* kb = keys_.Bytes() + Refs()[j];
    for (std::int32_t c = 0; c < columns_; ++c) {
      const THalvexKeyColumn& column = key_.Column(c);
      int order;
      if (IsKeyText(column.DataType)) {
        std::int32_t la, lb;
        std::memcpy(&la, ka, sizeof la);
        std::memcpy(&lb, kb, sizeof lb);
        const bool aNull = a[column.KeyOffset] != 0;
        const bool bNull = b[column.KeyOffset] != 0;
        if (aNull || bNull)
          order = aNull == bNull ? 0 : aNull ? -1 : 1;  // nulls first
        else
          order = platform::CompareSortKeys(ka + sizeof la, la, kb + sizeof lb, lb);
        ka += sizeof la + static_cast<std::size_t>(la);
        kb += sizeof lb + static_cast<std::size_t>(lb);
      } else {
        order = key_.CompareColumn(c, a, b);
      }
      if (order != 0) return column.Descending ? -order : order;
    }
    return 0;
  }

  // Entry i's sort keys are not made yet.
  static constexpr std::int64_t kNoKeys = -1;

  // The order prefix and sort keys of the entry just built. A first column
  // of simple text gets its prefix without the collator, and the sort keys
  // wait until two entries' prefixes tie (Compare); texts of up to 8
  // characters of distinct primaries never tie.
  void AddSortKeys(const std::uint8_t* entry) {
    if (prefixed_) {
      const THalvexKeyColumn& column = key_.Column(0);
      const std::uint8_t* p = entry + column.KeyOffset;
      std::uint64_t prefix;
      if (p[0] == 0 && SimplePrefix(column, p + 1, prefix)) {
        Prefixes()[count_] = column.Descending ? ~prefix : prefix;
        Refs()[count_] = kNoKeys;
        return;
      }
    }
    MakeSortKeys(entry, count_);
  }

  bool SimplePrefix(const THalvexKeyColumn& column, const std::uint8_t* text, std::uint64_t& prefix) {
    const std::int32_t size = column.Size - 1;
    if (!IsWide(column.DataType))
      return platform::AnsiOrderPrefix(reinterpret_cast<const char*>(text), NarrowTextLength(text, size),
                                       column.CaseInsensitive, prefix);
    // Keys hold wide text at odd offsets: aligned first.
    const std::int32_t units = WideTextLength(text, size);
    wide_.resize(static_cast<std::size_t>(units));
    if (units > 0) std::memcpy(wide_.data(), text, static_cast<std::size_t>(units) * 2);
    return platform::WideOrderPrefix(wide_.data(), units, column.CaseInsensitive, prefix);
  }

  // Appends the sort keys of the text columns of entry i (and, when i is
  // the entry just built, its order prefix).
  void MakeSortKeys(const std::uint8_t* entry, std::int32_t i) {
    const std::int64_t at = keysUsed_;
    for (std::int32_t c = 0; c < columns_; ++c) {
      const THalvexKeyColumn& column = key_.Column(c);
      if (!IsKeyText(column.DataType)) continue;
      const std::uint8_t* p = entry + column.KeyOffset;
      std::int32_t length = 0;
      if (p[0] == 0) {
        const std::int32_t size = column.Size - 1;
        bool made;
        if (IsWide(column.DataType)) {
          // Keys hold wide text at odd offsets: aligned first.
          const std::int32_t units = WideTextLength(p + 1, size);
          wide_.resize(static_cast<std::size_t>(units));
          if (units > 0) std::memcpy(wide_.data(), p + 1, static_cast<std::size_t>(units) * 2);
          made = platform::WideSortKey(wide_.data(), units, column.CaseInsensitive, text_);
        } else {
          made = platform::AnsiSortKey(reinterpret_cast<const char*>(p + 1), NarrowTextLength(p + 1, size),
                                       column.CaseInsensitive, text_);
        }
        // The collator was there when the run began and stays for the locale.
        if (!made) RaiseHalvex(30045, THalvexMessage::UnknownReturnCode, {0});
        length = static_cast<std::int32_t>(text_.size());
      }
      if (c == 0 && prefixed_ && i == count_) {
        // NULL is 0, below every text's prefix (whose first byte is
        // nonzero); a text's prefix is the one a simple text gets.
        const std::uint64_t prefix =
            length == 0 ? 0 : platform::SortKeyOrderPrefix(reinterpret_cast<const std::uint8_t*>(text_.data()), length);
        Prefixes()[count_] = column.Descending ? ~prefix : prefix;
      }
      Reserve(static_cast<std::int64_t>(sizeof length) + length);
      std::memcpy(keys_.Bytes() + keysUsed_, &length, sizeof length);
      if (length > 0) std::memcpy(keys_.Bytes() + keysUsed_ + sizeof length, text_.data(), static_cast<std::size_t>(length));
      keysUsed_ += static_cast<std::int64_t>(sizeof length) + length;
    }
    // Set last: a failed allocation leaves the entry without keys.
    Refs()[i] = at;
  }

  // Room for more bytes of sort keys, doubling.
  void Reserve(std::int64_t more) {
    if (keysUsed_ + more <= keysRoom_) return;
    std::int64_t room = std::max<std::int64_t>(keysRoom_ * 2, 1 << 16);
    while (room < keysUsed_ + more) room *= 2;
    // One engine block holds them all.
    if (room > INT32_MAX) RaiseHalvex(30014, THalvexMessage::ReallocMemError, {"sort keys over 2 GiB"});
    if (!keys_)
      keys_ = THalvexMemoryBlock(static_cast<std::int32_t>(room));
    else
      keys_.Resize(static_cast<std::int32_t>(room), false);
    keysRoom_ = room;
  }

  void Grow() {
    const std::int32_t entries = allocated_ == 0 ? std::min(capacity_, kFirstEntries)
                                                 : static_cast<std::int32_t>(std::min<std::int64_t>(
                                                       capacity_, std::int64_t{allocated_} * 2));
    const std::int32_t bytes = entries * size_;
    if (!pairs_)
      pairs_ = THalvexMemoryBlock(bytes);
    else
      pairs_.Resize(bytes, false);
    if (sortKeys_) {
      const std::int32_t refBytes = entries * static_cast<std::int32_t>(sizeof(std::int64_t));
      if (!refs_)
        refs_ = THalvexMemoryBlock(refBytes);
      else
        refs_.Resize(refBytes, false);
    }
    if (prefixed_) {
      const std::int32_t prefixBytes = entries * static_cast<std::int32_t>(sizeof(std::uint64_t));
      if (!prefixes_)
        prefixes_ = THalvexMemoryBlock(prefixBytes);
      else
        prefixes_.Resize(prefixBytes, false);
    }
    allocated_ = entries;
  }

  const THalvexBTreeKeyRef& key_;
  TKeyOrder order_key_;
  std::int32_t payload_;  // record bytes carried after the pair
  std::int32_t size_;
  std::int32_t capacity_;
  std::int32_t chunk_;  // entries sorted at once
  std::int32_t allocated_ = 0;
  std::int32_t room_ = 0;  // entries order_ and scratch_ have room for
  std::int32_t count_ = 0;
  THalvexMemoryBlock pairs_;    // allocated_ entries
  THalvexMemoryBlock order_;    // positions of one chunk
  THalvexMemoryBlock scratch_;  // entries of one chunk
  struct TPacked {
    std::uint64_t key;
    std::uint32_t position;
  };
  THalvexMemoryBlock packed_;  // packed keys of one chunk (TKeyOrder::Packable)
  // Sort keys of the text columns: refs_ holds each entry's offset in
  // keys_, where every text column's key follows as a 32-bit length and the
  // bytes (length 0 for NULL).
  std::int32_t columns_ = 0;  // compared columns
  bool sortKeys_ = false;
  THalvexMemoryBlock refs_;         // allocated_ offsets
  // With a text first column: each entry's order as a number, the prefix of
  // that column's sort key (descending: inverted), in entry order.
  bool prefixed_ = false;
  THalvexMemoryBlock prefixes_;  // allocated_ numbers
  THalvexMemoryBlock scratchRefs_;  // offsets of one chunk
  THalvexMemoryBlock keys_;
  std::int64_t keysUsed_ = 0;
  std::int64_t keysRoom_ = 0;
  std::string text_;      // the key being made
  std::u16string wide_;   // aligned wide text
};

// Lays sorted leaf entries out as a tree under the (empty) root page: every
// level's pages are filled evenly, as full as the page allows, and chained
// both ways; a page's first key goes up as its separator when it is opened,
// so one page per level is held at a time.
class TTreeLayout {
 public:
  TTreeLayout(THalvexBTreeIndex& index, std::int32_t sessionID, std::int64_t entries)
      : index_(index), manager_(index.PageManager()), sessionID_(sessionID), keySize_(index.KeyRef().KeySize()) {
    const std::int32_t room = manager_.PageSize() - kBTreeHeaderSize;
    std::int64_t count = entries;
    for (std::int32_t level = 0;; ++level) {
      // Each level holds at least three times fewer pages than entries (a
      // node page has room for three entries), so 32 levels hold far more
      // than one run.
      if (level >= THalvexKeyPath::kMaxItems)
        RaiseHalvex(11660, THalvexMessage::InvalidKeyPathItem, {level, -1, -1, -1});
      const std::int32_t capacity = room / (keySize_ + (level == 0 ? kBTreeLeafValueSize : kBTreeNodeValueSize));
      TLevel& current = levels_[static_cast<std::size_t>(level)];
      current.entries = count;
      current.pages = (count + capacity - 1) / capacity;
      if (current.pages <= 1) {
        current.pages = 1;
        top_ = level;
        break;
      }
      count = current.pages;
    }
  }

  void AddLeafEntry(const std::uint8_t* entry) { Add(0, entry, entry + keySize_, kBTreeLeafValueSize); }

  // Releases the last page of every level (errors reach the caller).
  void Finish() {
    for (std::int32_t level = 0; level <= top_; ++level) {
      std::optional<THalvexBTreePage>& page = levels_[static_cast<std::size_t>(level)].page;
      if (page) page->Hold().Release();
      page.reset();
    }
  }

 private:
  struct TLevel {
    std::int64_t entries = 0;
    std::int64_t pages = 0;
    std::int64_t opened = 0;
    std::int32_t target = 0;  // entries the open page takes
    std::int32_t prev = -1;
    std::optional<THalvexBTreePage> page;
  };

  void Add(std::int32_t level, const std::uint8_t* key, const std::uint8_t* value, std::int32_t valueSize) {
    TLevel& current = levels_[static_cast<std::size_t>(level)];
    if (!current.page || current.page->Count() == current.target) Open(level, key);
    THalvexBTreePage& page = *current.page;
    const std::int32_t n = page.Count();
    std::memcpy(page.KeyAt(n), key, static_cast<std::size_t>(keySize_));
    std::memcpy(page.KeyAt(n) + keySize_, value, static_cast<std::size_t>(valueSize));
    page.SetCount(n + 1);
  }

  void Open(std::int32_t level, const std::uint8_t* firstKey) {
    TLevel& current = levels_[static_cast<std::size_t>(level)];
    const bool root = level == top_;
    std::optional<THalvexBTreePage> fresh;
    if (root) {
      fresh.emplace(index_.Fetch(index_.RootPageNo()));
      // The root came from this build: make sure the session holds it as
      // its own before it is rewritten.
      if (!fresh->Page()->Dirty()) {
        fresh->SetDirty();
        fresh->Refetch(manager_, sessionID_, &index_.Table());
      }
    } else {
      fresh.emplace(index_, THalvexPageHold(manager_, manager_.AddPage(sessionID_)));
    }
    const std::int32_t pageNo = fresh->PageNo();
    if (current.page) {
      current.page->SetNext(pageNo);
      current.page->Hold().Release();
      current.page.reset();
    }
    current.page.emplace(std::move(*fresh));
    THalvexBTreePage& page = *current.page;
    page.Initialize(root, level == 0, root, keySize_);
    page.SetPrev(current.prev);
    page.SetDirty();
    current.prev = pageNo;
    // Even shares: the first entries % pages pages take one more.
    const std::int64_t share = current.entries / current.pages;
    current.target = static_cast<std::int32_t>(share + (current.opened < current.entries % current.pages ? 1 : 0));
    ++current.opened;
    if (!root) {
      std::uint8_t child[kBTreeNodeValueSize];
      btree_format::WriteInt32(child, pageNo);
      Add(level + 1, firstKey, child, kBTreeNodeValueSize);
    }
  }

  THalvexBTreeIndex& index_;
  THalvexPageManager& manager_;
  std::int32_t sessionID_;
  std::int32_t keySize_;
  std::int32_t top_ = 0;
  TLevel levels_[THalvexKeyPath::kMaxItems];
};

// Reads a table's records in storage order into a buffer of its own.
class TStorageOrderReader {
 public:
  TStorageOrderReader(THalvexTableData& table, THalvexCursor& cursor) {
    cursor_.Session = cursor.Session;
    cursor_.AttachToTableData(table);
    cursor_.IndexID = -1;
    buffer_ = THalvexMemoryBlock(std::max(cursor_.RecordSize, 1));
    cursor_.RecordBuffer = buffer_.Bytes();
    cursor_.SetBOF();
  }
  ~TStorageOrderReader() { cursor_.RecordBuffer = nullptr; }
  TStorageOrderReader(const TStorageOrderReader&) = delete;
  TStorageOrderReader& operator=(const TStorageOrderReader&) = delete;

  bool Next() { return cursor_.GetRecord(kNavNext) == kGetFound; }
  const std::uint8_t* Record() const { return cursor_.RecordBuffer; }
  TRecordID RecordID() const { return cursor_.CurrentRecordID; }

 private:
  THalvexLocalCursor cursor_;
  THalvexMemoryBlock buffer_;
};

}  // namespace

// --- sorted load ---------------------------------------------------------------------

struct THalvexSortedLoad::TImpl {
  TImpl(const THalvexFieldDefs* fields, const THalvexIndexDef& definition, std::int32_t recordSize)
      : key(Described(fields, definition)), run(key, RunBytes(), recordSize) {}
  static THalvexBTreeKeyRef Described(const THalvexFieldDefs* fields, const THalvexIndexDef& definition) {
    THalvexBTreeKeyRef described;
    described.Build(fields, definition);
    return described;
  }

  THalvexBTreeKeyRef key;  // before run, which refers to it
  TRun run;
  bool appended = false;
  THalvexMemoryBlock leaves;  // run.Count() leaf entries in key order, once appended
};

THalvexSortedLoad::THalvexSortedLoad(const THalvexFieldDefs* fields, const THalvexIndexDef& definition,
                                     std::int32_t recordSize)
    : impl_(std::make_unique<TImpl>(fields, definition, recordSize)) {}

THalvexSortedLoad::~THalvexSortedLoad() = default;

bool THalvexSortedLoad::Full() const noexcept { return impl_->run.Full(); }

void THalvexSortedLoad::Add(const std::uint8_t* record) { impl_->run.Add(record, TRecordID{}); }

std::int64_t THalvexSortedLoad::Count() const noexcept { return impl_->run.Count(); }

void THalvexSortedLoad::VisitInOrder(const std::function<void(const std::uint8_t*)>& visit) const {
  const std::int32_t offset = impl_->key.KeySize() + kBTreeLeafValueSize;
  for (std::int32_t i = 0; i < impl_->run.Count(); ++i) visit(impl_->run.Entry(i) + offset);
}

void THalvexSortedLoad::Append(const std::function<TRecordID(const std::uint8_t*)>& append) {
  TImpl& impl = *impl_;
  impl.appended = false;
  const std::int32_t keySize = impl.key.KeySize();
  const std::int32_t leafSize = keySize + kBTreeLeafValueSize;
  // The run's entries are larger than the leaf entries and fit one block.
  const std::int32_t count = impl.run.Count();
  impl.leaves = THalvexMemoryBlock(std::max(count * leafSize, 1));
  std::uint8_t* leaf = impl.leaves.Bytes();
  auto emit = [&](const std::uint8_t* entry) {
    const TRecordID id = append(entry + leafSize);
    std::memcpy(leaf, entry, static_cast<std::size_t>(keySize));
    StoreRecordID(leaf + keySize, id);
    leaf += leafSize;
  };
  if (count == 0) {
    // Nothing to sort.
  } else if (impl.run.Packed()) {
    THalvexMemoryBlock orderBlock;
    impl.run.SortPositions(orderBlock);
    const auto* order = reinterpret_cast<const std::uint32_t*>(orderBlock.Bytes());
    // Entries are read out of their order: the one a few on is asked for ahead.
    constexpr std::int32_t kAhead = 24;
    const std::int32_t size = impl.run.EntrySize();
    for (std::int32_t i = 0; i < count; ++i) {
      if (i + kAhead < count) {
        const std::uint8_t* ahead = impl.run.Entry(static_cast<std::int32_t>(order[i + kAhead]));
        for (std::int32_t line = 0; line < size; line += 64) __builtin_prefetch(ahead + line);
      }
      emit(impl.run.Entry(static_cast<std::int32_t>(order[i])));
    }
  } else {
    // Keys compared entry by entry sort chunk by chunk in place and merge,
    // each chunk read in order.
    impl.run.SortChunks();
    impl.run.Merge(emit);
  }
  impl.appended = true;
}

bool THalvexSortedLoad::Fits(const THalvexBTreeKeyRef& key) const noexcept {
  const THalvexBTreeKeyRef& own = impl_->key;
  if (!impl_->appended || key.KeySize() != own.KeySize() || key.ColumnCount() != own.ColumnCount() ||
      key.CompareColumnCount() != own.CompareColumnCount())
    return false;
  for (std::int32_t c = 0; c < key.ColumnCount(); ++c) {
    const THalvexKeyColumn& a = key.Column(c);
    const THalvexKeyColumn& b = own.Column(c);
    if (a.KeyOffset != b.KeyOffset || a.RecordOffset != b.RecordOffset || a.FieldNo != b.FieldNo ||
        a.Size != b.Size || a.DataType != b.DataType || a.Descending != b.Descending ||
        a.CaseInsensitive != b.CaseInsensitive)
      return false;
  }
  return true;
}

const std::uint8_t* THalvexSortedLoad::LeafEntry(std::int64_t i) const noexcept {
  return impl_->leaves.Bytes() +
         static_cast<std::size_t>(i) * static_cast<std::size_t>(impl_->key.KeySize() + kBTreeLeafValueSize);
}

// --- building ----------------------------------------------------------------------

void THalvexBTreeIndex::BuildFromRecords(THalvexCursor& cursor) {
  THalvexSessionContext* session = cursor.SessionContext();
  const std::int32_t sessionID = SessionIDOf(session);
  ForgetPositions();
  // The records just went in from a sort by this very key: its pairs are
  // laid out as they are.
  const THalvexSortedLoad* load = table_.SortedLoad();
  if (load != nullptr && load->Fits(key_) && table_.RecordManager() != nullptr &&
      table_.RecordManager()->GetRecordCount() == load->Count()) {
    if (load->Count() > 0) {
      BeginOperation(sessionID);
      TTreeLayout layout(*this, sessionID, load->Count());
      for (std::int64_t i = 0; i < load->Count(); ++i) layout.AddLeafEntry(load->LeafEntry(i));
      layout.Finish();
    }
    ForgetPositions();
    return;
  }
  TRun run(key_, RunBytes());

  TStorageOrderReader reader(table_, cursor);

  bool laidOut = false;
  auto flush = [&] {
    run.SortChunks();
    if (!laidOut) {
      laidOut = true;
      if (run.Count() == 0) return;
      BeginOperation(sessionID);
      TTreeLayout layout(*this, sessionID, run.Count());
      run.Merge([&](const std::uint8_t* entry) { layout.AddLeafEntry(entry); });
      layout.Finish();
      return;
    }
    run.Merge([&](const std::uint8_t* entry) { InsertBuiltKey(session, entry, LoadRecordID(entry + key_.KeySize())); });
  };
  while (reader.Next()) {
    run.Add(reader.Record(), reader.RecordID());
    if (run.Full()) {
      flush();
      run.Clear();
    }
  }
  if (run.Count() > 0 || !laidOut) flush();
  ForgetPositions();
}

bool SortRecordIDs(THalvexTableData& table, THalvexCursor& cursor, const THalvexBTreeKeyRef& key,
                   THalvexMemoryBlock& ids, std::int64_t& count) {
  ids = THalvexMemoryBlock();
  count = 0;
  const std::int64_t records = table.RecordManager() ? table.RecordManager()->GetRecordCount() : 0;
  const std::int64_t entrySize = key.KeySize() + kBTreeLeafValueSize;
  const std::int64_t bytes = RunBytes();
  if (records * entrySize > bytes || records * kRecordIDSize > INT32_MAX) return false;
  TRun run(key, bytes);
  TStorageOrderReader reader(table, cursor);
  while (reader.Next()) {
    if (run.Full()) return false;
    run.Add(reader.Record(), reader.RecordID());
  }
  if (run.Count() == 0) return true;
  run.SortChunks();
  THalvexMemoryBlock sorted(run.Count() * kRecordIDSize);
  std::uint8_t* out = sorted.Bytes();
  const std::int32_t keySize = key.KeySize();
  run.Merge([&](const std::uint8_t* entry) {
    std::memcpy(out, entry + keySize, kRecordIDSize);
    out += kRecordIDSize;
  });
  ids = std::move(sorted);
  count = run.Count();
  return true;
}

}  // namespace halvex
