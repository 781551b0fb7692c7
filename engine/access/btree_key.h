#pragma once
// THalvexBTreeKeyRef: the description of one index's key, how a key is built
// from a record buffer and how two keys are ordered. B-tree pages store keys
// in exactly this form.
//
// Key of an index with columns c0 .. c(n-1), in index order, no padding:
//
//   offset            width              contents
//   KeyOffset(c0)     1                  null flag: 1 null, 0 value present
//   KeyOffset(c0)+1   DataSize(c0)       the field's bytes as the record
//                                        buffer holds them (field_def.h)
//   KeyOffset(c1)     1                  null flag of c1
//   ...
//
//   KeyOffset(c0) = 0, KeyOffset(ci+1) = KeyOffset(ci) + DataSize(ci) + 1,
//   KeySize = sum of (DataSize + 1).
//
// Data bytes by base type (little-endian):
//   text 1, 3           Size + 1 bytes, zero-terminated
//   wide text 2, 4      (Size + 1) * 2 bytes, UTF-16, two-byte terminator;
//                       not aligned inside a key
//   integers 5 .. 11    1, 2, 4 or 8 bytes of their width
//   single, double      4, 8 bytes; extended 10 bytes
//   date, time          signed 32-bit
//   date-time           signed 32-bit date part, then signed 32-bit time part
//   logical             16 bits, 0 false, any other value true
//   currency            8-byte double
// For a null column the data bytes are zero: they carry no meaning, but a
// key written to a page holds no stale memory.
//
// Order: column by column over CompareColumnCount columns, the first column
// that differs decides. A null sorts before every value and two nulls are
// equal; a DESC column reverses both (its nulls sort last); a NOCASE column
// compares text case-insensitively. Values compare as CompareValues
// (value_compare.h) orders two values of the column's type. Equal keys are
// equal: there is no tie-break.
//
// Thread safety: after Build, BuildKey and CompareKeys are const and may be
// called from several threads at once. SetCompareColumnCount, the scope and
// the CompareRecordKeys overload without buffers change or use state of the
// object: the owner's lock must cover them.

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/storage/memory_manager.h"

namespace halvex {

class THalvexFieldDefs;
class THalvexIndexDef;
class THalvexBaseFieldManager;

// One column of a key description.
struct THalvexKeyColumn {
  std::int32_t KeyOffset = 0;     // of the column's null flag inside the key
  std::int32_t RecordOffset = 0;  // of the field's data in a record buffer
  std::int32_t FieldNo = 0;       // selects the null flag in the record buffer
  std::int32_t Size = 0;          // the field's data size + 1
  std::uint8_t DataType = 0;      // the field's base type
  bool Descending = false;
  bool CaseInsensitive = false;
};

class THalvexBTreeKeyRef {
 public:
  // The size of a record id, stored beside each key in a leaf.
  static constexpr std::int32_t kLeafValueSize = 6;

  THalvexBTreeKeyRef() = default;
  THalvexBTreeKeyRef(const THalvexBTreeKeyRef&) = delete;
  THalvexBTreeKeyRef& operator=(const THalvexBTreeKeyRef&) = delete;
  THalvexBTreeKeyRef(THalvexBTreeKeyRef&&) noexcept = default;
  THalvexBTreeKeyRef& operator=(THalvexBTreeKeyRef&&) = default;

  // The description of def's key over fields: 20043 "Cannot find index
  // field '%s'" for a column that names no field; 20045 "Pointer is nil" for
  // a null field list. Replaces any earlier description; on an error the
  // earlier description is kept.
  void Build(const THalvexFieldDefs* fields, const THalvexIndexDef& def);
  // The same over a table's field manager; 20044 "Pointer is nil" for none.
  void Build(const THalvexBaseFieldManager* fieldManager, const THalvexIndexDef& def);

  std::int32_t ColumnCount() const noexcept { return static_cast<std::int32_t>(columns_.size()); }
  const THalvexKeyColumn& Column(std::int32_t i) const noexcept { return columns_[static_cast<std::size_t>(i)]; }
  std::int32_t KeySize() const noexcept { return keySize_; }  // sum of (data size + 1) over the columns
  std::int32_t LeafValueSize() const noexcept { return kLeafValueSize; }
  // = ColumnCount except inside a THalvexKeyColumnsScope.
  std::int32_t CompareColumnCount() const noexcept { return compareColumns_; }
  // The order of column i of two keys, nulls first, before its direction
  // is applied.
  int CompareColumn(std::int32_t i, const std::uint8_t* a, const std::uint8_t* b) const;
  // Values outside 0 .. ColumnCount are brought inside it.
  void SetCompareColumnCount(std::int32_t n) noexcept;

  // Writes the key of record: per column a null byte then the data.
  // REQUIRES: record is a record buffer of the field list given to Build;
  // key has KeySize bytes.
  void BuildKey(const std::uint8_t* record, std::uint8_t* key) const noexcept;

  // -1, 0, +1 over CompareColumnCount columns. Raises what CompareValues
  // raises for the column's type (30047 for BLOB and byte columns).
  // REQUIRES: a and b hold KeySize bytes built by BuildKey of this description.
  int CompareKeys(const std::uint8_t* a, const std::uint8_t* b) const { return CompareKeys(a, b, compareColumns_); }
  // Compares the first columns columns only (clamped to the column count).
  // A first column of a 32- or 64-bit whole number (chosen once by Build)
  // is compared here, inline, without the per-type dispatch: searches and
  // lookups compare a key per binary-search step.
  int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, std::int32_t columns) const {
    if (lead_ == TLead::Generic || columns < 1) return CompareKeysFrom(0, a, b, columns);
    const int order = CompareLead(a, b);
    if (order != 0 || columns == 1) return order;
    return CompareKeysFrom(1, a, b, columns);
  }

  // Builds the keys of two records into keyA and keyB (KeySize bytes each)
  // and compares their first n columns.
  int CompareRecordKeys(const std::uint8_t* recordA, const std::uint8_t* recordB, std::int32_t n,
                        std::uint8_t* keyA, std::uint8_t* keyB) const;
  // The same with the two scratch keys this description owns: not for
  // concurrent use.
  int CompareRecordKeys(const std::uint8_t* recordA, const std::uint8_t* recordB, std::int32_t n);

 private:
  // How the first column compares: through the per-type dispatch, or as a
  // signed whole number of 4 or 8 bytes (null flag first).
  enum class TLead : std::uint8_t { Generic, Int32, Int64 };

  template <typename T>
  static int CompareLeadAs(const std::uint8_t* a, const std::uint8_t* b) noexcept {
    if (a[0] != 0 || b[0] != 0) return a[0] != 0 && b[0] != 0 ? 0 : a[0] != 0 ? -1 : 1;  // nulls first
    T x;
    T y;
    std::memcpy(&x, a + 1, sizeof x);
    std::memcpy(&y, b + 1, sizeof y);
    return x < y ? -1 : y < x ? 1 : 0;
  }
  int CompareLead(const std::uint8_t* a, const std::uint8_t* b) const noexcept {
    const int order = lead_ == TLead::Int32 ? CompareLeadAs<std::int32_t>(a, b) : CompareLeadAs<std::int64_t>(a, b);
    return leadDescending_ ? -order : order;
  }
  // Columns from .. columns - 1 (columns clamped to the column count).
  int CompareKeysFrom(std::int32_t from, const std::uint8_t* a, const std::uint8_t* b, std::int32_t columns) const;

  std::vector<THalvexKeyColumn> columns_;
  TLead lead_ = TLead::Generic;
  bool leadDescending_ = false;
  std::int32_t keySize_ = 0;
  std::int32_t compareColumns_ = 0;
  // Engine memory of KeySize bytes each, for CompareRecordKeys; empty for a
  // key without columns.
  THalvexMemoryBlock scratchA_;
  THalvexMemoryBlock scratchB_;
};

// Compares only the leading n columns for its lifetime, then restores the count.
class THalvexKeyColumnsScope {
 public:
  THalvexKeyColumnsScope(THalvexBTreeKeyRef& key, std::int32_t columns) noexcept;
  ~THalvexKeyColumnsScope();
  THalvexKeyColumnsScope(const THalvexKeyColumnsScope&) = delete;
  THalvexKeyColumnsScope& operator=(const THalvexKeyColumnsScope&) = delete;

 private:
  THalvexBTreeKeyRef& key_;
  std::int32_t saved_;
};

}  // namespace halvex
