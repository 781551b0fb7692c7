#include "engine/expr/date_format.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/access/value_convert.h"

namespace halvex {
namespace {

// Indexed by TDateFormatTokenKind.
constexpr std::array<std::string_view, dfkLiteral> kPatterns = {
    "YYYY", "YY",   "YEAR", "Q",  "MONTH", "MON", "MM", "M",   "RM", "DDD", "DD", "DAY", "DY", "DW",
    "D",    "HH12", "HH24", "HH", "H12",   "H24", "H",  "NN",  "N",  "SS",  "S",  "ZZZ", "Z",  "AMPM",
};

constexpr std::size_t LongestPattern() {
  std::size_t longest = 0;
  for (const auto pattern : kPatterns) longest = std::max(longest, pattern.size());
  return longest;
}
constexpr std::size_t kLongestPattern = LongestPattern();

constexpr std::array<std::string_view, 12> kRomanMonths = {"I",   "II", "III", "IV", "V",  "VI",
                                                           "VII", "VIII", "IX", "X", "XI", "XII"};

// Only ASCII letters occur in the patterns, so a locale's case rules cannot
// make anything else match.
char AsciiUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

int PatternKind(std::string_view text) noexcept {
  for (std::size_t kind = 0; kind < kPatterns.size(); ++kind) {
    const std::string_view pattern = kPatterns[kind];
    if (pattern.size() == text.size() &&
        std::equal(text.begin(), text.end(), pattern.begin(), [](char a, char b) { return AsciiUpper(a) == b; }))
      return static_cast<int>(kind);
  }
  return -1;
}

void AppendNumber(std::string& out, int value, std::size_t digits = 0) {
  const std::string text = std::to_string(value);
  if (text.size() < digits) out.append(digits - text.size(), '0');
  out += text;
}

// Names are 1-based; a date outside the calendar decodes to month 0.
template <std::size_t N>
std::string_view NameOf(const std::array<std::string, N>& names, int number) {
  return number >= 1 && number <= static_cast<int>(N) ? std::string_view(names[number - 1]) : std::string_view();
}

int DayOfYear(platform::TDateTime value, int year) {
  platform::TDateTime firstDay = 0;
  if (!platform::TryEncodeDate(year, 1, 1, firstDay)) return 0;
  return static_cast<int>(std::trunc(value) - firstDay) + 1;
}

}  // namespace

TDateFormater::TDateFormater(std::string_view format) {
  std::string literal;
  const auto endLiteral = [&] {
    if (literal.empty()) return;
    tokens_.push_back({dfkLiteral, std::move(literal)});
    literal.clear();
  };
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c == '\'' || c == '"') {
      endLiteral();
      const std::size_t close = format.find(c, i + 1);
      const std::size_t end = close == std::string_view::npos ? format.size() : close;
      tokens_.push_back({dfkLiteral, std::string(format.substr(i + 1, end - i - 1))});
      i = close == std::string_view::npos ? end : close + 1;
      continue;
    }
    bool matched = false;
    for (std::size_t length = std::min(kLongestPattern, format.size() - i); length >= 1; --length) {
      const std::string_view text = format.substr(i, length);
      const int kind = PatternKind(text);
      if (kind < 0) continue;
      endLiteral();
      tokens_.push_back({static_cast<std::uint8_t>(kind), std::string(text)});
      i += length;
      matched = true;
      break;
    }
    if (!matched) {
      literal += c;
      ++i;
    }
  }
  endLiteral();
}

std::string TDateFormater::Format(platform::TDateTime value) const {
  return Format(value, *platform::CurrentFormatSettings());
}

std::string TDateFormater::Format(platform::TDateTime value, const platform::TFormatSettings& settings) const {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  platform::DecodeDate(value, year, month, day);
  platform::DecodeTime(value, hour, minute, second, msec);
  std::string out;
  for (const auto& token : tokens_) {
    switch (token.Kind) {
      case dfkYYYY:
      case dfkYEAR: AppendNumber(out, year, 4); break;
      case dfkYY: AppendNumber(out, year % 100, 2); break;
      case dfkQ: AppendNumber(out, month > 0 ? (month - 1) / 3 + 1 : 0); break;
      case dfkMONTH: out += NameOf(settings.LongMonthNames, month); break;
      case dfkMON: out += NameOf(settings.ShortMonthNames, month); break;
      case dfkMM: AppendNumber(out, month, 2); break;
      case dfkM: AppendNumber(out, month); break;
      case dfkRM: out += month >= 1 && month <= 12 ? kRomanMonths[month - 1] : std::string_view(); break;
      case dfkDDD: AppendNumber(out, DayOfYear(value, year)); break;
      case dfkDD: AppendNumber(out, day, 2); break;
      case dfkD: AppendNumber(out, day); break;
      // The settings list days from Sunday, as the platform counts them.
      case dfkDAY: out += NameOf(settings.LongDayNames, platform::DayOfWeek(value)); break;
      case dfkDY: out += NameOf(settings.ShortDayNames, platform::DayOfWeek(value)); break;
      case dfkDW: AppendNumber(out, (platform::DayOfWeek(value) + 5) % 7 + 1); break;
      case dfkHH24: AppendNumber(out, hour, 2); break;
      case dfkH24: AppendNumber(out, hour); break;
      case dfkHH12:
      case dfkHH: AppendNumber(out, hour % 12, 2); break;
      case dfkH12:
      case dfkH: AppendNumber(out, hour % 12); break;
      case dfkNN: AppendNumber(out, minute, 2); break;
      case dfkN: AppendNumber(out, minute); break;
      case dfkSS: AppendNumber(out, second, 2); break;
      case dfkS: AppendNumber(out, second); break;
      case dfkZZZ: AppendNumber(out, msec, 3); break;
      case dfkZ: AppendNumber(out, msec); break;
      case dfkAMPM: out += hour >= 12 ? "PM" : "AM"; break;
      default: out += token.Text; break;
    }
  }
  return out;
}

platform::TDateTime DateTimeOfParts(const THalvexDateTimeParts& parts) noexcept {
  const double day = parts.Date == kNoDate ? 0.0 : static_cast<double>(parts.Date) - platform::kDateDelta;
  if (parts.Time < 0) return day;
  // Before 1899-12-30 the fraction still counts forward from midnight.
  const double fraction = parts.Time / static_cast<double>(platform::kMSecsPerDay);
  return day >= 0 ? day + fraction : day - fraction;
}

}  // namespace halvex
