/*
 * Implements date, time and timestamp fields over the dataset's GetData and SetData, and converts
 * between a TDateTime number and a TSQLTimeStamp of year, month, day, clock and millisecond parts.
 * TDateTimeField and its kinds store a TDateTime, parse text by data type with the current format
 * settings and check a value before writing it. TSQLTimeStampField stores the parts and reaches
 * TDateTime, float, text and variant forms through TryTimeStampToDateTime, which rejects invalid
 * parts. A null field reads as 0, empty text or Null, and text of only spaces clears the field.
 */
#include "platform/db/date_time_field.h"

#include "platform/db/database_error.h"
#include "platform/db/dataset.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text_conversions.h"

namespace platform {

// Fractions count milliseconds, so a value above 999 fails just like an invalid date or clock
// part.
bool TryTimeStampToDateTime(const TSQLTimeStamp& stamp, TDateTime& value) noexcept {
  TDateTime date = 0;
  TDateTime time = 0;
  if (!TryEncodeDate(stamp.Year, stamp.Month, stamp.Day, date)) return false;
  if (stamp.Fractions > 999 ||
      !TryEncodeTime(stamp.Hour, stamp.Minute, stamp.Second, static_cast<int>(stamp.Fractions), time))
    return false;
  // Before 1899-12-30 the fraction still counts forward within the day.
  value = date >= 0 ? date + time : date - time;
  return true;
}

// Milliseconds go into Fractions, the unit TryTimeStampToDateTime reads back.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  int year, month, day, hour, minute, second, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
  TSQLTimeStamp stamp;
  stamp.Year = static_cast<std::int16_t>(year);
  stamp.Month = static_cast<std::uint16_t>(month);
  stamp.Day = static_cast<std::uint16_t>(day);
  stamp.Hour = static_cast<std::uint16_t>(hour);
  stamp.Minute = static_cast<std::uint16_t>(minute);
  stamp.Second = static_cast<std::uint16_t>(second);
  stamp.Fractions = static_cast<std::uint32_t>(msec);
  return stamp;
}

namespace {

// Strips spaces only, not other whitespace.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

// --- TDateTimeField ----------------------------------------------------------------

std::int32_t TDateTimeField::DataSize() const { return DataType() == ftDateTime ? 8 : 4; }

void TDateTimeField::SetDisplayFormat(std::string format) { displayFormat_ = std::move(format); }

// A null field yields 0 and false.
bool TDateTimeField::GetValue(TDateTime& value) const {
  if (!GetData(&value, false)) {
    value = 0;
    return false;
  }
  return true;
}

std::string TDateTimeField::GetAsString() const {
  TDateTime value;
  if (!GetValue(value)) return {};
  switch (DataType()) {
    case ftDate:
      return DateToStr(value);
    case ftTime:
      return TimeToStr(value);
    default:
      return DateTimeToStr(value);
  }
}

// Parses by data type: a date field takes a date only, a time field a time only.
void TDateTimeField::SetAsStringValue(const std::string& value) {
  const std::string_view text = Trimmed(value);
  if (text.empty()) {
    Clear();
    return;
  }
  const auto settings = CurrentFormatSettings();
  TDateTime parsed = 0;
  bool ok;
  switch (DataType()) {
    case ftDate:
      ok = TryStrToDate(text, parsed, *settings);
      break;
    case ftTime:
      ok = TryStrToTime(text, parsed, *settings);
      break;
    default:
      ok = TryStrToDateTime(text, parsed, *settings);
      break;
  }
  if (!ok) ValueError(db_msg::InvalidDateTimeValue, value);
  SetAsDateTimeValue(parsed);
}

double TDateTimeField::GetAsFloat() const { return GetAsDateTime(); }

TDateTime TDateTimeField::GetAsDateTime() const {
  TDateTime value;
  GetValue(value);
  return value;
}

void TDateTimeField::SetAsDateTimeValue(TDateTime value) {
  try {
    // Refuses what no native form holds before anything is written.
    DateTimeToTimeStamp(value);
  } catch (const EConvertError&) {
    // The message carries the rejected number as text.
    ValueError(db_msg::InvalidDateTimeValue, FloatToStr(value));
  }
  SetData(&value, false);
}

TVariant TDateTimeField::GetAsVariant() const {
  TDateTime value;
  if (!GetValue(value)) return TVariant::Null();
  return TVariant::Date(value);
}

// The display text uses DisplayFormat only when one is set; the edit text always takes the default
// form.
void TDateTimeField::GetText(std::string& text, bool displayText) const {
  TDateTime value;
  if (!GetValue(value)) {
    text.clear();
    return;
  }
  text = displayText && !displayFormat_.empty() ? FormatDateTime(displayFormat_, value) : GetAsString();
}

// --- TSQLTimeStampField ----------------------------------------------------------------

bool TSQLTimeStampField::GetValue(TSQLTimeStamp& value) const {
  if (!GetData(&value, false)) {
    value = {};
    return false;
  }
  return true;
}

TSQLTimeStamp TSQLTimeStampField::AsSQLTimeStamp() const {
  TSQLTimeStamp value;
  GetValue(value);
  return value;
}

// The stamp is checked by converting it, and the converted value is discarded.
void TSQLTimeStampField::SetAsSQLTimeStamp(const TSQLTimeStamp& value) {
  TDateTime check;
  if (!TryTimeStampToDateTime(value, check)) DatabaseErrorFmt(db_msg::InvalidFieldValue, {DisplayName()}, DataSet());
  SetData(&value, false);
}

// A null field reads as 0. A stored stamp with invalid parts raises InvalidFieldValue.
TDateTime TSQLTimeStampField::GetAsDateTime() const {
  TSQLTimeStamp stamp;
  if (!GetValue(stamp)) return 0;
  TDateTime value = 0;
  if (!TryTimeStampToDateTime(stamp, value)) DatabaseErrorFmt(db_msg::InvalidFieldValue, {DisplayName()}, DataSet());
  return value;
}

// Goes through SetAsSQLTimeStamp, so the split parts are checked too.
void TSQLTimeStampField::SetAsDateTimeValue(TDateTime value) { SetAsSQLTimeStamp(DateTimeToSQLTimeStamp(value)); }

std::string TSQLTimeStampField::GetAsString() const {
  if (IsNull()) return {};
  return DateTimeToStr(GetAsDateTime());
}

// Text is always read as a date and time.
void TSQLTimeStampField::SetAsStringValue(const std::string& value) {
  const std::string_view text = Trimmed(value);
  if (text.empty()) {
    Clear();
    return;
  }
  TDateTime parsed = 0;
  if (!TryStrToDateTime(text, parsed, *CurrentFormatSettings())) ValueError(db_msg::InvalidDateTimeValue, value);
  SetAsDateTimeValue(parsed);
}

TVariant TSQLTimeStampField::GetAsVariant() const {
  if (IsNull()) return TVariant::Null();
  return TVariant::Date(GetAsDateTime());
}

}  // namespace platform
