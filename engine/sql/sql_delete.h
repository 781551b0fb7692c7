#pragma once
// THalvexSQLDelete: DELETE FROM table [WHERE condition].
//
// Parsing turns the statement into `select * FROM table [WHERE ...]` and
// parses it as the live SELECT of sql_live_target.h (DELETE without FROM
// fails there). Execution deletes the rows visible through it: one by one
// when the database has delete record events (the query is their Sender),
// otherwise in one table operation over the filtered records. Rows deleted
// before a failing row stay deleted.
//
// Owns: the SELECT; freed after the execution unless there are parameters.

#include <memory>

#include "engine/sql/sql_command.h"

namespace halvex {

class THalvexSQLSelect;

class THalvexSQLDelete final : public THalvexSQLCommand {
 public:
  THalvexSQLDelete(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params);
  ~THalvexSQLDelete() override;

  void UpdateParameters(const THalvexSQLParams& params) override;
  void Parse() override;
  void Execute(bool createCursor, bool& resultReadOnly, bool liveRequested) override;

  bool LastRunWasBatch() const noexcept { return lastBatch_; }

 private:
  std::unique_ptr<THalvexSQLSelect> select_;
  bool lastBatch_ = false;
};

}  // namespace halvex
