#pragma once
// Transaction statements. Every database of the engine keeps its data in
// memory and has nothing to commit or roll back: the statements are read
// and executing them does nothing, so that scripts written for engines with
// transactions run unchanged.
//
//   START TRANSACTION   nothing after START: 10845; another word: 10846
//   COMMIT [NOFLUSH]    Flush() is false after NOFLUSH
//   ROLLBACK

#include "engine/sql/sql_command.h"

namespace halvex {

class THalvexStartTransaction final : public THalvexSQLCommand {
 public:
  THalvexStartTransaction(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params);
  void Parse() override;
  void Execute(bool, bool&, bool) override {}
};

class THalvexCommit final : public THalvexSQLCommand {
 public:
  THalvexCommit(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params);
  void Parse() override;
  void Execute(bool, bool&, bool) override {}
  // Read, plays no part.
  bool Flush() const noexcept { return flush_; }

 private:
  bool flush_ = true;
};

class THalvexRollback final : public THalvexSQLCommand {
 public:
  THalvexRollback(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params)
      : THalvexSQLCommand(lexer, owner, params) {}
  void Parse() override {}
  void Execute(bool, bool&, bool) override {}
};

}  // namespace halvex
