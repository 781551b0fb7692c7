/*
 * Parses and runs UPDATE. Parse reads the SET pairs into columns_ and values_. Rewrite then
 * replaces the statement's tokens with a SELECT over the table that keeps the WHERE tail, and
 * ParseLiveTarget parses that into select_. Execute opens this SELECT as a live table, binds the
 * values to its cursor and picks the batch path or the row walk. RunRows tries the cursor-only
 * RunDirectRows first and lets RunDatasetRows take over from the row it stops on.
 */
#include "engine/sql/sql_update.h"

#include <utility>

#include "engine/access/local_cursor.h"
#include "engine/client/database.h"
#include "engine/client/table.h"
#include "engine/expr/expr_node.h"
#include "engine/sql/sql_live_target.h"
#include "engine/sql/sql_params.h"
#include "engine/sql/sql_select.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "engine/storage/field_def.h"
#include "engine/storage/record_id.h"
#include "platform/db/field.h"

namespace halvex {

namespace {

// Field type codes from kFirstBlobType to kLastBlobType, both included, are the ones ChooseBatch
// treats as BLOBs.
constexpr std::uint8_t kFirstBlobType = 31;
constexpr std::uint8_t kLastBlobType = 35;

// The cursor lock notifications around the row loops; the local cursor
// ignores them, other cursor kinds may not.
class TLockNotification {
 public:
  // LockNotification3 runs on construction and LockNotification4 on destruction, so the end notice
  // is sent even when the loop throws.
  TLockNotification(THalvexLocalCursor& cursor, std::int32_t begin, std::int32_t end) : cursor_(cursor), end_(end) {
    cursor_.LockNotification3(begin);
  }
  ~TLockNotification() { cursor_.LockNotification4(end_); }
  TLockNotification(const TLockNotification&) = delete;
  TLockNotification& operator=(const TLockNotification&) = delete;

 private:
  THalvexLocalCursor& cursor_;
  std::int32_t end_;
};

}  // namespace

THalvexSQLUpdate::THalvexSQLUpdate(THalvexLexer& lexer, const THalvexSQLOwner& owner,
                                   const THalvexSQLParams* params)
    : THalvexSQLCommand(lexer, owner, params) {
  Parse();
}

THalvexSQLUpdate::~THalvexSQLUpdate() = default;

void THalvexSQLUpdate::UpdateParameters(const THalvexSQLParams& params) {
  THalvexSQLCommand::UpdateParameters(params);
  if (select_) select_->UpdateParameters(params);
}

void THalvexSQLUpdate::Parse() {
  if (AtEnd()) RaiseHalvex(30216, THalvexMessage::BlankSQLCommand);
  ExpectNext({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktBackQuotedString}, 30217,
             THalvexMessage::TableNameExpected);
  ParseTableName();
  if (!IsKw(kwSET)) RaiseHalvex(30220, THalvexMessage::TokenExpected, {"SET", Token().Text, Line(), Column()});
  // Parameter constants are collected only when the statement has parameters to bind.
  const bool collect = Params() != nullptr && Params()->Count() > 0;
  if (!Next()) RaiseUnexpectedEnd(30161);
  for (;;) {
    // Whatever token stands here is taken as the column name; it is looked up only at execution.
    columns_.push_back(Token().Text);
    // The lexer gives '=' as a tktString token, so both its kind and its text are tested.
    if (!Next() || Token().Kind != tktString || Token().Text != "=")
      RaiseHalvex(30221, THalvexMessage::TokenExpected, {"=", Token().Text, Line(), Column()});
    if (!Next()) RaiseUnexpectedEnd(30161);
    auto expression = NewExpression();
    expression->ParseValue(Lexer());
    Sync();
    if (expression->Root() == nullptr) RaiseAtToken(kSqlUpdateValueExpected, THalvexMessage::ExpressionExpected);
    if (collect) expression->CollectParameters(MutableParameterConstants());
    values_.push_back(std::move(expression));
    // The list ends at the statement's end or at WHERE, which Rewrite keeps.
    if (AtEnd() || IsKw(kwWHERE)) break;
    if (Token().Kind != tktComma) RaiseHalvex(30222, THalvexMessage::TokenExpected, {",", Token().Text, Line(), Column()});
    if (!Next()) RaiseUnexpectedEnd(30223);
  }
  Rewrite();
  select_ = ParseLiveTarget(Lexer(), Owner(), Params(), "UPDATE");
}

THalvexAO& THalvexSQLUpdate::BuildPlan(bool) {
  // The rows are changed where they are: the SELECT is always live.
  if (!select_) RaiseHalvex(kSqlNothingToPlan, THalvexMessage::NothingToPlan);
  return select_->BuildPlan(true);
}

void THalvexSQLUpdate::Rewrite() {
  THalvexLexer& lexer = Lexer();
  // This is the index of the first token kept: WHERE's position, or the token count when nothing
  // follows, so no tail is copied. For example, UPDATE t SET a = 1 WHERE b > 0 becomes select *
  // from t WHERE b > 0.
  const std::int32_t where = AtEnd() ? lexer.TokenCount() : lexer.GetPosition();
  const TToken first = lexer.Tokens(0);
  std::vector<TToken> tokens;
  tokens.push_back(MakeRewriteToken(tktReservedWord, "select", kwSELECT, first));
  tokens.push_back(MakeRewriteToken(tktString, "*", kNoKeyword, first));
  tokens.push_back(MakeRewriteToken(tktReservedWord, "from", kwFROM, first));
  if (inMemory_) tokens.push_back(MakeRewriteToken(tktReservedWord, "MEMORY", kwMEMORY, first));
  // A database name is written before the table unless it is empty or the text MEMORY.
  if (!databaseName_.empty() && databaseName_ != "MEMORY") {
    tokens.push_back(MakeRewriteToken(tktString, databaseName_, kNoKeyword, first));
    tokens.push_back(MakeRewriteToken(tktDot, ".", kNoKeyword, first));
  }
  tokens.push_back(MakeRewriteToken(tktString, tableName_, kNoKeyword, first));
  for (std::int32_t i = where; i < lexer.TokenCount(); ++i) tokens.push_back(std::move(lexer.Tokens(i)));
  // The tail tokens were moved out before the count changes, and the new list then overwrites the
  // lexer's tokens from index 0.
  lexer.SetTokenCount(static_cast<std::int32_t>(tokens.size()));
  for (std::size_t i = 0; i < tokens.size(); ++i) lexer.Tokens(static_cast<std::int32_t>(i)) = std::move(tokens[i]);
  Sync();
}

bool THalvexSQLUpdate::ChooseBatch(THalvexTable& target) {
  const THalvexDatabase* database = target.Database();
  if (database != nullptr && (database->BeforeUpdateRecord || database->AfterUpdateRecord)) return false;
  const THalvexFieldDefs& fields = target.Cursor()->FieldDefs;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    const std::int32_t fieldNo = fields.IndexOfName(columns_[i]);
    // When no events are set, an unknown column is refused here, before any row changes.
    if (fieldNo < 0) RaiseHalvex(11590, THalvexMessage::CannotFindFieldInTable, {columns_[i], tableName_});
    const auto* constant = dynamic_cast<const THalvexExprNodeConst*>(values_[i]->Root());
    if (constant == nullptr) return false;
    const std::uint8_t type = fields.Items(fieldNo)->FieldType();
    // For example, SET memo = NULL still allows the batch, while any non-NULL constant into a BLOB
    // column sends the update to the row path.
    if (type >= kFirstBlobType && type <= kLastBlobType && !constant->Value.IsNull()) return false;
  }
  return true;
}

void THalvexSQLUpdate::RunBatch(THalvexTable& target) {
  scratch_.resize(values_.size());
  // The constants are evaluated once, and the same values are written to every record.
  for (std::size_t i = 0; i < values_.size(); ++i) scratch_[i] = *values_[i]->GetValue(true);
  // Rows affected is the view's record count, taken before the table operation.
  SetRowsAffected(target.RecordCount());
  target.UpdateAllRecords(columns_, scratch_);
}

void THalvexSQLUpdate::RunRows(THalvexTable& target) {
  scratch_.resize(values_.size());
  TRowWalk walk;
  lastDirect_ = ChooseDirect(target);
  if (lastDirect_) {
    // On false, the dataset walk continues from the row the direct walk stopped on, with walk
    // carried over.
    if (RunDirectRows(target, walk)) {
      // The dataset's buffers are read again from the changed view.
      target.First();
      return;
    }
    RunDatasetRows(target, walk, true);
    return;
  }
  RunDatasetRows(target, walk, false);
}

void THalvexSQLUpdate::RunDatasetRows(THalvexTable& target, TRowWalk& walk, bool handedOver) {
  std::vector<platform::TField*> fields;
  fields.reserve(columns_.size());
  for (const std::string& column : columns_) fields.push_back(&target.FieldByName(column));
  // The values of the row handed over were evaluated on it already.
  bool evaluated = handedOver;
  try {
    if (handedOver) {
      // The handed-over row is shown by re-reading the buffers at the cursor's place rather than
      // by moving to the first row.
      target.Resync(platform::TResyncMode{});
    } else {
      target.First();
      // Only a post changes the count: it is read once per row, after it.
      walk.count = target.RecordCount();
    }
    while (!target.EOF_() && walk.count > 0) {
      target.Edit();
      // Every value sees the row as it was: `SET a = b, b = a` swaps.
      target.PointCursorAtStateBuffer();
      if (!evaluated) {
        for (const auto& value : values_) value->SetRecordBuffer(target.Cursor()->RecordBuffer);
        for (std::size_t i = 0; i < values_.size(); ++i) scratch_[i] = *values_[i]->GetValue(true);
      }
      // Only the handed-over row skips evaluation; every later row evaluates its values.
      evaluated = false;
      for (std::size_t i = 0; i < values_.size(); ++i) scratch_[i].AssignToField(*fields[i]);
      target.Post();
      ++walk.rows;
      SetRowsAffected(walk.rows);
      const std::int32_t before = walk.count;
      walk.count = target.RecordCount();
      // An unchanged count means the row stayed in the view: its id is remembered and the walk
      // moves on with Next.
      if (walk.count == before) {
        target.UpdateCursorPos();
        walk.lastStayed = target.Cursor()->CurrentRecordID;
        walk.anyStayed = true;
        target.Next();
        continue;
      }
      // The row left the filtered view and the next one took its place;
      // the dataset's buffers are read again to show it. When the leaving
      // row was the last one, reading the view again comes back to the last
      // row that stayed, and the walk is over.
      target.Resync(platform::TResyncMode{});
      if (target.EOF_() || walk.count == 0) break;
      target.UpdateCursorPos();
      if (walk.anyStayed && target.Cursor()->CurrentRecordID == walk.lastStayed) break;
    }
  } catch (...) {
    // The failing row is given up; rows posted before it stay changed.
    if (target.State() == platform::dsEdit) target.Cancel();
    throw;
  }
}

void THalvexSQLUpdate::Execute(bool, bool&, bool) {
  SetRowsAffected(0);
  THalvexTable& target = ExecuteLiveTarget(*select_, ReExecuting());
  THalvexLocalCursor& cursor = *target.Cursor();
  {
    TLockNotification notification(cursor, 10677, 10678);
    target.SetEventSender(QueryComponent(Owner()));
    // Both paths evaluate the values against this cursor, so they are bound first.
    for (const auto& value : values_) value->BindToCursor(&cursor);
    lastBatch_ = ChooseBatch(target);
    if (lastBatch_) {
      RunBatch(target);
    } else {
      RunRows(target);
    }
  }
  if (Params() == nullptr || Params()->Count() == 0) {
    // Run once: the target table is let go at once.
    select_.reset();
  }
}

}  // namespace halvex
