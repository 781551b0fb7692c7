#pragma once
// TParams / TParam: the parameters of a statement or stored procedure: a
// name, a data type, a direction, a value and whether the value was bound
// by the application (as opposed to taken from a master dataset).
//
// Writing a value through one of the typed setters sets the data type to
// match and marks the parameter bound. Typed getters convert the value; a
// value that does not convert raises "Cannot convert the value of parameter
// '%s' to %s". A null value reads as 0, false or empty text.
//
// Owns: TParams owns its parameters.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/field_type.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/variant.h"
#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {

class TField;
class TParams;

enum TParamType : std::uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// One query parameter: name, data type, value and bound flag.
class TParam {
 public:
  explicit TParam(std::string name = {}, TParamType paramType = ptUnknown);
  TParam(const TParam&) = delete;
  TParam& operator=(const TParam&) = delete;

  const std::string& Name() const noexcept { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TFieldType DataType() const noexcept { return dataType_; }
  void SetDataType(TFieldType type) noexcept { dataType_ = type; }
  TParamType ParamType() const noexcept { return paramType_; }
  void SetParamType(TParamType type) noexcept { paramType_ = type; }
  bool Bound() const noexcept { return bound_; }
  void SetBound(bool value) noexcept { bound_ = value; }
  // The parameters this one belongs to, null when alone. Not owned.
  TParams* Collection() const noexcept { return collection_; }

  const TVariant& Value() const noexcept { return value_; }
  // Marks the parameter bound; a parameter of unknown type takes the type
  // that fits the value.
  void SetValue(const TVariant& value);
  bool IsNull() const noexcept { return value_.IsNull() || value_.IsEmpty(); }
  // Null value; the type stays and the parameter stays bound.
  void Clear() { value_ = TVariant::Null(); }

  std::string AsString() const;
  void SetAsString(const std::string& value) { Set(ftString, TVariant::String(value)); }
  std::u16string AsWideString() const;
  void SetAsWideString(const std::u16string& value) { Set(ftWideString, TVariant::OleStr(value)); }
  std::int32_t AsInteger() const;
  void SetAsInteger(std::int32_t value) { Set(ftInteger, TVariant::Integer(value)); }
  std::int32_t AsSmallInt() const { return AsInteger(); }
  void SetAsSmallInt(std::int16_t value) { Set(ftSmallint, TVariant::Smallint(value)); }
  std::int32_t AsWord() const { return AsInteger(); }
  void SetAsWord(std::uint16_t value) { Set(ftWord, TVariant::Word(value)); }
  std::int64_t AsLargeInt() const;
  void SetAsLargeInt(std::int64_t value) { Set(ftLargeint, TVariant::Int64(value)); }
  double AsFloat() const;
  void SetAsFloat(double value) { Set(ftFloat, TVariant::Double(value)); }
  double AsCurrency() const { return AsFloat(); }
  void SetAsCurrency(double value) { Set(ftCurrency, TVariant::Currency(value)); }
  bool AsBoolean() const;
  void SetAsBoolean(bool value) { Set(ftBoolean, TVariant::Boolean(value)); }
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime value) { Set(ftDateTime, TVariant::Date(value)); }
  void SetAsDate(TDateTime value) { Set(ftDate, TVariant::Date(value)); }
  void SetAsTime(TDateTime value) { Set(ftTime, TVariant::Date(value)); }
  // BLOB and memo values travel as the string of their bytes.
  std::string AsBlob() const { return AsString(); }
  void SetAsBlob(const std::string& bytes) { Set(ftBlob, TVariant::String(bytes)); }
  std::string AsMemo() const { return AsString(); }
  void SetAsMemo(const std::string& text) { Set(ftMemo, TVariant::String(text)); }

  // Name, type and value of a field (its current value, or `value`).
  void AssignField(const TField& field);
  void AssignFieldValue(const TField& field, const TVariant& value);
  // Everything but the collection.
  void Assign(const TParam& source);

 private:
  friend class TParams;
  void Set(TFieldType type, TVariant value);
  [[noreturn]] void ConvertError(std::string_view typeName) const;

  TParams* collection_ = nullptr;  // not owned; it owns this parameter
  std::string name_;
  TFieldType dataType_ = ftUnknown;
  TParamType paramType_;
  bool bound_ = false;
  TVariant value_;
};

// The parameters of a query, found by name ignoring case.
class TParams {
 public:
  TParams() = default;
  TParams(const TParams&) = delete;
  TParams& operator=(const TParams&) = delete;

  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(items_.size()); }
  // REQUIRES: 0 <= index < Count() ("Definition index %d out of range").
  TParam& Items(std::int32_t index) const;
  TParam& operator[](std::int32_t index) const { return Items(index); }

  // Appends a new parameter.
  TParam& CreateParam(TFieldType dataType, std::string name, TParamType paramType);
  // Takes a parameter made elsewhere.
  TParam& AddParam(std::unique_ptr<TParam> param);
  // Hands a parameter back to the caller; null when it is not one of these.
  std::unique_ptr<TParam> RemoveParam(TParam& param);
  // Names compare ignoring case; ParamByName raises "Parameter '%s' not found".
  TParam* FindParam(std::string_view name) const;
  TParam& ParamByName(std::string_view name) const;
  // The parameters named in "A;B".
  std::vector<TParam*> GetParamList(std::string_view names) const;
  // One value, or an array for several names.
  TVariant ParamValues(std::string_view names) const;
  void Clear() noexcept { items_.clear(); }

  // A copy of every parameter of `source`.
  void Assign(const TParams& source);
  // The value, type and bound flag of each parameter of `source` that has a
  // namesake here.
  void AssignValues(const TParams& source);
  // Same count, and each parameter has the same name, type and value.
  bool IsEqual(const TParams& other) const;

  // Finds the ":name" parameters of SQL text (not inside quotes or
  // brackets, "::" standing for a ':'; a quoted name ":\"a b\"" may hold
  // blanks) and returns the text with each replaced by '?'. With doCreate
  // every name not yet present is added, in order of first appearance.
  std::string ParseSQL(std::string_view sql, bool doCreate);

  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.end(); }

 private:
  std::vector<std::unique_ptr<TParam>> items_;
};

}  // namespace platform
