/*
 * Parses the START TRANSACTION and COMMIT statements. Each constructor parses at once, and Parse
 * only checks the keywords, leaving nothing for execution.
 */
#include "engine/sql/sql_transaction.h"

#include "engine/storage/exception.h"

namespace halvex {

THalvexStartTransaction::THalvexStartTransaction(THalvexLexer& lexer, const THalvexSQLOwner& owner,
                                                 const THalvexSQLParams* params)
    : THalvexSQLCommand(lexer, owner, params) {
  Parse();
}

void THalvexStartTransaction::Parse() {
  if (!Next()) RaiseUnexpectedEnd(10845);
  if (!IsKw(kwTRANSACTION)) RaiseAtToken(10846, THalvexMessage::SQLTokenExpected);
}

THalvexCommit::THalvexCommit(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params)
    : THalvexSQLCommand(lexer, owner, params) {
  Parse();
}

void THalvexCommit::Parse() {
  // Any other word after COMMIT, or none at all, leaves flush_ true and is not refused.
  if (Next() && IsKw(kwNOFLUSH)) flush_ = false;
}

}  // namespace halvex
