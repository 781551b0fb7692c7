#pragma once
// THalvexSQLUnion: a query statement, that is a query expression of SELECT
// blocks combined with UNION, EXCEPT (or MINUS) and INTERSECT, INTERSECT
// binding tighter; each operator may take ALL and CORRESPONDING [BY (...)].
// A single SELECT is a query expression of one term.
//
//   expression := term { (UNION | EXCEPT | MINUS) [ALL] [CORRESPONDING [BY (names)]] term }
//   term       := primary { INTERSECT [ALL] [CORRESPONDING [BY (names)]] primary }
//   primary    := ( expression ) | SELECT block
//
// Errors: 30193 Token '(' expected after CORRESPONDING BY; 30194 Token
// 'SELECT' expected where a primary starts; kSqlTextAfterQuery "Unexpected
// '%s' after the end of the query at line %d, column %d" for any token after
// the query expression (or before the `)` that closes a parenthesised one),
// so that a clause the grammar does not know is never silently dropped.
//
// Owns: the node tree and its SELECT blocks. Not thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/sql_command.h"
#include "engine/sql/sql_select.h"

namespace halvex {

inline constexpr std::int32_t kSqlTextAfterQuery = 11390;

enum THalvexQueryExprOperator : std::uint8_t { qeoSelect = 0, qeoUnion = 1, qeoExcept = 2, qeoIntersect = 3 };

struct THalvexQueryExprNode {
  THalvexQueryExprOperator Operator = qeoSelect;
  std::unique_ptr<THalvexQueryExprNode> Left;
  std::unique_ptr<THalvexQueryExprNode> Right;
  bool All = false;
  bool Corresponding = false;
  std::vector<std::string> CorrespondingBy;
  std::unique_ptr<THalvexSQLSelect> Select;  // leaves only
};

class THalvexSQLUnion final : public THalvexSQLCursorCommand {
 public:
  THalvexSQLUnion(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params);
  ~THalvexSQLUnion() override;

  void Parse() override;
  void UpdateParameters(const THalvexSQLParams& params) override;
  void BuildOperatorTree() override;

  const THalvexQueryExprNode& Root() const noexcept { return *expr_; }

 private:
  std::unique_ptr<THalvexQueryExprNode> ParseExpression();
  std::unique_ptr<THalvexQueryExprNode> ParseTerm();
  std::unique_ptr<THalvexQueryExprNode> ParsePrimary();
  // Reads [ALL] [CORRESPONDING [BY (names)]] after an operator keyword and
  // makes the binary node.
  std::unique_ptr<THalvexQueryExprNode> Combine(THalvexQueryExprOperator op, std::unique_ptr<THalvexQueryExprNode> left);

  std::unique_ptr<THalvexQueryExprNode> expr_;
};

// A compact form of a query-expression tree for tests and plans:
// "UNION(SELECT#0, INTERSECT(SELECT#1, SELECT#2))", with " ALL" and
// " CORRESPONDING[BY a,b]" after the operator name when set.
std::string DescribeQueryExpression(const THalvexQueryExprNode& node);

}  // namespace halvex
