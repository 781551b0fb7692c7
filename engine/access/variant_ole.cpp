// Exchange of THalvexVariant with the platform variant.

#include <cmath>
#include <string>

#include "engine/access/value_convert.h"
#include "engine/access/variant.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"

namespace halvex {

// Maps each platform variant type to one base type and stores the value in the buffer form of that
// type. The integer kinds are read through AsInt64 and narrowed to the width of their base type,
// for example 2 bytes for varSmallint. An untyped or unknown variant type raises.
void THalvexVariant::FromOleVariant(const platform::TVariant& variant) {
  using namespace platform;
  const TVarType type = variant.VarType();
  // An empty variant holds no value either: it is what ToOleVariant gives
  // for a null value, so it must come back as null.
  if (type == varNull || type == varEmpty) {
    Clear(dataType_);
    return;
  }
  // With copy mode 1 the bytes are copied into an owned buffer, so the local values passed in need
  // not outlive the call.
  auto store = [this](std::uint8_t baseType, const void* data, std::int32_t size) {
    // An owned buffer of the same size is reused (a parameter set for every row).
    SetData(data, size, true, 1, baseType);
  };
  switch (type) {
    case varSmallint: {
      const auto v = static_cast<std::int16_t>(variant.AsInt64());
      return store(hbtInt16, &v, 2);
    }
    case varInteger: {
      const auto v = static_cast<std::int32_t>(variant.AsInt64());
      return store(hbtInt32, &v, 4);
    }
    case varShortInt: {
      const auto v = static_cast<std::int8_t>(variant.AsInt64());
      return store(hbtInt8, &v, 1);
    }
    case varByte: {
      const auto v = static_cast<std::uint8_t>(variant.AsInt64());
      return store(hbtUInt8, &v, 1);
    }
    case varWord: {
      const auto v = static_cast<std::uint16_t>(variant.AsInt64());
      return store(hbtUInt16, &v, 2);
    }
    case varLongWord: {
      const auto v = static_cast<std::uint32_t>(variant.AsInt64());
      return store(hbtUInt32, &v, 4);
    }
    case varInt64: {
      const std::int64_t v = variant.AsInt64();
      return store(hbtInt64, &v, 8);
    }
    case varSingle: {
      const auto v = static_cast<float>(variant.AsDouble());
      return store(hbtSingle, &v, 4);
    }
    case varDouble: {
      const double v = variant.AsDouble();
      return store(hbtDouble, &v, 8);
    }
    case varCurrency: {
      const double v = variant.AsDouble();
      return store(hbtCurrency, &v, 8);
    }
    // Clear sets the type first because the typed setters keep the current type; without it, a
    // value typed as a 32-bit integer would turn the date into an integer.
    case varDate:
      Clear(hbtDateTime);
      return SetAsDateTime(variant.AsDouble());
    case varBoolean: {
      // A logical is stored as a 16-bit word: -1 for true, 0 for false.
      const std::int16_t v = variant.AsBoolean() ? -1 : 0;
      return store(hbtLogical, &v, 2);
    }
    case varOleStr:
      Clear(hbtVarWideChar);
      return SetAsWideString(variant.AsOleStr());
    case varString:
      Clear(hbtVarChar);
      return SetAsString(variant.AsString());
    // An empty byte array leaves a null value of the bytes type instead of a buffer of size 0.
    case varByteArray: {
      const auto& bytes = variant.AsByteArray();
      Clear(hbtBytes);
      if (!bytes.empty()) SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()), true, 1, hbtBytes);
      return;
    }
    default:
      RaiseHalvex(30113, THalvexMessage::UnsupportedVariantType, {std::to_string(type)});
  }
}

// A null value of a known base type gives a Null variant, and an untyped one gives an empty
// variant. FromOleVariant turns either back into a null value.
platform::TVariant THalvexVariant::ToOleVariant() const {
  using platform::TVariant;
  const std::uint8_t type = dataType_;
  const bool known = type >= 1 && type <= kBaseTypeCount;
  if (IsNull()) return known ? TVariant::Null() : TVariant();
  switch (type) {
    case hbtFixedChar:
    case hbtVarChar:
    case hbtTextBlob:
    // A plain BLOB is handed out as narrow text through AsString.
    case hbtBlob:
      return TVariant::String(AsString());
    case hbtFixedWideChar:
    case hbtVarWideChar:
    case hbtWideTextBlob:
      return TVariant::OleStr(AsWideString());
    case hbtInt8:
      return TVariant::ShortInt(AsInt8());
    case hbtInt16:
      return TVariant::Smallint(AsInt16());
    case hbtInt32:
      return TVariant::Integer(AsInt32());
    case hbtInt64:
      return TVariant::Int64(AsInt64());
    case hbtUInt8:
      return TVariant::Byte(AsUInt8());
    case hbtUInt16:
      return TVariant::Word(AsUInt16());
    case hbtUInt32:
      return TVariant::LongWord(AsUInt32());
    case hbtSingle:
      return TVariant::Single(AsSingle());
    case hbtDouble:
    // Extended values lose any precision beyond double here.
    case hbtExtended:
      return TVariant::Double(AsDouble());
    case hbtCurrency:
      return TVariant::Currency(AsCurrency());
    case hbtDate:
      // A date without value has no platform date.
      if (AsDate() == kNoDate) return TVariant::Null();
      return TVariant::Date(AsDateTimeDate());
    case hbtTime:
      return TVariant::Date(AsDateTimeTime());
    case hbtDateTime: {
      const THalvexDateTimeParts parts = AsDateTimeParts();
      // With no date, AsDateTime would raise for a value that has no time either, so both cases
      // are built here. A time of 43200000 ms gives 43200000 / 86400000 = 0.5, noon on day 0; a
      // value with no date and no time gives 0.0.
      if (parts.Date == kNoDate) return TVariant::Date(parts.Time == kDateOnly ? 0.0 : parts.Time / 86400000.0);
      return TVariant::Date(AsDateTime());
    }
    case hbtLogical:
      return TVariant::Boolean(AsLogical());
    case hbtBytes:
    case hbtVarBytes:
      // The whole buffer is copied, DataSize bytes, with nothing trimmed.
      return TVariant::ByteArray(std::vector<std::uint8_t>(data_, data_ + dataSize_));
    default:
      // The message carries the type name, not the number that FromOleVariant reports.
      RaiseHalvex(30114, THalvexMessage::UnsupportedVariantType, {BaseTypeToTypeName(type)});
  }
}

}  // namespace halvex
