#pragma once
// THalvexSQLProcessor runs the SQL text of a query component: it splits the
// text into statements, creates one statement object per statement (the
// dispatch table below), lets each parse and execute itself, adds up the
// rows affected and hands back the result cursor of the last statement that
// produced one. A text with parameters is parsed once: its statements stay
// and are re-executed with new parameter values.
//
// Dispatch on the first token(s) of a statement:
//   SELECT, (          THalvexSQLUnion (a query expression)
//   INSERT / UPDATE / DELETE          THalvexSQLInsert / Update / Delete
//   CREATE TABLE | INDEX | UNIQUE | DATABASE, DROP TABLE | INDEX | DATABASE,
//   ALTER TABLE, RENAME [TABLE]      the DDL classes (sql_ddl.h)
//   START, COMMIT, ROLLBACK          the transaction classes
// Errors: no token 30146 "Blank SQL command"; a reserved word that starts
// no statement 30153, another first token 30154 ("SQL token expected, but
// '%s' found ..."); a wrong object keyword after CREATE / DROP / ALTER
// 30147 / 30149 / 30151 ("Object type keyword expected ..."), none 30148 /
// 30150 / 30152 ("Unexpected end of SQL command ..."); RENAME alone 30353.
// A script ends at its first empty statement ("a;;b" runs only a).
//
// Owns: the statements (the current one, the kept list) and the parameter
// list. Holds, without owning: the owner. Not thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/relational_plan.h"
#include "engine/sql/sql_command.h"
#include "engine/sql/sql_params.h"

namespace halvex {

class THalvexSQLInsert;

class THalvexSQLProcessor {
 public:
  explicit THalvexSQLProcessor(const THalvexSQLOwner& owner) : owner_(owner) {}
  THalvexSQLProcessor(const THalvexSQLProcessor&) = delete;
  THalvexSQLProcessor& operator=(const THalvexSQLProcessor&) = delete;
  virtual ~THalvexSQLProcessor() = default;

  // --- slots, in order ---------------------------------------------------------
  // Executes the text; returns the result cursor (owned by a statement of
  // this processor, valid until the next Execute or the processor's end) or
  // null. Any failure frees every statement and sets NeedsParsing again.
  virtual THalvexLocalCursor* Execute() = 0;
  // Copies the current parameter values into the kept statements.
  virtual void RefreshParameters() = 0;

  // --- settings and results --------------------------------------------------------
  const THalvexSQLOwner& Owner() const noexcept { return owner_; }
  const std::string& SQLText() const noexcept { return sqlText_; }
  // A new text is parsed at the next execution.
  void SetSQLText(std::string_view text);
  THalvexSQLParams& Params() noexcept { return params_; }
  bool LiveResultRequested() const noexcept { return liveRequested_; }
  void SetLiveResultRequested(bool value) noexcept { liveRequested_ = value; }
  bool ResultReadOnly() const noexcept { return resultReadOnly_; }
  std::int64_t RowsAffected() const noexcept { return rowsAffected_; }
  bool NeedsParsing() const noexcept { return needsParsing_; }
  bool ParametersChanged() const noexcept { return parametersChanged_; }

 protected:
  bool resultReadOnly_ = true;
  bool liveRequested_ = false;
  std::string sqlText_;
  THalvexSQLParams params_;
  std::int64_t rowsAffected_ = 0;
  bool needsParsing_ = true;
  std::uint32_t lastParameterHash_ = 0;
  // The values behind lastParameterHash_: equal hashes alone do not make
  // equal values, and a re-execution must not keep stale ones.
  std::vector<THalvexVariant> lastParameterValues_;
  bool parametersChanged_ = false;
  // Remembers the current values (and their hash) as the last ones.
  void RememberParameters();
  // True when the current values differ from the remembered ones.
  bool ParametersDiffer() const;

 private:
  const THalvexSQLOwner& owner_;
};

class THalvexLocalSQLProcessor final : public THalvexSQLProcessor {
 public:
  explicit THalvexLocalSQLProcessor(const THalvexSQLOwner& owner);
  ~THalvexLocalSQLProcessor() override;

  THalvexLocalCursor* Execute() override;
  void RefreshParameters() override;
  // The plan of the text's first statement with the current parameters
  // (THalvexSQLCommand::BuildPlan): its tree is built, opened, described
  // and freed; nothing is stored or changed. Frees the kept statements, so
  // the next execution parses the text afresh.
  THalvexPlanNode Plan();

  // The statement object for the statement the lexer stands on (dispatch
  // table above); it has parsed itself.
  static std::unique_ptr<THalvexSQLCommand> CreateStatement(THalvexLexer& lexer, const THalvexSQLOwner& owner,
                                                            const THalvexSQLParams* params);

  // The statements kept for re-execution (text with parameters only).
  const std::vector<std::unique_ptr<THalvexSQLCommand>>& KeptStatements() const noexcept { return kept_; }
  // Test seam: makes the statement objects instead of CreateStatement.
  using TStatementFactory = std::function<std::unique_ptr<THalvexSQLCommand>(
      THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params)>;
  void SetStatementFactory(TStatementFactory factory) { factory_ = std::move(factory); }

  // How many statement objects parsing has created so far (a re-execution
  // creates none).
  std::int64_t StatementsParsed() const noexcept { return statementsParsed_; }

  // Back to the state of a new processor for the same owner (no text, no
  // parameters, no statements, no factory), keeping the buffers that the
  // lexer and the text have grown: a component that runs many texts one
  // after another reuses one processor instead of allocating a new one.
  void Recycle() noexcept;

 private:
  THalvexLocalCursor* FirstExecution();
  THalvexLocalCursor* ReExecution();
  // Adds a statement's rows and takes its cursor as the result.
  void TakeResult(THalvexSQLCommand& statement, THalvexLocalCursor*& result);
  void FreeStatements() noexcept;
  // The statement object for the statement the lexer stands on: the spare
  // INSERT parsed again when it is one and nothing is kept, else a new one.
  std::unique_ptr<THalvexSQLCommand> NewStatement(THalvexLexer& lexer, bool keep);
  // Frees a statement that is done; an INSERT is set aside as the spare.
  void Retire(std::unique_ptr<THalvexSQLCommand>& statement) noexcept;

  // The statement of a text without parameters that is being executed.
  std::unique_ptr<THalvexSQLCommand> current_;
  // Kept alive while its cursor is the result, after a later statement
  // replaced it as current.
  std::unique_ptr<THalvexSQLCommand> resultHolder_;
  std::vector<std::unique_ptr<THalvexSQLCommand>> kept_;
  std::int64_t statementsParsed_ = 0;
  TStatementFactory factory_;
  // Reads the text at each first execution; kept for its buffers.
  THalvexLexer lexer_{std::string_view()};
  // The INSERT of an earlier statement, holding nothing open, kept for its
  // buffers: a script's next INSERT parses into it.
  std::unique_ptr<THalvexSQLInsert> spareInsert_;
};

}  // namespace halvex
