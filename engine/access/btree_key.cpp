/*
 * Builds an index's key description from its definition and field list, writes keys from record
 * buffers, and orders two keys. Build resolves each index column to a field, lays the columns end
 * to end with a null byte before each, and picks an inline path when the first column is a 4- or
 * 8-byte integer. BuildKey and the compare methods then rely on that layout. CompareKeysFrom walks
 * the columns through CompareColumn, which settles nulls and hands present values to CompareData's
 * per-type switch. The scope object narrows the compared column count and restores it when it
 * ends.
 */
#include "engine/access/btree_key.h"

#include <cstring>
#include <limits>
#include <utility>

#include "engine/access/value_compare.h"
#include "engine/access/value_convert.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "engine/storage/field_def.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_def.h"
#include "engine/storage/table_managers.h"

namespace halvex {
namespace {

// Keys place data at any byte offset: loads go through memcpy.
template <typename T>
T Load(const std::uint8_t* p) noexcept {
  // Column data starts at KeyOffset + 1, so it is usually unaligned; copying into a local avoids a
  // misaligned read.
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

template <typename T>
int Sign(T a, T b) noexcept {
  return a < b ? -1 : b < a ? 1 : 0;
}

// -1, 0, +1 for two present values of one column, ascending.
int CompareData(const THalvexKeyColumn& column, const std::uint8_t* a, const std::uint8_t* b) {
  switch (column.DataType) {
    case hbtInt8:
      return Sign(Load<std::int8_t>(a), Load<std::int8_t>(b));
    case hbtInt16:
      return Sign(Load<std::int16_t>(a), Load<std::int16_t>(b));
    case hbtInt32:
    case hbtDate:
    case hbtTime:
      return Sign(Load<std::int32_t>(a), Load<std::int32_t>(b));
    case hbtInt64:
      return Sign(Load<std::int64_t>(a), Load<std::int64_t>(b));
    case hbtUInt8:
      return Sign(Load<std::uint8_t>(a), Load<std::uint8_t>(b));
    case hbtUInt16:
      return Sign(Load<std::uint16_t>(a), Load<std::uint16_t>(b));
    case hbtUInt32:
      return Sign(Load<std::uint32_t>(a), Load<std::uint32_t>(b));
    case hbtSingle:
      // Unordered values (NaN) are neither less nor greater: equal.
      return Sign(Load<float>(a), Load<float>(b));
    case hbtDouble:
    case hbtCurrency:
      return Sign(Load<double>(a), Load<double>(b));
    case hbtDateTime: {
      const int date = Sign(Load<std::int32_t>(a), Load<std::int32_t>(b));
      // The date part decides first; for equal dates 100 and 100 with times 5 and 9 the time
      // compare gives -1.
      return date != 0 ? date : Sign(Load<std::int32_t>(a + 4), Load<std::int32_t>(b + 4));
    }
    case hbtLogical:
      // Any nonzero value counts as true, so 1 and 7 compare equal and false sorts before true.
      return Sign(Load<std::int16_t>(a) != 0, Load<std::int16_t>(b) != 0);
    default: {
      // Text through the locale's collation, extended values, and the
      // types without an order (which raise).
      const std::int32_t size = column.Size - 1;
      return ReduceCompareCode(CompareValues(a, size, b, size, column.DataType, column.DataType,
                                             column.CaseInsensitive, -1, false, false));
    }
  }
}

}  // namespace

void THalvexBTreeKeyRef::Build(const THalvexBaseFieldManager* fieldManager, const THalvexIndexDef& def) {
  if (fieldManager == nullptr) RaiseHalvex(20044, THalvexMessage::PointerIsNil);
  Build(&fieldManager->FieldDefs(), def);
}

void THalvexBTreeKeyRef::Build(const THalvexFieldDefs* fields, const THalvexIndexDef& def) {
  if (fields == nullptr) RaiseHalvex(20045, THalvexMessage::PointerIsNil);
  std::vector<THalvexKeyColumn> columns;
  columns.reserve(def.Columns.size());
  // Kept as 64-bit so the running sum can be checked against the 32-bit limit before it is
  // narrowed.
  std::int64_t offset = 0;
  for (const THalvexIndexColumn& indexColumn : def.Columns) {
    const std::int32_t fieldNo = fields->IndexOfName(indexColumn.FieldName);
    if (fieldNo < 0) RaiseHalvex(20043, THalvexMessage::CannotFindIndexField, {indexColumn.FieldName});
    const THalvexFieldDef& field = *fields->Items(fieldNo);
    THalvexKeyColumn column;
    column.KeyOffset = static_cast<std::int32_t>(offset);
    column.RecordOffset = field.MemoryOffset;
    column.FieldNo = fieldNo;
    // An int32 field of 4 data bytes gets Size 5, so the next column's KeyOffset is 5 higher.
    column.Size = field.DataSize() + 1;
    column.DataType = field.BaseType();
    column.Descending = indexColumn.Descending != 0;
    column.CaseInsensitive = indexColumn.CaseInsensitive != 0;
    offset += column.Size;
    // A field repeated in one index could in theory sum past what one engine
    // block holds; such a key could never be stored.
    if (offset > std::numeric_limits<std::int32_t>::max())
      RaiseHalvex(30015, THalvexMessage::GetMemError, {"Out of memory"});
    columns.push_back(column);
  }
  const auto keySize = static_cast<std::int32_t>(offset);
  THalvexMemoryBlock scratchA;
  THalvexMemoryBlock scratchB;
  // A key without columns has size 0 and gets no scratch blocks; CompareRecordKeys then returns 0
  // before touching them.
  if (keySize > 0) {
    scratchA = THalvexMemoryBlock(keySize);
    scratchB = THalvexMemoryBlock(keySize);
  }
  TLead lead = TLead::Generic;
  if (!columns.empty()) {
    switch (columns.front().DataType) {
      case hbtInt32:
      case hbtDate:
      case hbtTime:
        // Size 5 means exactly 4 data bytes, which CompareLeadAs loads as int32; Size 9 below
        // matches the 8 bytes of int64.
        if (columns.front().Size == 5) lead = TLead::Int32;
        break;
      case hbtInt64:
        if (columns.front().Size == 9) lead = TLead::Int64;
        break;
      default:
        break;
    }
  }
  // The description changes whole or not at all.
  lead_ = lead;
  // The direction is recorded only for an inline lead; the generic path reads Descending from the
  // column itself.
  leadDescending_ = lead != TLead::Generic && columns.front().Descending;
  columns_ = std::move(columns);
  keySize_ = keySize;
  // A new description compares all of its columns until a scope narrows the count.
  compareColumns_ = ColumnCount();
  scratchA_ = std::move(scratchA);
  scratchB_ = std::move(scratchB);
}

void THalvexBTreeKeyRef::SetCompareColumnCount(std::int32_t n) noexcept {
  // With 3 columns, 7 becomes 3 and -1 becomes 0.
  compareColumns_ = n < 0 ? 0 : n > ColumnCount() ? ColumnCount() : n;
}

void THalvexBTreeKeyRef::BuildKey(const std::uint8_t* record, std::uint8_t* key) const noexcept {
  for (const THalvexKeyColumn& column : columns_) {
    std::uint8_t* target = key + column.KeyOffset;
    const auto dataSize = static_cast<std::size_t>(column.Size - 1);
    // Zeroing the data of a null column keeps the key bytes deterministic when the key is written
    // to a page.
    if (FieldIsNull(record, column.FieldNo)) {
      target[0] = 1;
      std::memset(target + 1, 0, dataSize);
    } else {
      target[0] = 0;
      std::memcpy(target + 1, record + column.RecordOffset, dataSize);
    }
  }
}

int THalvexBTreeKeyRef::CompareColumn(std::int32_t i, const std::uint8_t* a, const std::uint8_t* b) const {
  const THalvexKeyColumn& column = columns_[static_cast<std::size_t>(i)];
  const std::uint8_t* pa = a + column.KeyOffset;
  const std::uint8_t* pb = b + column.KeyOffset;
  const bool aNull = pa[0] != 0;
  const bool bNull = pb[0] != 0;
  // A null sorts before any value and two nulls tie; the column's direction is applied later by
  // the caller.
  if (aNull || bNull) return aNull == bNull ? 0 : aNull ? -1 : 1;  // nulls first
  return CompareData(column, pa + 1, pb + 1);
}

int THalvexBTreeKeyRef::CompareKeysFrom(std::int32_t from, const std::uint8_t* a, const std::uint8_t* b,
                                        std::int32_t columns) const {
  // Clamping keeps the loop within columns_ when a caller asks for more columns than the key has.
  if (columns > ColumnCount()) columns = ColumnCount();
  for (std::int32_t i = from; i < columns; ++i) {
    const int order = CompareColumn(i, a, b);
    // Negating after the null order is settled is what makes nulls sort last in a DESC column.
    if (order != 0) return columns_[static_cast<std::size_t>(i)].Descending ? -order : order;
  }
  return 0;
}

int THalvexBTreeKeyRef::CompareRecordKeys(const std::uint8_t* recordA, const std::uint8_t* recordB, std::int32_t n,
                                          std::uint8_t* keyA, std::uint8_t* keyB) const {
  BuildKey(recordA, keyA);
  BuildKey(recordB, keyB);
  return CompareKeys(keyA, keyB, n);
}

int THalvexBTreeKeyRef::CompareRecordKeys(const std::uint8_t* recordA, const std::uint8_t* recordB, std::int32_t n) {
  if (keySize_ == 0) return 0;
  return CompareRecordKeys(recordA, recordB, n, scratchA_.Bytes(), scratchB_.Bytes());
}

THalvexKeyColumnsScope::THalvexKeyColumnsScope(THalvexBTreeKeyRef& key, std::int32_t columns) noexcept
    : key_(key), saved_(key.CompareColumnCount()) {
  key_.SetCompareColumnCount(columns);
}

THalvexKeyColumnsScope::~THalvexKeyColumnsScope() { key_.SetCompareColumnCount(saved_); }

}  // namespace halvex
