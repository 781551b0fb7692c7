#pragma once
// THalvexSQLCommand: the base of every SQL statement object. A statement is
// created on the processor's lexer standing on its first token, parses
// itself at once (Parse, called by the constructor of each concrete class)
// and is then executed, possibly several times with new parameter values.
// THalvexSQLCursorCommand is the base of statements that produce rows
// (SELECT and query expressions).
//
// Owns: its parsed structures and the parameter constants' list (the
// constants themselves belong to the statement's expressions). Holds,
// without owning: the lexer (only while parsing; it is freed after the
// script) and the owner.
//
// Not thread-safe: one statement is parsed and executed by one thread.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/lexer.h"
#include "engine/storage/messages.h"
#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

class THalvexAO;
class THalvexDataSet;
class THalvexExprNodeConst;
class THalvexExpression;
class THalvexInsertTargetSlot;
class THalvexLocalCursor;
class THalvexSQLParams;
class THalvexTableData;
struct THalvexFields;

// BuildPlan of a statement that reads no rows.
inline constexpr std::int32_t kSqlNothingToPlan = 11391;
// "Unexpected '%s' after the end of the statement ...": text after a
// complete INSERT, UPDATE or DELETE.
inline constexpr std::int32_t kSqlTextAfterStatement = 11363;

// What statements read from the component that runs them: where unnamed
// tables live and which session they use. The query component implements it.
class THalvexSQLOwner {
 public:
  virtual ~THalvexSQLOwner() = default;
  virtual const std::string& OwnerDatabaseName() const = 0;
  virtual const std::string& OwnerSessionName() const = 0;
  virtual bool OwnerInMemory() const = 0;
  // The dataset running the statements, when it is one (DROP DATABASE takes
  // it off its database component); not owned.
  virtual THalvexDataSet* OwnerDataSet() const { return nullptr; }
  // Where the owner keeps the target of a script's last INSERT ... VALUES
  // open for the next one (sql_insert_slot.h); null when it keeps none. Not
  // owned.
  virtual THalvexInsertTargetSlot* InsertTargetSlot() const { return nullptr; }
};

// One parsed SQL statement, ready to run.
class THalvexSQLCommand {
 public:
  // REQUIRES: lexer stands on the statement's first token and outlives the
  // constructor of the concrete class; owner and params outlive the
  // statement (params may be null).
  THalvexSQLCommand(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params);
  THalvexSQLCommand(const THalvexSQLCommand&) = delete;
  THalvexSQLCommand& operator=(const THalvexSQLCommand&) = delete;
  virtual ~THalvexSQLCommand();

  // --- slots, in order ---------------------------------------------------------
  // Sets the re-executing flag around Execute (cleared also on failure).
  virtual void ReExecute(bool createCursor, bool& resultReadOnly, bool liveRequested);
  // Copies the value of the parameter with the same name hash into each
  // collected parameter constant; constants without a match keep theirs.
  virtual void UpdateParameters(const THalvexSQLParams& params);
  virtual void Parse() = 0;
  virtual void Execute(bool createCursor, bool& resultReadOnly, bool liveRequested) = 0;
  // The cursor over the result; not owned by the caller. None by default.
  virtual THalvexLocalCursor* GetResultCursor() { return nullptr; }
  virtual THalvexTableData* GetResultTable() { return nullptr; }

  // --- plans (after the slots) ------------------------------------------------------
  // Builds and opens the operator tree of the rows the statement reads,
  // without the statement's effects (no INTO table, no changed record), and
  // returns its root, which the statement owns. A statement that reads rows
  // through a query (INSERT ... SELECT, UPDATE, DELETE) overrides this with
  // that query's tree. By default raises kSqlNothingToPlan.
  virtual THalvexAO& BuildPlan(bool liveRequested);

  // --- held targets ---------------------------------------------------------------
  // Whether the statement may keep what it opened for an execution (a target
  // table) open until its next execution. The processor allows it only for
  // the sole statement of a script it keeps for re-execution, so that a held
  // table never stands in the way of another statement of the script;
  // withdrawing the permission releases what is held.
  void SetMayHoldTarget(bool value) noexcept {
    mayHoldTarget_ = value;
    if (!value) ReleaseHeldTarget();
  }
  bool MayHoldTarget() const noexcept { return mayHoldTarget_; }
  // Closes and frees what the statement holds open; nothing by default.
  virtual void ReleaseHeldTarget() noexcept {}

  // --- state ---------------------------------------------------------------------
  std::int32_t RowsAffected() const noexcept { return rowsAffected_; }
  bool ReExecuting() const noexcept { return reExecuting_; }
  bool InMemory() const noexcept { return inMemory_; }
  const std::string& DatabaseName() const noexcept { return databaseName_; }
  const std::string& TableName() const noexcept { return tableName_; }
  const THalvexSQLOwner& Owner() const noexcept { return owner_; }
  const THalvexSQLParams* Params() const noexcept { return params_; }
  // The parameter constants of the statement's expressions; not owned.
  const std::vector<THalvexExprNodeConst*>& ParameterConstants() const noexcept { return parameterConstants_; }

  // --- parsing helpers --------------------------------------------------------------
  // An empty expression that reads the statement's parameters and resolves
  // names in the owner's database and session.
  std::unique_ptr<THalvexExpression> NewExpression() const;
  // Advances to the next token. At the end of the statement raises "Unexpected
  // end of SQL command found at line %d, column %d" (30161), or returns false
  // when code is -1. A token whose kind is not in kinds (when kinds is not
  // empty) raises message(token text, line, column) with code, or returns
  // false when code is -1.
  bool ExpectNext(std::initializer_list<TTokenKind> kinds, std::int32_t code, THalvexMessage message);
  // Reads [MEMORY] name [. name] starting at the current token and leaves the
  // lexer on the token after it. A first token that is not a name raises
  // "Table name expected, but '%s' found ..." with code (after MEMORY with
  // memoryCode).
  void ParseTableName(std::int32_t code = 30230, std::int32_t memoryCode = 30231);
  // Comma-separated names starting at the current token; leaves the lexer
  // on the first token after the list. A first token that is no name raises
  // 10407, a non-name after a comma 10406, the end after a comma 10408.
  void ParseNameList(std::vector<std::string>& names);
  // Comma-separated plain field references (value expressions that are
  // fields); leaves the lexer on the first token after the list. An item
  // that is no field is reported at its first token: 10409 / 10410 for the
  // first item (nothing readable / not a field), 10411 / 10412 after a comma.
  void ParseFieldList(THalvexFields& fields);
  // Sets the dataset's in-memory flag, database name, table name (tables
  // only) and, for the owner's database, the owner's session name.
  void ApplyTarget(THalvexDataSet& dataset) const;

  // A word, reserved word, quoted, bracketed or back-quoted string.
  static bool IsNameToken(const TToken& token) noexcept;

 protected:
  // The token the lexer stands on (past the end: a tktNone token).
  const TToken& Token() const noexcept { return token_; }
  bool AtEnd() const noexcept { return token_.Kind == tktNone; }
  bool Next() { return lexer_->NextToken(token_); }
  bool IsKw(std::uint16_t keyword) const noexcept { return THalvexLexer::IsKeyword(token_, keyword); }
  bool PeekIsKw(std::uint16_t keyword) const;
  bool PeekIsKwDot() const;
  // Re-reads the lexer's current token (after an expression parse moved it).
  void Sync() { lexer_->GetToken(token_); }
  // Moves the lexer to the token at index and reads it.
  void MoveTo(std::int32_t index) { lexer_->SetPosition(index, token_); }
  // As a statement newly constructed on lexer: the parsed names, flags and
  // parameter constants are reset, the buffers kept. For a statement object
  // that parses another statement.
  void Restart(THalvexLexer& lexer, const THalvexSQLParams* params);
  // message(token text, line, column) at the current token; past the end
  // the text is empty and the position the last token's.
  [[noreturn]] void RaiseAtToken(std::int32_t code, THalvexMessage message) const;
  [[noreturn]] void RaiseUnexpectedEnd(std::int32_t code) const;
  std::int32_t Line() const;
  std::int32_t Column() const;
  THalvexLexer& Lexer() const noexcept { return *lexer_; }
  void SetRowsAffected(std::int32_t rows) noexcept { rowsAffected_ = rows; }
  std::vector<THalvexExprNodeConst*>& MutableParameterConstants() noexcept { return parameterConstants_; }

  bool inMemory_ = true;
  bool inMemoryChosen_ = false;  // the statement named MEMORY or a database
  std::string databaseName_;
  std::string tableName_;

 private:
  THalvexLexer* lexer_;  // not owned; valid while parsing
  TToken token_;
  const THalvexSQLOwner& owner_;
  const THalvexSQLParams* params_;  // not owned, may be null
  std::int32_t rowsAffected_ = 0;
  bool reExecuting_ = false;
  bool mayHoldTarget_ = false;
  std::vector<THalvexExprNodeConst*> parameterConstants_;
};

// Base of the statements that produce rows.
class THalvexSQLCursorCommand : public THalvexSQLCommand {
 public:
  using THalvexSQLCommand::THalvexSQLCommand;
  ~THalvexSQLCursorCommand() override;

  // Builds the operator tree (kept on re-execution, which reopens it with
  // the new parameter values), opens its root, which stores an INTO result,
  // and reports the result read-only unless a live result was asked for and
  // the root hands out its source. A failure frees the tree.
  void Execute(bool createCursor, bool& resultReadOnly, bool liveRequested) override;
  THalvexLocalCursor* GetResultCursor() override;
  // The tree as Execute opens it, without storing an INTO result; the
  // result's first row is read, so that a live result's search has run.
  THalvexAO& BuildPlan(bool liveRequested) override;

  // --- further slots, in order ---------------------------------------------------
  virtual void BeforeExecution() {}
  virtual void AfterExecution() {}
  // Builds the statement's tree of relational operators into root_.
  virtual void BuildOperatorTree() = 0;

  // The statement's operator tree (null before the first execution and after
  // a failed one); the union statement takes its blocks' trees.
  THalvexAO* OperatorTree() const noexcept { return root_.get(); }
  std::unique_ptr<THalvexAO> TakeOperatorTree() noexcept;

  const std::string& IntoTableName() const noexcept { return intoTableName_; }
  const std::string& IntoDatabaseName() const noexcept { return intoDatabaseName_; }
  bool IntoInMemory() const noexcept { return intoInMemory_; }
  bool LiveResult() const noexcept { return liveResult_; }

 protected:
  std::string intoTableName_;
  std::string intoDatabaseName_;
  bool intoInMemory_ = false;
  bool liveResult_ = false;
  std::unique_ptr<THalvexAO> root_;
};

}  // namespace halvex
