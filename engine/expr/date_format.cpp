/*
 * Turns a date format into a list of tokens once, then reuses that list in three ways. The
 * constructor matches patterns longest first, ignoring ASCII case, and gathers everything else,
 * including quoted text, into literal tokens. Format decodes the date-time once and writes each
 * token's part in turn. Parse walks the same tokens over the input through TDateReader, collects
 * the parts and encodes them only at the end, while MaxLength adds up a bound for each token.
 * DateTimeOfParts separately turns stored date and time parts into a date-time.
 */
#include "engine/expr/date_format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "engine/access/value_convert.h"
#include "engine/storage/exception.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/text_conversions.h"

namespace halvex {
namespace {

// Indexed by TDateFormatTokenKind.
constexpr std::array<std::string_view, dfkLiteral> kPatterns = {
    "YYYY", "YY",   "YEAR", "Q",  "MONTH", "MON", "MM", "M",   "RM", "DDD", "DD", "DAY", "DY", "DW",
    "D",    "HH12", "HH24", "HH", "H12",   "H24", "H",  "NN",  "N",  "SS",  "S",  "ZZZ", "Z",  "AMPM",
};

// Evaluated at compile time; "MONTH" makes it 5, the widest window the constructor tries at each
// position.
constexpr std::size_t LongestPattern() {
  std::size_t longest = 0;
  for (const auto pattern : kPatterns) longest = std::max(longest, pattern.size());
  return longest;
}
constexpr std::size_t kLongestPattern = LongestPattern();

// Shared by Format's RM output and Parse's RM lookup, so both use the same twelve numerals.
constexpr std::array<std::string_view, 12> kRomanMonths = {"I",   "II", "III", "IV", "V",  "VI",
                                                           "VII", "VIII", "IX", "X", "XI", "XII"};

// Only ASCII letters occur in the patterns, so a locale's case rules cannot
// make anything else match.
char AsciiUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The returned index is the token kind because kPatterns follows the enum order. The text must
// match a pattern over its whole length, so "mon" gives 5 (MON) and "mont" gives -1.
int PatternKind(std::string_view text) noexcept {
  for (std::size_t kind = 0; kind < kPatterns.size(); ++kind) {
    const std::string_view pattern = kPatterns[kind];
    if (pattern.size() == text.size() &&
        std::equal(text.begin(), text.end(), pattern.begin(), [](char a, char b) { return AsciiUpper(a) == b; }))
      return static_cast<int>(kind);
  }
  return -1;
}

// Pads on the left only and never cuts: 7 with digits 2 gives "07", but 2001 with digits 2 stays
// "2001".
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

// Counts days from 1 January plus one, so 1 February gives 32; a year the platform cannot encode
// gives 0.
int DayOfYear(platform::TDateTime value, int year) {
  platform::TDateTime firstDay = 0;
  if (!platform::TryEncodeDate(year, 1, 1, firstDay)) return 0;
  return static_cast<int>(std::trunc(value) - firstDay) + 1;
}

// Reads the text of the format's fields, 1-based as the format counts.
class TDateReader {
 public:
  // The position may run past the text; every read past the end then returns an empty view.
  explicit TDateReader(std::string_view text) : text_(text) {}

  // The next `count` characters (fewer at the end).
  std::string_view Take(std::size_t count) noexcept {
    // The position advances by the full count even when fewer characters remain, so later tokens
    // also read past the end.
    const std::string_view part = Rest().substr(0, count);
    position_ += count;
    return part;
  }
  // The next character and at most `digits` further digits.
  std::string_view TakeWithDigits(std::size_t digits) noexcept {
    const std::string_view rest = Rest();
    // The first character is taken whatever it is; with digits 1, "12/05" yields "12" and "5/05"
    // yields "5".
    std::size_t length = rest.empty() ? 0 : 1;
    while (length < rest.size() && length <= digits && rest[length] >= '0' && rest[length] <= '9') ++length;
    position_ += length == 0 ? 1 : length;
    return rest.substr(0, length);
  }
  // The next character and at most 3 further letters I, V or X, any case.
  std::string_view TakeRoman() noexcept {
    const std::string_view rest = Rest();
    // Takes at most four characters in all, enough for "VIII"; "ix" is taken whole and upper-cased
    // later by RomanMonth.
    std::size_t length = rest.empty() ? 0 : 1;
    while (length < rest.size() && length <= 3 && IsRomanLetter(rest[length])) ++length;
    position_ += length == 0 ? 1 : length;
    return rest.substr(0, length);
  }
  void Skip(std::size_t count) noexcept { position_ += count; }

 private:
  static bool IsRomanLetter(char c) noexcept {
    const char upper = AsciiUpper(c);
    return upper == 'I' || upper == 'V' || upper == 'X';
  }
  std::string_view Rest() const noexcept {
    return position_ < text_.size() ? text_.substr(position_) : std::string_view();
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

int NumberOf(std::string_view text) {
  const std::int64_t value = platform::StrToInt64(text);
  // Fields hold at most four characters, but "$FFFF" style text still fits an
  // int only while it is small; a larger value cannot name any date part.
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    throw platform::EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return static_cast<int>(value);
}

// Compares the upper-cased text with the twelve numerals, so "ix" and "IX" both give 9.
int RomanMonth(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = AsciiUpper(c);
  for (std::size_t i = 0; i < kRomanMonths.size(); ++i)
    if (kRomanMonths[i] == upper) return static_cast<int>(i) + 1;
  // Any other numeral is no month; a silent month 0 would drop the date.
  throw platform::EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

template <std::size_t N>
std::size_t LongestName(const std::array<std::string, N>& names) noexcept {
  std::size_t longest = 0;
  for (const auto& name : names) longest = std::max(longest, name.size());
  return longest;
}

}  // namespace

// Scans left to right. A quote starts a literal section; otherwise the longest pattern at the
// position wins, and a character that starts no pattern goes onto the pending literal.
TDateFormater::TDateFormater(std::string_view format) {
  std::string literal;
  // Flushes the pending literal before any other token is added, so consecutive unmatched
  // characters such as " / " become one literal token. An empty pending literal adds nothing.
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
      // The section closes only at the same quote character, so 'a"b' is the one literal a"b; an
      // empty pair '' still adds an empty literal token.
      const std::size_t close = format.find(c, i + 1);
      const std::size_t end = close == std::string_view::npos ? format.size() : close;
      tokens_.push_back({dfkLiteral, std::string(format.substr(i + 1, end - i - 1))});
      i = close == std::string_view::npos ? end : close + 1;
      continue;
    }
    bool matched = false;
    // Tries widths from min(5, remaining) down to 1. For example, "Monday" finds nothing at widths
    // 5 and 4, matches MON at width 3, and then matches "day" as DAY.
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
      // Months 1-3 give quarter 1 and month 12 gives 4; month 0 gives 0.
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
      // DayOfWeek counts Sunday as 1, so Sunday maps to (1+5)%7+1 = 7 and Monday (2) maps to 1.
      case dfkDW: AppendNumber(out, (platform::DayOfWeek(value) + 5) % 7 + 1); break;
      case dfkHH24: AppendNumber(out, hour, 2); break;
      case dfkH24: AppendNumber(out, hour); break;
      case dfkHH12:
      // Midnight and noon both write 00; only an AMPM token tells them apart.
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
      // Only literal tokens reach here, since every pattern kind has its own case.
      default: out += token.Text; break;
    }
  }
  return out;
}

platform::TDateTime TDateFormater::Parse(std::string_view text) const {
  TDateReader reader(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  bool pm = false;
  for (const auto& token : tokens_) {
    switch (token.Kind) {
      case dfkYYYY:
      // Takes exactly four characters, whether or not they are digits.
      case dfkYEAR: year = NumberOf(reader.Take(4)); break;
      case dfkYY: {
        const int n = NumberOf(reader.Take(2));
        // Two-digit years pivot at 30: "29" reads as 2029 and "30" as 1930.
        year = n < 30 ? n + 2000 : n + 1900;
        break;
      }
      // Quarter 2 gives month 4, the first month of that quarter.
      case dfkQ: month = 3 * NumberOf(reader.Take(1)) - 2; break;
      case dfkMM:
      case dfkM: month = NumberOf(reader.TakeWithDigits(1)); break;
      case dfkRM: month = RomanMonth(reader.TakeRoman()); break;
      case dfkDD:
      case dfkD: day = NumberOf(reader.TakeWithDigits(1)); break;
      case dfkHH12:
      case dfkHH24:
      case dfkHH:
      case dfkH12:
      case dfkH24:
      case dfkH: hour = NumberOf(reader.TakeWithDigits(1)); break;
      case dfkNN:
      case dfkN: minute = NumberOf(reader.TakeWithDigits(1)); break;
      case dfkSS:
      case dfkS: second = NumberOf(reader.TakeWithDigits(1)); break;
      case dfkZZZ:
      case dfkZ: msec = NumberOf(reader.TakeWithDigits(2)); break;
      case dfkAMPM: {
        // Takes exactly two characters and compares them after ASCII upper-casing, so "pm" and
        // "Pm" both count as PM.
        const std::string_view word = reader.Take(2);
        std::string upper(word);
        for (char& c : upper) c = AsciiUpper(c);
        if (upper == "PM") {
          pm = true;
        } else if (upper != "AM") {
          // The error quotes the two characters as they stood, before upper-casing.
          RaiseHalvex(30129, THalvexMessage::DateFormatAmPmExpected, {std::string(word)});
        }
        break;
      }
      default: reader.Skip(token.Text.size()); break;  // names, DDD, DW, literals
    }
  }
  // Applied at the end, so that "AMPM HH:NN" reads back as well as "HH:NN AMPM".
  if (pm) hour += 12;
  // With HH12, 12:30 PM was written as "00:30 PM" and reads back as 0 + 12 = 12, while 00:30 AM
  // stays at 0.
  const platform::TDateTime time = platform::EncodeTime(hour, minute, second, msec);
  // Any one zero part, including a format with no date patterns at all, returns just the time.
  if (year == 0 || month == 0 || day == 0) return time;
  const platform::TDateTime date = platform::EncodeDate(year, month, day);
  // Before 1899-12-30 the fraction still counts forward from midnight.
  return date >= 0 ? date + time : date - time;
}

std::int32_t TDateFormater::MaxLength() const { return MaxLength(*platform::CurrentFormatSettings()); }

// Sums a bound for each token; for example, "DD/MM/YYYY" gives 2+1+2+1+4 = 10. The default of 2
// covers two-digit numbers, DW and AMPM.
std::int32_t TDateFormater::MaxLength(const platform::TFormatSettings& settings) const {
  std::size_t total = 0;
  for (const auto& token : tokens_) {
    switch (token.Kind) {
      case dfkYYYY:
      case dfkYEAR:
      case dfkRM: total += 4; break;
      case dfkQ: total += 1; break;
      case dfkMONTH: total += std::max<std::size_t>(9, LongestName(settings.LongMonthNames)); break;
      case dfkMON: total += std::max<std::size_t>(3, LongestName(settings.ShortMonthNames)); break;
      case dfkDAY: total += std::max<std::size_t>(12, LongestName(settings.LongDayNames)); break;
      case dfkDY: total += std::max<std::size_t>(3, LongestName(settings.ShortDayNames)); break;
      case dfkDDD:
      case dfkZZZ:
      case dfkZ: total += 3; break;
      case dfkLiteral: total += token.Text.size(); break;
      default: total += 2; break;
    }
  }
  // Clamped to the int32 maximum so that a very long literal cannot wrap the return type.
  return static_cast<std::int32_t>(std::min<std::size_t>(total, std::numeric_limits<std::int32_t>::max()));
}

platform::TDateTime DateTimeOfParts(const THalvexDateTimeParts& parts) noexcept {
  // kNoDate maps to day 0; any other stored date is shifted by kDateDelta onto the platform's day
  // count.
  const double day = parts.Date == kNoDate ? 0.0 : static_cast<double>(parts.Date) - platform::kDateDelta;
  // A negative Time marks a value without a time, which leaves the date at midnight.
  if (parts.Time < 0) return day;
  // Before 1899-12-30 the fraction still counts forward from midnight.
  const double fraction = parts.Time / static_cast<double>(platform::kMSecsPerDay);
  return day >= 0 ? day + fraction : day - fraction;
}

}  // namespace halvex
