#pragma once
// What UPDATE and DELETE share: their statement is rewritten into
// `select * from table ...` and run as a live SELECT, whose table operator
// hands out the target table itself, filtered by the WHERE clause through
// its cursor; the rows visible there are the rows the statement changes.
//
// Only a SELECT that hands out its source can be changed: a clause that
// would make it materialise its result into a temporary table (ORDER BY,
// GROUP BY, HAVING, TOP, DISTINCT, INTO, a second table, a join, a derived
// table) is refused while parsing (kSqlClauseNotAllowed), and so is any
// text after the WHERE clause (kSqlTextAfterStatement).

#include <cstdint>
#include <memory>

#include "engine/sql/sql_command.h"

namespace platform {
class TComponent;
}

namespace halvex {

class THalvexSQLSelect;
class THalvexTable;

inline constexpr std::int32_t kSqlClauseNotAllowed = 11362;
inline constexpr std::int32_t kSqlUpdateValueExpected = 11365;

// A token made by a rewrite, placed at `at`'s position.
TToken MakeRewriteToken(TTokenKind kind, std::string text, std::uint16_t keyword, const TToken& at);

// Parses the rewritten statement standing at the lexer's first token and
// refuses what the statement cannot change through (above). `statement`
// names it in messages ("UPDATE", "DELETE").
std::unique_ptr<THalvexSQLSelect> ParseLiveTarget(THalvexLexer& lexer, const THalvexSQLOwner& owner,
                                                  const THalvexSQLParams* params, const char* statement);

// Runs the SELECT with a live result (reusing its operator tree when
// reExecuting) and returns the target table component, open, filtered.
// Not owned by the caller: it lives with the SELECT's operator tree.
THalvexTable& ExecuteLiveTarget(THalvexSQLSelect& select, bool reExecuting);

// The query component running the statement (the record events' Sender).
platform::TComponent* QueryComponent(const THalvexSQLOwner& owner);

}  // namespace halvex
