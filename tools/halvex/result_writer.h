#pragma once
// The output modes of the shell's SQL results: how the rows of an open
// dataset are written.
//   box   a table drawn with box characters: column headers, widths from
//         the data, numbers right-aligned
//   tabs  a header line, then one line per row, fields separated by a tab
//   csv   a header line, then the rows, RFC 4180 quoting, CR LF record ends
//   json  one JSON array of row objects (keys are the column names, a
//         repeated one with "_2", "_3", ...; NULL null, numbers and Booleans
//         as such, BLOBs as base64 strings)
// In box, tabs and csv NULL shows as the null text (empty by default) and
// the header line can be turned off. Tabs and box write a tab, line feed,
// carriage return and backslash inside a value as \t, \n, \r and \\ so that
// a row stays on its line; csv quotes instead. Texts go out in the
// terminal's character set (json in UTF-8, which JSON requires); binary
// values are base64 (box shows their size).
//
// Not thread-safe.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "tools/halvex/terminal_text.h"

namespace platform {
class TDataSet;
}

namespace halvex::shell {

enum class TOutputMode : std::uint8_t { Box, Tabs, Csv, Json };

// "box", "tabs", "csv", "json" (any case); nothing for another name.
std::optional<TOutputMode> OutputModeByName(std::string_view name);
std::string_view OutputModeName(TOutputMode mode);

struct TOutputSettings {
  TOutputMode Mode = TOutputMode::Tabs;
  bool Headers = true;
  std::string NullText;  // in the terminal's character set
};

// Writes every row of `data` from the first. REQUIRES: data is open.
void WriteResult(platform::TDataSet& data, const TOutputSettings& settings, TTerminalText& text, std::ostream& out);

// What a statement without rows prints: "N rows affected" in box mode,
// nothing in the others.
void WriteRowsAffected(std::int64_t rows, const TOutputSettings& settings, std::ostream& out);

// Standard base64 (RFC 4648), without line breaks.
std::string Base64(std::string_view bytes);
// RFC 4180: the field as it is, or in double quotes (inner quotes doubled)
// when it holds a comma, a quote, CR or LF.
std::string CsvField(std::string_view field);
// Columns a UTF-8 text takes on a terminal: East Asian wide and full-width
// characters two, combining marks none, others one.
std::size_t DisplayWidth(std::string_view utf8);

}  // namespace halvex::shell
