#pragma once
// TStringField (ftString, ftFixedChar) and TWideStringField (ftWideString,
// ftFixedWideChar): text columns of at most Size characters. Longer text is
// cut to Size; a fixed-width column pads with blanks to Size. Text converts
// to and from numbers, booleans and dates with the current format settings.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/field.h"
#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {

// The longest text column a dataset record holds.
inline constexpr std::int32_t kMaxStringSize = 8192;

// A field holding single-byte text of at most Size characters.
class TStringField : public TField {
 public:
  TStringField() : TStringField(ftString, 20) {}

  std::int32_t DataSize() const override { return Size() + 1; }
  bool FixedChar() const noexcept { return DataType() == ftFixedChar || DataType() == ftFixedWideChar; }
  // REQUIRES: the dataset is closed.
  void SetFixedChar(bool value);
  // The value without a copy, valid until the field is read again; false
  // when null.
  bool GetValue(std::string_view& value) const;

 protected:
  TStringField(TFieldType type, std::int32_t size) : TField(type, size) {}

  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  std::int32_t GetAsInteger() const override;
  void SetAsIntegerValue(std::int32_t value) override { SetAsString(std::to_string(value)); }
  std::int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(std::int64_t value) override { SetAsString(std::to_string(value)); }
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool value) override { SetAsString(value ? "T" : "F"); }
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime value) override;
  TVariant GetAsVariant() const override;
  std::int32_t DefaultDisplayWidth() const override { return Size(); }
  void CheckTypeSize(std::int32_t size) const override;
  // The value as narrow text for the conversions; false when null.
  virtual bool GetTextValue(std::string& text) const;
};

// A field holding UTF-16 text.
class TWideStringField : public TStringField {
 public:
  TWideStringField() : TStringField(ftWideString, 20) {}

  std::int32_t DataSize() const override { return (Size() + 1) * 2; }
  // The value without a copy, valid until the field is read again.
  bool GetValue(std::u16string_view& value) const;

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  std::u16string GetAsWideString() const override;
  void SetAsWideStringValue(const std::u16string& value) override;
  TVariant GetAsVariant() const override;
  bool GetTextValue(std::string& text) const override;
};

}  // namespace platform
