// The grammar of conditions and value expressions, loosest binding first.
// Each rule returns a node or nothing; a rule that yields nothing leaves the
// token position where it found it.

#include <string>

#include "engine/access/cursor.h"
#include "engine/expr/expr_arith.h"
#include "engine/expr/expr_functions.h"
#include "engine/expr/expr_logic.h"
#include "engine/expr/expression.h"
#include "engine/sql/sql_params.h"
#include "engine/storage/crc32.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "platform/rtl/code_page.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/text_conversions.h"

namespace halvex {

namespace {

// Attempts at a primary that one parse may make. Backtracking re-reads
// parenthesised text once per alternative of each enclosing level, so text
// built to multiply that work is refused instead of running for hours.
constexpr long kPrimaryAttemptLimit = 250000;

// True only for non-empty text made entirely of operator characters, so that an operator such as
// "<=" or "&&", which the lexer delivers as a string token, is not taken for a name.
bool IsSymbolText(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (std::string_view("+-*/=<>|&!~%^").find(c) == std::string_view::npos) return false;
  return true;
}

// Plain string tokens count as names unless they are operator text; bracketed and back-quoted
// strings always count, whatever they contain.
bool IsNameToken(const TToken& t) {
  return (t.Kind == tktString && !IsSymbolText(t.Text)) || t.Kind == tktBracketedString ||
         t.Kind == tktBackQuotedString;
}

// A constant whose value is never set; the rules use it wherever the keyword NULL stands as an
// operand.
std::unique_ptr<THalvexExprNodeConst> MakeConst() { return std::make_unique<THalvexExprNodeConst>(); }

}  // namespace

// One parser serves one parse. It reads tokens through the lexer it is given and builds nodes for
// the expression it is given. Every rule either returns a node or returns nothing and leaves the
// caller to restore the position.
class THalvexExprParser {
 public:
  // Loads the lexer's current token, so the first rule sees it without an Advance.
  THalvexExprParser(THalvexExpression& expression, THalvexLexer& lexer) : e_(expression), lexer_(lexer) {
    lexer_.GetToken(tok_);
  }

  // The lexer reports the end of the statement as a token of kind tktNone.
  bool AtEnd() const noexcept { return tok_.Kind == tktNone; }

  THalvexExprNodePtr Condition() { return SearchCondition(); }
  THalvexExprNodePtr Value() { return ValueExpression(); }

  // Reports an empty or missing condition or value with the caller's code (30118 for conditions,
  // 30136 for values), at the current token or, past the end, at the last one.
  [[noreturn]] void Unexpected(std::int32_t code) {
    RaiseHalvex(code, THalvexMessage::UnexpectedEndOfCommand, {Line(), Column()});
  }

 private:
  using NodePtr = THalvexExprNodePtr;

  // Scoped guard that counts calls to the rules that create one: SearchCondition, ValueExpression,
  // NumericExpression and StringExpression. The counter is depth_, and it is checked against
  // kMaxExpressionNesting. One parenthesised value passes through several of these rules, so each
  // level of parentheses uses more than one unit of the limit.
  class TDepth {
   public:
    explicit TDepth(THalvexExprParser& p) : p_(p) {
      // The counter is lowered again before raising, because a constructor that throws never runs
      // its destructor.
      if (++p_.depth_ > kMaxExpressionNesting) {
        --p_.depth_;
        RaiseHalvex(30950, THalvexMessage::ExpressionNestedTooDeeply,
                    {kMaxExpressionNesting, p_.Line(), p_.Column()});
      }
    }
    ~TDepth() { --p_.depth_; }
    TDepth(const TDepth&) = delete;
    TDepth& operator=(const TDepth&) = delete;

   private:
    THalvexExprParser& p_;
  };

  // --- tokens ------------------------------------------------------------------
  void Advance() { lexer_.NextToken(tok_); }
  // Save returns the index of the current token; CountAll relies on this when it peeks at Save() +
  // 1. Restore moves the lexer back to such an index and reloads tok_, undoing any Advance calls
  // made since.
  std::int32_t Save() const { return lexer_.GetPosition(); }
  void Restore(std::int32_t position) { lexer_.SetPosition(position, tok_); }
  bool Kw(std::uint16_t keyword) const { return THalvexLexer::IsKeyword(tok_, keyword); }
  bool Sym(std::string_view text) const { return tok_.Kind == tktString && tok_.Text == text; }
  bool LeftParen() const { return tok_.Kind == tktLeftParenthesis; }
  bool RightParen() const { return tok_.Kind == tktRightParenthesis; }
  bool Comma() const { return tok_.Kind == tktComma; }
  // Returns null for any index outside the statement's tokens, so the look-ahead loops stop at the
  // end instead of reading past it.
  const TToken* TokenAt(std::int32_t index) const {
    return index >= 0 && index < lexer_.TokenCount() ? &lexer_.Tokens(index) : nullptr;
  }
  // Past the end of the statement errors point at its last token.
  const TToken* PositionToken() const {
    // Inside the statement the current token gives the position; at the end the last token gives
    // it. With no tokens at all, Line and Column fall back to 1.
    if (tok_.Kind != tktNone) return &tok_;
    return TokenAt(lexer_.TokenCount() - 1);
  }
  std::int32_t Line() const {
    const TToken* t = PositionToken();
    return t != nullptr ? t->Line : 1;
  }
  std::int32_t Column() const {
    const TToken* t = PositionToken();
    return t != nullptr ? t->Column : 1;
  }

  // --- errors --------------------------------------------------------------------
  [[noreturn]] void BooleanExpected(std::int32_t code) {
    RaiseHalvex(code, THalvexMessage::BooleanExpressionExpected, {tok_.Text, Line(), Column()});
  }
  [[noreturn]] void TokenExpected(std::int32_t code, std::string_view what) {
    RaiseHalvex(code, THalvexMessage::TokenExpected, {std::string(what), tok_.Text, Line(), Column()});
  }
  [[noreturn]] void ArgumentExpected(std::int32_t code, std::string_view function) {
    RaiseHalvex(code, THalvexMessage::ArgumentExpectedForFunction, {std::string(function), Line(), Column()});
  }
  [[noreturn]] void Raise(std::int32_t code, THalvexMessage message) {
    RaiseHalvex(code, message, {tok_.Text, Line(), Column()});
  }
  // Either raises TokenExpected with the text of the current token, or steps past the token that
  // was expected.
  void Expect(bool present, std::int32_t code, std::string_view what) {
    if (!present) TokenExpected(code, what);
    Advance();
  }

  // --- rule 1: search condition ----------------------------------------------------
  NodePtr SearchCondition() {
    // The guard holds for the whole OR chain, so each nested parenthesised condition adds its own
    // level.
    TDepth depth(*this);
    NodePtr left = BooleanTerm();
    if (!left) return nullptr;
    // OR groups from the left: "a OR b OR c" becomes OR(OR(a, b), c). After an OR has been taken,
    // a missing right operand raises 30070 instead of backtracking.
    while (Kw(kwOR)) {
      Advance();
      NodePtr right = BooleanTerm();
      if (!right) BooleanExpected(30070);
      auto node = std::make_unique<THalvexExprNodeBoolean>(THalvexExprOp::Or);
      node->AddChild(std::move(left));
      node->AddChild(std::move(right));
      left = std::move(node);
    }
    return left;
  }

  // --- rule 2: boolean term ----------------------------------------------------------
  bool AndConnective() const { return Kw(kwAND) || Sym("&&"); }

  // A single factor is returned as it is. A run of AND or "&&" gives one AND node with all the
  // factors as children, so "a AND b && c" becomes AND(a, b, c).
  NodePtr BooleanTerm() {
    NodePtr first = BooleanFactor();
    if (!first || !AndConnective()) return first;
    auto node = std::make_unique<THalvexExprNodeBoolean>(THalvexExprOp::And);
    node->AddChild(std::move(first));
    while (AndConnective()) {
      Advance();
      NodePtr next = BooleanFactor();
      // Once a connective has been taken, a missing factor is an error (30069) and not a
      // backtrack.
      if (!next) BooleanExpected(30069);
      node->AddChild(std::move(next));
    }
    return node;
  }

  // --- rule 3: boolean factor --------------------------------------------------------
  NodePtr BooleanFactor() {
    // This call comes first so that "NOT EXISTS (SELECT ...)" becomes one negated sub-query node.
    // If NOT were taken here, the result would be NOT wrapped around an EXISTS node.
    if (NodePtr exists = ExistsPredicate()) return exists;
    // "!" counts the same as NOT. The NOT node wraps whatever BooleanTest returns, so "NOT a = 1"
    // is NOT(=(a, 1)).
    const bool negated = Kw(kwNOT) || Sym("!");
    if (negated) Advance();
    NodePtr test = BooleanTest();
    if (!test) BooleanExpected(30068);
    if (!negated) return test;
    auto node = std::make_unique<THalvexExprNodeBoolean>(THalvexExprOp::Not);
    node->AddChild(std::move(test));
    return node;
  }

  // True where a boolean test may end: a connective, IS, a closing
  // parenthesis, a comma, the end of the statement, or a keyword that does
  // not continue an operand (ORDER, THEN, ...).
  bool TestEnds() const {
    // IS ends the operand so that BooleanTest can read "IS TRUE/FALSE/UNKNOWN". Reserved words
    // other than those listed below end the test. Any other token, such as "=", does not end it.
    if (AtEnd() || AndConnective() || Kw(kwOR) || Kw(kwIS) || RightParen() || Comma()) return true;
    if (tok_.Kind != tktReservedWord) return false;
    switch (tok_.KeywordNumber) {
      case kwLIKE:
      case kwBETWEEN:
      case kwIN:
      case kwNOT:
      case kwMOD:
      case kwSHL:
      case kwSHR:
      case kwXOR:
        return false;
      default:
        return true;
    }
  }

  // --- rule 4: boolean test ------------------------------------------------------------
  NodePtr BooleanTest() {
    // ISNULL at the start of a test is first tried as a whole condition, as in "ISNULL(a) AND b".
    // With an operator after it, as in "ISNULL(a, 0) > 5", the position is restored and the
    // general predicate rules parse it as an operand.
    NodePtr primary;
    if (Kw(kwISNULL)) {
      // ISNULL(x) stands as a condition unless an operator follows it.
      const std::int32_t start = Save();
      primary = IsNullFunction();
      if (primary && !TestEnds()) {
        primary.reset();
        Restore(start);
      }
    }
    if (!primary) primary = BooleanPrimary();
    // Neither form matched, so the condition is malformed here (30066). This raises instead of
    // returning nothing, so BooleanFactor's own error for a missing test is reached only through
    // it.
    if (!primary) BooleanExpected(30066);
    if (!Kw(kwIS)) return primary;
    Advance();
    // The IS suffix is turned into nodes. Plain "IS TRUE" adds nothing, and "IS FALSE" and "IS NOT
    // TRUE" add NOT. "IS UNKNOWN" gives IsNull and "IS NOT UNKNOWN" gives IsNotNull, each wrapping
    // the primary.
    const bool negated = Kw(kwNOT) || Sym("!");
    if (negated) Advance();
    THalvexExprOp wrap = THalvexExprOp::None;
    if (Kw(kwTRUE)) {
      wrap = negated ? THalvexExprOp::Not : THalvexExprOp::None;
    } else if (Kw(kwFALSE)) {
      wrap = negated ? THalvexExprOp::None : THalvexExprOp::Not;
    } else if (Kw(kwUNKNOWN)) {
      wrap = negated ? THalvexExprOp::IsNotNull : THalvexExprOp::IsNull;
    } else {
      TokenExpected(30067, "TRUE, FALSE or UNKNOWN");
    }
    Advance();
    if (wrap == THalvexExprOp::None) return primary;
    auto node = std::make_unique<THalvexExprNodeBoolean>(wrap);
    node->AddChild(std::move(primary));
    return node;
  }

  // --- rule 5: boolean primary -----------------------------------------------------------
  NodePtr BooleanPrimary() {
    // A left parenthesis opens a nested condition unless ParenthesisedOperand shows it is the left
    // operand of a predicate. That second case falls through to Predicate, where Primary reads the
    // parenthesised value.
    if (LeftParen() && !ParenthesisedOperand()) {
      const std::int32_t start = Save();
      Advance();
      NodePtr condition = SearchCondition();
      if (!condition) {
        // A nested condition that yields nothing restores the parenthesis and gives up. It does
        // not fall through to Predicate.
        Restore(start);
        return nullptr;
      }
      Expect(RightParen(), 30071, ")");
      return condition;
    }
    return Predicate();
  }

  // Whether the parenthesised text at the current token is the left operand
  // of a predicate, as in "(a + 1) > 2", rather than a nested condition.
  bool ParenthesisedOperand() const {
    // The scan starts on the opening parenthesis itself, whose count takes level from 0 to 1, and
    // stops on the matching closer. An unbalanced text reaches the end of the tokens and counts as
    // a nested condition.
    std::int32_t index = Save();
    std::int32_t level = 0;
    for (;; ++index) {
      const TToken* t = TokenAt(index);
      if (t == nullptr) return false;
      if (t->Kind == tktLeftParenthesis) ++level;
      if (t->Kind == tktRightParenthesis && --level == 0) break;
    }
    const TToken* next = TokenAt(index + 1);
    if (next == nullptr) return false;
    // An operator symbol after the closer marks an operand. For example, "(a + 1) > 2" is an
    // operand, while "(a) && b" is a condition, because "&&" joins conditions.
    if (next->Kind == tktString) return IsSymbolText(next->Text) && next->Text != "&&";
    if (next->Kind != tktReservedWord) return false;
    switch (next->KeywordNumber) {
      case kwLIKE:
      case kwBETWEEN:
      case kwIN:
      case kwMOD:
      case kwSHL:
      case kwSHR:
      case kwXOR:
        return true;
      // "(x) NOT LIKE ...", "(x) NOT BETWEEN ..." and "(x) NOT IN ..." are predicates on x. Any
      // other NOT after the closer leaves the text a nested condition.
      case kwNOT: {
        const TToken* after = TokenAt(index + 2);
        return after != nullptr && (THalvexLexer::IsKeyword(*after, kwLIKE) ||
                                    THalvexLexer::IsKeyword(*after, kwBETWEEN) || THalvexLexer::IsKeyword(*after, kwIN));
      }
      // Only "IS NULL" and "IS NOT NULL" make the parenthesised text an operand. "(a = b) IS TRUE"
      // stays a nested condition, so that BooleanTest applies the IS suffix to it.
      case kwIS: {
        const TToken* after = TokenAt(index + 2);
        if (after != nullptr && THalvexLexer::IsKeyword(*after, kwNOT)) after = TokenAt(index + 3);
        return after != nullptr && THalvexLexer::IsKeyword(*after, kwNULL);
      }
      default:
        return false;
    }
  }

  // --- rule 6: predicate ---------------------------------------------------------------------
  NodePtr Predicate() {
    const std::int32_t start = Save();
    // A lone TRUE or FALSE, or a boolean parameter, is a condition by itself only where the test
    // ends. In "TRUE = x" it is given back for Comparison to parse.
    if (NodePtr literal = BooleanLiteral()) {
      if (TestEnds()) return literal;
      Restore(start);
    }
    using Rule = NodePtr (THalvexExprParser::*)();
    // Each rule is tried from the same start, and the position is restored after each failure. The
    // order decides the result: Comparison comes before BareOperand, so "a = b" becomes a
    // comparison and not a bare value followed by a stray "=".
    for (Rule rule : {&THalvexExprParser::Comparison, &THalvexExprParser::LikePredicate,
                      &THalvexExprParser::IsNullPredicate, &THalvexExprParser::BetweenPredicate,
                      &THalvexExprParser::InPredicate, &THalvexExprParser::ExistsPredicate,
                      &THalvexExprParser::BareOperand}) {
      if (NodePtr node = (this->*rule)()) return node;
      Restore(start);
    }
    return nullptr;
  }

  // A value standing alone as a condition (a boolean field, ISNULL(x, y)),
  // where the test ends right after it.
  NodePtr BareOperand() {
    // A value is accepted only where the test ends. Otherwise "a LIKE b" would be taken as the
    // bare field a.
    NodePtr value = ValueExpression();
    return value && TestEnds() ? std::move(value) : nullptr;
  }

  // --- rule 7: comparison ----------------------------------------------------------------------
  NodePtr ValueOperand() {
    // Accepts the keyword NULL as an operand, so that comparisons, LIKE, BETWEEN and IN lists can
    // name it directly.
    if (Kw(kwNULL)) {
      Advance();
      return MakeConst();
    }
    return ValueExpression();
  }

  // Accepts "=" and "==" for equality, and "<>" and "!=" for inequality.
  static bool ComparisonOperator(const TToken& t, THalvexExprOp& op) {
    if (t.Kind != tktString) return false;
    if (t.Text == "=" || t.Text == "==") op = THalvexExprOp::Equal;
    else if (t.Text == "<>" || t.Text == "!=") op = THalvexExprOp::NotEqual;
    else if (t.Text == "<") op = THalvexExprOp::Less;
    else if (t.Text == ">") op = THalvexExprOp::Greater;
    else if (t.Text == "<=") op = THalvexExprOp::LessEqual;
    else if (t.Text == ">=") op = THalvexExprOp::GreaterEqual;
    else return false;
    return true;
  }

  // The right side is parsed after the operator. If either side or the operator is missing,
  // nothing is returned and Predicate restores the position.
  NodePtr Comparison() {
    NodePtr left = ValueOperand();
    if (!left) return nullptr;
    THalvexExprOp op = THalvexExprOp::None;
    if (!ComparisonOperator(tok_, op)) return nullptr;
    Advance();
    // "x = NULL" becomes IsNull and "x <> NULL" becomes IsNotNull. The same holds when the right
    // side is a token the lexer reports as an empty string. The NULL or empty string is still
    // parsed as the second child.
    if ((op == THalvexExprOp::Equal || op == THalvexExprOp::NotEqual) &&
        (Kw(kwNULL) || THalvexLexer::IsEmptyString(tok_)))
      op = op == THalvexExprOp::Equal ? THalvexExprOp::IsNull : THalvexExprOp::IsNotNull;
    NodePtr right = ValueOperand();
    if (!right) return nullptr;
    // The comparison takes the expression's NullAwareComparison and CaseInsensitive settings as
    // they are at parse time.
    auto node = std::make_unique<THalvexExprNodeComparison>(op, e_.NullAwareComparison);
    node->CaseInsensitive = e_.CaseInsensitive;
    // With PartialCompare set, a trailing '*' is removed from each text constant, and Partial is
    // set if either side had one. For example, "name = 'Sm*'" becomes a partial comparison against
    // 'Sm'. The strip call comes before the "||", so the second side is stripped too.
    if (e_.PartialCompare)
      for (NodePtr* side : {&left, &right}) node->Partial = StripTrailingAsterisk(**side) || node->Partial;
    node->AddChild(std::move(left));
    node->AddChild(std::move(right));
    return node;
  }

  // Only non-NULL text constants are changed. Wide text is edited as UTF-16 so that its last
  // character, not its last byte, is checked.
  static bool StripTrailingAsterisk(THalvexExprNode& node) {
    auto* constant = dynamic_cast<THalvexExprNodeConst*>(&node);
    if (constant == nullptr || constant->Value.IsNull() || !constant->Value.IsText()) return false;
    if (constant->Value.IsWideText()) {
      std::u16string text = constant->Value.AsWideString();
      if (text.empty() || text.back() != u'*') return false;
      text.pop_back();
      constant->Value.SetAsWideString(text);
      return true;
    }
    std::string text = constant->Value.AsString();
    if (text.empty() || text.back() != '*') return false;
    text.pop_back();
    constant->Value.SetAsString(text);
    return true;
  }

  // --- rule 8: keyword predicates -----------------------------------------------------------------
  // Reads an optional NOT before the keyword; false when the keyword is not there.
  bool NegatedKeyword(std::uint16_t keyword, bool& negated) {
    // The NOT is consumed even when the keyword does not follow. Callers then return nothing, and
    // Predicate's Restore puts the NOT back.
    negated = Kw(kwNOT);
    if (negated) Advance();
    if (!Kw(keyword)) return false;
    Advance();
    return true;
  }

  // "x [NOT] LIKE pattern". The node takes the expression's case-insensitive and partial settings
  // at parse time, whatever the pattern is.
  NodePtr LikePredicate() {
    NodePtr x = ValueOperand();
    bool negated = false;
    if (!x || !NegatedKeyword(kwLIKE, negated)) return nullptr;
    NodePtr pattern = ValueOperand();
    if (!pattern) return nullptr;
    auto node = std::make_unique<THalvexExprNodeBoolean>(negated ? THalvexExprOp::NotLike : THalvexExprOp::Like);
    node->CaseInsensitive = e_.CaseInsensitive;
    node->Partial = e_.PartialCompare;
    node->AddChild(std::move(x));
    node->AddChild(std::move(pattern));
    return node;
  }

  // "x IS [NOT] NULL". Any other word after IS, such as TRUE, returns nothing here. BareOperand
  // then stops at IS, and BooleanTest handles "IS TRUE".
  NodePtr IsNullPredicate() {
    NodePtr x = ValueOperand();
    if (!x || !Kw(kwIS)) return nullptr;
    Advance();
    const bool negated = Kw(kwNOT);
    if (negated) Advance();
    if (!Kw(kwNULL)) return nullptr;
    Advance();
    auto node = std::make_unique<THalvexExprNodeBoolean>(negated ? THalvexExprOp::IsNotNull : THalvexExprOp::IsNull);
    node->AddChild(std::move(x));
    return node;
  }

  // The low bound is parsed as a value, and AND is not a value operator, so "x BETWEEN 1 AND 5"
  // stops the low bound at AND. The node's children are x, low and high, in that order.
  NodePtr BetweenPredicate() {
    NodePtr x = ValueOperand();
    bool negated = false;
    if (!x || !NegatedKeyword(kwBETWEEN, negated)) return nullptr;
    NodePtr low = ValueOperand();
    if (!low || !Kw(kwAND)) return nullptr;
    Advance();
    NodePtr high = ValueOperand();
    if (!high) return nullptr;
    auto node = std::make_unique<THalvexExprNodeBoolean>(negated ? THalvexExprOp::NotBetween : THalvexExprOp::Between);
    node->AddChild(std::move(x));
    node->AddChild(std::move(low));
    node->AddChild(std::move(high));
    return node;
  }

  // "(SELECT ...)" after IN gives a sub-query node with x as its only child. Any other
  // parenthesised list gives an In or NotIn node with x followed by each item.
  NodePtr InPredicate() {
    NodePtr x = ValueOperand();
    bool negated = false;
    if (!x || !NegatedKeyword(kwIN, negated)) return nullptr;
    std::string sql;
    if (SubQueryText(sql)) {
      auto node = std::make_unique<THalvexExprNodeSubQueryIN>(sql, negated);
      node->SetContext(e_.DatabaseName, e_.SessionName, e_.InMemory, e_.Params);
      node->AddChild(std::move(x));
      return node;
    }
    if (!LeftParen()) return nullptr;
    Advance();
    auto node = std::make_unique<THalvexExprNodeBoolean>(negated ? THalvexExprOp::NotIn : THalvexExprOp::In);
    node->AddChild(std::move(x));
    // Items are read until the closing parenthesis, with commas skipped where present. The end of
    // the statement yields no item, so an unclosed list returns nothing. "x IN ()" gives a node
    // with x alone.
    while (!RightParen()) {
      NodePtr item = ValueOperand();
      if (!item) return nullptr;
      node->AddChild(std::move(item));
      if (Comma()) Advance();
    }
    Advance();
    return node;
  }

  // --- rule 9: EXISTS -------------------------------------------------------------------------------
  NodePtr ExistsPredicate() {
    // NOT and EXISTS are read together. The start is restored when EXISTS is missing or is not
    // followed by a parenthesised SELECT, so BooleanFactor can still read the NOT.
    const std::int32_t start = Save();
    const bool negated = Kw(kwNOT);
    if (negated) Advance();
    std::string sql;
    if (Kw(kwEXISTS)) {
      Advance();
      if (SubQueryText(sql)) {
        auto node = std::make_unique<THalvexExprNodeSubQueryExists>(sql, negated);
        node->SetContext(e_.DatabaseName, e_.SessionName, e_.InMemory, e_.Params);
        return node;
      }
    }
    Restore(start);
    return nullptr;
  }

  // --- rule 10: value expression ------------------------------------------------------------------
  NodePtr ValueExpression() {
    // Alternatives are tried in a fixed order from one start. Numeric comes first, and it refuses
    // text constants and any "||" that follows, which hands "'a' || b" and "name + 'x'" on to
    // StringExpression. NULL is tried last.
    TDepth depth(*this);
    const std::int32_t start = Save();
    using Rule = NodePtr (THalvexExprParser::*)();
    for (Rule rule : {&THalvexExprParser::NumericExpression, &THalvexExprParser::StringExpression,
                      &THalvexExprParser::ToBlob, &THalvexExprParser::DateExpression,
                      &THalvexExprParser::BooleanLiteral}) {
      if (NodePtr node = (this->*rule)()) return node;
      Restore(start);
    }
    if (Kw(kwNULL)) {
      Advance();
      return MakeConst();
    }
    return nullptr;
  }

  // --- rule 11: numeric expression ------------------------------------------------------------------
  NodePtr NumericExpression() {
    // The result is one Plus node over all the terms, or the single term when no "+" or "-"
    // follows.
    TDepth depth(*this);
    NodePtr term = NumericTerm();
    if (!term) return nullptr;
    if (Sym("+") || Sym("-")) {
      auto sum = std::make_unique<THalvexExprNodeArithmetic>(THalvexExprOp::Plus);
      sum->AddChild(std::move(term));
      while (Sym("+") || Sym("-")) {
        // The sign belongs to the term: a - b is a + (-b).
        NodePtr next = NumericTerm();
        // A failed term after a sign makes the whole numeric reading fail. For example, in "name +
        // 'x'" the text constant is refused, so ValueExpression moves on to the string rule.
        if (!next) return nullptr;
        sum->AddChild(std::move(next));
      }
      term = std::move(sum);
    }
    // A "||" after a numeric value means concatenation. Returning nothing here lets
    // StringExpression parse the whole text, as in "a || b".
    if (Sym("||")) return nullptr;
    return term;
  }

  // --- rule 12: numeric term -------------------------------------------------------------------------
  static bool BinaryOperator(const TToken& t, THalvexExprOp& op) {
    if (t.Kind == tktString) {
      if (t.Text == "*") op = THalvexExprOp::Multiply;
      else if (t.Text == "/") op = THalvexExprOp::Divide;
      else if (t.Text == "%") op = THalvexExprOp::Mod;
      else if (t.Text == "&") op = THalvexExprOp::BitAnd;
      else if (t.Text == "|") op = THalvexExprOp::BitOr;
      else if (t.Text == "<<") op = THalvexExprOp::Shl;
      else if (t.Text == ">>") op = THalvexExprOp::Shr;
      else if (t.Text == "^") op = THalvexExprOp::BitXor;
      else return false;
      return true;
    }
    if (THalvexLexer::IsKeyword(t, kwMOD)) op = THalvexExprOp::Mod;
    else if (THalvexLexer::IsKeyword(t, kwSHL)) op = THalvexExprOp::Shl;
    else if (THalvexLexer::IsKeyword(t, kwSHR)) op = THalvexExprOp::Shr;
    else if (THalvexLexer::IsKeyword(t, kwXOR)) op = THalvexExprOp::BitXor;
    else return false;
    return true;
  }

  // A leading "!" gives logical NOT and "~" gives bitwise NOT. Each applies to a single signed
  // factor and takes no binary operators after it.
  NodePtr NumericTerm() {
    if (Sym("!") || Sym("~")) {
      const bool logical = Sym("!");
      Advance();
      NodePtr factor = SignedFactor();
      if (!factor) return nullptr;
      NodePtr node;
      if (logical)
        node = std::make_unique<THalvexExprNodeBoolean>(THalvexExprOp::Not);
      else
        node = std::make_unique<THalvexExprNodeArithmetic>(THalvexExprOp::BitNot);
      node->AddChild(std::move(factor));
      return node;
    }
    NodePtr left = SignedFactor();
    if (!left) return nullptr;
    THalvexExprOp op = THalvexExprOp::None;
    // Binary operators group from the left. For example, "a * b / c" becomes /(*(a, b), c).
    while (BinaryOperator(tok_, op)) {
      Advance();
      NodePtr right = SignedFactor();
      if (!right) return nullptr;
      auto node = std::make_unique<THalvexExprNodeArithmetic>(op);
      node->AddChild(std::move(left));
      node->AddChild(std::move(right));
      left = std::move(node);
    }
    return left;
  }

  NodePtr SignedFactor() {
    // A leading "-" wraps the primary in Minus. A leading "+" is skipped.
    const bool negate = Sym("-");
    if (negate || Sym("+")) Advance();
    NodePtr primary = NumericPrimary();
    if (!primary || !negate) return primary;
    auto node = std::make_unique<THalvexExprNodeArithmetic>(THalvexExprOp::Minus);
    node->AddChild(std::move(primary));
    return node;
  }

  NodePtr NumericPrimary() {
    // A constant counts as numeric only when it is NULL, a number or a bytes value. A text
    // constant returns nothing and does not fall through to NumericFunction. Other node kinds,
    // such as fields, pass whatever their type.
    if (NodePtr primary = Primary()) {
      const auto* constant = dynamic_cast<const THalvexExprNodeConst*>(primary.get());
      if (constant == nullptr) return primary;
      const THalvexVariant& v = constant->Value;
      const bool numeric = v.IsNull() || v.IsNumeric() || v.DataType() == hbtBytes || v.DataType() == hbtVarBytes;
      return numeric ? std::move(primary) : nullptr;
    }
    return NumericFunction();
  }

  // --- rule 13: boolean literal ----------------------------------------------------------------------
  NodePtr BooleanLiteral() {
    // Gives a logical constant. A parameter whose value is logical is also taken, as a parameter
    // constant.
    if (Kw(kwTRUE) || Kw(kwFALSE)) {
      auto node = MakeConst();
      node->Value.Clear(hbtLogical);
      node->Value.SetAsLogical(Kw(kwTRUE));
      Advance();
      return node;
    }
    if (tok_.Kind == tktParameter && ParameterKind() == 'B') return ParameterConst();
    return nullptr;
  }

  // --- rule 14: primary -----------------------------------------------------------------------------------
  NodePtr Primary() {
    // work_ counts every Primary call for the whole parse and is never reset, so backtracking over
    // deeply repeated alternatives trips the limit (30951) instead of running on.
    if (++work_ > kPrimaryAttemptLimit)
      RaiseHalvex(30951, THalvexMessage::ExpressionTooComplex, {Line(), Column()});
    const std::int32_t start = Save();
    // The order of tries: literals, then field names, then "(SELECT ...)", COUNT(*), aggregates,
    // math functions, a parenthesised value, and finally CAST. The Restore after FieldReference
    // undoes a name that turned out to be a function name.
    if (NodePtr literal = Literal()) return literal;
    if (NodePtr field = FieldReference()) return field;
    Restore(start);
    std::string sql;
    if (SubQueryText(sql)) {
      auto node = std::make_unique<THalvexExprNodeSubQuery>(THalvexExprOp::SubQuery, sql, false);
      node->SetContext(e_.DatabaseName, e_.SessionName, e_.InMemory, e_.Params);
      return node;
    }
    if (NodePtr count = CountAll()) return count;
    if (NodePtr aggregate = Aggregate()) return aggregate;
    if (NodePtr math = MathFunction()) return math;
    // A parenthesised value that yields nothing gives back the parenthesis. Once a value has been
    // read, a missing ")" raises 30071.
    if (LeftParen()) {
      Advance();
      NodePtr value = ValueExpression();
      if (!value) {
        Restore(start);
        return nullptr;
      }
      Expect(RightParen(), 30071, ")");
      return value;
    }
    return Cast();
  }

  // --- rule 15: literals and parameters ----------------------------------------------------------------------
  NodePtr Literal() {
    if (tok_.Kind == tktInt || tok_.Kind == tktFloat) {
      auto node = MakeConst();
      std::int64_t whole = 0;
      long double real = 0;
      platform::TFormatSettings settings;
      settings.DecimalSeparator = '.';
      // Integer tokens become int64 when they fit. For example, 9223372036854775808 fails the
      // int64 parse and becomes the double 9.223372036854776e18. Floats are always read with '.'
      // as the decimal separator, whatever the locale.
      if (tok_.Kind == tktInt && platform::TryStrToInt64(tok_.Text, whole)) {
        node->Value.Clear(hbtInt64);
        node->Value.SetAsInt64(whole);
      } else if (platform::TryStrToFloat(tok_.Text, real, settings)) {
        // An integer too large for 64 bits is kept as a double.
        node->Value.Clear(hbtDouble);
        node->Value.SetAsDouble(static_cast<double>(real));
      } else {
        // A number that neither parse accepts is left unconsumed, so the caller's other rules see
        // the same token.
        return nullptr;
      }
      Advance();
      return node;
    }
    // The token's text becomes a varchar constant.
    if (tok_.Kind == tktQuotedString) {
      auto node = MakeConst();
      node->Value.Clear(hbtVarChar);
      node->Value.SetAsString(tok_.Text);
      Advance();
      return node;
    }
    // Only numeric and text parameters become literals here. Boolean parameters go to
    // BooleanLiteral and date parameters to DateExpression. Parameters of kind '?' are taken by
    // none of these rules.
    if (tok_.Kind == tktParameter) {
      const char kind = ParameterKind();
      if (kind == 'N' || kind == 'S') return ParameterConst();
    }
    return nullptr;
  }

  // N numeric (or NULL or bytes), S text, D date or time, B boolean, ? other.
  char ParameterKind() const {
    // A parameter token without a value, or with a NULL value, counts as numeric. This lets it
    // pass the numeric rule first.
    const THalvexVariant* v = tok_.Value.get();
    if (v == nullptr || v->IsNull()) return 'N';
    const std::uint8_t t = v->DataType();
    if (v->IsNumeric() || t == hbtBytes || t == hbtVarBytes) return 'N';
    // This relies on the text types lying between hbtFixedChar and hbtVarWideChar in the type
    // numbering.
    if (t >= hbtFixedChar && t <= hbtVarWideChar) return 'S';
    if (IsDateTimeBaseType(t)) return 'D';
    if (t == hbtLogical) return 'B';
    return '?';
  }

  NodePtr ParameterConst() {
    auto node = MakeConst();
    // The constant receives the parameter's current value, if it has one. It is marked
    // FromParameter and tagged with NameHash of the token text.
    if (tok_.Value) node->Value = *tok_.Value;
    node->FromParameter = true;
    node->ParameterTag = NameHash(tok_.Text);
    Advance();
    return node;
  }

  // Accepts "name" or "qualifier.name". A name followed by "(" is a function call, so nothing is
  // returned and Primary restores the position. The field node is bound to the expression's cursor
  // as it is at parse time.
  NodePtr FieldReference() {
    if (!IsNameToken(tok_)) return nullptr;
    std::string qualifier;
    std::string name = tok_.Text;
    Advance();
    if (tok_.Kind == tktDot) {
      Advance();
      if (!IsNameToken(tok_)) return nullptr;
      qualifier = std::move(name);
      name = tok_.Text;
      Advance();
    }
    if (LeftParen()) return nullptr;
    return std::make_unique<THalvexExprNodeField>(qualifier, name, e_.cursor_);
  }

  // --- rule 16: string expression ------------------------------------------------------------------------------
  NodePtr StringPrimary() {
    // Primary is tried before NULL and before the string functions. Since Literal accepts quoted
    // text, string constants reach this rule through Primary.
    if (NodePtr primary = Primary()) return primary;
    // LENGTH(NULL) and the like: a NULL stands where text is read.
    if (Kw(kwNULL)) {
      Advance();
      return MakeConst();
    }
    return StringFunction();
  }

  NodePtr StringExpression() {
    TDepth depth(*this);
    NodePtr first = StringPrimary();
    // Both "||" and "+" concatenate here. "+" reaches this rule only after the numeric reading has
    // failed, for example because one operand is a text constant.
    if (!first || !(Sym("||") || Sym("+"))) return first;
    auto node = std::make_unique<THalvexExprNodeStringFunction>(THalvexExprOp::Concat);
    node->AddChild(std::move(first));
    while (Sym("||") || Sym("+")) {
      Advance();
      NodePtr next = StringPrimary();
      if (!next) return nullptr;
      node->AddChild(std::move(next));
    }
    return node;
  }

  // --- rule 17a: string functions -------------------------------------------------------------------------------------
  NodePtr StringFunction() {
    static constexpr struct {
      std::uint16_t keyword;
      THalvexExprOp op;
    } kSimple[] = {{kwUPPER, THalvexExprOp::Upper}, {kwLOWER, THalvexExprOp::Lower}, {kwTRIM, THalvexExprOp::Trim},
                   {kwLTRIM, THalvexExprOp::LTrim}, {kwRTRIM, THalvexExprOp::RTrim}};
    // UPPER, LOWER, TRIM, LTRIM and RTRIM take exactly one string argument. The ")" check comes
    // before the argument check, so "UPPER(" followed by something other than ")" reports 30091
    // first.
    for (const auto& f : kSimple) {
      if (!Kw(f.keyword)) continue;
      const std::string name = tok_.Text;
      Advance();
      Expect(LeftParen(), 30090, "(");
      NodePtr argument = StringExpression();
      if (!RightParen()) TokenExpected(30091, ")");
      if (!argument) RaiseHalvex(30092, THalvexMessage::StringArgumentExpected, {ExprOperatorName(f.op), tok_.Text, Line(), Column()});
      Advance();
      auto node = std::make_unique<THalvexExprNodeStringFunction>(f.op);
      node->AddChild(std::move(argument));
      return node;
    }
    // Accepts both "SUBSTRING(s FROM start [FOR length])" and "SUBSTRING(s, start[, length])". The
    // node gets two or three children, in that order.
    if (Kw(kwSUBSTRING)) {
      Advance();
      Expect(LeftParen(), 30098, "(");
      auto node = std::make_unique<THalvexExprNodeStringFunction>(THalvexExprOp::Substring);
      NodePtr s = StringExpression();
      if (!s) ArgumentExpected(30099, "SUBSTRING");
      node->AddChild(std::move(s));
      Expect(Kw(kwFROM) || Comma(), 30100, ",' or 'from");
      NodePtr start = ValueExpression();
      if (!start) ArgumentExpected(30101, "SUBSTRING");
      node->AddChild(std::move(start));
      if (Kw(kwFOR) || Comma()) {
        Advance();
        NodePtr length = ValueExpression();
        if (!length) ArgumentExpected(30101, "SUBSTRING");
        node->AddChild(std::move(length));
        Expect(RightParen(), 30104, ")");
      } else {
        Expect(RightParen(), 30103, ")' or ',' or 'FOR");
      }
      return node;
    }
    // "TOSTRING(value, 'format')", where the format must be a quoted literal. The format is stored
    // in the node, and the value is its only child.
    if (Kw(kwTOSTRING)) {
      Advance();
      Expect(LeftParen(), 30093, "(");
      NodePtr value = ValueExpression();
      if (!value) ArgumentExpected(30094, "TOSTRING");
      Expect(Comma() || Kw(kwFROM), 30095, ",");
      if (tok_.Kind != tktQuotedString) Raise(30096, THalvexMessage::ConstDateFormatExpected);
      auto node = std::make_unique<THalvexExprNodeDateFunction>(THalvexExprOp::ToString, tok_.Text);
      Advance();
      Expect(RightParen(), 30097, ")");
      node->AddChild(std::move(value));
      return node;
    }
    return nullptr;
  }

  // --- rule 17b: numeric functions ---------------------------------------------------------------------------------------
  NodePtr NumericFunction() {
    // "POS(sub, s)", or "POSITION(sub IN s)". The children are the searched-for text first and the
    // searched text second.
    if (Kw(kwPOSITION) || Kw(kwPOS)) {
      Advance();
      Expect(LeftParen(), 30078, "(");
      auto node = std::make_unique<THalvexExprNodeStringFunction>(THalvexExprOp::Pos);
      NodePtr sub = StringExpression();
      if (!sub) ArgumentExpected(30079, "POS");
      node->AddChild(std::move(sub));
      Expect(Comma() || Kw(kwIN), 30080, ",' or 'IN");
      NodePtr s = StringExpression();
      if (!s) ArgumentExpected(30081, "POS");
      node->AddChild(std::move(s));
      Expect(RightParen(), 30082, ")");
      return node;
    }
    if (Kw(kwLENGTH)) {
      Advance();
      Expect(LeftParen(), 30083, "(");
      NodePtr s = StringExpression();
      if (!s) ArgumentExpected(30085, "LENGTH");
      Expect(RightParen(), 30084, ")");
      auto node = std::make_unique<THalvexExprNodeStringFunction>(THalvexExprOp::Length);
      node->AddChild(std::move(s));
      return node;
    }
    // An optional MEMORY makes the node use in-memory tables. The table and field are taken as raw
    // token text.
    if (Kw(kwLASTAUTOINC)) {
      Advance();
      Expect(LeftParen(), 30086, "(");
      bool inMemory = e_.InMemory;
      if (Kw(kwMEMORY)) {
        inMemory = true;
        Advance();
      }
      std::string database = e_.DatabaseName;
      if (AtEnd() || Comma() || RightParen()) TokenExpected(30334, ",");
      std::string table = tok_.Text;
      Advance();
      // When the token after the first name is not a comma, the first name becomes the database
      // and the next token becomes the table. Otherwise the expression's DatabaseName is used.
      if (!Comma()) {
        database = table;
        if (AtEnd() || RightParen()) TokenExpected(30334, ",");
        table = tok_.Text;
        Advance();
      }
      Expect(Comma(), 30334, ",");
      if (AtEnd() || RightParen()) TokenExpected(30089, ")");
      const std::string field = tok_.Text;
      Advance();
      Expect(RightParen(), 30089, ")");
      return std::make_unique<THalvexExprNodeSystem>(database, e_.SessionName, inMemory, table, field);
    }
    if (Kw(kwISNULL)) return IsNullFunction();
    return nullptr;
  }

  // --- rule 18: ISNULL ---------------------------------------------------------------------------------------------------------
  NodePtr IsNullFunction() {
    // The caller has already checked for the keyword ISNULL; this call skips it. The node has one
    // child, or two when a comma follows. A missing "(" or ")" raises an error and does not
    // backtrack.
    Advance();
    if (!LeftParen()) Raise(11597, THalvexMessage::OpenParenthesisExpected);
    Advance();
    auto node = std::make_unique<THalvexExprNodeIsNullFunction>();
    NodePtr x = ValueOperand();
    if (!x) ArgumentExpected(11598, "ISNULL");
    node->AddChild(std::move(x));
    if (Comma()) {
      Advance();
      NodePtr y = ValueOperand();
      if (!y) ArgumentExpected(11598, "ISNULL");
      node->AddChild(std::move(y));
    }
    if (!RightParen()) RaiseHalvex(11599, THalvexMessage::MissingCloseParenthesis, {Line(), Column()});
    Advance();
    return node;
  }

  // --- rule 17c: aggregates and math functions ------------------------------------------------------------------------------
  NodePtr CountAll() {
    // Peeks at the two tokens after COUNT without consuming them. Anything other than "(*" returns
    // nothing with the position untouched, so Aggregate can parse "COUNT(x)".
    if (!Kw(kwCOUNT)) return nullptr;
    const TToken* open = TokenAt(Save() + 1);
    const TToken* star = TokenAt(Save() + 2);
    if (open == nullptr || star == nullptr || open->Kind != tktLeftParenthesis || star->Kind != tktString ||
        star->Text != "*")
      return nullptr;
    // Steps over COUNT, "(" and "*", then requires ")".
    Advance();
    Advance();
    Advance();
    Expect(RightParen(), 30073, ")");
    return std::make_unique<THalvexExprNodeAggregated>(THalvexExprOp::CountAll);
  }

  // Each aggregate takes one value argument. DISTINCT may appear before or inside the parenthesis,
  // and ASC or DESC inside it. GROUP_CONCAT may also take a separator. For example,
  // "GROUP_CONCAT(DISTINCT DESC name, ';')" gives two children, with Distinct and Descending set.
  NodePtr Aggregate() {
    static constexpr struct {
      std::uint16_t keyword;
      THalvexExprOp op;
    } kAggregates[] = {{kwCOUNT, THalvexExprOp::Count}, {kwSUM, THalvexExprOp::Sum},
                       {kwAVG, THalvexExprOp::Avg},     {kwMIN, THalvexExprOp::Min},
                       {kwMAX, THalvexExprOp::Max},     {kwGROUP_CONCAT, THalvexExprOp::GroupConcat}};
    for (const auto& a : kAggregates) {
      if (!Kw(a.keyword)) continue;
      const std::string_view name = ExprOperatorName(a.op);
      auto node = std::make_unique<THalvexExprNodeAggregated>(a.op);
      Advance();
      if (Kw(kwDISTINCT)) {
        node->Distinct = true;
        Advance();
      }
      Expect(LeftParen(), 30074, "(");
      if (Kw(kwDISTINCT)) {
        node->Distinct = true;
        Advance();
      }
      if (Kw(kwASC) || Kw(kwDESC)) {
        node->Descending = Kw(kwDESC);
        Advance();
      }
      NodePtr value = ValueExpression();
      if (!value) ArgumentExpected(30102, name);
      node->AddChild(std::move(value));
      if (a.op == THalvexExprOp::GroupConcat && Comma()) {
        Advance();
        NodePtr separator = ValueExpression();
        if (!separator) ArgumentExpected(11769, name);
        node->AddChild(std::move(separator));
      }
      Expect(RightParen(), 30075, ")");
      return node;
    }
    return nullptr;
  }

  // Each row gives the fewest and most arguments allowed. A minimum of 2 requires a comma. A
  // maximum of 2 with a minimum of 1 makes the second argument optional. A minimum of 0 allows
  // RAND with no parentheses, or with empty ones.
  NodePtr MathFunction() {
    struct TMath {
      std::uint16_t keyword;
      THalvexExprOp op;
      int minimum;
      int maximum;
    };
    static constexpr TMath kFunctions[] = {
        {kwABS, THalvexExprOp::Abs, 1, 1},         {kwSIGN, THalvexExprOp::Sign, 1, 1},
        {kwCEIL, THalvexExprOp::Ceil, 1, 1},       {kwCEILING, THalvexExprOp::Ceil, 1, 1},
        {kwFLOOR, THalvexExprOp::Floor, 1, 1},     {kwMOD, THalvexExprOp::Mod, 2, 2},
        {kwPOWER, THalvexExprOp::Power, 2, 2},     {kwPOW, THalvexExprOp::Power, 2, 2},
        {kwROUND, THalvexExprOp::Round, 1, 2},     {kwTRUNC, THalvexExprOp::Trunc, 1, 2},
        {kwTRUNCATE, THalvexExprOp::Trunc, 1, 2},  {kwHEX, THalvexExprOp::Hex, 1, 2},
        {kwRAND, THalvexExprOp::Rand, 0, 1},       {kwRANDOM, THalvexExprOp::Rand, 0, 1},
        {kwCUMSUM, THalvexExprOp::CumSum, 1, 1},   {kwCUMPROD, THalvexExprOp::CumProd, 1, 1},
    };
    for (const TMath& f : kFunctions) {
      if (!Kw(f.keyword)) continue;
      const std::string_view name = ExprOperatorName(f.op);
      auto node = std::make_unique<THalvexExprNodeArithmetic>(f.op);
      Advance();
      // A zero-argument function with no parenthesis after it is complete as it is. For example,
      // "RAND + 1" gives a childless Rand node.
      if (f.minimum == 0 && !LeftParen()) return node;
      if (!LeftParen()) Raise(11639, THalvexMessage::OpenParenthesisExpected);
      Advance();
      if (f.minimum == 0 && RightParen()) {
        Advance();
        return node;
      }
      NodePtr first = ValueExpression();
      if (!first) ArgumentExpected(11640, name);
      node->AddChild(std::move(first));
      // For POWER and MOD the second argument is required. ROUND, TRUNC and HEX take one only when
      // a comma follows. The Rand rows have a maximum of 1, so they take a single argument.
      if (f.minimum == 2) {
        Expect(Comma(), 11641, ",");
        NodePtr second = ValueExpression();
        if (!second) ArgumentExpected(11642, name);
        node->AddChild(std::move(second));
      } else if (f.maximum == 2 && Comma()) {
        Advance();
        NodePtr second = ValueExpression();
        if (!second) ArgumentExpected(11643, name);
        node->AddChild(std::move(second));
      }
      if (!RightParen()) Raise(11644, THalvexMessage::CloseParenthesisExpected);
      Advance();
      return node;
    }
    return nullptr;
  }

  // --- rule 17d: CAST -------------------------------------------------------------------------------------------------------------
  NodePtr Cast() {
    // Accepts "CAST(x AS type)" or "CAST(x, type)". Every malformed part reports 30076.
    if (!Kw(kwCAST)) return nullptr;
    Advance();
    Expect(LeftParen(), 30076, "(");
    NodePtr x = ValueOperand();
    if (!x) ArgumentExpected(30076, "CAST");
    Expect(Kw(kwAS) || Comma(), 30076, "AS");
    const std::string typeName = tok_.Text;
    std::uint8_t target = 0;
    if (tok_.Kind == tktString || tok_.Kind == tktReservedWord) {
      // The type name is upper-cased and looked up in SQLFieldTypes. Unknown names, BLOB types and
      // bytes types are all refused with 30077.
      const std::string upper = platform::AnsiUpperCase(typeName);
      for (const TSQLFieldType& row : SQLFieldTypes())
        if (row.TypeName == upper) {
          target = row.FieldType;
          break;
        }
    }
    if (target == 0 || IsBlobFieldType(target) || IsBytesFieldType(target))
      RaiseHalvex(30077, THalvexMessage::CannotConvertExpressionToType, {typeName});
    Advance();
    // A declared size, as in VARCHAR(20), does not change the conversion.
    if (LeftParen()) {
      Advance();
      if (tok_.Kind != tktInt) TokenExpected(30076, ")");
      Advance();
      Expect(RightParen(), 30076, ")");
    }
    Expect(RightParen(), 30076, ")");
    auto node = std::make_unique<THalvexExprNodeCast>(target);
    node->AddChild(std::move(x));
    return node;
  }

  // --- rule 19: sub-query ----------------------------------------------------------------------------------------------------------
  // Reads "( SELECT ... )" and rebuilds its text; false (position kept)
  // when the current token does not start one or the statement ends first.
  bool SubQueryText(std::string& sql) {
    // Looks at the token after "(" without consuming anything. It continues only for "(SELECT".
    if (!LeftParen()) return false;
    const std::int32_t start = Save();
    const TToken* next = TokenAt(start + 1);
    if (next == nullptr || !THalvexLexer::IsKeyword(*next, kwSELECT)) return false;
    // Counts parentheses from the opening one to find its matching closer. Reaching the end of the
    // tokens first returns false with the position unchanged.
    std::int32_t level = 1;
    std::int32_t index = start + 1;
    for (;; ++index) {
      const TToken* t = TokenAt(index);
      if (t == nullptr) return false;
      if (t->Kind == tktLeftParenthesis) ++level;
      if (t->Kind == tktRightParenthesis && --level == 0) break;
    }
    // The text is rebuilt from the tokens by TokensToSQL, from the SELECT to the closing
    // parenthesis at index. The position is then moved past that closer.
    sql = TokensToSQL(lexer_, start + 1, index);
    Restore(index);
    Advance();
    return true;
  }

  // --- rule 20: TOBLOB ---------------------------------------------------------------------------------------------------------------
  NodePtr ToBlob() {
    // "TOBLOB('text'[, HEX | MIME64])". The text must be a quoted literal. The format is 1 for HEX
    // and 0 otherwise.
    if (!Kw(kwTOBLOB)) return nullptr;
    Advance();
    Expect(LeftParen(), 11345, "(");
    if (tok_.Kind != tktQuotedString) Raise(11346, THalvexMessage::ConstBlobValueExpected);
    const std::string text = tok_.Text;
    Advance();
    std::int32_t format = 0;
    if (Comma()) {
      Advance();
      if (Kw(kwHEX))
        format = 1;
      else if (!Kw(kwMIME64))
        Raise(11347, THalvexMessage::BlobValueFormatExpected);
      Advance();
    }
    Expect(RightParen(), 11348, ")");
    return std::make_unique<THalvexExprNodeBLOBFunction>(text, format);
  }

  // --- rule 21: date expression --------------------------------------------------------------------------------------------------------
  static THalvexExprOp DatePart(const TToken& t) {
    static constexpr struct {
      std::uint16_t keyword;
      THalvexExprOp op;
    } kParts[] = {{kwYEAR, THalvexExprOp::Year},           {kwQUARTER, THalvexExprOp::Quarter},
                  {kwMONTH, THalvexExprOp::Month},         {kwDAY, THalvexExprOp::Day},
                  {kwWEEKDAY, THalvexExprOp::WeekDay},     {kwDAYOFWEEK, THalvexExprOp::DayOfWeek},
                  {kwDAYNAME, THalvexExprOp::DayName},     {kwMONTHNAME, THalvexExprOp::MonthName},
                  {kwHOUR, THalvexExprOp::Hour},           {kwMINUTE, THalvexExprOp::Minute},
                  {kwSECOND, THalvexExprOp::Second},       {kwMSECOND, THalvexExprOp::MSecond}};
    for (const auto& p : kParts)
      if (THalvexLexer::IsKeyword(t, p.keyword)) return p.op;
    return THalvexExprOp::None;
  }

  NodePtr DateExpression() {
    // SYSDATE, NOW and CURRENT_TIMESTAMP all give Now. CURRENT_TIME and CURRENT_DATE give their
    // own ops. None of them takes parentheses.
    if (Kw(kwSYSDATE) || Kw(kwNOW) || Kw(kwCURRENT_TIMESTAMP) || Kw(kwCURRENT_TIME) || Kw(kwCURRENT_DATE)) {
      const THalvexExprOp op = Kw(kwCURRENT_TIME)   ? THalvexExprOp::CurrentTime
                               : Kw(kwCURRENT_DATE) ? THalvexExprOp::CurrentDate
                                                    : THalvexExprOp::Now;
      Advance();
      return std::make_unique<THalvexExprNodeDateFunction>(op);
    }
    // "TODATE(text, 'format')". The format must be a quoted literal and is stored in the node; the
    // text is its only child.
    if (Kw(kwTODATE)) {
      Advance();
      Expect(LeftParen(), 30105, "(");
      NodePtr s = StringExpression();
      if (!s) ArgumentExpected(30107, "ToDate");
      Expect(Comma(), 30108, ",");
      if (tok_.Kind != tktQuotedString) Raise(30109, THalvexMessage::ConstDateFormatExpected);
      auto node = std::make_unique<THalvexExprNodeDateFunction>(THalvexExprOp::ToDate, tok_.Text);
      Advance();
      Expect(RightParen(), 30106, ")");
      node->AddChild(std::move(s));
      return node;
    }
    THalvexExprOp part = THalvexExprOp::None;
    // "EXTRACT(part FROM x)" and "EXTRACT(part, x)" give the same node as "part(x)". For example,
    // "EXTRACT(YEAR FROM d)" equals "YEAR(d)".
    if (Kw(kwEXTRACT)) {
      Advance();
      if (!LeftParen()) Raise(11601, THalvexMessage::OpenParenthesisExpected);
      Advance();
      part = DatePart(tok_);
      if (part == THalvexExprOp::None)
        RaiseHalvex(11604, THalvexMessage::FunctionArgumentExpected, {"EXTRACT"});
      Advance();
      if (!(Kw(kwFROM) || Comma())) Raise(11602, THalvexMessage::FromOrCommaExpected);
      Advance();
    } else {
      part = DatePart(tok_);
      if (part == THalvexExprOp::None) {
        // A date or time parameter stands as a date value by itself.
        if (tok_.Kind == tktParameter && ParameterKind() == 'D') return ParameterConst();
        return nullptr;
      }
      Advance();
      if (!LeftParen()) Raise(11603, THalvexMessage::OpenParenthesisExpected);
      Advance();
    }
    NodePtr x = ValueExpression();
    if (!x) RaiseHalvex(11604, THalvexMessage::FunctionArgumentExpected, {std::string(ExprOperatorName(part))});
    if (!RightParen()) Raise(11605, THalvexMessage::CloseParenthesisExpected);
    Advance();
    auto node = std::make_unique<THalvexExprNodeDateFunction>(part);
    node->AddChild(std::move(x));
    return node;
  }

  THalvexExpression& e_;
  THalvexLexer& lexer_;
  // tok_ is a copy of the lexer's current token. Advance and Restore refresh it, and every rule
  // reads from it.
  TToken tok_;
  // depth_ is the TDepth nesting count. work_ is the total number of Primary calls, checked
  // against kPrimaryAttemptLimit.
  std::int32_t depth_ = 0;
  long work_ = 0;
};

// --- THalvexExpression parsing entry points ---------------------------------------

namespace {

// Dissolves AND children of a top AND node into it, so that its children
// are the conjuncts.
void FlattenConjunction(THalvexExprNode& root) {
  // Only an AND boolean node at the top is flattened. An OR root, or an AND inside an OR, keeps
  // its nesting.
  if (root.Operator != THalvexExprOp::And || dynamic_cast<THalvexExprNodeBoolean*>(&root) == nullptr) return;
  // i is not advanced after a dissolve, because the next child shifts into slot i. Grandchildren
  // are appended at the end and checked later, so deeper ANDs dissolve too. For example,
  // AND(AND(a, b), c) becomes AND(c, a, b), so conjunct order is not kept.
  for (std::size_t i = 0; i < root.Children.size();) {
    THalvexExprNode& child = *root.Children[i];
    if (child.Operator == THalvexExprOp::And && dynamic_cast<THalvexExprNodeBoolean*>(&child) != nullptr) {
      THalvexExprNodePtr dissolved = std::move(root.Children[i]);
      root.Children.erase(root.Children.begin() + static_cast<std::ptrdiff_t>(i));
      for (auto& grandChild : dissolved->Children) root.Children.push_back(std::move(grandChild));
    } else {
      ++i;
    }
  }
}

}  // namespace

void THalvexExpression::ParseFilter(THalvexCursor* cursor, std::string_view text, bool partialCompare,
                                    bool caseInsensitive) {
  // The old tree is dropped first, so a failed parse leaves no tree.
  root_.reset();
  auto lexer = std::make_unique<THalvexLexer>(text);
  // The new lexer replaces ownLexer_ only once it has found a statement. The parse then reads from
  // ownLexer_, which keeps the tokens alive for as long as this expression holds them.
  if (!lexer->NextStatement()) RaiseHalvex(30119, THalvexMessage::BlankSQLCommand);
  ownLexer_ = std::move(lexer);
  cursor_ = cursor;
  PartialCompare = partialCompare;
  CaseInsensitive = caseInsensitive;
  ParseCondition(*ownLexer_);
}

void THalvexExpression::ParseCondition(THalvexLexer& lexer) {
  // The tree is built in a local pointer and stored only after parsing and Prepare have succeeded.
  // An exception therefore leaves root_ empty.
  root_.reset();
  THalvexExprParser parser(*this, lexer);
  if (parser.AtEnd()) parser.Unexpected(30118);
  THalvexExprNodePtr root = parser.Condition();
  // In practice the condition rules raise their own errors, so this covers a condition that still
  // yields nothing.
  if (!root) parser.Unexpected(30118);
  FlattenConjunction(*root);
  // Prepare runs only for trees bound to a cursor. SQL conditions, whose fields are bound to
  // operators later, are left unprepared here.
  if (cursor_ != nullptr) root->Prepare();
  root_ = std::move(root);
}

void THalvexExpression::ParseValue(THalvexLexer& lexer) {
  root_.reset();
  THalvexExprParser parser(*this, lexer);
  if (parser.AtEnd()) parser.Unexpected(30136);
  // Values are neither flattened nor prepared. A text that does not start a value leaves root_
  // null, and no error is raised.
  root_ = parser.Value();
}

}  // namespace halvex
