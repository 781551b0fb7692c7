#pragma once
// Date and time fields: TDateTimeField (ftDateTime) and its kinds TDateField
// (ftDate) and TTimeField (ftTime), which read and write TDateTime values
// through the dataset's field form (see field.h); TSQLTimeStampField
// (ftTimeStamp), whose value is a TSQLTimeStamp. Text goes through the
// current format settings, or DisplayFormat for display when it is set.

#include <string>

#include "platform/db/field.h"
#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {

// A field holding a date and time.
class TDateTimeField : public TField {
 public:
  TDateTimeField() : TDateTimeField(ftDateTime) {}

  std::int32_t DataSize() const override;
  // A FormatDateTime format for the display text; empty: the default form.
  const std::string& DisplayFormat() const noexcept { return displayFormat_; }
  void SetDisplayFormat(std::string format);
  bool GetValue(TDateTime& value) const;

 protected:
  explicit TDateTimeField(TFieldType type) : TField(type, 0) {}

  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override { SetAsDateTimeValue(value); }
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime value) override;
  TVariant GetAsVariant() const override;
  void GetText(std::string& text, bool displayText) const override;
  std::int32_t DefaultDisplayWidth() const override { return 18; }

 private:
  std::string displayFormat_;
};

// A field holding a date.
class TDateField : public TDateTimeField {
 public:
  TDateField() : TDateTimeField(ftDate) {}

 protected:
  std::int32_t DefaultDisplayWidth() const override { return 10; }
};

// A field holding a time of day.
class TTimeField : public TDateTimeField {
 public:
  TTimeField() : TDateTimeField(ftTime) {}

 protected:
  std::int32_t DefaultDisplayWidth() const override { return 10; }
};

// A field holding a date and time as year, month, day and clock parts.
class TSQLTimeStampField : public TField {
 public:
  TSQLTimeStampField() : TField(ftTimeStamp, 0) {}

  std::int32_t DataSize() const override { return static_cast<std::int32_t>(sizeof(TSQLTimeStamp)); }
  TSQLTimeStamp AsSQLTimeStamp() const;
  void SetAsSQLTimeStamp(const TSQLTimeStamp& value);
  bool GetValue(TSQLTimeStamp& value) const;

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime value) override;
  double GetAsFloat() const override { return GetAsDateTime(); }
  void SetAsFloatValue(double value) override { SetAsDateTimeValue(value); }
  TVariant GetAsVariant() const override;
  std::int32_t DefaultDisplayWidth() const override { return 18; }
};

// Conversions between the two forms; an invalid stamp raises "Invalid value
// for field" through the caller.
bool TryTimeStampToDateTime(const TSQLTimeStamp& stamp, TDateTime& value) noexcept;
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);

}  // namespace platform
