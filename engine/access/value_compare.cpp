/*
 * Three-way comparison of two raw stored values, each given as bytes, a size and a base type code,
 * with null flags and an optional text length limit. CompareValues resolves nulls first, then
 * compares equal types directly, and otherwise converts one or both sides into a common base type
 * before comparing. CompareSameType picks the comparison from the base type: text goes to the
 * platform collation, and numbers, dates and logicals go through Order. Wide text may be copied
 * into aligned storage first, because stored UTF-16 can sit at odd addresses.
 */
#include "engine/access/value_compare.h"

#include <cstring>
#include <memory>

#include "engine/access/value_buffer.h"
#include "engine/access/value_convert.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "platform/rtl/collation.h"

namespace halvex {
namespace {

// Uses only operator<, so two values where neither is less (including NaN against anything) come
// out equal. For example, Order(3, 5) returns kCompareLessThan.
template <typename T>
int Order(T a, T b) noexcept {
  return a < b ? kCompareLessThan : b < a ? kCompareGreaterThan : kCompareEqualTo;
}

// Maps the platform collation's three results to the engine's codes. Any other result raises with
// the caller's code: 30045 for narrow text and 30046 for wide text.
int FromCollation(int result, std::int32_t code) {
  switch (result) {
    case platform::kCompareLess:
      return kCompareLessThan;
    case platform::kCompareEqual:
      return kCompareEqualTo;
    case platform::kCompareGreater:
      return kCompareGreaterThan;
    default:
      RaiseHalvex(code, THalvexMessage::UnknownReturnCode, {result});
  }
}

// Characters of text stored as `type` within size bytes.
std::int32_t TextUnits(std::uint8_t type, const std::uint8_t* p, std::int32_t size) noexcept {
  // Blob kinds use the whole buffer, and a wide BLOB of 12 bytes gives 6 units. Fixed and variable
  // char kinds are measured up to their terminator by the length helpers.
  switch (type) {
    case hbtTextBlob:
      return size;
    case hbtWideTextBlob:
      return size / 2;
    case hbtFixedWideChar:
    case hbtVarWideChar:
      return WideTextLength(p, size);
    default:
      return NarrowTextLength(p, size);
  }
}

// UTF-16 text in its natural alignment: records and index keys store it at
// odd offsets. Text the collation compares without allocating is copied to
// the stack here as well.
class AlignedWide {
 public:
  // An aligned pointer is used in place with no copy. Otherwise the units are copied into stack_
  // when they fit within kCollationStackChars, and into a heap block when they don't.
  AlignedWide(const std::uint8_t* p, std::int32_t units) : units_(units) {
    if (reinterpret_cast<std::uintptr_t>(p) % alignof(char16_t) == 0) {
      data_ = reinterpret_cast<const char16_t*>(p);
      return;
    }
    char16_t* copy = stack_;
    if (units > platform::kCollationStackChars) {
      heap_ = std::make_unique<char16_t[]>(static_cast<std::size_t>(units));
      copy = heap_.get();
    }
    if (units > 0) std::memcpy(copy, p, static_cast<std::size_t>(units) * 2);
    data_ = copy;
  }
  // Copying is deleted because data_ may point into this object's own stack_, and a copy would
  // still point at the source's array.
  AlignedWide(const AlignedWide&) = delete;
  AlignedWide& operator=(const AlignedWide&) = delete;
  const char16_t* Data() const noexcept { return data_; }
  std::int32_t Units() const noexcept { return units_; }

 private:
  char16_t stack_[platform::kCollationStackChars];
  std::unique_ptr<char16_t[]> heap_;
  const char16_t* data_;
  std::int32_t units_;
};

// A negative length means no limit. With units 10, a length of 4 gives 4, while a length of -1 or
// 12 gives 10.
std::int32_t Limit(std::int32_t units, std::int32_t length) noexcept {
  return length >= 0 && length < units ? length : units;
}

// type selects the comparison, while typeA and typeB say how each side's text length is measured.
// A text BLOB and a VarChar can therefore share one narrow comparison while each is measured by
// its own kind.
int CompareSameType(std::uint8_t type, const std::uint8_t* a, std::int32_t sizeA, std::uint8_t typeA,
                    const std::uint8_t* b, std::int32_t sizeB, std::uint8_t typeB, bool caseInsensitive,
                    std::int32_t length) {
  switch (type) {
    case hbtFixedChar:
    case hbtVarChar:
    case hbtTextBlob: {
      const std::int32_t na = Limit(TextUnits(typeA, a, sizeA), length);
      const std::int32_t nb = Limit(TextUnits(typeB, b, sizeB), length);
      return FromCollation(platform::CompareAnsiText(reinterpret_cast<const char*>(a), na,
                                                     reinterpret_cast<const char*>(b), nb, caseInsensitive),
                           30045);
    }
    case hbtFixedWideChar:
    case hbtVarWideChar:
    case hbtWideTextBlob: {
      // Both operands are truncated to the same length limit before collation, so with length 3
      // the texts "abcX" and "abcY" compare equal.
      const AlignedWide wa(a, Limit(TextUnits(typeA, a, sizeA), length));
      const AlignedWide wb(b, Limit(TextUnits(typeB, b, sizeB), length));
      return FromCollation(platform::CompareWideText(wa.Data(), wa.Units(), wb.Data(), wb.Units(), caseInsensitive),
                           30046);
    }
    case hbtInt8:
      return Order(LoadScalar<std::int8_t>(a, sizeA), LoadScalar<std::int8_t>(b, sizeB));
    case hbtInt16:
      return Order(LoadScalar<std::int16_t>(a, sizeA), LoadScalar<std::int16_t>(b, sizeB));
    case hbtInt32:
    case hbtDate:
    case hbtTime:
      return Order(LoadScalar<std::int32_t>(a, sizeA), LoadScalar<std::int32_t>(b, sizeB));
    case hbtInt64:
      return Order(LoadScalar<std::int64_t>(a, sizeA), LoadScalar<std::int64_t>(b, sizeB));
    case hbtUInt8:
      return Order(LoadScalar<std::uint8_t>(a, sizeA), LoadScalar<std::uint8_t>(b, sizeB));
    case hbtUInt16:
      return Order(LoadScalar<std::uint16_t>(a, sizeA), LoadScalar<std::uint16_t>(b, sizeB));
    case hbtUInt32:
      return Order(LoadScalar<std::uint32_t>(a, sizeA), LoadScalar<std::uint32_t>(b, sizeB));
    case hbtSingle:
      // Unordered values (NaN) are neither less nor greater: equal.
      return Order(LoadScalar<float>(a, sizeA), LoadScalar<float>(b, sizeB));
    case hbtDouble:
    case hbtCurrency:
      return Order(LoadScalar<double>(a, sizeA), LoadScalar<double>(b, sizeB));
    case hbtExtended:
      return Order(LoadExtended(a, sizeA), LoadExtended(b, sizeB));
    case hbtDateTime: {
      // The first four bytes hold the date, and the time is consulted only on a date tie. A side
      // shorter than 8 bytes counts its time as 0.
      const int date = Order(LoadScalar<std::int32_t>(a, sizeA), LoadScalar<std::int32_t>(b, sizeB));
      if (date != kCompareEqualTo) return date;
      return Order(sizeA >= 8 ? LoadScalar<std::int32_t>(a + 4, sizeA - 4) : 0,
                   sizeB >= 8 ? LoadScalar<std::int32_t>(b + 4, sizeB - 4) : 0);
    }
    case hbtLogical:
      // Any nonzero value is true, so stored -1 and 1 compare equal, and false orders before true.
      return Order(LoadScalar<std::int16_t>(a, sizeA) != 0, LoadScalar<std::int16_t>(b, sizeB) != 0);
    default:
      RaiseHalvex(30047, THalvexMessage::UnknownDataType, {BaseTypeToTypeName(type)});
  }
}

// True when both types are narrow text or both are wide text, regardless of fixed, variable or
// BLOB kind.
bool SameTextClass(std::uint8_t a, std::uint8_t b) noexcept {
  return (IsNarrowTextBaseType(a) && IsNarrowTextBaseType(b)) || (IsWideBaseType(a) && IsWideBaseType(b));
}

}  // namespace

// A null pointer counts as null just like a set flag. Null results take precedence over any type
// check, so two nulls of incompatible types still return kCompareBothNull. Each side's value is
// converted into the common type before the comparison.
int CompareValues(const void* a, std::int32_t sizeA, const void* b, std::int32_t sizeB, std::uint8_t typeA,
                  std::uint8_t typeB, bool caseInsensitive, std::int32_t length, bool aIsNull, bool bIsNull) {
  aIsNull = aIsNull || a == nullptr;
  bIsNull = bIsNull || b == nullptr;
  if (aIsNull || bIsNull) return aIsNull && bIsNull ? kCompareBothNull : aIsNull ? kCompareFirstNull : kCompareSecondNull;
  const auto* pa = static_cast<const std::uint8_t*>(a);
  const auto* pb = static_cast<const std::uint8_t*>(b);
  if (typeA == typeB) return CompareSameType(typeA, pa, sizeA, typeA, pb, sizeB, typeB, caseInsensitive, length);

  // hbtNone means the pair has no shared type, and that case raises 30044 naming both types.
  const std::uint8_t common = CommonBaseType(typeA, typeB);
  if (common == hbtNone)
    RaiseHalvex(30044, THalvexMessage::CannotCompareIncompatible,
                {BaseTypeToTypeName(typeA), BaseTypeToTypeName(typeB)});
  TValueBuffer convertedA;
  TValueBuffer convertedB;
  // Text of the same width class is read as it is, whatever its kind: the
  // conversion would copy the same characters.
  if (typeB != common && !SameTextClass(typeB, common)) {
    ConvertData(typeB, pb, sizeB, common, convertedB);
    // An empty conversion result is accepted only when the common type is text, where it reads as
    // empty text. A numeric or date result with no bytes has nothing to load, so it raises 30140.
    if (convertedB.Size() == 0 && !IsTextBaseType(common)) RaiseHalvex(30140, THalvexMessage::ValueIsNull);
    pb = convertedB.Data();
    sizeB = convertedB.Size();
    typeB = common;
  }
  if (typeA != common && !SameTextClass(typeA, common)) {
    ConvertData(typeA, pa, sizeA, common, convertedA);
    if (convertedA.Size() == 0 && !IsTextBaseType(common)) RaiseHalvex(30140, THalvexMessage::ValueIsNull);
    pa = convertedA.Data();
    sizeA = convertedA.Size();
    typeA = common;
  }
  // When text skipped conversion, typeA and typeB keep their original kinds, so TextUnits measures
  // each side in its stored layout.
  return CompareSameType(common, pa, sizeA, typeA, pb, sizeB, typeB, caseInsensitive, length);
}

}  // namespace halvex
