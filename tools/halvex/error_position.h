#pragma once
// Where a failed statement's error points: the shell prints the statement's
// line there with a caret under the column. A syntax error names its place
// ("at line L, column C"); an unknown field or table names the name, and
// the place is the first identifier token of the statement that spells it.
//
// Identifiers are bare words, [bracketed] and `back-quoted` names, compared
// ignoring case; quoted strings, parameters, parts of longer words and
// qualifiers (t in t.x) never match. A qualified name t.x points at x: at the first t . x of the
// statement, else at a name spelt t.x as one ([t.x]), else at the first x.
// Texts are in the engine's code page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvex::shell {

struct TErrorPosition {
  std::int32_t Line = 0;    // from 1
  std::int32_t Column = 0;  // from 1, in characters
  bool operator==(const TErrorPosition&) const = default;
};

// The name an engine message says is unknown (a field, possibly qualified
// as t.x or .x, or a table), also inside the message of a table or
// sub-query that could not be opened; nothing for any other message. The
// native-error suffix may be there or not.
std::optional<std::string> UnknownName(std::string_view message);

// The first place statement spells name as an identifier (see above);
// nothing when it does not, or when the statement does not read as tokens.
std::optional<TErrorPosition> FindName(std::string_view statement, std::string_view name);

// The position a message names: its "at line L, column C", else the place
// of its unknown name in statement; nothing when it names neither.
std::optional<TErrorPosition> ErrorPosition(std::string_view message, std::string_view statement);

}  // namespace halvex::shell
