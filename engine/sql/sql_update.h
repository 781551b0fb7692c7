#pragma once
// THalvexSQLUpdate: UPDATE table SET column = value {, column = value}
// [WHERE condition].
//
// Parsing rewrites the statement's tokens into `select * from table [WHERE
// ...]` and parses that as the live SELECT of sql_live_target.h. Execution
// changes the rows visible through it:
//   - batch path, when the database has no update record events, every
//     value is a constant (a literal or a parameter) and BLOB columns are
//     only set to NULL: one table operation over the filtered records, rows
//     affected = their count;
//   - row path otherwise: each visible row is edited, every value is
//     evaluated on the row as it was, then assigned, and the row posted
//     (events fire with the query as Sender); a row that leaves the
//     filtered view is not visited again.
// Rows changed before a failing row stay changed (there are no statement
// transactions).
//
// Errors: 30216 Blank SQL command; 30217 Table name expected; 30220, 30221,
// 30222 Token 'SET' / '=' / ',' expected; 30223 nothing after a comma;
// kSqlUpdateValueExpected no value after '='; 11590 Cannot find field (batch
// check); the live target's refusals; the dataset layer's errors.
//
// Owns: the value expressions and the SELECT; without parameters they are
// freed after the execution, with parameters kept for re-execution.

#include <memory>
#include <string>
#include <vector>

#include "engine/access/variant.h"
#include "engine/expr/expression.h"
#include "engine/sql/sql_command.h"

namespace halvex {

class THalvexSQLSelect;

class THalvexSQLUpdate final : public THalvexSQLCommand {
 public:
  THalvexSQLUpdate(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params);
  ~THalvexSQLUpdate() override;

  void UpdateParameters(const THalvexSQLParams& params) override;
  void Parse() override;
  void Execute(bool createCursor, bool& resultReadOnly, bool liveRequested) override;

  const std::vector<std::string>& ColumnNames() const noexcept { return columns_; }
  // Whether the last execution took the batch path.
  bool LastRunWasBatch() const noexcept { return lastBatch_; }

 private:
  void Rewrite();
  bool ChooseBatch(class THalvexTable& target);
  void RunBatch(class THalvexTable& target);
  void RunRows(class THalvexTable& target);

  std::vector<std::string> columns_;
  std::vector<std::unique_ptr<THalvexExpression>> values_;
  std::unique_ptr<THalvexSQLSelect> select_;
  std::vector<THalvexVariant> scratch_;  // the values of one row, reused
  bool lastBatch_ = false;
};

}  // namespace halvex
