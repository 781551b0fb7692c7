/*
 * Parses one SELECT block into clause structures and later turns them into a tree of THalvexAO
 * operators. The constructor parses at once: Parse walks the clauses in fixed order, building
 * table references recursively (joins fold left to right, parentheses nest, a parenthesised SELECT
 * becomes a derived table carrying its own text and a copy of the parameters). Parse ends by
 * collecting the parameter constants, which UpdateParameters later refreshes together with the
 * derived tables' parameter copies. BuildOperatorTree splits WHERE, ON and HAVING into
 * AND-conjuncts, moving each root out with ReleaseRoot. Joins take their field pairs from those
 * lists, operators take the other conjuncts, and any conjunct still left raises an error.
 */
#include "engine/sql/sql_select.h"

#include <charconv>
#include <utility>

#include "engine/client/names.h"
#include "engine/expr/expr_node.h"
#include "engine/expr/expr_node.h"
#include "engine/sql/relational_operator.h"
#include "engine/storage/exception.h"

namespace halvex {

namespace {

// True only when every character is an operator symbol: "<=" and "*" are true, "a+" is false, and
// an empty text is false.
bool IsSymbolText(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (std::string_view("+-*/=<>|&!~%^").find(c) == std::string_view::npos) return false;
  return true;
}

// A word (not a symbol), quoted, bracketed or back-quoted string: what may
// stand as an alias or a name without being a keyword.
bool IsPlainName(const TToken& t) {
  // A tktString token may hold symbols such as "*", so those are kept from counting as names or
  // aliases.
  return (t.Kind == tktString && !IsSymbolText(t.Text)) || t.Kind == tktQuotedString ||
         t.Kind == tktBracketedString || t.Kind == tktBackQuotedString;
}

// Clears the target, then copies each parameter's name and assigns its value through the
// THalvexVariant base, so the two lists match position for position.
void CopyParams(const THalvexSQLParams& from, THalvexSQLParams& to) {
  to.Clear();
  for (std::int32_t i = 0; i < from.Count(); ++i) {
    THalvexSQLParam& copy = to.Add();
    copy.SetName(from.Items(i).Name());
    static_cast<THalvexVariant&>(copy) = static_cast<const THalvexVariant&>(from.Items(i));
  }
}

}  // namespace

// Parsing runs inside the constructor, so an object either exists fully parsed or the constructor
// has raised.
THalvexSQLSelect::THalvexSQLSelect(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params)
    : THalvexSQLCursorCommand(lexer, owner, params) {
  Parse();
}

THalvexSQLSelect::~THalvexSQLSelect() = default;

// Rejects a token that is not tktInt, does not fit in int32 (from_chars reports out of range, e.g.
// "2147483648"), or has characters after the digits. Each case raises the caller's code.
std::int32_t THalvexSQLSelect::IntegerAt(std::int32_t code) const {
  std::int32_t value = 0;
  const std::string& text = Token().Text;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (Token().Kind != tktInt || error != std::errc() || end != text.data() + text.size())
    RaiseAtToken(code, THalvexMessage::IntegerExpected);
  return value;
}

void THalvexSQLSelect::Parse() {
  // A statement with no tokens at all is blank; any other first token must be SELECT.
  if (Lexer().TokenCount() == 0) RaiseHalvex(30155, THalvexMessage::BlankSQLCommand);
  if (!IsKw(kwSELECT)) RaiseAtToken(30156, THalvexMessage::SQLTokenExpected);
  Next();
  // ALL is the default and is only skipped; DISTINCT sets the flag.
  if (IsKw(kwALL)) {
    Next();
  } else if (IsKw(kwDISTINCT)) {
    distinct_ = true;
    Next();
  }
  if (IsKw(kwTOP)) ParseTop();
  ParseSelectList();
  // INTO is accepted only here, between the select list and FROM. An INTO found after the
  // references or WHERE is caught below with 11337.
  if (IsKw(kwINTO)) ParseInto();
  if (!IsKw(kwFROM)) RaiseHalvex(30184, THalvexMessage::TokenExpected, {"FROM", Token().Text, Line(), Column()});
  Next();
  references_.push_back(ParseReference(30180));
  // Each comma-separated reference stays its own tree. BuildOperatorTree later joins them as cross
  // joins, or as inner joins when WHERE supplies join pairs.
  while (Token().Kind == tktComma) {
    Next();
    references_.push_back(ParseReference(30181));
  }
  if (IsKw(kwWHERE)) {
    Next();
    where_ = ParseCondition();
  }
  if (IsKw(kwINTO)) RaiseHalvex(11337, THalvexMessage::IntoBeforeFrom, {Line(), Column()});
  if (IsKw(kwGROUP)) {
    Next();
    if (!IsKw(kwBY)) RaiseHalvex(30185, THalvexMessage::TokenExpected, {"BY", Token().Text, Line(), Column()});
    Next();
    ParseFieldList(groupBy_);
  }
  if (IsKw(kwHAVING)) {
    Next();
    having_ = ParseCondition();
  }
  if (IsKw(kwORDER)) ParseOrderBy();

  // With "*" there are no aliases to resolve. For the rest, each item's flag is true only for a
  // plain field item (neither an expression nor "table.*").
  if (!selectAll_) {
    // WHERE and HAVING may name a select-list alias; it stands for the item.
    std::vector<THalvexSelectListItemRef> items;
    items.reserve(selectList_.size());
    for (const THalvexSelectListItem& item : selectList_)
      items.push_back({item.Alias, !item.IsExpression && !item.AllFieldsOfTable, item.FieldName, item.TableName});
    if (where_) where_->ResolveSelectListAliases(items);
    if (having_) having_->ResolveSelectListAliases(items);
  }
  // Runs after all clauses so that every constant in the select list, the ON conditions, WHERE and
  // HAVING is in the list.
  CollectParameterConstants();
}

// "TOP n" sets topCount_; "TOP n, m" also sets topSecond_. For "TOP 10, 5", topCount_ = 10 and
// topSecond_ = 5; without a second number it stays -1.
void THalvexSQLSelect::ParseTop() {
  if (!Next()) RaiseAtToken(30158, THalvexMessage::IntegerExpected);
  topCount_ = IntegerAt(30158);
  Next();
  if (Token().Kind == tktComma) {
    if (!Next()) RaiseAtToken(30159, THalvexMessage::IntegerExpected);
    topSecond_ = IntegerAt(30159);
    Next();
  }
}

void THalvexSQLSelect::ParseSelectList() {
  // A bare "*" must be the whole list. In "SELECT *, a FROM t" parsing stops at the comma, and the
  // FROM check in Parse raises 30184.
  if (Token().Kind == tktString && Token().Text == "*") {
    selectAll_ = true;
    Next();
    return;
  }
  if (AtEnd() || IsKw(kwFROM) || IsKw(kwINTO)) RaiseAtToken(30164, THalvexMessage::FieldListExpected);
  ParseSelectItem();
  while (Token().Kind == tktComma) {
    Next();
    if (AtEnd() || IsKw(kwFROM) || IsKw(kwINTO)) RaiseAtToken(30163, THalvexMessage::FieldNameExpected);
    ParseSelectItem();
  }
}

void THalvexSQLSelect::ParseSelectItem() {
  THalvexSelectListItem item;
  const std::int32_t at = Lexer().GetPosition();
  // Looks three tokens ahead without moving: name, dot and a "*" token make "t.*". The at + 2
  // bound keeps the lookahead inside the token list.
  if (IsPlainName(Token()) && at + 2 < Lexer().TokenCount() && Lexer().Tokens(at + 1).Kind == tktDot &&
      Lexer().Tokens(at + 2).Kind == tktString && Lexer().Tokens(at + 2).Text == "*") {
    item.TableName = Token().Text;
    item.AllFieldsOfTable = true;
    item.FieldName = "*";
    Next();
    Next();
    Next();
  } else {
    auto expression = NewExpression();
    expression->ParseValue(Lexer());
    // The expression parser moved the lexer itself, so Sync runs before this command reads Token()
    // again.
    Sync();
    if (expression->Root() == nullptr) RaiseAtToken(30160, THalvexMessage::ExpressionExpected);
    // A lone field becomes a field item split into table and field name; anything else is kept as
    // an expression item.
    if (dynamic_cast<const THalvexExprNodeField*>(expression->Root()) != nullptr) {
      expression->GetFieldName(item.TableName, item.FieldName);
    } else {
      item.IsExpression = true;
      item.Expression = std::move(expression);
    }
  }
  // After AS an alias is required (30162). Without AS, any following plain name is taken as the
  // alias, e.g. "SELECT a b FROM t" gives alias b.
  if (IsKw(kwAS)) {
    Next();
    if (!ParseAlias(item.Alias))
      RaiseAtToken(30162, THalvexMessage::FieldPseudonymExpected);
  } else {
    ParseAlias(item.Alias);
  }
  selectList_.push_back(std::move(item));
}

bool THalvexSQLSelect::ParseAlias(std::string& alias) {
  if (!IsPlainName(Token())) return false;
  alias = Token().Text;
  Next();
  return true;
}

void THalvexSQLSelect::ParseInto() {
  Next();
  // INTO reports the same code, 30165, for both error cases of ParseTableName.
  ParseTableName(30165, 30165);
  intoTableName_ = TableName();
  intoDatabaseName_ = DatabaseName();
  intoInMemory_ = InMemory();
}

std::unique_ptr<THalvexExpression> THalvexSQLSelect::ParseCondition() {
  auto expression = NewExpression();
  expression->ParseCondition(Lexer());
  Sync();
  return expression;
}

// A MEMORY flag or a database named MEMORY gives the in-memory database; a named database is used
// as given; no name falls back to the owner's. Any reference whose database matches the owner's,
// named or not, gets the owner's session name.
void THalvexSQLSelect::SetDatabase(THalvexTableReference& reference, const std::string& database,
                                   bool memory) const {
  if (memory || (!database.empty() && SameName(database, "MEMORY"))) {
    reference.DatabaseName = "MEMORY";
    reference.InMemory = true;
  } else if (!database.empty()) {
    reference.DatabaseName = database;
    reference.InMemory = false;
  } else {
    reference.DatabaseName = Owner().OwnerDatabaseName();
    reference.InMemory = Owner().OwnerInMemory();
  }
  if (SameName(reference.DatabaseName, Owner().OwnerDatabaseName())) reference.SessionName = Owner().OwnerSessionName();
}

// Folds joins to the left: "a JOIN b JOIN c" becomes ((a, b), c). A plain JOIN is an inner join.
// The loop returns when no join keyword follows the current reference.
std::unique_ptr<THalvexTableReference> THalvexSQLSelect::ParseReference(std::int32_t code) {
  std::unique_ptr<THalvexTableReference> reference = ParsePrimaryReference(code);
  for (;;) {
    bool natural = false;
    if (IsKw(kwNATURAL)) {
      natural = true;
      ExpectNext({tktReservedWord}, 30169, THalvexMessage::SQLTokenExpected);
    }
    THalvexJoinType type = jtInner;
    if (IsKw(kwCROSS)) {
      type = jtCross;
      ExpectNext({tktReservedWord}, 30168, THalvexMessage::SQLTokenExpected);
    } else if (IsKw(kwINNER)) {
      ExpectNext({tktReservedWord}, 30170, THalvexMessage::SQLTokenExpected);
    } else if (IsKw(kwLEFT) || IsKw(kwRIGHT) || IsKw(kwFULL)) {
      type = IsKw(kwLEFT) ? jtLeft : IsKw(kwRIGHT) ? jtRight : jtFull;
      ExpectNext({tktReservedWord}, type == jtLeft ? 30171 : type == jtRight ? 30172 : 30173,
                 THalvexMessage::SQLTokenExpected);
      if (IsKw(kwOUTER)) ExpectNext({tktReservedWord}, 30174, THalvexMessage::SQLTokenExpected);
    } else if (!IsKw(kwJOIN) && !natural) {
      return reference;
    }
    if (!IsKw(kwJOIN)) RaiseHalvex(30175, THalvexMessage::TokenExpected, {"JOIN", Token().Text, Line(), Column()});
    Next();
    auto join = std::make_unique<THalvexTableReference>();
    join->Kind = trkJoin;
    join->Natural = natural;
    join->JoinType = type;
    join->Left = std::move(reference);
    join->Right = ParsePrimaryReference(30176);
    // ON takes a full condition and USING a parenthesised name list. With neither, the join has no
    // condition of its own.
    if (IsKw(kwON)) {
      Next();
      join->OnCondition = ParseCondition();
    } else if (IsKw(kwUSING)) {
      ExpectNext({tktLeftParenthesis}, 30167, THalvexMessage::OpenParenthesisExpected);
      Next();
      ParseNameList(join->UsingFields);
      if (Token().Kind != tktRightParenthesis) RaiseAtToken(30167, THalvexMessage::CloseParenthesisExpected);
      Next();
    }
    reference = std::move(join);
  }
}

std::unique_ptr<THalvexTableReference> THalvexSQLSelect::ParsePrimaryReference(std::int32_t code) {
  // A '(' followed by SELECT is a derived table. Any other '(' encloses a nested reference or
  // join, which must end in ')' (30179).
  if (Token().Kind == tktLeftParenthesis) {
    if (PeekIsKw(kwSELECT)) return ParseDerivedTable();
    if (!Next()) RaiseAtToken(30179, THalvexMessage::TableNameExpected);
    std::unique_ptr<THalvexTableReference> inner = ParseReference(30179);
    if (Token().Kind != tktRightParenthesis) RaiseAtToken(30179, THalvexMessage::CloseParenthesisExpected);
    Next();
    return inner;
  }
  auto reference = std::make_unique<THalvexTableReference>();
  bool memory = false;
  // MEMORY not followed by a dot marks the table as in-memory and switches errors to 30182.
  // "MEMORY.t" instead leaves MEMORY as the first name, so it becomes the database.
  if (IsKw(kwMEMORY) && !PeekIsKwDot()) {
    memory = true;
    Next();
    code = 30182;
  }
  const bool memoryDatabase = IsKw(kwMEMORY);  // MEMORY.table
  if (!IsPlainName(Token()) && !memoryDatabase) RaiseAtToken(code, THalvexMessage::TableNameExpected);
  std::string first = Token().Text;
  std::string database;
  Next();
  // With a dot the first name is the database: "d.t" gives database d, table t. Without one, a
  // MEMORY database keyword alone has no table and raises.
  if (Token().Kind == tktDot) {
    Next();
    if (!IsNameToken(Token())) RaiseAtToken(30183, THalvexMessage::TableNameExpected);
    database = std::move(first);
    reference->TableName = Token().Text;
    Next();
  } else {
    if (memoryDatabase) RaiseAtToken(code, THalvexMessage::TableNameExpected);
    reference->TableName = std::move(first);
  }
  SetDatabase(*reference, database, memory);
  if (IsKw(kwAS)) {
    Next();
    if (!ParseAlias(reference->Alias))
      RaiseAtToken(30177, THalvexMessage::TableAliasExpected);
  } else {
    ParseAlias(reference->Alias);
  }
  // PASSWORD must be followed by a quoted string.
  if (IsKw(kwPASSWORD)) {
    Next();
    if (Token().Kind != tktQuotedString) RaiseAtToken(30178, THalvexMessage::QuotedPasswordExpected);
    reference->Password = Token().Text;
    Next();
  }
  return reference;
}

// The lexer stands on '('. The walk counts nesting to find the matching ')'; for "( SELECT a FROM
// t )" close is open + 5, and the tokens between become SubQueryText.
std::unique_ptr<THalvexTableReference> THalvexSQLSelect::ParseDerivedTable() {
  const std::int32_t open = Lexer().GetPosition();
  const TToken& openToken = Lexer().Tokens(open);
  std::int32_t level = 1;
  std::int32_t close = open + 1;
  for (; close < Lexer().TokenCount(); ++close) {
    const TTokenKind kind = Lexer().Tokens(close).Kind;
    if (kind == tktLeftParenthesis) ++level;
    if (kind == tktRightParenthesis && --level == 0) break;
  }
  // The lexer refuses unbalanced statements; this guards the walk all the same.
  if (close >= Lexer().TokenCount())
    RaiseHalvex(11657, THalvexMessage::MissingCloseParenthesis, {openToken.Line, openToken.Column});
  auto reference = std::make_unique<THalvexTableReference>();
  reference->Kind = trkDerived;
  reference->SubQueryText = TokensToSQL(Lexer(), open + 1, close);
  // One token or none between the parentheses, e.g. "(SELECT)", cannot be a query.
  if (close - open <= 2) RaiseHalvex(11656, THalvexMessage::SubQueryInvalid, {reference->SubQueryText});
  // The derived table gets its own copy of the parameters; UpdateParameters refreshes this copy on
  // re-execution.
  reference->Params = std::make_unique<THalvexSQLParams>();
  if (Params() != nullptr) CopyParams(*Params(), *reference->Params);
  SetDatabase(*reference, {}, false);
  TToken token;
  // Jumps the lexer past the closing ')', then Sync realigns this command with it. The alias is
  // optional here, but BuildOperatorTree raises 11655 without one.
  Lexer().SetPosition(close + 1, token);
  Sync();
  if (IsKw(kwAS)) {
    Next();
    if (!ParseAlias(reference->Alias))
      RaiseAtToken(11659, THalvexMessage::TableAliasExpected);
  } else {
    ParseAlias(reference->Alias);
  }
  return reference;
}

void THalvexSQLSelect::ParseOrderBy() {
  Next();
  if (!IsKw(kwBY)) RaiseHalvex(30188, THalvexMessage::TokenExpected, {"BY", Token().Text, Line(), Column()});
  Next();
  // ORDER BY INDEX names an index and excludes any column list.
  if (IsKw(kwINDEX)) {
    Next();
    if (!IsPlainName(Token())) RaiseAtToken(11244, THalvexMessage::IndexNameExpected);
    orderIndex_ = Token().Text;
    Next();
    return;
  }
  for (bool first = true;; first = false) {
    if (AtEnd()) RaiseAtToken(first ? 30190 : 30191, THalvexMessage::SortSpecificationExpected);
    THalvexSortSpecification& sortSpec = sort_.emplace_back();
    // An item is a column number, a field, or "t.f". With a dot the first name moves to TableName.
    if (Token().Kind == tktInt) {
      sortSpec.ColumnNumber = IntegerAt(30187);
      Next();
    } else if (IsPlainName(Token())) {
      sortSpec.FieldName = Token().Text;
      Next();
      if (Token().Kind == tktDot) {
        Next();
        if (!IsPlainName(Token())) RaiseAtToken(30186, THalvexMessage::FieldNameExpected);
        sortSpec.TableName = std::move(sortSpec.FieldName);
        sortSpec.FieldName = Token().Text;
        Next();
      }
    } else {
      RaiseAtToken(30187, THalvexMessage::FieldNameExpected);
    }
    // Direction comes before NOCASE. "f NOCASE DESC" ends the item at NOCASE and leaves DESC for
    // the caller.
    if (IsKw(kwASC)) {
      Next();
    } else if (IsKw(kwDESC)) {
      sortSpec.Descending = true;
      Next();
    }
    if (IsKw(kwNOCASE)) {
      sortSpec.CaseInsensitive = true;
      Next();
    }
    if (Token().Kind != tktComma) return;
    Next();
  }
}

void THalvexSQLSelect::CollectParameterConstants() {
  std::vector<THalvexExprNodeConst*>& list = MutableParameterConstants();
  // Cleared first so that a second Parse does not list constants twice.
  list.clear();
  for (THalvexSelectListItem& item : selectList_)
    if (item.Expression) item.Expression->CollectParameters(list);
  for (const auto& reference : references_)
    ForEachReference(*reference, [&](const THalvexTableReference& r) {
      if (r.OnCondition) r.OnCondition->CollectParameters(list);
    });
  if (where_) where_->CollectParameters(list);
  if (having_) having_->CollectParameters(list);
}

void THalvexSQLSelect::UpdateParameters(const THalvexSQLParams& params) {
  // The base call refreshes the collected constants. Each derived table's own parameter copy is
  // then replaced; references without Params are skipped.
  THalvexSQLCursorCommand::UpdateParameters(params);
  for (const auto& reference : references_)
    ForEachReference(*reference, [&](const THalvexTableReference& r) {
      if (r.Params) CopyParams(params, *r.Params);
    });
}

namespace {

// Flattens an AND tree into its conjuncts, taking ownership: "a=1 AND (b=2 AND c=3)" yields three
// nodes. The emptied AND nodes are freed on return, and a null root adds nothing.
void SplitConjuncts(std::unique_ptr<THalvexExprNode> root, std::vector<THalvexExprNodePtr>& out) {
  if (root == nullptr) return;
  if (root->Operator == THalvexExprOp::And) {
    for (auto& child : root->Children) SplitConjuncts(std::move(child), out);
    return;
  }
  out.push_back(std::move(root));
}

// A conjunct no operator could take: its first field that op (the operator
// that sees every column) does not know, or the condition itself.
[[noreturn]] void RaiseUnplaced(const THalvexExprNode& conjunct, const THalvexAO& op) {
  // Depth-first search for the first field that op cannot resolve. The error names it as "T.F", or
  // as "F" when it has no qualifier; if every field resolves, 30144 is raised instead.
  struct TFind {
    static const THalvexExprNodeField* Unresolved(const THalvexExprNode& node, const THalvexAO& op) {
      if (const auto* field = dynamic_cast<const THalvexExprNodeField*>(&node))
        return field->IsResolvableIn(op) ? nullptr : field;
      for (const auto& child : node.Children)
        if (const THalvexExprNodeField* found = Unresolved(*child, op)) return found;
      return nullptr;
    }
  };
  if (const THalvexExprNodeField* field = TFind::Unresolved(conjunct, op))
    RaiseHalvex(11764, THalvexMessage::FieldNotFound,
                {field->TableQualifier().empty() ? field->FieldName() : field->TableQualifier() + "." + field->FieldName()});
  RaiseHalvex(30144, THalvexMessage::SearchConditionNotApplicable);
}

}  // namespace

std::unique_ptr<THalvexAO> THalvexSQLSelect::BuildReference(const THalvexTableReference& r,
                                                           std::vector<THalvexExprNodePtr>& where) {
  // A table or derived table becomes a source operator. It receives the Params pointer, while the
  // reference keeps ownership of the parameters.
  if (r.Kind != trkJoin)
    return std::make_unique<THalvexAOTable>(r.SessionName, r.DatabaseName, r.TableName, r.Alias, r.InMemory,
                                            r.SubQueryText, r.Params.get());
  // Both sides are built first, so nested inner joins can claim WHERE pairs before this join does.
  std::unique_ptr<THalvexAO> left = BuildReference(*r.Left, where);
  std::unique_ptr<THalvexAO> right = BuildReference(*r.Right, where);
  std::vector<std::pair<std::string, std::string>> leftFields;
  std::vector<std::pair<std::string, std::string>> rightFields;
  // USING names become unqualified pairs, the same name on both sides.
  for (const std::string& name : r.UsingFields) {
    leftFields.emplace_back("", name);
    rightFields.emplace_back("", name);
  }
  auto join = std::make_unique<THalvexAOJoin>(std::move(left), std::move(right), r.JoinType, r.Natural, leftFields,
                                              rightFields);
  std::vector<THalvexExprNodePtr> on;
  if (r.OnCondition) SplitConjuncts(r.OnCondition->ReleaseRoot(), on);
  // Join pairs are extracted only for joins that are not cross, natural or USING; whatever is left
  // in on is distributed afterwards.
  if (r.JoinType != jtCross && !r.Natural && r.UsingFields.empty()) {
    join->ExtractJoinFields(on);
    // An inner join may take its pairs from WHERE as well; an outer one
    // would change meaning.
    if (join->JoinFieldCount() == 0 && r.JoinType == jtInner) join->ExtractJoinFields(where);
  }
  join->CheckJoinFields();
  join->DistributeOnCondition(on);
  // An ON conjunct that no operator below the join could take is an error.
  if (!on.empty()) RaiseUnplaced(*on.front(), *join);
  return join;
}

void THalvexSQLSelect::BuildOperatorTree() {
  // Every derived table must have an alias; this is checked before any operator is built.
  for (const auto& reference : references_)
    ForEachReference(*reference, [](const THalvexTableReference& r) {
      if (r.Kind == trkDerived && r.Alias.empty())
        RaiseHalvex(11655, THalvexMessage::SubQueryNeedsAlias, {r.SubQueryText});
    });
  // root_ is set only at the end, so a raise on the way leaves it empty.
  root_.reset();
  std::vector<THalvexExprNodePtr> where;
  if (where_) SplitConjuncts(where_->ReleaseRoot(), where);
  std::unique_ptr<THalvexAO> tree = BuildReference(*references_.front(), where);
  for (std::size_t i = 1; i < references_.size(); ++i) {
    auto join = std::make_unique<THalvexAOJoin>(std::move(tree), BuildReference(*references_[i], where), jtCross,
                                                false, std::vector<std::pair<std::string, std::string>>{},
                                                std::vector<std::pair<std::string, std::string>>{});
    // For "FROM a, b WHERE a.x = b.x AND a.y > 1", a.x = b.x becomes the pair and the join is
    // inner; a.y > 1 stays in where for distribution.
    join->SetJoinType(join->ExtractJoinFields(where) > 0 ? jtInner : jtCross);
    tree = std::move(join);
  }
  // Grouping is on when GROUP BY is given or any select-list expression or HAVING uses an
  // aggregate.
  bool grouping = groupBy_.Count() > 0;
  if (!selectAll_)
    for (const THalvexSelectListItem& item : selectList_)
      grouping = grouping || (item.IsExpression && item.Expression && item.Expression->HasAggregate());
  grouping = grouping || (having_ && having_->HasAggregate());
  // WHERE is pushed into the sources and joins before a grouping operator wraps them. The false
  // flag marks this pass as coming before grouping.
  tree->DistributeCondition(where, false);
  if (grouping) {
    std::vector<std::pair<std::string, std::string>> fields;
    for (const THalvexSelectListItem& item : groupBy_.Items) fields.emplace_back(item.TableName, item.FieldName);
    tree = std::make_unique<THalvexAOGroupBy>(std::move(tree), fields);
  }
  // topCount_ is -1 when no TOP was given; topSecond_ is passed first.
  if (topCount_ >= 0) tree->ApplyTop(topSecond_, topCount_);
  tree->SetProjection(selectList_, selectAll_, distinct_);
  if (having_) {
    std::vector<THalvexExprNodePtr> having;
    SplitConjuncts(having_->ReleaseRoot(), having);
    // HAVING conjuncts are distributed with true, and any left over raise.
    tree->DistributeCondition(having, true);
    if (!having.empty()) RaiseUnplaced(*having.front(), *tree);
  }
  std::vector<THalvexAO::TSort> sorts;
  for (const THalvexSortSpecification& item : sort_)
    sorts.push_back({item.TableName, item.FieldName, item.ColumnNumber, item.Descending, item.CaseInsensitive});
  if (!sorts.empty() || !orderIndex_.empty()) tree->ApplyOrderBy(sorts, orderIndex_);
  // WHERE conjuncts still left after the first pass get another chance over the whole tree,
  // flagged by grouping. Anything remaining raises.
  if (!where.empty()) {
    tree->DistributeCondition(where, grouping);
    if (!where.empty()) RaiseUnplaced(*where.front(), *tree);
  }
  root_ = std::move(tree);
}

}  // namespace halvex
