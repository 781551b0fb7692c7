#pragma once
// THalvexSQLSelect: one SELECT block, parsed into its clauses in their fixed
// order (select list, INTO, FROM with table references and joins, WHERE,
// GROUP BY, HAVING, ORDER BY). Parsing leaves the lexer on the first token
// after the last clause; the query expression (sql_union.h) decides what
// may follow.
//
// Parse errors (message arguments: token text, line, column):
//   30155 Blank SQL command                  30156 SQL token expected (no SELECT)
//   30158, 30159 Integer expected (TOP n, m) 30160 Expression expected
//   30162 Field pseudonym expected (AS)      30163 Field name expected (after ,)
//   30164 Field list expected                30165 Table name expected (INTO)
//   30184 Token 'FROM' expected              30180 .. 30183 Table name expected
//         (after FROM, after a comma, after MEMORY, after a database name)
//   30177 Table alias expected (AS)          30178 Quoted password expected
//   30179 Table name expected after '(' (also its missing ')')
//   30168 .. 30174 SQL token expected after CROSS, NATURAL, INNER, LEFT, RIGHT,
//         FULL, OUTER                        30175 Token 'JOIN' expected
//   30176 Table name expected (join's right side)
//   30167 '(' symbol expected after USING (or its missing ')')
//   11656 Error parsing sub-query          11657 Missing symbol ')'
//   11659 Table alias expected (derived table's AS)
//   11337 INTO clause should be before FROM (INTO after FROM / WHERE)
//   30185, 30188 Token 'BY' expected (GROUP, ORDER)
//   11244 Index name expected (ORDER BY INDEX)
//   30187 Field name expected (a bad ORDER BY item), 30186 after a dot
//   30190, 30191 no ORDER BY item (first, after a comma)
//   plus the expression parser's own errors and those of ParseFieldList.
//
// Owns: every parsed structure (expressions, references, parameter copies
// of derived tables). Not thread-safe.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/sql/sql_command.h"
#include "engine/sql/sql_fields.h"
#include "engine/sql/sql_params.h"

namespace halvex {

struct THalvexSortSpecification {
  std::string TableName;
  std::string FieldName;
  std::int32_t ColumnNumber = -1;  // 1-based; -1 when a name was given
  bool Descending = false;
  bool CaseInsensitive = false;
};

enum THalvexTableReferenceKind : std::uint8_t { trkTable = 0, trkJoin = 1, trkDerived = 2 };
enum THalvexJoinType : std::uint8_t { jtCross = 0, jtInner = 1, jtLeft = 2, jtRight = 3, jtFull = 4 };

struct THalvexTableReference {
  THalvexTableReferenceKind Kind = trkTable;
  std::string SessionName;   // the owner's, when the reference uses the owner's database
  std::string DatabaseName;  // named, MEMORY, or the owner's
  std::string TableName;
  std::string SubQueryText;  // derived tables
  std::unique_ptr<THalvexSQLParams> Params;  // derived tables: a copy of the statement's
  std::string Alias;
  std::string Password;
  bool InMemory = false;
  bool Natural = false;
  THalvexJoinType JoinType = jtCross;
  std::unique_ptr<THalvexTableReference> Left;
  std::unique_ptr<THalvexTableReference> Right;
  std::vector<std::string> UsingFields;
  std::unique_ptr<THalvexExpression> OnCondition;
};

class THalvexSQLSelect final : public THalvexSQLCursorCommand {
 public:
  // Parses the block at the lexer's current token (which must be SELECT).
  THalvexSQLSelect(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params);
  ~THalvexSQLSelect() override;

  void Parse() override;
  // Also refreshes the parameter copies of derived tables.
  void UpdateParameters(const THalvexSQLParams& params) override;
  // Builds the block's operators: sources and joins (comma joins take their
  // pairs from WHERE), WHERE distributed over them, grouping, TOP, the
  // projection, HAVING and ORDER BY. Raises 11655 for a derived table
  // without alias, 11764 / 30144 for a WHERE part no operator can take.
  void BuildOperatorTree() override;

  // --- the parsed block ---------------------------------------------------------
  const std::vector<THalvexSelectListItem>& SelectList() const noexcept { return selectList_; }
  bool SelectAll() const noexcept { return selectAll_; }
  bool Distinct() const noexcept { return distinct_; }
  std::int32_t TopCount() const noexcept { return topCount_; }
  std::int32_t TopSecondNumber() const noexcept { return topSecond_; }
  const std::vector<std::unique_ptr<THalvexTableReference>>& TableReferences() const noexcept { return references_; }
  THalvexExpression* Where() const noexcept { return where_.get(); }
  const THalvexFields& GroupBy() const noexcept { return groupBy_; }
  THalvexExpression* Having() const noexcept { return having_.get(); }
  const std::vector<THalvexSortSpecification>& SortSpecifications() const noexcept { return sort_; }
  const std::string& OrderIndex() const noexcept { return orderIndex_; }
  bool HasInto() const noexcept { return !intoTableName_.empty(); }

 private:
  void ParseTop();
  void ParseSelectList();
  void ParseSelectItem();
  // Reads an alias (a word that is no keyword, a quoted, bracketed or
  // back-quoted string) when one stands here.
  bool ParseAlias(std::string& alias);
  void ParseInto();
  std::unique_ptr<THalvexTableReference> ParseReference(std::int32_t code);
  std::unique_ptr<THalvexTableReference> ParsePrimaryReference(std::int32_t code);
  std::unique_ptr<THalvexTableReference> ParseDerivedTable();
  void ParseOrderBy();
  std::unique_ptr<THalvexExpression> ParseCondition();
  std::int32_t IntegerAt(std::int32_t code) const;
  void SetDatabase(THalvexTableReference& reference, const std::string& database, bool memory) const;
  void CollectParameterConstants();
  std::unique_ptr<THalvexAO> BuildReference(const THalvexTableReference& reference,
                                            std::vector<std::unique_ptr<THalvexExprNode>>& where);

  std::vector<THalvexSelectListItem> selectList_;
  bool selectAll_ = false;
  bool distinct_ = false;
  std::int32_t topCount_ = -1;
  std::int32_t topSecond_ = -1;
  std::vector<std::unique_ptr<THalvexTableReference>> references_;
  std::unique_ptr<THalvexExpression> where_;
  THalvexFields groupBy_;
  std::unique_ptr<THalvexExpression> having_;
  std::vector<THalvexSortSpecification> sort_;
  std::string orderIndex_;
};

// The same reference walk that plans will use: calls visit for every
// reference of the tree, joins before their parts.
template <typename Visit>
void ForEachReference(const THalvexTableReference& reference, Visit&& visit) {
  visit(reference);
  if (reference.Left) ForEachReference(*reference.Left, visit);
  if (reference.Right) ForEachReference(*reference.Right, visit);
}

}  // namespace halvex
