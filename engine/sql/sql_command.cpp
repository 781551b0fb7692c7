/*
 * Parses and runs SQL statements over a shared lexer. THalvexSQLCommand keeps the current token,
 * the owner, the parameters and the parsed target database, table and in-memory choice. Its
 * helpers advance tokens and raise errors carrying the token's line and column. Restart resets the
 * per-statement state so one command object can read the next statement. THalvexSQLCursorCommand
 * builds an operator tree and opens it. ReExecute makes Execute reopen the existing tree instead
 * of building a new one, and any exception during opening drops the tree. UpdateParameters
 * rewrites parameter constants in place between executions.
 */
#include "engine/sql/sql_command.h"

#include "engine/client/dataset.h"
#include "engine/client/names.h"
#include "engine/client/table.h"
#include "engine/expr/expr_node.h"
#include "engine/expr/expression.h"
#include "engine/sql/sql_fields.h"
#include "engine/sql/relational_operator.h"
#include "engine/sql/sql_params.h"
#include "engine/access/local_cursor.h"
#include "engine/storage/exception.h"

namespace halvex {

// Expressions built here resolve names against the owner's database, session and in-memory
// setting, and see this command's parameters.
std::unique_ptr<THalvexExpression> THalvexSQLCommand::NewExpression() const {
  auto expression = std::make_unique<THalvexExpression>();
  expression->Params = Params();
  expression->DatabaseName = Owner().OwnerDatabaseName();
  expression->SessionName = Owner().OwnerSessionName();
  expression->InMemory = Owner().OwnerInMemory();
  return expression;
}

THalvexSQLCommand::THalvexSQLCommand(THalvexLexer& lexer, const THalvexSQLOwner& owner,
                                     const THalvexSQLParams* params)
    : lexer_(&lexer), owner_(owner), params_(params) {
  // Reading the first token here means `token_` is current before any parse method runs.
  lexer_->GetToken(token_);
}

THalvexSQLCommand::~THalvexSQLCommand() = default;

void THalvexSQLCommand::Restart(THalvexLexer& lexer, const THalvexSQLParams* params) {
  // Every field that a previous statement's parse or execution set is reset, so nothing carries
  // over to the new statement.
  SetMayHoldTarget(false);
  lexer_ = &lexer;
  params_ = params;
  rowsAffected_ = 0;
  reExecuting_ = false;
  parameterConstants_.clear();
  inMemory_ = true;
  inMemoryChosen_ = false;
  databaseName_.clear();
  tableName_.clear();
  // A huge token of an earlier statement is not kept.
  if (token_.Text.capacity() > 64 * 1024) std::string().swap(token_.Text);
  // As in the constructor, the first token of the new statement is read at once.
  lexer_->GetToken(token_);
}

void THalvexSQLCommand::ReExecute(bool createCursor, bool& resultReadOnly, bool liveRequested) {
  // The guard sets `reExecuting_` for the call and clears it when leaving, even when Execute
  // throws.
  struct TFlag {
    bool& flag;
    explicit TFlag(bool& f) : flag(f) { flag = true; }
    ~TFlag() { flag = false; }
  } reExecuting(reExecuting_);
  Execute(createCursor, resultReadOnly, liveRequested);
}

void THalvexSQLCommand::UpdateParameters(const THalvexSQLParams& params) {
  for (THalvexExprNodeConst* constant : parameterConstants_) {
    // Constants are matched by their ParameterTag hash. A tag missing from `params` keeps its
    // previous value.
    const std::int32_t index = params.IndexOfHash(constant->ParameterTag);
    if (index >= 0) constant->Value = static_cast<const THalvexVariant&>(params.Items(index));
  }
}

bool THalvexSQLCommand::IsNameToken(const TToken& token) noexcept {
  switch (token.Kind) {
    case tktString:
    case tktReservedWord:
    case tktQuotedString:
    case tktBracketedString:
    case tktBackQuotedString:
      return true;
    default:
      return false;
  }
}

bool THalvexSQLCommand::PeekIsKw(std::uint16_t keyword) const {
  // This looks at the token after the lexer's position without consuming it, and is false past the
  // last token.
  const std::int32_t next = lexer_->GetPosition() + 1;
  return next < lexer_->TokenCount() && THalvexLexer::IsKeyword(lexer_->Tokens(next), keyword);
}

std::int32_t THalvexSQLCommand::Line() const {
  // Past the end `token_` is tktNone, so the last token's position is reported; with no tokens at
  // all the result is 1.
  if (token_.Kind != tktNone) return token_.Line;
  return lexer_->TokenCount() > 0 ? lexer_->Tokens(lexer_->TokenCount() - 1).Line : 1;
}

std::int32_t THalvexSQLCommand::Column() const {
  if (token_.Kind != tktNone) return token_.Column;
  return lexer_->TokenCount() > 0 ? lexer_->Tokens(lexer_->TokenCount() - 1).Column : 1;
}

void THalvexSQLCommand::RaiseAtToken(std::int32_t code, THalvexMessage message) const {
  RaiseHalvex(code, message, {token_.Text, Line(), Column()});
}

void THalvexSQLCommand::RaiseUnexpectedEnd(std::int32_t code) const {
  RaiseHalvex(code, THalvexMessage::UnexpectedEndOfCommand, {Line(), Column()});
}

bool THalvexSQLCommand::ExpectNext(std::initializer_list<TTokenKind> kinds, std::int32_t code,
                                   THalvexMessage message) {
  // A code of -1 turns the call into a test that returns false. Otherwise end of input raises
  // 30161, and an empty `kinds` accepts any token.
  if (!Next()) {
    if (code == -1) return false;
    RaiseUnexpectedEnd(30161);
  }
  if (kinds.size() == 0) return true;
  for (TTokenKind kind : kinds)
    if (token_.Kind == kind) return true;
  if (code == -1) return false;
  RaiseAtToken(code, message);
}

// Accepts "MEMORY name", "db.name" and "name". For example, "Sales.Orders" sets database "Sales"
// and table "Orders", in memory only if "Sales" names MEMORY. In "MEMORY.t", MEMORY is followed by
// a dot, so it is read as a database name and the dot branch makes the target in-memory.
void THalvexSQLCommand::ParseTableName(std::int32_t code, std::int32_t memoryCode) {
  bool memory = false;
  if (IsKw(kwMEMORY) && !PeekIsKwDot()) {
    memory = true;
    if (!Next()) RaiseUnexpectedEnd(30161);
    if (!IsNameToken(token_)) RaiseAtToken(memoryCode, THalvexMessage::TableNameExpected);
  } else if (!IsNameToken(token_)) {
    if (AtEnd()) RaiseUnexpectedEnd(30161);
    RaiseAtToken(code, THalvexMessage::TableNameExpected);
  }
  std::string first = token_.Text;
  Next();
  if (token_.Kind == tktDot) {
    if (!Next()) RaiseUnexpectedEnd(30161);
    if (!IsNameToken(token_)) RaiseAtToken(code, THalvexMessage::TableNameExpected);
    databaseName_ = std::move(first);
    tableName_ = token_.Text;
    Next();
    inMemoryChosen_ = true;
    // A database named MEMORY is the in-memory one, however it is spelled.
    inMemory_ = memory || SameName(databaseName_, "MEMORY");
    if (inMemory_) databaseName_ = "MEMORY";
    return;
  }
  tableName_ = std::move(first);
  if (memory) {
    inMemoryChosen_ = true;
    inMemory_ = true;
    databaseName_ = "MEMORY";
    return;
  }
  // A bare name takes the owner's database and memory setting, and `inMemoryChosen_` stays false.
  inMemory_ = owner_.OwnerInMemory();
  databaseName_ = owner_.OwnerDatabaseName();
}

bool THalvexSQLCommand::PeekIsKwDot() const {
  const std::int32_t next = lexer_->GetPosition() + 1;
  return next < lexer_->TokenCount() && lexer_->Tokens(next).Kind == tktDot;
}

void THalvexSQLCommand::ParseNameList(std::vector<std::string>& names) {
  // Unlike IsNameToken, this lambda rejects reserved words, so a keyword cannot serve as a field
  // name here.
  auto isName = [](const TToken& t) {
    return t.Kind == tktString || t.Kind == tktQuotedString || t.Kind == tktBracketedString ||
           t.Kind == tktBackQuotedString;
  };
  if (!isName(token_)) RaiseAtToken(10407, THalvexMessage::FieldNameExpected);
  for (;;) {
    names.push_back(token_.Text);
    Next();
    if (token_.Kind != tktComma) return;
    // The error codes tell the positions apart: 10407 when the first name is missing, 10408 for
    // end of input after a comma, and 10406 for a non-name after a comma.
    if (!Next()) RaiseAtToken(10408, THalvexMessage::FieldNameExpected);
    if (!isName(token_)) RaiseAtToken(10406, THalvexMessage::FieldNameExpected);
  }
}

void THalvexSQLCommand::ParseFieldList(THalvexFields& fields) {
  for (bool first = true;; first = false) {
    // The first field gets codes 10409/10410 and later fields 10411/10412, for a missing item and
    // for an item that is not a bare field.
    if (AtEnd()) RaiseAtToken(first ? 10409 : 10411, THalvexMessage::FieldNameExpected);
    THalvexExpression expression;
    expression.ParseValue(*lexer_);
    if (expression.Root() == nullptr) RaiseAtToken(first ? 10409 : 10411, THalvexMessage::FieldNameExpected);
    if (dynamic_cast<const THalvexExprNodeField*>(expression.Root()) == nullptr)
      RaiseAtToken(first ? 10410 : 10412, THalvexMessage::FieldNameExpected);
    THalvexSelectListItem& item = fields.Items.emplace_back();
    expression.GetFieldName(item.TableName, item.FieldName);
    Sync();
    if (token_.Kind != tktComma) return;
    Next();
  }
}

void THalvexSQLCommand::ApplyTarget(THalvexDataSet& dataset) const {
  dataset.SetInMemory(inMemory_);
  if (!databaseName_.empty()) dataset.SetDatabaseName(databaseName_);
  // Only a table dataset takes the table name.
  if (auto* table = dynamic_cast<THalvexTable*>(&dataset)) table->SetTableName(tableName_);
  // The owner's session is used only when the target is the owner's own database.
  if (SameName(databaseName_, owner_.OwnerDatabaseName())) dataset.SetSessionName(owner_.OwnerSessionName());
}

THalvexSQLCursorCommand::~THalvexSQLCursorCommand() = default;

std::unique_ptr<THalvexAO> THalvexSQLCursorCommand::TakeOperatorTree() noexcept { return std::move(root_); }

THalvexLocalCursor* THalvexSQLCursorCommand::GetResultCursor() { return root_ ? root_->ResultCursor() : nullptr; }

// The base command has nothing to plan, so it always raises.
THalvexAO& THalvexSQLCommand::BuildPlan(bool) { RaiseHalvex(kSqlNothingToPlan, THalvexMessage::NothingToPlan); }

THalvexAO& THalvexSQLCursorCommand::BuildPlan(bool liveRequested) {
  SetRowsAffected(0);
  liveResult_ = liveRequested;
  root_.reset();
  BuildOperatorTree();
  try {
    root_->SetLiveRequested(liveRequested);
    root_->BeginExecution();
    struct TEnd {
      THalvexAO& root;
      ~TEnd() { root.EndExecution(); }
    } end{*root_};
    root_->Open(true);
    root_->First();
  } catch (...) {
    root_.reset();
    throw;
  }
  return *root_;
}

void THalvexSQLCursorCommand::Execute(bool createCursor, bool& resultReadOnly, bool liveRequested) {
  SetRowsAffected(0);
  liveResult_ = liveRequested;
  BeforeExecution();
  if (ReExecuting() && root_) {
    root_->ReOpen();
  } else {
    root_.reset();
    BuildOperatorTree();
  }
  try {
    if (!intoTableName_.empty()) {
      const bool memory = intoInMemory_;
      // An INTO target goes to MEMORY when in memory; otherwise it goes to the named database, or
      // to the owner's when none was named.
      const std::string database = memory ? std::string("MEMORY")
                                          : (intoDatabaseName_.empty() ? Owner().OwnerDatabaseName() : intoDatabaseName_);
      root_->SetIntoTarget(memory, intoTableName_, database);
    }
    root_->SetLiveRequested(liveRequested);
    root_->BeginExecution();
    struct TEnd {
      THalvexAO& root;
      ~TEnd() { root.EndExecution(); }
    } end{*root_};
    root_->Open(true);
  } catch (...) {
    // The next execution builds the tree again.
    root_.reset();
    throw;
  }
  if (createCursor) {
    // Only a source handed out as it is can take changes.
    const auto* table = dynamic_cast<const THalvexAOTable*>(root_.get());
    // The result is writable only when a live result was requested and the root is a table
    // operator handing out its source directly.
    resultReadOnly = !(liveRequested && table != nullptr && table->UsedDirectly());
    if (THalvexLocalCursor* cursor = root_->ResultCursor()) cursor->ReadOnly = resultReadOnly;
  }
  AfterExecution();
}

}  // namespace halvex
