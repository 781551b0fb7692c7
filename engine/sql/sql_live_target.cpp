/*
 * Parses and runs the `select * from table ...` form that UPDATE and DELETE are rewritten into.
 * ParseLiveTarget builds the SELECT, requires the lexer to be exhausted after it, and refuses each
 * copying clause at the token that introduced it. ExecuteLiveTarget then runs it with a live
 * result and takes the table component out of the top table operator. The rewrite and the run
 * share the owner's query component as the events' Sender.
 */
#include "engine/sql/sql_live_target.h"

#include <utility>

#include "engine/client/table.h"
#include "engine/sql/relational_operator.h"
#include "engine/sql/sql_select.h"
#include "engine/storage/exception.h"
#include "platform/rtl/component.h"

namespace halvex {

TToken MakeRewriteToken(TTokenKind kind, std::string text, std::uint16_t keyword, const TToken& at) {
  TToken token;
  token.Kind = kind;
  token.Text = std::move(text);
  token.KeywordNumber = keyword;
  // Copying the position lets an error raised on a rewritten token point at the place in the
  // statement's text it stands for.
  token.Line = at.Line;
  token.Column = at.Column;
  return token;
}

platform::TComponent* QueryComponent(const THalvexSQLOwner& owner) {
  // The owner arrives as a const reference, hence the const_cast; the pointer dynamic_cast yields
  // null when the owner is not a component.
  return dynamic_cast<platform::TComponent*>(const_cast<THalvexSQLOwner*>(&owner));
}

namespace {

// The first token at parenthesis depth 0 that is one of keywords (or a
// comma after the FROM keyword, when comma is set); token 0 when none is.
const TToken& FindClause(const THalvexLexer& lexer, std::initializer_list<std::uint16_t> keywords, bool comma) {
  // Depth counts unmatched left parentheses, so a keyword or comma inside a subquery or function
  // call is never taken for the clause.
  std::int32_t depth = 0;
  bool afterFrom = false;
  for (std::int32_t i = 0; i < lexer.TokenCount(); ++i) {
    const TToken& token = lexer.Tokens(i);
    if (token.Kind == tktLeftParenthesis) ++depth;
    if (token.Kind == tktRightParenthesis) --depth;
    if (depth != 0) continue;
    if (THalvexLexer::IsKeyword(token, kwFROM)) afterFrom = true;
    // The comma test comes before the keyword test: in `from t, u` the comma is the token that
    // brought the second table in.
    if (comma && afterFrom && token.Kind == tktComma) return token;
    for (std::uint16_t keyword : keywords)
      if (THalvexLexer::IsKeyword(token, keyword)) return token;
  }
  // Token 0 still gives the refusal a line and column when no clause token is found.
  return lexer.Tokens(0);
}

[[noreturn]] void Refuse(const TToken& at, const char* clause, const char* statement) {
  RaiseHalvex(kSqlClauseNotAllowed, THalvexMessage::ClauseNotAllowed, {clause, statement, at.Line, at.Column});
}

}  // namespace

std::unique_ptr<THalvexSQLSelect> ParseLiveTarget(THalvexLexer& lexer, const THalvexSQLOwner& owner,
                                                  const THalvexSQLParams* params, const char* statement) {
  auto select = std::make_unique<THalvexSQLSelect>(lexer, owner, params);
  TToken after;
  // Any token the SELECT parse left unread means something followed the WHERE clause.
  if (lexer.GetToken(after))
    RaiseHalvex(kSqlTextAfterStatement, THalvexMessage::TextAfterStatement, {after.Text, after.Line, after.Column});
  const auto& references = select->TableReferences();
  if (references.size() > 1) Refuse(FindClause(lexer, {}, true), "A second table", statement);
  if (references.size() == 1 && references[0]->Kind == trkJoin)
    Refuse(FindClause(lexer, {kwJOIN, kwINNER, kwLEFT, kwRIGHT, kwFULL, kwCROSS, kwNATURAL}, true), "A join",
           statement);
  if (references.size() == 1 && references[0]->Kind == trkDerived)
    Refuse(FindClause(lexer, {kwFROM}, false), "A derived table", statement);
  if (select->Distinct()) Refuse(FindClause(lexer, {kwDISTINCT}, false), "DISTINCT", statement);
  // A non-negative count marks TOP as present, so even TOP 0 is refused.
  if (select->TopCount() >= 0) Refuse(FindClause(lexer, {kwTOP}, false), "TOP", statement);
  if (select->HasInto()) Refuse(FindClause(lexer, {kwINTO}, false), "INTO", statement);
  if (!select->GroupBy().Items.empty()) Refuse(FindClause(lexer, {kwGROUP}, false), "GROUP BY", statement);
  if (select->Having() != nullptr) Refuse(FindClause(lexer, {kwHAVING}, false), "HAVING", statement);
  if (!select->SortSpecifications().empty() || !select->OrderIndex().empty())
    Refuse(FindClause(lexer, {kwORDER}, false), "ORDER BY", statement);
  return select;
}

THalvexTable& ExecuteLiveTarget(THalvexSQLSelect& select, bool reExecuting) {
  bool readOnly = true;
  // Without an operator tree from an earlier run there is nothing to re-execute, so a full Execute
  // builds one.
  if (reExecuting && select.OperatorTree() != nullptr) {
    select.ReExecute(true, readOnly, true);
  } else {
    select.Execute(true, readOnly, true);
  }
  auto* table = dynamic_cast<THalvexAOTable*>(select.OperatorTree());
  auto* target = table != nullptr && table->UsedDirectly() ? dynamic_cast<THalvexTable*>(&table->Source()) : nullptr;
  // The parser refused every clause that makes the SELECT copy its rows.
  if (target == nullptr || readOnly) RaiseHalvex(kSqlClauseNotAllowed, THalvexMessage::NilPointer);
  return *target;
}

}  // namespace halvex
