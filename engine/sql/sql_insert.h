#pragma once
// THalvexSQLInsert: INSERT INTO table [(column, ...)] (VALUES (value, ...) |
// query-expression), or with neither, one record of default values.
//
// Values go through a table component opened on the target, so
// constraints, indexes and the database's record events apply as for an
// application's insert (the query is the events' Sender). The component is
// closed after the execution unless the statement may hold it
// (SetMayHoldTarget: the sole statement of a kept, parameterised script);
// then it stays open with its fields resolved until the next execution,
// which reopens it only when it was closed in between (its database
// closed), and is released on unprepare. While held it keeps the table open
// as a kept SELECT, UPDATE or DELETE does: dropping, renaming or
// restructuring the table is refused until the query is unprepared.
// Otherwise, when the owner has an insert-target slot (a script run
// statement by statement through one query), an INSERT ... VALUES takes the
// target kept there for its table instead of opening it, and leaves its
// target there instead of closing it. A failed insert is cancelled: no partial record remains. INSERT ... SELECT
// materialises the query's result and copies it with CopyRecords, columns
// paired by name; a field or record that cannot be copied is logged, the
// rows copied around it stay, and the statement then raises 11350 with the
// log.
//
// Parse errors (message arguments: token text, line, column):
//   30205 nothing after INSERT            30206 Token 'INTO' expected
//   2156  Field name expected (column list)
//   30212 ')' or ',' symbol expected      30213 nothing after the column list
//   30214 '(' symbol expected after VALUES
//   30203 end of the statement inside VALUES
//   30357 Error parsing parameter '%s' (an empty value)
//   kSqlValuesCommaExpected  Token ',' expected between two values
//   kSqlTextAfterStatement   any token after the VALUES list, or in place of
//                            VALUES / SELECT
//   kSqlInsertColumnCount    a column list whose length differs from the
//                            number of values (nothing is written)
// Execution: 30356 Parameter Value undefined; 11350 INSERT from SELECT
// failed; the dataset layer's errors (unknown column, refused record).
//
// Owns: the value expressions, the query expression, the held target.
// Not thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/expression.h"
#include "engine/client/dataset.h"
#include "engine/sql/sql_command.h"

namespace platform {
class TField;
}

namespace halvex {

class THalvexSQLUnion;

inline constexpr std::int32_t kSqlInsertColumnCount = 11361;
inline constexpr std::int32_t kSqlValuesCommaExpected = 11364;

class THalvexSQLInsert final : public THalvexSQLCommand {
 public:
  THalvexSQLInsert(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params);
  ~THalvexSQLInsert() override;

  void UpdateParameters(const THalvexSQLParams& params) override;
  void Parse() override;
  void Execute(bool createCursor, bool& resultReadOnly, bool liveRequested) override;
  // The tree of the rows the statement reads; nothing is changed.
  THalvexAO& BuildPlan(bool liveRequested) override;
  void ReleaseHeldTarget() noexcept override;
  // The held target (null when none is held); for tests.
  const class THalvexTable* HeldTarget() const noexcept { return target_.get(); }

  const std::vector<std::string>& ColumnNames() const noexcept { return columns_; }
  std::size_t ValueCount() const noexcept { return values_.size(); }
  bool HasQuery() const noexcept { return query_ != nullptr; }
  // How many values were taken as plain literals, without an expression.
  std::size_t LiteralCount() const noexcept;

  // Drops what the last statement parsed and held (as the destructor would)
  // and parses the statement the lexer stands on, keeping the buffers of
  // the last one. The processor reuses one INSERT this way across the
  // consecutive INSERTs of a script. REQUIRES: as for the constructor; no
  // target is held for re-execution. A failure leaves the statement fit
  // only for destruction or another Reparse.
  void Reparse(THalvexLexer& lexer, const THalvexSQLParams* params);
  // Frees what the statement parsed and holds (expressions and a query may
  // hold tables open), keeping only buffers; for a statement set aside for
  // a later Reparse.
  void Retire() noexcept;

 private:
  // A value that is one literal token (a number, a quoted text, NULL) or
  // TOBLOB of a quoted text, standing right before ',' or ')': its field
  // takes it without an expression being built, with the value an
  // expression would have given.
  struct TLiteral {
    enum class TKind : std::uint8_t { Null, Integer, Text, Blob };
    TKind Kind = TKind::Null;
    std::int64_t Integer = 0;
    // The text without its quotes, or the BLOB's decoded bytes.
    std::string Bytes;
  };
  // At a value's first token: fills literal and moves past it when the
  // value is one; otherwise leaves everything as it was.
  bool TakeLiteral(TLiteral& literal);
  void AssignLiteral(const TLiteral& literal, platform::TField& field);

  void ParseColumnList();
  void ParseValues();
  // The open target: the held one while it is still open, else a new one.
  class THalvexTable& OpenTarget();
  // The owner's slot, when this statement may use it (VALUES or defaults,
  // not held for re-execution).
  class THalvexInsertTargetSlot* Slot() const;
  // The destination field of each value in target_.
  void ResolveFields();
  void InsertValues(class THalvexTable& target);
  // The VALUES insert on the target's cursor when nothing could tell it
  // from the dataset's; false (nothing done) otherwise.
  bool InsertValuesDirect(class THalvexTable& target);
  // Decides, for the target just resolved, whether each value may go
  // straight into its field's bytes (direct_, directPlanned_).
  void PlanDirectValues(class THalvexTable& target);
  void InsertFromQuery(class THalvexTable& target);

  std::vector<std::string> columns_;
  // One per value; null where the value is literals_[i].
  std::vector<std::unique_ptr<THalvexExpression>> values_;
  // Slots beyond the values are kept with their buffers for reuse.
  std::vector<TLiteral> literals_;
  // A literal's value where its field needs the expression's conversion.
  THalvexVariant scratch_;
  std::unique_ptr<THalvexSQLUnion> query_;
  // The target of the current (or held) execution and the destination field
  // of each value in it, resolved when it opens (null where resolving
  // raises: the insert raises there, in value order). Last, so that it
  // closes before the expressions go.
  std::vector<platform::TField*> fields_;
  // The values of the direct insert, kept for the next row.
  struct TDirectValue {
    THalvexDataSet::TFieldPlace place;
    bool null = false;
    std::int64_t value = 0;
  };
  std::vector<TDirectValue> direct_;  // one per value while directPlanned_
  bool directPlanned_ = false;
  std::unique_ptr<class THalvexTable> target_;
};

}  // namespace halvex
