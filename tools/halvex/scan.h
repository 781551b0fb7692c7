#pragma once
// The lines of .scan and of a query: the records of an open dataset in its current
// order, as an application reading the component sees them.

#include <cstdint>
#include <optional>
#include <ostream>

#include "engine/client/table.h"
#include "tools/halvex/terminal_text.h"

namespace halvex::shell {

// A line of field names, then one line per record from the first, at most
// `limit` of them: fields separated by a tab, NULL empty, BLOB and memo
// fields as their size in bytes, bytes fields as hexadecimal digits, other
// values as their text; tab, LF, CR and backslash in names and values are
// written \t, \n, \r and \\. Leaves the table after the last record printed.
void PrintRecords(platform::TDataSet& table, std::optional<std::int64_t> limit, TTerminalText& text, std::ostream& out);

}  // namespace halvex::shell
