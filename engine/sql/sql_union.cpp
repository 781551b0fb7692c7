/*
 * Parses a query expression into a tree of THalvexQueryExprNode by recursive descent.
 * ParseExpression handles UNION and EXCEPT, ParseTerm handles INTERSECT, and ParsePrimary reads a
 * parenthesised expression or one SELECT block. Combine reads an operator's modifiers and its
 * right operand. Parse then takes the INTO target from the blocks and gathers their parameter
 * constants. BuildOperatorTree turns the tree into nested THalvexAOUnion operators over each
 * block's own operator tree, and DescribeQueryExpression prints the tree.
 */
#include "engine/sql/sql_union.h"

#include <utility>

#include "engine/sql/relational_operator.h"
#include "engine/storage/exception.h"

namespace halvex {

THalvexSQLUnion::THalvexSQLUnion(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params)
    : THalvexSQLCursorCommand(lexer, owner, params) {
  Parse();
}

THalvexSQLUnion::~THalvexSQLUnion() = default;

namespace {

// Visits the SELECT blocks left to right.
template <typename Visit>
void ForEachSelect(THalvexQueryExprNode& node, Visit&& visit) {
  // Pre-order with the left subtree before the right, so the blocks come in the order they appear
  // in the text.
  if (node.Select) visit(*node.Select);
  if (node.Left) ForEachSelect(*node.Left, visit);
  if (node.Right) ForEachSelect(*node.Right, visit);
}

}  // namespace

void THalvexSQLUnion::Parse() {
  expr_ = ParseExpression();
  if (!AtEnd()) RaiseAtToken(kSqlTextAfterQuery, THalvexMessage::TextAfterQuery);
  // INTO comes from the first block, left to right, that has one.
  bool found = false;
  ForEachSelect(*expr_, [&](const THalvexSQLSelect& select) {
    if (found || !select.HasInto()) return;
    found = true;
    intoTableName_ = select.IntoTableName();
    intoDatabaseName_ = select.IntoDatabaseName();
    intoInMemory_ = select.IntoInMemory();
  });
  // Appended, not replaced: each block's parameter constants follow those of the blocks before it,
  // in text order.
  std::vector<THalvexExprNodeConst*>& list = MutableParameterConstants();
  ForEachSelect(*expr_, [&](const THalvexSQLSelect& select) {
    list.insert(list.end(), select.ParameterConstants().begin(), select.ParameterConstants().end());
  });
}

std::unique_ptr<THalvexQueryExprNode> THalvexSQLUnion::ParseExpression() {
  std::unique_ptr<THalvexQueryExprNode> node = ParseTerm();
  // Each operator found wraps the tree built so far as its left operand, so A EXCEPT B UNION C
  // becomes UNION(EXCEPT(A, B), C).
  for (;;) {
    if (IsKw(kwUNION)) {
      node = Combine(qeoUnion, std::move(node));
    } else if (IsKw(kwEXCEPT) || IsKw(kwMINUS)) {
      node = Combine(qeoExcept, std::move(node));
    } else {
      return node;
    }
  }
}

std::unique_ptr<THalvexQueryExprNode> THalvexSQLUnion::ParseTerm() {
  std::unique_ptr<THalvexQueryExprNode> node = ParsePrimary();
  while (IsKw(kwINTERSECT)) node = Combine(qeoIntersect, std::move(node));
  return node;
}

std::unique_ptr<THalvexQueryExprNode> THalvexSQLUnion::Combine(THalvexQueryExprOperator op,
                                                               std::unique_ptr<THalvexQueryExprNode> left) {
  auto node = std::make_unique<THalvexQueryExprNode>();
  node->Operator = op;
  node->Left = std::move(left);
  // Steps past the operator keyword itself before looking for the optional ALL.
  Next();
  if (IsKw(kwALL)) {
    node->All = true;
    Next();
  }
  if (IsKw(kwCORRESPONDING)) {
    node->Corresponding = true;
    Next();
    if (IsKw(kwBY)) {
      Next();
      if (Token().Kind != tktLeftParenthesis)
        RaiseHalvex(30193, THalvexMessage::TokenExpected, {"(", Token().Text, Line(), Column()});
      Next();
      ParseNameList(node->CorrespondingBy);
      if (Token().Kind != tktRightParenthesis)
        RaiseHalvex(30193, THalvexMessage::TokenExpected, {")", Token().Text, Line(), Column()});
      Next();
    }
  }
  // UNION and EXCEPT take a whole term as their right operand, so A UNION B INTERSECT C becomes
  // UNION(A, INTERSECT(B, C)). INTERSECT takes one primary and leaves any further INTERSECT to
  // ParseTerm's loop.
  node->Right = op == qeoIntersect ? ParsePrimary() : ParseTerm();
  return node;
}

std::unique_ptr<THalvexQueryExprNode> THalvexSQLUnion::ParsePrimary() {
  if (Token().Kind == tktLeftParenthesis) {
    Next();
    std::unique_ptr<THalvexQueryExprNode> node = ParseExpression();
    if (Token().Kind != tktRightParenthesis) RaiseAtToken(kSqlTextAfterQuery, THalvexMessage::TextAfterQuery);
    Next();
    return node;
  }
  if (!IsKw(kwSELECT)) RaiseHalvex(30194, THalvexMessage::TokenExpected, {"SELECT", Token().Text, Line(), Column()});
  auto node = std::make_unique<THalvexQueryExprNode>();
  // The SELECT parses its own block from the shared lexer in its constructor; Sync follows it
  // before the caller tests the next token.
  node->Select = std::make_unique<THalvexSQLSelect>(Lexer(), Owner(), Params());
  Sync();
  return node;
}

void THalvexSQLUnion::UpdateParameters(const THalvexSQLParams& params) {
  ForEachSelect(*expr_, [&](THalvexSQLSelect& select) { select.UpdateParameters(params); });
}

namespace {

std::unique_ptr<THalvexAO> BuildQueryNode(const THalvexQueryExprNode& node) {
  // A leaf gives up its block's operator tree; an operator node combines the trees of its two
  // subtrees.
  if (node.Select) {
    node.Select->BuildOperatorTree();
    return node.Select->TakeOperatorTree();
  }
  std::unique_ptr<THalvexAO> left = BuildQueryNode(*node.Left);
  std::unique_ptr<THalvexAO> right = BuildQueryNode(*node.Right);
  // The kind passed to THalvexAOUnion is not the enum value: INTERSECT (3) gives 1, EXCEPT (2)
  // gives 2 and UNION (1) gives 0.
  const std::uint8_t kind = node.Operator == qeoIntersect ? 1 : node.Operator == qeoExcept ? 2 : 0;
  return std::make_unique<THalvexAOUnion>(std::move(left), std::move(right), kind, node.All, node.Corresponding,
                                          node.CorrespondingBy);
}

}  // namespace

void THalvexSQLUnion::BuildOperatorTree() { root_ = BuildQueryNode(*expr_); }

std::string DescribeQueryExpression(const THalvexQueryExprNode& node) {
  if (node.Operator == qeoSelect) return "SELECT";
  // Indexed by the enum's value, so the names follow the enum's order.
  static constexpr const char* kNames[] = {"SELECT", "UNION", "EXCEPT", "INTERSECT"};
  std::string text = kNames[node.Operator];
  if (node.All) text += " ALL";
  if (node.Corresponding) {
    text += " CORRESPONDING";
    if (!node.CorrespondingBy.empty()) {
      text += "[BY ";
      for (std::size_t i = 0; i < node.CorrespondingBy.size(); ++i) {
        if (i > 0) text += ',';
        text += node.CorrespondingBy[i];
      }
      text += ']';
    }
  }
  // For UNION ALL CORRESPONDING BY (a, b) over two blocks, this gives UNION ALL CORRESPONDING[BY
  // a,b](SELECT, SELECT).
  return text + "(" + DescribeQueryExpression(*node.Left) + ", " + DescribeQueryExpression(*node.Right) + ")";
}

}  // namespace halvex
