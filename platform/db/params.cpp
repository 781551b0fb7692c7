/*
 * Implements parameter values, their conversions and the parameter list. A TParam keeps its value
 * as a TVariant. Each typed getter checks the variant type, converts it, and raises
 * ParamConvertError through ConvertError when the value does not fit. SetValue and Set mark the
 * parameter bound. TParams owns its parameters through unique_ptr; AddParam sets each one's
 * back-pointer and RemoveParam clears it. ParseSQL replaces each :name marker with '?' and can
 * create parameters of unknown type, which SetValue later types from the first value assigned.
 */
#include "platform/db/params.h"

#include <cmath>
#include <limits>

#include "platform/db/database_error.h"
#include "platform/db/field.h"
#include "platform/db/index_defs.h"
#include "platform/rtl/code_page.h"
#include "platform/rtl/text_conversions.h"

namespace platform {
namespace {

// The field type that holds a variant of this type.
TFieldType FieldTypeOf(TVarType type) noexcept {
  // Maps a variant type to a field type wide enough for it; varLongWord goes to ftLargeint because
  // unsigned 32-bit values exceed Integer. Any type not listed gives ftUnknown, which leaves a
  // parameter's type open.
  switch (type) {
    case varSmallint:
    case varShortInt:
    case varByte:
      return ftSmallint;
    case varWord:
      return ftWord;
    case varInteger:
      return ftInteger;
    case varLongWord:
    case varInt64:
    case varUInt64:
      return ftLargeint;
    case varSingle:
    case varDouble:
      return ftFloat;
    case varCurrency:
      return ftCurrency;
    case varDate:
      return ftDateTime;
    case varBoolean:
      return ftBoolean;
    case varString:
      return ftString;
    case varOleStr:
      return ftWideString;
    case varByteArray:
      return ftBlob;
    default:
      return ftUnknown;
  }
}

// varUInt64 is left out so that AsLargeInt can check it against the signed 64-bit range on its
// own.
bool IsIntegerVar(TVarType type) noexcept {
  return type == varSmallint || type == varInteger || type == varShortInt || type == varByte || type == varWord ||
         type == varLongWord || type == varInt64;
}

// Bytes at or above 0x80 count as name characters, so a multi-byte character inside a parameter
// name does not end the name.
bool IsNameChar(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

// --- TParam ---------------------------------------------------------------------

TParam::TParam(std::string name, TParamType paramType) : name_(std::move(name)), paramType_(paramType) {
  // A new parameter reads as null and stays unbound until a value is set.
  value_ = TVariant::Null();
}

void TParam::SetValue(const TVariant& value) {
  // The type is inferred only while it is ftUnknown, so a later value of another variant type
  // keeps the first type: an integer, then a string, stays ftInteger.
  if (dataType_ == ftUnknown) dataType_ = FieldTypeOf(value.VarType());
  value_ = value;
  bound_ = true;
}

void TParam::Set(TFieldType type, TVariant value) {
  dataType_ = type;
  value_ = std::move(value);
  bound_ = true;
}

void TParam::ConvertError(std::string_view typeName) const {
  // DatabaseErrorFmt raises, and ConvertError is [[noreturn]], so callers need no return after
  // calling it.
  DatabaseErrorFmt(db_msg::ParamConvertError, {name_, typeName});
}

std::string TParam::AsString() const {
  if (IsNull()) return {};
  // A byte array comes back as its bytes, one char per byte; any other array cannot convert.
  if (value_.VarType() == varByteArray) {
    const auto& bytes = value_.AsByteArray();
    return std::string(bytes.begin(), bytes.end());
  }
  if (value_.IsArray()) ConvertError("String");
  return value_.ToString();
}

std::u16string TParam::AsWideString() const {
  // Every type other than OleStr goes through AsString and AnsiToWide, so a null reads as empty
  // text.
  if (value_.VarType() == varOleStr) return value_.AsOleStr();
  return AnsiToWide(AsString());
}

std::int64_t TParam::AsLargeInt() const {
  if (IsNull()) return 0;
  const TVarType type = value_.VarType();
  if (IsIntegerVar(type)) return value_.AsInt64();
  if (type == varUInt64) {
    // A value above 9223372036854775807 cannot be held; for example, 2^63 raises.
    if (value_.AsUInt64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      ConvertError("LargeInt");
    return static_cast<std::int64_t>(value_.AsUInt64());
  }
  // True reads as -1 (all bits set) and false as 0.
  if (type == varBoolean) return value_.AsBoolean() ? -1 : 0;
  if (type == varSingle || type == varDouble || type == varCurrency || type == varDate) {
    // The value is rounded with the current rounding mode, which by default rounds ties to even,
    // so 2.5 becomes 2. The bounds are ±2^63, and the upper one is exclusive because 2^63
    // overflows int64. The negated test also rejects NaN.
    const double rounded = std::nearbyint(value_.AsDouble());
    if (!(rounded >= -9.2233720368547758e18 && rounded < 9.2233720368547758e18)) ConvertError("LargeInt");
    return static_cast<std::int64_t>(rounded);
  }
  // Every other type is converted through its text form; for example, the string "42" gives 42.
  std::int64_t value = 0;
  if (value_.IsArray() || !TryStrToInt64(value_.ToString(), value)) ConvertError("LargeInt");
  return value;
}

std::int32_t TParam::AsInteger() const {
  // Rounding and text parsing come from AsLargeInt; only the 32-bit range check is added here.
  // AsSmallInt and AsWord call this, so they accept any 32-bit value.
  const std::int64_t value = AsLargeInt();
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    ConvertError("Integer");
  return static_cast<std::int32_t>(value);
}

double TParam::AsFloat() const {
  if (IsNull()) return 0;
  const TVarType type = value_.VarType();
  if (type == varSingle || type == varDouble || type == varCurrency || type == varDate) return value_.AsDouble();
  if (IsIntegerVar(type)) return static_cast<double>(value_.AsInt64());
  if (type == varUInt64) return static_cast<double>(value_.AsUInt64());
  // Matches AsLargeInt: true reads as -1.
  if (type == varBoolean) return value_.AsBoolean() ? -1 : 0;
  long double value = 0;
  // Text is parsed with the current format settings, so the decimal separator follows them.
  if (value_.IsArray() || !TryStrToFloat(value_.ToString(), value, *CurrentFormatSettings())) ConvertError("Float");
  return static_cast<double>(value);
}

bool TParam::AsBoolean() const {
  if (IsNull()) return false;
  const TVarType type = value_.VarType();
  if (type == varBoolean) return value_.AsBoolean();
  if (IsIntegerVar(type)) return value_.AsInt64() != 0;
  if (type == varSingle || type == varDouble || type == varCurrency) return value_.AsDouble() != 0;
  if (!value_.IsArray()) {
    // The text is upper-cased, so "yes" and "Yes" both match. Numeric text such as "2" reads true
    // because it is not zero.
    const std::string text = AnsiUpperCase(value_.ToString());
    if (text == "TRUE" || text == "T" || text == "Y" || text == "YES") return true;
    if (text == "FALSE" || text == "F" || text == "N" || text == "NO") return false;
    std::int64_t number = 0;
    if (TryStrToInt64(text, number)) return number != 0;
  }
  // This is reached for arrays and for text that is neither a known word nor a number, such as
  // "maybe".
  ConvertError("Boolean");
}

TDateTime TParam::AsDateTime() const {
  if (IsNull()) return 0;
  const TVarType type = value_.VarType();
  // Floating types are returned as their stored number; integers convert to a whole number.
  if (type == varDate || type == varDouble || type == varSingle || type == varCurrency) return value_.AsDouble();
  if (IsIntegerVar(type)) return static_cast<TDateTime>(value_.AsInt64());
  TDateTime value = 0;
  if (value_.IsArray() || !TryStrToDateTime(value_.ToString(), value, *CurrentFormatSettings()))
    ConvertError("DateTime");
  return value;
}

void TParam::AssignField(const TField& field) {
  // Unlike AssignFieldValue, this also takes the field's name and reads the field's own current
  // value.
  name_ = field.FieldName();
  dataType_ = field.DataType();
  value_ = field.AsVariant();
  bound_ = true;
}

void TParam::AssignFieldValue(const TField& field, const TVariant& value) {
  dataType_ = field.DataType();
  value_ = value;
  bound_ = true;
}

void TParam::Assign(const TParam& source) {
  // collection_ is not copied, so the target stays in its own collection, or in none.
  name_ = source.name_;
  dataType_ = source.dataType_;
  paramType_ = source.paramType_;
  bound_ = source.bound_;
  value_ = source.value_;
}

// --- TParams ---------------------------------------------------------------------

TParam& TParams::Items(std::int32_t index) const {
  // Raises before indexing, and the bad index goes into the message.
  if (index < 0 || index >= Count()) DatabaseErrorFmt(db_msg::DefIndexRange, {index});
  return *items_[static_cast<std::size_t>(index)];
}

TParam& TParams::CreateParam(TFieldType dataType, std::string name, TParamType paramType) {
  auto param = std::make_unique<TParam>(std::move(name), paramType);
  // bound_ stays false, so a created parameter is unbound until a value is set.
  param->dataType_ = dataType;
  return AddParam(std::move(param));
}

TParam& TParams::AddParam(std::unique_ptr<TParam> param) {
  // Each parameter lives on the heap, so the returned reference stays valid when later pushes grow
  // the vector.
  param->collection_ = this;
  items_.push_back(std::move(param));
  return *items_.back();
}

std::unique_ptr<TParam> TParams::RemoveParam(TParam& param) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->get() != &param) continue;
    // The pointer is moved out before the erase so that the parameter survives. Its back-pointer
    // is then cleared. If the parameter is not found, the list is left unchanged and null is
    // returned.
    std::unique_ptr<TParam> taken = std::move(*it);
    items_.erase(it);
    taken->collection_ = nullptr;
    return taken;
  }
  return nullptr;
}

TParam* TParams::FindParam(std::string_view name) const {
  for (const auto& param : items_)
    if (SameFieldName(param->Name(), name)) return param.get();
  return nullptr;
}

TParam& TParams::ParamByName(std::string_view name) const {
  TParam* param = FindParam(name);
  if (param == nullptr) DatabaseErrorFmt(db_msg::ParameterNotFound, {name});
  return *param;
}

std::vector<TParam*> TParams::GetParamList(std::string_view names) const {
  std::vector<TParam*> list;
  // ParamByName raises at the first missing name, so a partial list is never returned.
  for (const std::string& name : SplitFieldNames(names)) list.push_back(&ParamByName(name));
  return list;
}

TVariant TParams::ParamValues(std::string_view names) const {
  const std::vector<TParam*> list = GetParamList(names);
  // A single name gives the bare value rather than a one-element array: "A" gives a value, "A;B"
  // gives an array of two.
  if (list.size() == 1) return list[0]->Value();
  std::vector<TVariant> values;
  for (const TParam* param : list) values.push_back(param->Value());
  return TVariant::Array(std::move(values));
}

void TParams::Assign(const TParams& source) {
  // The guard is needed because clearing first would destroy the source's own parameters.
  if (&source == this) return;
  // The old parameters are destroyed, so any reference taken to them earlier becomes invalid.
  items_.clear();
  for (const auto& param : source.items_) {
    auto copy = std::make_unique<TParam>();
    copy->Assign(*param);
    AddParam(std::move(copy));
  }
}

void TParams::AssignValues(const TParams& source) {
  for (const auto& param : source.items_) {
    // Parameters are matched by name, ignoring case. Names absent here are skipped, and the target
    // keeps its own name and ParamType.
    TParam* target = FindParam(param->Name());
    if (target == nullptr) continue;
    target->dataType_ = param->dataType_;
    target->value_ = param->value_;
    target->bound_ = param->bound_;
  }
}

bool TParams::IsEqual(const TParams& other) const {
  if (Count() != other.Count()) return false;
  // Parameters are compared by position, so the same parameters in another order are unequal.
  // ParamType and Bound are not compared.
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const TParam& a = *items_[i];
    const TParam& b = *other.items_[i];
    if (!SameFieldName(a.Name(), b.Name()) || a.DataType() != b.DataType() || !(a.Value() == b.Value())) return false;
  }
  return true;
}

std::string TParams::ParseSQL(std::string_view sql, bool doCreate) {
  std::string result;
  // The output is never longer than the input, because ":a" becomes "?" and "::" becomes ":", so
  // this reservation is enough.
  result.reserve(sql.size());
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '[') {
      // Literal text and quoted names pass unchanged.
      const char close = c == '[' ? ']' : c;
      const std::size_t end = sql.find(close, i + 1);
      // Without a closing character, the rest of the text is copied as it stands.
      const std::size_t stop = end == std::string_view::npos ? sql.size() : end + 1;
      result.append(sql.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (c != ':') {
      result.push_back(c);
      ++i;
      continue;
    }
    // "a::b" becomes "a:b" and produces no parameter.
    if (i + 1 < sql.size() && sql[i + 1] == ':') {
      result.push_back(':');
      i += 2;
      continue;
    }
    std::string name;
    std::size_t next = i + 1;
    // If the closing quote is missing, the name stays empty, so the ':' is emitted as text and the
    // '"' then starts a literal that runs to the end.
    if (next < sql.size() && sql[next] == '"') {
      const std::size_t end = sql.find('"', next + 1);
      if (end != std::string_view::npos) {
        name.assign(sql.substr(next + 1, end - next - 1));
        next = end + 1;
      }
    } else {
      while (next < sql.size() && IsNameChar(sql[next])) ++next;
      name.assign(sql.substr(i + 1, next - i - 1));
    }
    // A ':' followed by no name, such as one before a blank, is copied as text.
    if (name.empty()) {
      result.push_back(':');
      ++i;
      continue;
    }
    // A name repeated as ":a ... :a" creates one parameter but emits two '?' characters.
    if (doCreate && FindParam(name) == nullptr) CreateParam(ftUnknown, name, ptInput);
    result.push_back('?');
    i = next;
  }
  return result;
}

}  // namespace platform
