/*
 * Stores a boolean as a two-byte integer in the record and converts it to and from text using the
 * configured true and false texts. SetDisplayValues splits its text once into those two texts,
 * which the string conversions then use, and GetValue is the read path the other getters share.
 */
#include "platform/db/boolean_field.h"

#include <cstdint>

#include "platform/db/database_error.h"
#include "platform/db/dataset.h"
#include "platform/rtl/code_page.h"

namespace platform {

void TBooleanField::SetDisplayValues(std::string value) {
  const std::size_t separator = value.find(';');
  trueText_ = value.substr(0, separator);
  // Everything after the first ';' is the false text, further ';' included; with no ';' the false
  // text is empty.
  falseText_ = separator == std::string::npos ? std::string() : value.substr(separator + 1);
  displayValues_ = std::move(value);
}

bool TBooleanField::GetValue(bool& value) const {
  std::int16_t data = 0;
  // GetData's result tells null from present; null reads as false.
  const bool present = GetData(&data);
  // Any nonzero stored value counts as true, not only the -1 written below.
  value = present && data != 0;
  return present;
}

std::string TBooleanField::GetAsString() const {
  bool value;
  if (!GetValue(value)) return {};
  return value ? trueText_ : falseText_;
}

void TBooleanField::SetAsStringValue(const std::string& value) {
  std::string_view text = value;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // After trimming spaces, a blank text clears the field instead of being refused.
  if (text.empty()) {
    Clear();
    return;
  }
  // Comparison ignores case by upper-casing all three texts the ANSI way.
  const std::string upper = AnsiUpperCase(text);
  const std::string trueUpper = AnsiUpperCase(trueText_);
  const std::string falseUpper = AnsiUpperCase(falseText_);
  // Whole words first, so that texts sharing a prefix stay apart.
  if (upper == trueUpper) return SetAsBooleanValue(true);
  if (upper == falseUpper) return SetAsBooleanValue(false);
  if (upper == "T" || upper == "Y" || upper == "1" || upper == "TRUE") return SetAsBooleanValue(true);
  if (upper == "F" || upper == "N" || upper == "0" || upper == "FALSE") return SetAsBooleanValue(false);
  // A prefix counts only when it fits exactly one text: with "On;Off", "O" fits both and is
  // refused, while "OF" sets false.
  const bool truePrefix = trueUpper.starts_with(upper);
  const bool falsePrefix = falseUpper.starts_with(upper);
  if (truePrefix != falsePrefix) return SetAsBooleanValue(truePrefix);
  ValueError(db_msg::InvalidBoolValue, value);
}

bool TBooleanField::GetAsBoolean() const {
  bool value;
  // A null value reads as false, since GetValue sets false when nothing is present.
  GetValue(value);
  return value;
}

void TBooleanField::SetAsBooleanValue(bool value) {
  // True is stored as -1, all bits set, and false as 0.
  const std::int16_t data = value ? -1 : 0;
  SetData(&data);
}

TVariant TBooleanField::GetAsVariant() const {
  bool value;
  if (!GetValue(value)) return TVariant::Null();
  return TVariant::Boolean(value);
}

}  // namespace platform
