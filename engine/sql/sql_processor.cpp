/*
 * Runs SQL text statement by statement. CreateStatement dispatches on the leading keyword to a
 * statement class; FirstExecution lets the lexer yield each statement, parses and executes it in
 * turn, and ReExecution reruns the statements kept from a parameterised run, refreshing their
 * parameters only when the values changed. Without parameters each statement is freed once the
 * next begins, except one whose cursor is still the result, and a retired INSERT is kept as a
 * spare for reparsing. Any failure frees every statement and forces a fresh parse, and the owner's
 * insert target slot is released before a statement that may not write through it.
 */
#include "engine/sql/sql_processor.h"

#include <cstring>
#include <utility>

#include "engine/access/local_cursor.h"
#include "engine/sql/relational_operator.h"
#include "engine/sql/sql_ddl.h"
#include "engine/sql/sql_delete.h"
#include "engine/sql/sql_insert.h"
#include "engine/sql/sql_insert_slot.h"
#include "engine/sql/sql_transaction.h"
#include "engine/sql/sql_union.h"
#include "engine/sql/sql_update.h"
#include "engine/storage/exception.h"

namespace halvex {

namespace {

[[noreturn]] void RaiseAt(std::int32_t code, THalvexMessage message, const TToken& token) {
  RaiseHalvex(code, message, {token.Text, token.Line, token.Column});
}

// Moves to the object keyword after CREATE / DROP / ALTER and checks it.
std::uint16_t ObjectKeyword(THalvexLexer& lexer, std::int32_t wrongCode, std::int32_t endCode,
                            std::initializer_list<std::uint16_t> allowed) {
  TToken token;
  // The verb's position locates the error when the text ends right after it.
  const TToken& verb = lexer.Tokens(lexer.GetPosition());
  if (!lexer.NextToken(token)) RaiseHalvex(endCode, THalvexMessage::UnexpectedEndOfCommand, {verb.Line, verb.Column});
  for (std::uint16_t keyword : allowed)
    if (THalvexLexer::IsKeyword(token, keyword)) return keyword;
  RaiseAt(wrongCode, THalvexMessage::ObjectTypeKeywordExpected, token);
}

}  // namespace

void THalvexSQLProcessor::RememberParameters() {
  lastParameterHash_ = params_.ValuesHash();
  lastParameterValues_.resize(static_cast<std::size_t>(params_.Count()));
  for (std::int32_t i = 0; i < params_.Count(); ++i)
    lastParameterValues_[static_cast<std::size_t>(i)] = static_cast<const THalvexVariant&>(params_.Items(i));
}

bool THalvexSQLProcessor::ParametersDiffer() const {
  // A differing hash settles it cheaply; an equal one still needs the comparison below, since
  // hashes can collide.
  if (params_.ValuesHash() != lastParameterHash_) return true;
  if (static_cast<std::size_t>(params_.Count()) != lastParameterValues_.size()) return true;
  for (std::int32_t i = 0; i < params_.Count(); ++i) {
    const THalvexVariant& now = params_.Items(i);
    const THalvexVariant& before = lastParameterValues_[static_cast<std::size_t>(i)];
    if (now.DataType() != before.DataType() || now.IsNull() != before.IsNull()) return true;
    // Byte for byte: values that a collation holds equal may still select
    // other rows.
    if (!now.IsNull() && (now.DataSize() != before.DataSize() ||
                          (now.DataSize() > 0 && std::memcmp(now.Data(), before.Data(),
                                                             static_cast<std::size_t>(now.DataSize())) != 0)))
      return true;
  }
  return false;
}

void THalvexSQLProcessor::SetSQLText(std::string_view text) {
  sqlText_.assign(text);
  needsParsing_ = true;
}

// Returns the processor to its newly constructed state for reuse; spareInsert_ survives, so a
// recycled processor can still reparse into it.
void THalvexLocalSQLProcessor::Recycle() noexcept {
  FreeStatements();
  resultReadOnly_ = true;
  liveRequested_ = false;
  sqlText_.clear();
  params_.Clear();
  rowsAffected_ = 0;
  needsParsing_ = true;
  lastParameterHash_ = 0;
  lastParameterValues_.clear();
  parametersChanged_ = false;
  statementsParsed_ = 0;
  factory_ = nullptr;
  lexer_.Reset(std::string_view());
}

THalvexLocalSQLProcessor::THalvexLocalSQLProcessor(const THalvexSQLOwner& owner) : THalvexSQLProcessor(owner) {}

THalvexLocalSQLProcessor::~THalvexLocalSQLProcessor() {
  // FreeStatements may move the current INSERT into spareInsert_, so the spare is freed after it.
  FreeStatements();
  spareInsert_.reset();
}

std::unique_ptr<THalvexSQLCommand> THalvexLocalSQLProcessor::CreateStatement(THalvexLexer& lexer,
                                                                             const THalvexSQLOwner& owner,
                                                                             const THalvexSQLParams* params) {
  TToken first;
  if (!lexer.GetToken(first)) RaiseHalvex(30146, THalvexMessage::BlankSQLCommand);
  // A leading parenthesis starts a parenthesised SELECT, which the union class parses.
  if (first.Kind == tktLeftParenthesis) return std::make_unique<THalvexSQLUnion>(lexer, owner, params);
  if (first.Kind != tktReservedWord) RaiseAt(30154, THalvexMessage::SQLTokenExpected, first);
  switch (first.KeywordNumber) {
    case kwSELECT:
      return std::make_unique<THalvexSQLUnion>(lexer, owner, params);
    case kwINSERT:
      return std::make_unique<THalvexSQLInsert>(lexer, owner, params);
    case kwUPDATE:
      return std::make_unique<THalvexSQLUpdate>(lexer, owner, params);
    case kwDELETE:
      return std::make_unique<THalvexSQLDelete>(lexer, owner, params);
    case kwCREATE:
      // UNIQUE falls to the default case and so to CREATE INDEX.
      switch (ObjectKeyword(lexer, 30147, 30148, {kwTABLE, kwINDEX, kwUNIQUE, kwDATABASE})) {
        case kwTABLE:
          return std::make_unique<THalvexDDLCreateTable>(lexer, owner, params);
        case kwDATABASE:
          return std::make_unique<THalvexCreateDatabase>(lexer, owner, params);
        default:
          return std::make_unique<THalvexDDLCreateIndex>(lexer, owner, params);
      }
    case kwDROP:
      switch (ObjectKeyword(lexer, 30149, 30150, {kwTABLE, kwINDEX, kwDATABASE})) {
        case kwTABLE:
          return std::make_unique<THalvexDDLDropTable>(lexer, owner, params);
        case kwINDEX:
          return std::make_unique<THalvexDDLDropIndex>(lexer, owner, params);
        default:
          return std::make_unique<THalvexDropDatabase>(lexer, owner, params);
      }
    case kwALTER:
      // Only TABLE is accepted; the returned keyword is not needed.
      ObjectKeyword(lexer, 30151, 30152, {kwTABLE});
      return std::make_unique<THalvexDDLAlterTable>(lexer, owner, params);
    case kwRENAME: {
      TToken token;
      if (!lexer.NextToken(token)) RaiseHalvex(30353, THalvexMessage::UnexpectedEndOfCommand, {first.Line, first.Column});
      // The TABLE keyword is optional: both `RENAME t` and `RENAME TABLE t` leave the lexer at the
      // table name.
      if (THalvexLexer::IsKeyword(token, kwTABLE)) lexer.NextToken(token);
      return std::make_unique<THalvexDDLRenameTable>(lexer, owner, params);
    }
    case kwSTART:
      return std::make_unique<THalvexStartTransaction>(lexer, owner, params);
    case kwCOMMIT:
      return std::make_unique<THalvexCommit>(lexer, owner, params);
    case kwROLLBACK:
      return std::make_unique<THalvexRollback>(lexer, owner, params);
    default:
      RaiseAt(30153, THalvexMessage::SQLTokenExpected, first);
  }
}

THalvexLocalCursor* THalvexLocalSQLProcessor::Execute() {
  try {
    // Parsing is needed on the first call, after SetSQLText, after a failure, and after any run
    // without parameters.
    return needsParsing_ ? FirstExecution() : ReExecution();
  } catch (...) {
    FreeStatements();
    needsParsing_ = true;
    // A failed statement leaves no table open, as a fresh query's would not.
    if (THalvexInsertTargetSlot* slot = Owner().InsertTargetSlot()) slot->Discard();
    throw;
  }
}

void THalvexLocalSQLProcessor::TakeResult(THalvexSQLCommand& statement, THalvexLocalCursor*& result) {
  rowsAffected_ += statement.RowsAffected();
  if (THalvexLocalCursor* cursor = statement.GetResultCursor()) {
    // Rewinds the cursor so the caller reads from its first row; a later statement with a cursor
    // replaces an earlier result, so for `select ...; insert ...` the SELECT's cursor remains the
    // result.
    cursor->SetBOF();
    result = cursor;
  }
}

THalvexLocalCursor* THalvexLocalSQLProcessor::FirstExecution() {
  FreeStatements();
  rowsAffected_ = 0;
  parametersChanged_ = false;
  // With parameters every statement is kept for re-execution, so the values are remembered before
  // the first run.
  const bool keep = params_.Count() > 0;
  if (keep) RememberParameters();
  THalvexLocalCursor* result = nullptr;
  THalvexLexer& lexer = lexer_;
  lexer.Reset(sqlText_, &params_);
  lexer.SetStopAtEmptyStatement(true);
  THalvexInsertTargetSlot* slot = Owner().InsertTargetSlot();
  while (lexer.NextStatement()) {
    if (!keep && current_) {
      // The previous statement goes, unless its cursor is still the result.
      if (result != nullptr && current_->GetResultCursor() == result) {
        // Parked rather than freed, because the returned cursor lives with the statement that
        // produced it.
        resultHolder_ = std::move(current_);
      } else {
        Retire(current_);
      }
    }
    // Only an INSERT may write through the kept target; any other statement
    // finds the table closed, as after a fresh INSERT, also while parsing.
    if (slot != nullptr && slot->Holds() && !THalvexLexer::IsKeyword(lexer.Tokens(0), kwINSERT))
      slot->Release();
    ++statementsParsed_;
    std::unique_ptr<THalvexSQLCommand> statement = NewStatement(lexer, keep);
    THalvexSQLCommand& executing = *statement;
    // Checked after parsing, since only the parsed statement tells whether the INSERT has a query.
    if (slot != nullptr && slot->Holds()) {
      // Nor may an INSERT ... SELECT or one held for re-execution.
      const auto* insert = dynamic_cast<const THalvexSQLInsert*>(&executing);
      if (keep || insert == nullptr || insert->HasQuery()) slot->Release();
    }
    if (keep) {
      // A table held by an earlier statement would stand in the way of this one.
      for (const auto& earlier : kept_) earlier->SetMayHoldTarget(false);
      // Only a script's first kept statement may hold its target; every later one is added with
      // holding turned off.
      executing.SetMayHoldTarget(kept_.empty());
      kept_.push_back(std::move(statement));
    } else {
      current_ = std::move(statement);
    }
    // resultReadOnly_ is passed by reference and reports whether the live result was granted.
    executing.Execute(true, resultReadOnly_, liveRequested_);
    THalvexLocalCursor* before = result;
    TakeResult(executing, result);
    // Once a new cursor becomes the result, the parked statement's cursor is no longer needed.
    if (result != before && !keep) resultHolder_.reset();
  }
  // Without parameters needsParsing_ stays true, so every Execute parses the text again.
  if (keep) needsParsing_ = false;
  return result;
}

THalvexLocalCursor* THalvexLocalSQLProcessor::ReExecution() {
  if (ParametersDiffer()) {
    // Pushes the new values into the kept statements and flags the change.
    RefreshParameters();
    RememberParameters();
  }
  rowsAffected_ = 0;
  THalvexLocalCursor* result = nullptr;
  for (const auto& statement : kept_) {
    statement->ReExecute(true, resultReadOnly_, liveRequested_);
    TakeResult(*statement, result);
  }
  return result;
}

THalvexPlanNode THalvexLocalSQLProcessor::Plan() {
  FreeStatements();
  needsParsing_ = true;
  THalvexLexer lexer(sqlText_, &params_);
  if (!lexer.NextStatement()) RaiseHalvex(30146, THalvexMessage::BlankSQLCommand);
  std::unique_ptr<THalvexSQLCommand> statement = CreateStatement(lexer, Owner(), &params_);
  THalvexPlanNode plan;
  statement->BuildPlan(liveRequested_).Describe(plan);
  // Only cursor-producing statements can name an INTO table.
  if (const auto* query = dynamic_cast<const THalvexSQLCursorCommand*>(statement.get()))
    plan.IntoTable = query->IntoTableName();
  return plan;
}

void THalvexLocalSQLProcessor::RefreshParameters() {
  for (const auto& statement : kept_) statement->UpdateParameters(params_);
  parametersChanged_ = true;
}

std::unique_ptr<THalvexSQLCommand> THalvexLocalSQLProcessor::NewStatement(THalvexLexer& lexer, bool keep) {
  // The spare is used only for unkept statements with no custom factory, since a factory decides
  // the statement classes itself.
  if (!keep && !factory_ && spareInsert_ != nullptr && THalvexLexer::IsKeyword(lexer.Tokens(0), kwINSERT)) {
    // A failed parse frees it: the next INSERT starts with a new one.
    std::unique_ptr<THalvexSQLInsert> insert = std::move(spareInsert_);
    insert->Reparse(lexer, &params_);
    return insert;
  }
  return factory_ ? factory_(lexer, Owner(), &params_) : CreateStatement(lexer, Owner(), &params_);
}

void THalvexLocalSQLProcessor::Retire(std::unique_ptr<THalvexSQLCommand>& statement) noexcept {
  // At most one spare INSERT is kept; any further one is simply freed.
  if (spareInsert_ == nullptr) {
    if (auto* insert = dynamic_cast<THalvexSQLInsert*>(statement.get())) {
      insert->Retire();
      // Ownership moves from statement to the spare without destroying the INSERT.
      statement.release();
      spareInsert_.reset(insert);
      return;
    }
  }
  statement.reset();
}

void THalvexLocalSQLProcessor::FreeStatements() noexcept {
  // The current statement is retired first so an INSERT can become the spare; kept statements are
  // destroyed, not retired.
  Retire(current_);
  resultHolder_.reset();
  kept_.clear();
}

}  // namespace halvex
