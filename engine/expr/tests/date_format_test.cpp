/*
 * Tests how TDateFormater turns a format string into tokens and uses them in both directions:
 * Format writes a date-time by those tokens and Parse reads text back into one. Tokenizing takes
 * the longest pattern at each position, and quoted text becomes literal tokens. Names come from a
 * TFormatSettings, either passed in or the process-wide one. MaxLength is checked as an upper
 * bound on any text Format writes under the same settings. DateTimeOfParts is checked against
 * Format and against raw day values, and parse errors from the platform are expected to reach the
 * caller as platform::EConvertError.
 */
#include "engine/expr/date_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/access/value_convert.h"
#include "platform/rtl/exception.h"
#include "tests/support/halvex_errors.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/format_settings.h"

namespace halvex {
namespace {

// Adds the day count from EncodeDate to the fraction of a day from EncodeTime, giving one
// TDateTime.
platform::TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0) {
  return platform::EncodeDate(year, month, day) + platform::EncodeTime(hour, minute, second, msec);
}

struct FormatCase {
  const char* format;
  platform::TDateTime value;
  const char* expected;
};

TEST(TDateFormater, WritesEachPattern) {
  // Friday 2 February 2024, 13:05:09.007. That date is day 31 + 2 = 33 of its year, which the DDD
  // case uses.
  const platform::TDateTime scriptDate = At(2024, 2, 2, 13, 5, 9, 7);
  // A single letter writes no padding, a doubled one pads to two digits, and ZZZ pads to three;
  // YYYY pads to four, so year 5 gives 0005. With AMPM, HH uses a twelve-hour clock where noon
  // shows 00. DW counts Monday 1 to Sunday 7. "mi" and "YYY" leave an unmatched letter as a
  // literal. A quote left open runs to the end of the format. -1.25 lands on 12/29/1899 at 6:00,
  // because the fraction still counts forward within its day.
  const FormatCase cases[] = {
      {"M/D/YYYY H24:N:S:Z", scriptDate, "2/2/2024 13:5:9:7"},
      {"MM/DD/YYYY HH24:NN:SS:ZZZ", scriptDate, "02/02/2024 13:05:09:007"},
      {"m/d/yyyy h24:n:s:z", scriptDate, "2/2/2024 13:5:9:7"},
      {"M/D/YYYY H24:N:S:Z", At(2023, 12, 31, 23, 59, 59, 999), "12/31/2023 23:59:59:999"},
      {"M/D/YYYY H24:N:S:Z", At(2024, 11, 20), "11/20/2024 0:0:0:0"},
      {"YEAR YY YYYY", At(1999, 5, 1), "1999 99 1999"},
      {"YY YYYY", At(2005, 5, 1), "05 2005"},
      {"YYYY", At(5, 1, 1), "0005"},
      {"HH:NN AMPM", At(2024, 1, 1, 13, 5), "01:05 PM"},
      {"HH:NN AMPM", At(2024, 1, 1, 12, 0), "00:00 PM"},
      {"HH12 H12 H AMPM", At(2024, 1, 1, 9, 30), "09 9 9 AM"},
      {"HH24 H24", At(2024, 1, 1, 0, 0), "00 0"},
      {"'Day' DDD", scriptDate, "Day 33"},
      {"DDD", At(2024, 12, 31), "366"},
      {"DDD", At(2023, 12, 31), "365"},
      {"\"Q\"Q", At(2024, 8, 15), "Q3"},
      {"Q Q Q Q", At(2024, 1, 1), "1 1 1 1"},
      {"Q", At(2024, 12, 1), "4"},
      {"D RM YYYY", At(2024, 9, 1), "1 IX 2024"},
      {"RM", At(2024, 4, 1), "IV"},
      {"RM", At(2024, 12, 1), "XII"},
      {"MONTH MON DAY DY", scriptDate, "February Feb Friday Fri"},
      {"DW", At(2024, 2, 5), "1"},  // a Monday
      {"DW", At(2024, 2, 4), "7"},  // a Sunday
      {"DW DAY", At(2024, 2, 3), "6 Saturday"},
      {"mi", scriptDate, "2i"},
      {"YYY", scriptDate, "24Y"},
      {"'HH24' \"it's\" ''", scriptDate, "HH24 it's "},
      {"D 'open to the end", scriptDate, "2 open to the end"},
      {"SS.ZZZ", At(2024, 1, 1, 0, 0, 5, 40), "05.040"},
      {"M/D/YYYY H24:N:S:Z", -1.25, "12/29/1899 6:0:0:0"},
      {"", scriptDate, ""},
  };
  // Passing the default settings explicitly keeps the names (February, Friday) independent of
  // whatever process-wide settings are in force.
  const platform::TFormatSettings settings = platform::DefaultFormatSettings();
  for (const auto& c : cases) EXPECT_EQ(TDateFormater(c.format).Format(c.value, settings), c.expected) << c.format;
}

// Format without a settings argument reads the process-wide settings. Slot 1 of the long month
// names is the one February uses and slot 5 of the short day names the one Friday uses, as the
// expected text shows. EXPECT does not abort, so ResetFormatSettings always runs and later tests
// see the defaults.
TEST(TDateFormater, NamesComeFromTheCurrentSettings) {
  platform::TFormatSettings settings = platform::DefaultFormatSettings();
  settings.LongMonthNames[1] = "Februar";
  settings.ShortDayNames[5] = "Fr";
  platform::SetFormatSettings(settings);
  EXPECT_EQ(TDateFormater("MONTH DY").Format(At(2024, 2, 2)), "Februar Fr");
  platform::ResetFormatSettings();
}

struct TokenCase {
  const char* format;
  std::vector<TDateFormatToken> tokens;
};

TEST(TDateFormater, ReadsTheLongestPatternFirst) {
  const TokenCase cases[] = {
      {"MONTH", {{dfkMONTH, "MONTH"}}},
      {"Month", {{dfkMONTH, "Month"}}},
      {"MI", {{dfkM, "M"}, {dfkLiteral, "I"}}},
      {"YYY", {{dfkYY, "YY"}, {dfkLiteral, "Y"}}},
      {"hh24hh", {{dfkHH24, "hh24"}, {dfkHH, "hh"}}},
      {"H24H12H", {{dfkH24, "H24"}, {dfkH12, "H12"}, {dfkH, "H"}}},
      {"DDDD", {{dfkDDD, "DDD"}, {dfkD, "D"}}},
      {"ampm", {{dfkAMPM, "ampm"}}},
      {"M/D/YYYY H24:N:S:Z",
       {{dfkM, "M"}, {dfkLiteral, "/"}, {dfkD, "D"}, {dfkLiteral, "/"}, {dfkYYYY, "YYYY"}, {dfkLiteral, " "},
        {dfkH24, "H24"}, {dfkLiteral, ":"}, {dfkN, "N"}, {dfkLiteral, ":"}, {dfkS, "S"}, {dfkLiteral, ":"},
        {dfkZ, "Z"}}},
      {"at 'Day'\"a'b\"''x", {{dfkLiteral, "at "}, {dfkLiteral, "Day"}, {dfkLiteral, "a'b"}, {dfkLiteral, ""}, {dfkLiteral, "x"}}},
      {"\"open", {{dfkLiteral, "open"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const TDateFormater formater(c.format);
    const auto& tokens = formater.Tokens();
    // ASSERT stops the test here, so the loop below never indexes past the shorter of the two
    // vectors.
    ASSERT_EQ(tokens.size(), c.tokens.size()) << c.format;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      EXPECT_EQ(tokens[i].Kind, c.tokens[i].Kind) << c.format << " token " << i;
      EXPECT_EQ(tokens[i].Text, c.tokens[i].Text) << c.format << " token " << i;
    }
  }
}

struct PartsCase {
  THalvexDateTimeParts parts;
  const char* expected;
};

// The day numbers put day 693594 at 12/30/1899, so that day plus 45324 is the value 45324.0.
// kNoDate puts the time on that same day, and kDateOnly gives midnight. 47109007 ms is 46800000 +
// 300000 + 9007, that is 13:05:09.007. 21600000 ms is six hours, so 0.25 of a day. On day 693594 -
// 1 those six hours give 12/29/1899 6:00, which is -1.25 in the parse test.
TEST(DateTimeOfParts, PlacesDatesAndTimesAlone) {
  const std::int32_t day = 693594 + 45324;  // 2024-02-02
  const PartsCase cases[] = {
      {{day, 47109007}, "2/2/2024 13:5:9:7"},
      {{day, kDateOnly}, "2/2/2024 0:0:0:0"},
      {{kNoDate, 47109007}, "12/30/1899 13:5:9:7"},
      {{kNoDate, kDateOnly}, "12/30/1899 0:0:0:0"},
      {{693594 - 1, 21600000}, "12/29/1899 6:0:0:0"},
      {{1, 0}, "1/1/0001 0:0:0:0"},
  };
  const TDateFormater formater("M/D/YYYY H24:N:S:Z");
  for (const auto& c : cases) EXPECT_EQ(formater.Format(DateTimeOfParts(c.parts)), c.expected) << c.expected;
  EXPECT_EQ(DateTimeOfParts({day, kDateOnly}), 45324.0);
  EXPECT_EQ(DateTimeOfParts({kNoDate, 21600000}), 0.25);
}

// A time alone, whose date part is day 0.
platform::TDateTime Time(int hour, int minute, int second = 0, int msec = 0) {
  return platform::EncodeTime(hour, minute, second, msec);
}

struct ParseCase {
  const char* format;
  const char* text;
  platform::TDateTime expected;
};

TEST(TDateFormater, ParsesTextThatFollowsTheFormat) {
  // Q sets the month to the first month of its quarter, so quarter 3 gives July. RM is read
  // case-blind. A numeric field takes at most two digits, so "123" under MD is month 12 and day 3,
  // and Z reads "12" as 12 ms rather than 120.
  const ParseCase cases[] = {
      {"M/D/YYYY H24:N:S:Z", "2/2/2024 13:5:9:7", At(2024, 2, 2, 13, 5, 9, 7)},
      {"M/D/YYYY H24:N:S:Z", "12/31/2023 23:59:59:999", At(2023, 12, 31, 23, 59, 59, 999)},
      {"MM/DD/YYYY HH24:NN:SS:ZZZ", "02/02/2024 13:05:09:007", At(2024, 2, 2, 13, 5, 9, 7)},
      {"YEAR-MM-DD", "1999-05-01", At(1999, 5, 1)},
      // Twelve-hour clock: PM adds 12 to the hour 0 to 11, wherever it stands.
      {"HH:NN AMPM", "01:05 PM", Time(13, 5)},
      {"HH:NN AMPM", "00:00 PM", Time(12, 0)},
      {"HH:NN AMPM", "11:59 am", Time(11, 59)},
      {"AMPM H:N", "PM 1:5", Time(13, 5)},
      // Without year, month or day the date part is day 0.
      {"HH24:NN", "12:30", Time(12, 30)},
      {"DD/MM", "15/03", 0.0},
      // Two-digit years: below 30 this century, else the last.
      {"YY-MM-DD", "99-01-02", At(1999, 1, 2)},
      {"YY-MM-DD", "29-01-02", At(2029, 1, 2)},
      {"YY-MM-DD", "30-01-02", At(1930, 1, 2)},
      {"YY-MM-DD", "00-01-02", At(2000, 1, 2)},
      {"D RM YYYY", "1 IX 2024", At(2024, 9, 1)},
      {"D RM YYYY", "1 xii 2024", At(2024, 12, 1)},
      {"D RM YYYY", "30 VIII 2024", At(2024, 8, 30)},
      {"YYYY Q DD", "2024 3 15", At(2024, 7, 15)},
      // Names, day numbers and literals are passed over by their length in
      // the format, unread.
      {"DAY D/M/YYYY", "Sat 3/2/2024", At(2024, 2, 3)},
      {"'at' YYYY.MM.DD", "on 2024.02.03", At(2024, 2, 3)},
      {"DDD YYYY-M-D", "xyz 2024-2-3", At(2024, 2, 3)},
      // One digit or two: the field stops at the first non-digit.
      {"M/D/YYYY", "1/2/2024", At(2024, 1, 2)},
      {"MD YYYY", "123 2024", At(2024, 12, 3)},
      {"S.Z", "5.12", Time(0, 0, 5, 12)},
      // Before 1899-12-30 the time still counts forward within its day.
      {"M/D/YYYY H24:N", "12/29/1899 6:0", -1.25},
      {"", "anything", 0.0},
  };
  // A new formater is built per case. The value it returns must equal the expected TDateTime
  // exactly.
  for (const auto& c : cases) EXPECT_EQ(TDateFormater(c.format).Parse(c.text), c.expected) << c.format << " / " << c.text;
}

// Each value is written by each format and read back, with no loss. The formats use four-digit
// years and either a 24-hour clock or AMPM, and they cover year 1 and the final millisecond of a
// day.
TEST(TDateFormater, ParseReadsBackWhatFormatWrote) {
  const platform::TFormatSettings settings = platform::DefaultFormatSettings();
  const platform::TDateTime values[] = {At(2024, 2, 2, 13, 5, 9, 7), At(1999, 12, 31, 0, 0, 0, 1),
                                        At(2024, 1, 1, 12, 0), At(2024, 6, 30, 23, 59, 59, 999), At(1, 1, 1, 6)};
  for (const char* format : {"M/D/YYYY H24:N:S:Z", "DD.MM.YYYY HH:NN:SS.ZZZ AMPM", "AMPM H12 N S Z YYYY MM DD",
                             "YYYY RM D H24 N S Z"}) {
    const TDateFormater formater(format);
    for (const platform::TDateTime value : values) {
      const std::string text = formater.Format(value, settings);
      EXPECT_EQ(formater.Parse(text), value) << format << " / " << text;
    }
  }
}

struct ParseErrorCase {
  const char* format;
  const char* text;
  const char* message;
};

TEST(TDateFormater, RefusesTextThatDoesNotFit) {
  using testing::ExpectHalvexError;
  // An unrecognized AM/PM word raises engine error 30129 with the text found at that place. The
  // three cases show a wrong word, a single letter, and nothing left at all.
  ExpectHalvexError(30129, "AM/PM word expected, but 'XM' found", [] { TDateFormater("HH AMPM").Parse("01 XM"); });
  ExpectHalvexError(30129, "AM/PM word expected, but 'P' found", [] { TDateFormater("HH AMPM").Parse("01 P"); });
  ExpectHalvexError(30129, "AM/PM word expected, but '' found", [] { TDateFormater("HH AMPM").Parse("01"); });

  // Platform errors pass through unchanged.
  const ParseErrorCase cases[] = {
      {"YYYY", "20x4", "'20x4' is not a valid integer value"},
      {"M/D/YYYY", "1/2/", "'' is not a valid integer value"},
      {"M/D/YYYY", "a/2/2024", "'a' is not a valid integer value"},
      {"D RM YYYY", "1 IIII 2024", "'IIII' is not a valid integer value"},
      {"D RM YYYY", "1 Q 2024", "'Q' is not a valid integer value"},
      {"M/D/YYYY", "2/30/2024", "Invalid argument to date encode"},
      {"M/D/YYYY", "13/1/2024", "Invalid argument to date encode"},
      {"H24:N", "24:00", "Invalid argument to time encode"},
      {"HH:NN AMPM", "12:00 PM", "Invalid argument to time encode"},
      {"H:N", "1:60", "Invalid argument to time encode"},
  };
  // The catch order separates the outcomes. No exception, or an engine EHalvexException, is
  // reported as a failure, and only an EConvertError is checked against its message. The cases
  // cover an empty integer field, a Roman numeral that is not a month, 2/30, hour 24, and 12 PM,
  // where adding 12 makes hour 24.
  for (const auto& c : cases) {
    try {
      TDateFormater(c.format).Parse(c.text);
      ADD_FAILURE() << c.format << " / " << c.text << ": nothing raised";
    } catch (const EHalvexException& e) {
      ADD_FAILURE() << c.format << " / " << c.text << ": engine error " << e.Message();
    } catch (const platform::EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message) << c.format << " / " << c.text;
    }
  }
}

struct MaxLengthCase {
  const char* format;
  std::int32_t length;
};

// Single-letter and two-letter numeric patterns count 2, so the long format sums to 25. YEAR and
// YYYY count 4, and ZZZ and Z count 3. MON, DY and DDD count 3, RM counts 4, and AMPM and DW count
// 2. Quoted text counts its own length, and names such as MONTH and DAY take their width from the
// settings.
TEST(TDateFormater, MaxLengthCountsEachPattern) {
  const MaxLengthCase cases[] = {
      {"DD.MM.YYYY", 10},
      {"M/D/YYYY H24:N:S:Z", 2 + 1 + 2 + 1 + 4 + 1 + 2 + 1 + 2 + 1 + 2 + 1 + 3},
      {"YEAR Q", 6},
      {"MONTH", 9},
      {"DAY", 12},
      {"MON DY DDD ZZZ Z", 3 * 5 + 4},
      {"RM", 4},
      {"YY HH12 HH24 HH H12 H24 H NN N SS S AMPM DW", 13 * 2 + 12},
      {"'literal text'", 12},
      {"", 0},
  };
  const platform::TFormatSettings settings = platform::DefaultFormatSettings();
  for (const auto& c : cases) EXPECT_EQ(TDateFormater(c.format).MaxLength(settings), c.length) << c.format;
}

// MaxLength follows the settings it is given, taking the longest name each list now holds: 10 for
// the month, 16 for the day, and 4 for "jan." under MON. The September date reaches the long
// maximums, but MON still writes "Sep". The written text is 31 characters against a limit of 32.
TEST(TDateFormater, MaxLengthHoldsEveryWrittenText) {
  platform::TFormatSettings settings = platform::DefaultFormatSettings();
  settings.LongMonthNames[8] = "szeptember";       // 10 characters
  settings.LongDayNames[4] = "csutortokonkent!";   // 16 characters
  settings.ShortMonthNames[0] = "jan.";
  const TDateFormater formater("MONTH DAY MON");
  EXPECT_EQ(formater.MaxLength(settings), 10 + 1 + 16 + 1 + 4);
  const std::string longest = formater.Format(At(2024, 9, 5), settings);  // a Thursday in September
  EXPECT_EQ(longest, "szeptember csutortokonkent! Sep");
  EXPECT_LE(static_cast<std::int32_t>(longest.size()), formater.MaxLength(settings));

  for (const char* format : {"M/D/YYYY H24:N:S:Z", "DD.MM.YYYY HH:NN:SS.ZZZ AMPM", "YYYY RM DDD DW Q"}) {
    const TDateFormater f(format);
    // The two dates reach two-digit fields and the largest day of the year (366) on one side, and
    // one-digit fields on the other.
    for (const platform::TDateTime value : {At(2024, 12, 31, 23, 59, 59, 999), At(2024, 8, 8, 8, 8, 8, 8)})
      EXPECT_LE(static_cast<std::int32_t>(f.Format(value, settings).size()), f.MaxLength(settings)) << format;
  }
}

}  // namespace
}  // namespace halvex
