/*
 * Implements text fields stored in the dataset record. Reads fetch the record bytes into the
 * field's Scratch buffer with GetData and view them up to the first zero or Size characters.
 * Writes build a zero-terminated buffer limited to Size in Scratch and pass it to SetData. The
 * integer, float, boolean and date getters read through the virtual GetTextValue, so
 * TWideStringField reuses them after turning its UTF-16 text into narrow text. A null reads as 0,
 * false or empty.
 */
#include "platform/db/string_field.h"

#include <cmath>
#include <cstring>

#include "platform/db/database_error.h"
#include "platform/db/dataset.h"
#include "platform/rtl/code_page.h"
#include "platform/rtl/text_conversions.h"

namespace platform {
namespace {

// Only ' ' is trimmed, which strips the blank padding of fixed-width columns before parsing.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

void TStringField::SetFixedChar(bool value) {
  // A field that has no dataset can switch freely.
  if (DataSet() != nullptr) DataSet()->CheckInactive();
  // Width is kept: a wide type stays wide, so ftWideString with true becomes ftFixedWideChar.
  const bool wide = DataType() == ftWideString || DataType() == ftFixedWideChar;
  SetDataType(wide ? (value ? ftFixedWideChar : ftWideString) : (value ? ftFixedChar : ftString));
}

void TStringField::CheckTypeSize(std::int32_t size) const {
  // Sizes from 1 to 8192 are accepted; 0 or 8193 raises.
  if (size < 1 || size > kMaxStringSize) DatabaseErrorFmt(db_msg::InvalidFieldSize, {size, DisplayName()}, DataSet());
}

bool TStringField::GetValue(std::string_view& value) const {
  // DataSize is Size + 1, leaving room for the terminator. The view points into Scratch, which is
  // why it lasts only until the next read.
  auto* buffer = reinterpret_cast<char*>(Scratch(static_cast<std::size_t>(DataSize())));
  if (!GetData(buffer)) {
    value = {};
    return false;
  }
  // strnlen is capped at Size, so a buffer with no zero still stops at Size.
  value = std::string_view(buffer, strnlen(buffer, static_cast<std::size_t>(Size())));
  return true;
}

std::string TStringField::GetAsString() const {
  std::string_view value;
  GetValue(value);
  return std::string(value);
}

void TStringField::SetAsStringValue(const std::string& value) {
  const auto size = static_cast<std::size_t>(Size());
  auto* buffer = reinterpret_cast<char*>(Scratch(size + 1));
  // Text ends at its first zero, as the native form does.
  const std::size_t length = std::min(strnlen(value.data(), value.size()), size);
  std::memcpy(buffer, value.data(), length);
  // A fixed-width column is padded with blanks to Size: with Size 5, "ab" becomes "ab   ".
  const std::size_t end = FixedChar() ? size : length;
  std::memset(buffer + length, ' ', end - length);
  // Zeros fill everything from end through index size, so the size + 1 bytes are always
  // terminated.
  std::memset(buffer + end, 0, size + 1 - end);
  SetData(buffer);
}

std::int32_t TStringField::GetAsInteger() const {
  const std::int64_t value = GetAsLargeInt();
  // The text is parsed as 64-bit, then checked against the 32-bit range, so "3000000000" raises
  // InvalidIntegerValue.
  if (value < INT32_MIN || value > INT32_MAX) ValueError(db_msg::InvalidIntegerValue, std::to_string(value));
  return static_cast<std::int32_t>(value);
}

bool TStringField::GetTextValue(std::string& text) const {
  std::string_view value;
  if (!GetValue(value)) return false;
  text.assign(value);
  return true;
}

std::int64_t TStringField::GetAsLargeInt() const {
  std::string text;
  // A null reads as 0 without parsing.
  if (!GetTextValue(text)) return 0;
  std::int64_t value = 0;
  if (!TryStrToInt64(Trimmed(text), value)) ValueError(db_msg::InvalidIntegerValue, text);
  return value;
}

double TStringField::GetAsFloat() const {
  std::string text;
  if (!GetTextValue(text)) return 0;
  long double value = 0;
  if (!TryStrToFloat(Trimmed(text), value, *CurrentFormatSettings())) ValueError(db_msg::InvalidFloatValue, text);
  return static_cast<double>(value);
}

void TStringField::SetAsFloatValue(double value) { SetAsString(FloatToStr(value)); }

bool TStringField::GetAsBoolean() const {
  std::string text;
  if (!GetTextValue(text)) return false;
  // Trimming keeps leading blanks from hiding the letter; "1" reads false.
  const std::string_view value = Trimmed(text);
  // The first character decides, as a one-letter code column holds it.
  return !value.empty() && (value[0] == 'T' || value[0] == 't' || value[0] == 'Y' || value[0] == 'y');
}

TDateTime TStringField::GetAsDateTime() const {
  std::string text;
  if (!GetTextValue(text)) return 0;
  TDateTime value = 0;
  if (!TryStrToDateTime(Trimmed(text), value, *CurrentFormatSettings())) ValueError(db_msg::InvalidDateTimeValue, text);
  return value;
}

void TStringField::SetAsDateTimeValue(TDateTime value) { SetAsString(DateTimeToStr(value)); }

TVariant TStringField::GetAsVariant() const {
  std::string_view value;
  if (!GetValue(value)) return TVariant::Null();
  return TVariant::String(std::string(value));
}

// --- TWideStringField ------------------------------------------------------------

bool TWideStringField::GetValue(std::u16string_view& value) const {
  // The buffer holds Size + 1 UTF-16 units, (Size + 1) * 2 bytes.
  auto* buffer = reinterpret_cast<char16_t*>(Scratch(static_cast<std::size_t>(DataSize())));
  if (!GetData(buffer, false)) {
    value = {};
    return false;
  }
  std::size_t length = 0;
  while (length < static_cast<std::size_t>(Size()) && buffer[length] != 0) ++length;
  value = std::u16string_view(buffer, length);
  return true;
}

std::u16string TWideStringField::GetAsWideString() const {
  std::u16string_view value;
  GetValue(value);
  return std::u16string(value);
}

void TWideStringField::SetAsWideStringValue(const std::u16string& value) {
  const auto size = static_cast<std::size_t>(Size());
  auto* buffer = reinterpret_cast<char16_t*>(Scratch((size + 1) * 2));
  std::size_t length = 0;
  // Copying stops at the end of the text, at Size, or at the first zero.
  while (length < value.size() && length < size && value[length] != 0) {
    buffer[length] = value[length];
    ++length;
  }
  const std::size_t end = FixedChar() ? size : length;
  for (std::size_t i = length; i < end; ++i) buffer[i] = u' ';
  // Using <= also writes the terminator at index size.
  for (std::size_t i = end; i <= size; ++i) buffer[i] = 0;
  SetData(buffer, false);
}

std::string TWideStringField::GetAsString() const { return WideToAnsi(GetAsWideString()); }

void TWideStringField::SetAsStringValue(const std::string& value) { SetAsWideStringValue(AnsiToWide(value)); }

// This override lets the inherited number, boolean and date getters parse the wide text.
bool TWideStringField::GetTextValue(std::string& text) const {
  std::u16string_view value;
  if (!GetValue(value)) return false;
  text = WideToAnsi(value);
  return true;
}

TVariant TWideStringField::GetAsVariant() const {
  std::u16string_view value;
  if (!GetValue(value)) return TVariant::Null();
  return TVariant::OleStr(std::u16string(value));
}

}  // namespace platform
