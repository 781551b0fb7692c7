#pragma once
// How the shell reads SQL typed or read from a file: where a statement ends
// and whether it returns rows.

#include <string_view>

namespace halvex::shell {

// Nested .read commands deeper than this stop with an error.
inline constexpr int kMaxReadDepth = 16;

// True when the text's last character outside quotes, brackets and
// comments, blanks aside, is ";": a ";" inside a text value that spans lines
// does not end the statement.
bool EndsStatement(std::string_view text);

// True when the text's first word (after blanks and comments) is SELECT or
// an opening parenthesis: its rows are printed.
bool ReturnsRows(std::string_view text);

}  // namespace halvex::shell
