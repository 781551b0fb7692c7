#include "engine/expr/date_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/access/value_convert.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/format_settings.h"

namespace halvex {
namespace {

platform::TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0) {
  return platform::EncodeDate(year, month, day) + platform::EncodeTime(hour, minute, second, msec);
}

struct FormatCase {
  const char* format;
  platform::TDateTime value;
  const char* expected;
};

TEST(TDateFormater, WritesEachPattern) {
  const platform::TDateTime scriptDate = At(2024, 2, 2, 13, 5, 9, 7);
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
  const platform::TFormatSettings settings = platform::DefaultFormatSettings();
  for (const auto& c : cases) EXPECT_EQ(TDateFormater(c.format).Format(c.value, settings), c.expected) << c.format;
}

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

}  // namespace
}  // namespace halvex
