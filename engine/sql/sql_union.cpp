#include "engine/sql/sql_union.h"

#include <utility>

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
  if (node.Select) visit(*node.Select);
  if (node.Left) ForEachSelect(*node.Left, visit);
  if (node.Right) ForEachSelect(*node.Right, visit);
}

}  // namespace

void THalvexSQLUnion::Parse() {
  root_ = ParseExpression();
  if (!AtEnd()) RaiseAtToken(kSqlTextAfterQuery, THalvexMessage::TextAfterQuery);
  // INTO comes from the first block, left to right, that has one.
  bool found = false;
  ForEachSelect(*root_, [&](const THalvexSQLSelect& select) {
    if (found || !select.HasInto()) return;
    found = true;
    intoTableName_ = select.IntoTableName();
    intoDatabaseName_ = select.IntoDatabaseName();
    intoInMemory_ = select.IntoInMemory();
  });
  std::vector<THalvexExprNodeConst*>& list = MutableParameterConstants();
  ForEachSelect(*root_, [&](const THalvexSQLSelect& select) {
    list.insert(list.end(), select.ParameterConstants().begin(), select.ParameterConstants().end());
  });
}

std::unique_ptr<THalvexQueryExprNode> THalvexSQLUnion::ParseExpression() {
  std::unique_ptr<THalvexQueryExprNode> node = ParseTerm();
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
  node->Select = std::make_unique<THalvexSQLSelect>(Lexer(), Owner(), Params());
  Sync();
  return node;
}

void THalvexSQLUnion::UpdateParameters(const THalvexSQLParams& params) {
  ForEachSelect(*root_, [&](THalvexSQLSelect& select) { select.UpdateParameters(params); });
}

void THalvexSQLUnion::BuildOperatorTree() {
  // A binary node becomes a union operator over its children's operators
  // (DISTINCT unless ALL, CORRESPONDING with its names, the node's kind);
  // a leaf is its SELECT's tree.
  ForEachSelect(*root_, [](THalvexSQLSelect& select) { select.BuildOperatorTree(); });
  RaiseSqlNotAvailable(kSqlQueryNotAvailableYet, "running a query");
}

std::string DescribeQueryExpression(const THalvexQueryExprNode& node) {
  if (node.Operator == qeoSelect) return "SELECT";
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
  return text + "(" + DescribeQueryExpression(*node.Left) + ", " + DescribeQueryExpression(*node.Right) + ")";
}

}  // namespace halvex
