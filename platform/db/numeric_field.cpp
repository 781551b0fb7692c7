/*
 * Converts the integer and floating field kinds between their stored bytes and their text,
 * integer, float and variant views. TIntegerField keeps smallint, word and integer values in 2 or
 * 4 bytes with each type's own bounds, TLargeintField keeps an int64 and TFloatField a double.
 * Reads go through GetValue, which reports null as false with a zero value. Text input is trimmed,
 * and blank text clears the field. Setters apply the MinValue/MaxValue range only when either
 * bound is nonzero.
 */
#include "platform/db/numeric_field.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/db/database_error.h"
#include "platform/db/dataset.h"
#include "platform/rtl/format.h"
#include "platform/rtl/text_conversions.h"

namespace platform {
namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Whole numbers a double can be converted to without overflow.
bool FitsInt64(double value) noexcept {
  // The upper bound is 2^63, exclusive, because 2^63 is not an int64 while -2^63 is. NaN and
  // infinities fail isfinite.
  return std::isfinite(value) && value >= -9.2233720368547758e18 && value < 9.2233720368547758e18;
}

}  // namespace

// Display and edit text are both the plain string form; a null field gives empty text.
void TNumericField::GetText(std::string& text, bool) const { text = IsNull() ? std::string() : GetAsString(); }

void TNumericField::SetWholeNumberText(const std::string& value) {
  const std::string_view text = Trimmed(value);
  if (text.empty()) {
    Clear();
    return;
  }
  std::int64_t number = 0;
  // The error message shows the untrimmed input.
  if (!TryStrToInt64(text, number)) ValueError(db_msg::InvalidIntegerValue, value);
  // Goes through the virtual setter, so each class applies its own range.
  SetAsLargeIntValue(number);
}

// --- TIntegerField ----------------------------------------------------------------

TIntegerField::TIntegerField(TFieldType type) : TNumericField(type, 0) {
  // Bounds by kind: ftSmallint -32768..32767, ftWord 0..65535, and any other type the int32 range.
  switch (type) {
    case ftSmallint:
      typeMin_ = std::numeric_limits<std::int16_t>::min();
      typeMax_ = std::numeric_limits<std::int16_t>::max();
      break;
    case ftWord:
      typeMin_ = 0;
      typeMax_ = std::numeric_limits<std::uint16_t>::max();
      break;
    default:
      typeMin_ = std::numeric_limits<std::int32_t>::min();
      typeMax_ = std::numeric_limits<std::int32_t>::max();
      break;
  }
}

std::int32_t TIntegerField::DataSize() const { return DataType() == ftSmallint || DataType() == ftWord ? 2 : 4; }

bool TIntegerField::GetValue(std::int64_t& value) const {
  // Four bytes hold the largest kind; ftSmallint and ftWord use only the first two. memcpy reads
  // them regardless of alignment.
  std::uint8_t data[4];
  if (!GetData(data)) {
    value = 0;
    return false;
  }
  if (DataType() == ftSmallint) {
    std::int16_t v;
    std::memcpy(&v, data, sizeof v);
    value = v;
  } else if (DataType() == ftWord) {
    std::uint16_t v;
    std::memcpy(&v, data, sizeof v);
    value = v;
  } else {
    std::int32_t v;
    std::memcpy(&v, data, sizeof v);
    value = v;
  }
  return true;
}

std::string TIntegerField::GetAsString() const {
  std::int64_t value;
  return GetValue(value) ? std::to_string(value) : std::string();
}

void TIntegerField::SetAsStringValue(const std::string& value) { SetWholeNumberText(value); }

std::int32_t TIntegerField::GetAsInteger() const {
  std::int64_t value;
  // A null field gives 0 through GetValue.
  GetValue(value);
  return static_cast<std::int32_t>(value);
}

std::int64_t TIntegerField::GetAsLargeInt() const {
  std::int64_t value;
  GetValue(value);
  return value;
}

void TIntegerField::SetAsLargeIntValue(std::int64_t value) {
  // Zero for both limits means no user range; otherwise the user range is narrowed to the type's.
  // Example: ftSmallint with MinValue 0 and MaxValue 100000 accepts 0..32767, and 40000 raises
  // with 0 and 32767 in the message.
  const bool limited = minValue_ != 0 || maxValue_ != 0;
  const std::int64_t low = limited ? std::max(minValue_, typeMin_) : typeMin_;
  const std::int64_t high = limited ? std::min(maxValue_, typeMax_) : typeMax_;
  if (value < low || value > high)
    DatabaseErrorFmt(db_msg::FieldRangeError,
                     {std::to_string(value), DisplayName(), std::to_string(low), std::to_string(high)}, DataSet());
  std::uint8_t data[4];
  // The range check above makes these narrowing casts exact.
  if (DataType() == ftSmallint) {
    const auto v = static_cast<std::int16_t>(value);
    std::memcpy(data, &v, sizeof v);
  } else if (DataType() == ftWord) {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(data, &v, sizeof v);
  } else {
    const auto v = static_cast<std::int32_t>(value);
    std::memcpy(data, &v, sizeof v);
  }
  SetData(data);
}

double TIntegerField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }

void TIntegerField::SetAsFloatValue(double value) {
  // Halves go to the even neighbour, as the platform rounds.
  const double rounded = std::nearbyint(value);
  // Only values beyond int64 stop here, and the message gives the type's bounds. Every other value
  // reaches the range check in SetAsLargeIntValue.
  if (!FitsInt64(rounded))
    DatabaseErrorFmt(db_msg::FieldRangeError,
                     {FloatToStr(value), DisplayName(), std::to_string(typeMin_), std::to_string(typeMax_)}, DataSet());
  SetAsLargeIntValue(static_cast<std::int64_t>(rounded));
}

TVariant TIntegerField::GetAsVariant() const {
  std::int64_t value;
  if (!GetValue(value)) return TVariant::Null();
  if (DataType() == ftSmallint) return TVariant::Smallint(static_cast<std::int16_t>(value));
  if (DataType() == ftWord) return TVariant::Word(static_cast<std::uint16_t>(value));
  return TVariant::Integer(static_cast<std::int32_t>(value));
}

// --- TLargeintField ----------------------------------------------------------------

bool TLargeintField::GetValue(std::int64_t& value) const {
  if (!GetData(&value)) {
    value = 0;
    return false;
  }
  return true;
}

std::string TLargeintField::GetAsString() const {
  std::int64_t value;
  return GetValue(value) ? std::to_string(value) : std::string();
}

void TLargeintField::SetAsStringValue(const std::string& value) { SetWholeNumberText(value); }

std::int32_t TLargeintField::GetAsInteger() const {
  const std::int64_t value = GetAsLargeInt();
  // Values outside int32 raise, with the number in the message.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    ValueError(db_msg::InvalidIntegerValue, std::to_string(value));
  return static_cast<std::int32_t>(value);
}

std::int64_t TLargeintField::GetAsLargeInt() const {
  std::int64_t value;
  GetValue(value);
  return value;
}

void TLargeintField::SetAsLargeIntValue(std::int64_t value) {
  // No type bound applies beyond int64 itself; only the user range is checked.
  if ((minValue_ != 0 || maxValue_ != 0) && (value < minValue_ || value > maxValue_))
    DatabaseErrorFmt(db_msg::FieldRangeError,
                     {std::to_string(value), DisplayName(), std::to_string(minValue_), std::to_string(maxValue_)},
                     DataSet());
  SetData(&value);
}

double TLargeintField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }

void TLargeintField::SetAsFloatValue(double value) {
  const double rounded = std::nearbyint(value);
  // Values beyond int64 raise as invalid integers, not as range errors.
  if (!FitsInt64(rounded)) ValueError(db_msg::InvalidIntegerValue, FloatToStr(value));
  SetAsLargeIntValue(static_cast<std::int64_t>(rounded));
}

TVariant TLargeintField::GetAsVariant() const {
  std::int64_t value;
  if (!GetValue(value)) return TVariant::Null();
  return TVariant::Int64(value);
}

// --- TFloatField ----------------------------------------------------------------

TFloatField::TFloatField(TFieldType type) : TNumericField(type, 0) {}

// Kept within 2..18: 1 becomes 2 and 20 becomes 18.
void TFloatField::SetPrecision(std::int32_t value) { precision_ = std::clamp(value, 2, 18); }

bool TFloatField::GetValue(double& value) const {
  if (!GetData(&value)) {
    value = 0;
    return false;
  }
  return true;
}

std::string TFloatField::GetAsString() const {
  double value;
  if (!GetValue(value)) return {};
  return FloatToStr(value, precision_, *CurrentFormatSettings());
}

void TFloatField::SetAsStringValue(const std::string& value) {
  const std::string_view text = Trimmed(value);
  if (text.empty()) {
    Clear();
    return;
  }
  long double number = 0;
  // Parsed as a long double under the current format settings, then narrowed to double.
  if (!TryStrToFloat(text, number, *CurrentFormatSettings())) ValueError(db_msg::InvalidFloatValue, value);
  // Routed through SetAsFloatValue so the range check applies.
  SetAsFloatValue(static_cast<double>(number));
}

std::int32_t TFloatField::GetAsInteger() const {
  const double rounded = std::nearbyint(GetAsFloat());
  // The test is written as a negation so that a NaN also fails it and raises.
  if (!(rounded >= std::numeric_limits<std::int32_t>::min() && rounded <= std::numeric_limits<std::int32_t>::max()))
    ValueError(db_msg::InvalidIntegerValue, GetAsString());
  return static_cast<std::int32_t>(rounded);
}

std::int64_t TFloatField::GetAsLargeInt() const {
  const double rounded = std::nearbyint(GetAsFloat());
  if (!FitsInt64(rounded)) ValueError(db_msg::InvalidIntegerValue, GetAsString());
  return static_cast<std::int64_t>(rounded);
}

double TFloatField::GetAsFloat() const {
  double value;
  GetValue(value);
  return value;
}

void TFloatField::SetAsFloatValue(double value) {
  // Zero for both bounds means no range.
  if ((minValue_ != 0 || maxValue_ != 0) && (value < minValue_ || value > maxValue_))
    DatabaseErrorFmt(db_msg::FieldRangeError,
                     {FloatToStr(value), DisplayName(), FloatToStr(minValue_), FloatToStr(maxValue_)}, DataSet());
  SetData(&value);
}

TVariant TFloatField::GetAsVariant() const {
  double value;
  if (!GetValue(value)) return TVariant::Null();
  return TVariant::Double(value);
}

void TFloatField::GetText(std::string& text, bool displayText) const {
  double value;
  if (!GetValue(value)) {
    text.clear();
    return;
  }
  // Edit text, and all text of a non-currency field, come from FloatToStr with the precision. Only
  // the display text of a currency field takes the money layout.
  if (!(displayText && currency_)) {
    text = FloatToStr(value, precision_, *CurrentFormatSettings());
    return;
  }
  // Money as the format settings write it: sign, symbol and decimals.
  const auto settings = CurrentFormatSettings();
  // The amount is formatted from the absolute value, so the sign is written once, in front.
  // Example: -12.5 with two currency decimals, '.' as separator, format 3 and symbol "$" gives
  // "-12.50 $".
  const std::string amount = Format("%.*f", {static_cast<std::int32_t>(settings->CurrencyDecimals), std::fabs(value)},
                                    settings->DecimalSeparator);
  const std::string& symbol = settings->CurrencyString;
  text.clear();
  if (value < 0) text.push_back('-');
  // Format 0, and any value not listed, puts the symbol straight before the amount. Format 1 puts
  // it straight after; formats 2 and 3 put a space between them.
  switch (settings->CurrencyFormat) {
    case 1:
      text.append(amount).append(symbol);
      break;
    case 2:
      text.append(symbol).append(" ").append(amount);
      break;
    case 3:
      text.append(amount).append(" ").append(symbol);
      break;
    default:
      text.append(symbol).append(amount);
      break;
  }
}

// SetCurrency(true) gives the display text the money layout of GetText.
TCurrencyField::TCurrencyField() : TFloatField(ftCurrency) { SetCurrency(true); }

// The value is stored as a double; only the variant is typed as currency.
TVariant TCurrencyField::GetAsVariant() const {
  double value;
  if (!GetValue(value)) return TVariant::Null();
  return TVariant::Currency(value);
}

}  // namespace platform
