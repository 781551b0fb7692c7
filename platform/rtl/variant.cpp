/*
 * Reads the value held in a TVariant's storage and raises EConvertError when the stored
 * alternative does not match. It also renders any non-array value as text by dispatching on the
 * variant type code. All the narrow integer kinds share one 64-bit signed slot.
 */
#include "platform/rtl/variant.h"

#include "platform/rtl/code_page.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text_conversions.h"

namespace platform {
namespace {

[[noreturn]] void RaiseConversion() { throw EConvertError("Invalid variant type conversion"); }

// There is no conversion between alternatives: Integer(5) holds an int64_t, so AsDouble on it
// finds no double and raises.
template <typename T, typename Storage>
const T& Get(const Storage& value) {
  const T* p = std::get_if<T>(&value);
  if (p == nullptr) RaiseConversion();
  return *p;
}

}  // namespace

// The storage stays the empty alternative, so only the type code tells null from empty; because
// operator== compares both members, Null() differs from TVariant().
TVariant TVariant::Null() {
  TVariant v;
  v.type_ = varNull;
  return v;
}

std::int64_t TVariant::AsInt64() const { return Get<std::int64_t>(value_); }
std::uint64_t TVariant::AsUInt64() const { return Get<std::uint64_t>(value_); }
double TVariant::AsDouble() const { return Get<double>(value_); }
bool TVariant::AsBoolean() const { return Get<bool>(value_); }
const std::string& TVariant::AsString() const { return Get<std::string>(value_); }
const std::u16string& TVariant::AsOleStr() const { return Get<std::u16string>(value_); }
const std::vector<std::uint8_t>& TVariant::AsByteArray() const { return Get<std::vector<std::uint8_t>>(value_); }
const std::vector<TVariant>& TVariant::AsArray() const { return Get<std::vector<TVariant>>(value_); }

std::string TVariant::ToString() const {
  switch (type_) {
    case varEmpty:
    case varNull:
      return {};
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return std::to_string(AsInt64());
    // Kept apart from the signed kinds so that values above the int64_t range print unchanged.
    case varUInt64:
      return std::to_string(AsUInt64());
    case varSingle:
    case varDouble:
      return FloatToStr(AsDouble());
    case varCurrency:
      return CurrToStr(AsDouble());
    case varDate:
      return DateTimeToStr(AsDouble());
    case varBoolean:
      return AsBoolean() ? "True" : "False";
    case varString:
      return AsString();
    case varOleStr:
      return WideToAnsi(AsOleStr());
    default:
      RaiseConversion();
  }
}

}  // namespace platform
