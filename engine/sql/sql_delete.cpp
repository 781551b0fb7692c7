/*
 * Runs DELETE by rewriting its tokens into SELECT * over the same FROM and WHERE, parsing that as
 * a live target, and deleting through the table it opens. Without delete record events, all
 * visible records go in one call; otherwise records go one at a time under a cursor notification
 * lock that a scope guard releases even when a delete raises.
 */
#include "engine/sql/sql_delete.h"

#include "engine/access/local_cursor.h"
#include "engine/client/database.h"
#include "engine/client/table.h"
#include "engine/sql/sql_live_target.h"
#include "engine/sql/sql_params.h"
#include "engine/sql/sql_select.h"
#include "engine/storage/exception.h"

namespace halvex {

THalvexSQLDelete::THalvexSQLDelete(THalvexLexer& lexer, const THalvexSQLOwner& owner,
                                   const THalvexSQLParams* params)
    : THalvexSQLCommand(lexer, owner, params) {
  Parse();
}

THalvexSQLDelete::~THalvexSQLDelete() = default;

void THalvexSQLDelete::UpdateParameters(const THalvexSQLParams& params) {
  THalvexSQLCommand::UpdateParameters(params);
  if (select_) select_->UpdateParameters(params);
}

void THalvexSQLDelete::Parse() {
  THalvexLexer& lexer = Lexer();
  const std::int32_t count = lexer.TokenCount();
  const TToken first = lexer.Tokens(0);
  // Shifts every token right by one, so "DELETE FROM t" (3 tokens) becomes "DELETE DELETE FROM t"
  // (4), and the first two are then overwritten with "select *".
  lexer.SetTokenCount(count + 1);
  for (std::int32_t i = count; i > 0; --i) lexer.Tokens(i) = std::move(lexer.Tokens(i - 1));
  lexer.Tokens(0) = MakeRewriteToken(tktReservedWord, "select", kwSELECT, first);
  lexer.Tokens(1) = MakeRewriteToken(tktString, "*", kNoKeyword, first);
  Sync();
  select_ = ParseLiveTarget(lexer, Owner(), Params(), "DELETE");
}

void THalvexSQLDelete::Execute(bool, bool&, bool) {
  SetRowsAffected(0);
  THalvexTable& target = ExecuteLiveTarget(*select_, ReExecuting());
  const THalvexDatabase* database = target.Database();
  target.SetEventSender(dynamic_cast<platform::TComponent*>(const_cast<THalvexSQLOwner*>(&Owner())));
  lastBatch_ = database == nullptr || !(database->BeforeDeleteRecord || database->AfterDeleteRecord);
  if (lastBatch_) {
    SetRowsAffected(target.RecordCount());
    target.DeleteAllRecords();
  } else {
    THalvexLocalCursor& cursor = *target.Cursor();
    cursor.LockNotification3(10679);
    struct TEnd {
      THalvexLocalCursor& cursor;
      // Runs on every exit from the else branch, raising included.
      ~TEnd() { cursor.LockNotification4(10680); }
    } end{cursor};
    std::int32_t rows = 0;
    for (target.First(); !target.EOF_();) {
      target.Delete();
      // Updated per row, so a failing delete leaves the count of rows already deleted.
      SetRowsAffected(++rows);
    }
  }
  // Kept only with parameters, for UpdateParameters and the next execution.
  if (Params() == nullptr || Params()->Count() == 0) select_.reset();
}

}  // namespace halvex
