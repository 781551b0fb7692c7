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
//     When nothing can observe the dataset layer (no update record events,
//     no dataset or field handlers, data sources or calculated fields) and
//     every column set is a whole-number field, the rows are
//     walked, written and posted through the cursor alone, with the same
//     cursor calls in the same order as the dataset's Edit, field writes,
//     Post and Next make. A value that field would treat otherwise (not a
//     whole number, or out of its range) hands the walk to the dataset
//     from that row on, so its conversion or error is the field's own; so
//     does a row that would leave a required field NULL.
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
#include "engine/storage/record_id.h"

namespace halvex {

class THalvexSQLSelect;

class THalvexSQLUpdate final : public THalvexSQLCommand {
 public:
  THalvexSQLUpdate(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params);
  ~THalvexSQLUpdate() override;

  void UpdateParameters(const THalvexSQLParams& params) override;
  void Parse() override;
  void Execute(bool createCursor, bool& resultReadOnly, bool liveRequested) override;
  // The tree of the rows the statement reads; nothing is changed.
  THalvexAO& BuildPlan(bool liveRequested) override;

  const std::vector<std::string>& ColumnNames() const noexcept { return columns_; }
  // Whether the last execution took the batch path.
  bool LastRunWasBatch() const noexcept { return lastBatch_; }
  // Whether the last execution's row path began with the direct walk.
  bool LastRunWasDirect() const noexcept { return lastDirect_; }

 private:
  void Rewrite();
  bool ChooseBatch(class THalvexTable& target);
  void RunBatch(class THalvexTable& target);
  // Where the row walk stands; carried from the direct walk to the
  // dataset's when the direct one hands over.
  struct TRowWalk {
    std::int32_t rows = 0;
    std::int32_t count = 0;  // rows in the filtered view
    TRecordID lastStayed;    // the last row that stayed in the view
    bool anyStayed = false;
  };
  void RunRows(class THalvexTable& target);
  // Each column's place when every row can be written through the cursor
  // alone (see above); false, leaving places_ empty, otherwise.
  bool ChooseDirect(class THalvexTable& target);
  // The row walk through the cursor. True when it is over; false when a
  // row's values must go through the dataset: the cursor then stands on
  // that row, unchanged, with its values evaluated in scratch_.
  bool RunDirectRows(class THalvexTable& target, TRowWalk& walk);
  // The dataset's row walk, from the first row or (handedOver) from the row
  // the cursor stands on, whose values are already in scratch_.
  void RunDatasetRows(class THalvexTable& target, TRowWalk& walk, bool handedOver);

  std::vector<std::string> columns_;
  std::vector<std::unique_ptr<THalvexExpression>> values_;
  std::unique_ptr<THalvexSQLSelect> select_;
  std::vector<THalvexVariant> scratch_;  // the values of one row, reused
  // A whole-number column the direct walk writes.
  struct TDirectPlace {
    std::int32_t fieldNo = 0;  // in the cursor's table
    std::int32_t offset = 0;
    std::int32_t size = 0;  // 2, 4 or 8 bytes
    std::int64_t low = 0;   // the values the field accepts
    std::int64_t high = 0;
  };
  std::vector<TDirectPlace> places_;
  // A field that must have a value after a post: its table field number and
  // the last assignment to it (an index into places_, -1 when none).
  struct TDirectRequired {
    std::int32_t fieldNo = 0;
    std::int32_t assigned = -1;
  };
  std::vector<TDirectRequired> required_;
  // A value of the form `column + whole number` on the row's own bytes,
  // computed as the expression computes it (in the operands' common type,
  // wrapping; NULL + n is n); field is null for any other value.
  struct TDirectSum {
    class THalvexExprNodeField* field = nullptr;  // not owned
    std::int64_t constant = 0;
    bool wide = false;  // the common type is 64-bit, else 32-bit
  };
  std::vector<TDirectSum> sums_;
  bool lastBatch_ = false;
  bool lastDirect_ = false;
};

}  // namespace halvex
