#pragma once
// THalvexPendingStatement: the base of statement classes whose work is not
// built yet. Dispatch reaches them like any statement; parsing raises
// "Error - %s is not available yet" under the family's code (sql_command.h),
// so a script stops there cleanly instead of half running.

#include "engine/sql/sql_command.h"

namespace halvex {

class THalvexPendingStatement : public THalvexSQLCommand {
 public:
  THalvexPendingStatement(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params,
                          std::int32_t code, const char* what)
      : THalvexSQLCommand(lexer, owner, params), code_(code), what_(what) {}

  void Parse() override { RaiseSqlNotAvailable(code_, what_); }
  void Execute(bool, bool&, bool) override { RaiseSqlNotAvailable(code_, what_); }

 private:
  std::int32_t code_;
  const char* what_;  // a literal
};

// Declares a statement class that raises under code when it parses.
#define HALVEX_PENDING_STATEMENT(Class, code, what)                                                    \
  class Class final : public THalvexPendingStatement {                                                 \
   public:                                                                                             \
    Class(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params)          \
        : THalvexPendingStatement(lexer, owner, params, code, what) {                                  \
      Parse();                                                                                         \
    }                                                                                                  \
  }

}  // namespace halvex
