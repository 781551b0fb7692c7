#pragma once
// The number fields: TIntegerField (ftInteger) and its narrower and
// special kinds TSmallintField (ftSmallint), TWordField (ftWord) and
// TAutoIncField (ftAutoInc); TLargeintField (ftLargeint); TFloatField
// (ftFloat) and TCurrencyField (ftCurrency). A value outside the type's range,
// or outside MinValue .. MaxValue when either is set, raises "%s is not a
// valid value for field '%s'. The allowed range is %s to %s".

#include <cstdint>
#include <string>

#include "platform/db/field.h"
#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {

// The base of numeric fields, with their display and edit formats.
class TNumericField : public TField {
 protected:
  using TField::TField;
  void GetText(std::string& text, bool displayText) const override;
  std::int32_t DefaultDisplayWidth() const override { return 10; }
  // Whole-number text of the integer kinds: blanks around it are ignored,
  // no text clears the field, anything else must be a 64-bit number.
  void SetWholeNumberText(const std::string& value);
};

// A field holding a signed 32-bit integer.
class TIntegerField : public TNumericField {
 public:
  TIntegerField() : TIntegerField(ftInteger) {}

  std::int32_t DataSize() const override;
  // 0 .. 0 (the default) means no limit besides the type's.
  std::int64_t MinValue() const noexcept { return minValue_; }
  void SetMinValue(std::int64_t value) { minValue_ = value; }
  std::int64_t MaxValue() const noexcept { return maxValue_; }
  void SetMaxValue(std::int64_t value) { maxValue_ = value; }
  // The bounds of the field's type (Smallint, Word, Integer).
  std::int64_t TypeMin() const noexcept { return typeMin_; }
  std::int64_t TypeMax() const noexcept { return typeMax_; }
  // The value widened; false when null.
  bool GetValue(std::int64_t& value) const;

 protected:
  explicit TIntegerField(TFieldType type);

  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  std::int32_t GetAsInteger() const override;
  void SetAsIntegerValue(std::int32_t value) override { SetAsLargeIntValue(value); }
  std::int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(std::int64_t value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  TVariant GetAsVariant() const override;

 private:
  std::int64_t typeMin_;
  std::int64_t typeMax_;
  std::int64_t minValue_ = 0;
  std::int64_t maxValue_ = 0;
};

// A field holding a signed 16-bit integer.
class TSmallintField : public TIntegerField {
 public:
  TSmallintField() : TIntegerField(ftSmallint) {}
};

// A field holding an unsigned 16-bit integer.
class TWordField : public TIntegerField {
 public:
  TWordField() : TIntegerField(ftWord) {}
};

// An integer field whose value the table draws from a sequence.
class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField() : TIntegerField(ftAutoInc) {}
};

// A field holding a signed 64-bit integer.
class TLargeintField : public TNumericField {
 public:
  TLargeintField() : TNumericField(ftLargeint, 0) {}

  std::int32_t DataSize() const override { return 8; }
  std::int64_t MinValue() const noexcept { return minValue_; }
  void SetMinValue(std::int64_t value) { minValue_ = value; }
  std::int64_t MaxValue() const noexcept { return maxValue_; }
  void SetMaxValue(std::int64_t value) { maxValue_ = value; }
  bool GetValue(std::int64_t& value) const;

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  std::int32_t GetAsInteger() const override;
  void SetAsIntegerValue(std::int32_t value) override { SetAsLargeIntValue(value); }
  std::int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(std::int64_t value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  TVariant GetAsVariant() const override;
  std::int32_t DefaultDisplayWidth() const override { return 15; }

 private:
  std::int64_t minValue_ = 0;
  std::int64_t maxValue_ = 0;
};

// A field holding a double.
class TFloatField : public TNumericField {
 public:
  TFloatField() : TFloatField(ftFloat) {}

  std::int32_t DataSize() const override { return 8; }
  // Significant digits of the text form (2 .. 18, default 15).
  std::int32_t Precision() const noexcept { return precision_; }
  void SetPrecision(std::int32_t value);
  // Shown as money.
  bool Currency() const noexcept { return currency_; }
  void SetCurrency(bool value) { currency_ = value; }
  // MinValue = MaxValue = 0 (the default) means no limit.
  double MinValue() const noexcept { return minValue_; }
  void SetMinValue(double value) { minValue_ = value; }
  double MaxValue() const noexcept { return maxValue_; }
  void SetMaxValue(double value) { maxValue_ = value; }
  bool GetValue(double& value) const;

 protected:
  explicit TFloatField(TFieldType type);

  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  std::int32_t GetAsInteger() const override;
  void SetAsIntegerValue(std::int32_t value) override { SetAsFloatValue(value); }
  std::int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(std::int64_t value) override { SetAsFloatValue(static_cast<double>(value)); }
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  TVariant GetAsVariant() const override;
  void GetText(std::string& text, bool displayText) const override;

 private:
  std::int32_t precision_ = 15;
  bool currency_ = false;
  double minValue_ = 0;
  double maxValue_ = 0;
};

// Money: a double shown with the currency format; AsVariant is varCurrency.
class TCurrencyField : public TFloatField {
 public:
  TCurrencyField();

 protected:
  TVariant GetAsVariant() const override;
};

}  // namespace platform
