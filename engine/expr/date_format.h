#pragma once
// TDateFormater: a date format such as "M/D/YYYY H24:N:S:Z" read once into
// tokens, then used to write date-times as text. Table scripts write their
// dates with it; TODATE and TOSTRING each own one.
//
// Patterns, matched without regard to case, longest first (so "MONTH" is one
// token, "MI" is M and the literal "I", "YYY" is YY and the literal "Y"):
//
//   kind  pattern  writes                     kind  pattern  writes
//   0     YYYY     year, four digits          14    D        day of month
//   1     YY       year mod 100, two digits   15    HH12     hour mod 12, two digits
//   2     YEAR     year, four digits          16    HH24     hour, two digits
//   3     Q        quarter 1-4                17    HH       hour mod 12, two digits
//   4     MONTH    long month name            18    H12      hour mod 12
//   5     MON      short month name           19    H24      hour
//   6     MM       month, two digits          20    H        hour mod 12
//   7     M        month                      21    NN       minute, two digits
//   8     RM       month in Roman numerals    22    N        minute
//   9     DDD      day of the year            23    SS       second, two digits
//   10    DD       day of month, two digits   24    S        second
//   11    DAY      long day name              25    ZZZ      milliseconds, three digits
//   12    DY       short day name             26    Z        milliseconds
//   13    DW       weekday, Monday 1          27    AMPM     "AM" or "PM"
//   28    literal text: anything else, and text in single or double quotes
//
// Numbers without a digit count are written without leading zeros. Month and
// day names come from the platform's date settings.
//
// Parse reads text that follows the format, from left to right:
//   YYYY, YEAR    the next 4 characters
//   YY            the next 2: n < 30 is 2000 + n, else 1900 + n
//   Q             the next character; the month becomes the quarter's first
//   M, MM, D, DD, hours, N, NN, S, SS
//                 the next character and at most 1 further digit
//   Z, ZZZ        the next character and at most 2 further digits
//   RM            the next character and at most 3 further letters I, V, X;
//                 a numeral other than I to XII raises the platform's
//                 "'%s' is not a valid integer value"
//   AMPM          the next 2 characters, any case: PM adds 12 to the hour
//                 (wherever the hour stands in the format), AM adds nothing,
//                 anything else raises "AM/PM word expected, but '%s' found"
//                 (30129)
//   names, DDD, DW and literals
//                 skipped by the length of their text in the format, unread
// Numbers go through the platform's integer conversion (its EConvertError for
// text that is not a number). Without a year, month or day the date part is
// day 0 (1899-12-30); impossible dates or times raise the platform's encode
// errors. Text written by Format reads back to the same date-time, 12-hour
// formats included.
//
// A formatter is immutable once built; Format may run on several threads.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/variant.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/format_settings.h"

namespace halvex {

enum TDateFormatTokenKind : std::uint8_t {
  dfkYYYY, dfkYY, dfkYEAR, dfkQ, dfkMONTH, dfkMON, dfkMM, dfkM, dfkRM, dfkDDD,
  dfkDD, dfkDAY, dfkDY, dfkDW, dfkD, dfkHH12, dfkHH24, dfkHH, dfkH12, dfkH24,
  dfkH, dfkNN, dfkN, dfkSS, dfkS, dfkZZZ, dfkZ, dfkAMPM, dfkLiteral,
};

struct TDateFormatToken {
  std::uint8_t Kind = dfkLiteral;
  std::string Text;  // as written in the format; for literals the literal text
};

class TDateFormater {
 public:
  // Tokenises format. A quoted section still open at its end runs to the end.
  explicit TDateFormater(std::string_view format);

  const std::vector<TDateFormatToken>& Tokens() const noexcept { return tokens_; }

  // The date-time as text in the format, names from the current settings.
  std::string Format(platform::TDateTime value) const;
  std::string Format(platform::TDateTime value, const platform::TFormatSettings& settings) const;

  // The date-time that text written in this format stands for (see above).
  platform::TDateTime Parse(std::string_view text) const;

  // The most characters Format writes: 4 for YYYY and YEAR, 1 for Q, 9 for
  // MONTH, 12 for DAY, 3 for MON, DDD, DY, ZZZ and Z, 4 for RM, a literal's
  // length, 2 for the rest; a name pattern counts the longest name of the
  // settings when that is longer, so the result always holds Format's text.
  std::int32_t MaxLength() const;
  std::int32_t MaxLength(const platform::TFormatSettings& settings) const;

 private:
  std::vector<TDateFormatToken> tokens_;
};

// The date-time a stored date, time or date-time stands for: a value without
// date lies on day 0 (1899-12-30), a date without time at midnight.
platform::TDateTime DateTimeOfParts(const THalvexDateTimeParts& parts) noexcept;

}  // namespace halvex
