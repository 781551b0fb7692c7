#pragma once
// THalvexExpression: turns the text of a condition or value expression into
// a tree of expression nodes (expr_node.h) and owns that tree. It serves
// dataset filters (ParseFilter against one cursor), Locate and key searches
// (conditions built from names and values, without text), SQL statements
// (ParseCondition and ParseValue on the statement's lexer, fields bound
// later to relational operators) and sub-queries.
//
// The parser reads tokens from a THalvexLexer, never characters. It is a
// recursive-descent parser with backtracking: a rule that does not apply
// restores the token position and yields nothing; a rule that has taken its
// leading keyword, function name or connective and then meets a malformed
// continuation raises EHalvexException with the rule's code and the line and
// column of the current token ("... at line %d, column %d"). On an error no
// partial tree is kept. Nesting deeper than kMaxExpressionNesting levels of
// parentheses or function arguments raises "Expression nested too deeply:
// more than %d levels at line %d, column %d" (30950), and text whose
// alternatives would take unreasonably long to try raises "Expression too
// complex to parse at line %d, column %d" (30951), so that no input can
// exhaust the stack or hang.
//
// Not thread-safe: one expression is parsed and evaluated by one thread at
// a time.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/expr_node.h"
#include "engine/sql/lexer.h"

namespace halvex {

class THalvexCursor;
class THalvexIndexDef;
class THalvexSQLParams;

inline constexpr std::int32_t kMaxExpressionNesting = 256;

class THalvexExpression {
 public:
  THalvexExpression();
  THalvexExpression(const THalvexExpression&) = delete;
  THalvexExpression& operator=(const THalvexExpression&) = delete;
  ~THalvexExpression();

  // --- parsing ---------------------------------------------------------------
  // Reads the first statement of text through a lexer of its own and parses
  // it as a condition against cursor (null-aware comparison stays on).
  // Raises "Blank SQL command" (30119) for text without tokens. Tokens after
  // a complete condition are ignored.
  void ParseFilter(THalvexCursor* cursor, std::string_view text, bool partialCompare, bool caseInsensitive);
  // Parses a search condition at the lexer's current token, flattens nested
  // AND nodes into the top one and, with a cursor, prepares the tree. Leaves
  // the lexer on the first token after the condition. Raises "Unexpected end
  // of SQL command found at line %d, column %d" (30118) at the end of the
  // statement. REQUIRES: lexer outlives this expression's parsing.
  void ParseCondition(THalvexLexer& lexer);
  // Parses one value expression (30136 at the end of the statement).
  void ParseValue(THalvexLexer& lexer);

  // --- conditions without text ---------------------------------------------------
  // field = constant for each of the first fieldCount index columns whose key
  // value in keyBuffer (record layout of the cursor) is not NULL; with
  // includeNulls also for NULL key values, and null-aware comparison on.
  // Several comparisons are children of one AND node, except that when the
  // first comparison made is for the last key column it is the root alone.
  void BuildKeyCondition(THalvexCursor* cursor, const std::uint8_t* keyBuffer, const THalvexIndexDef& index,
                         std::int32_t fieldCount, bool includeNulls);
  // field = value for each ';'-separated name (trimmed), joined by one AND
  // node; a single pair gives the comparison alone. Null-aware comparison
  // is off. Raises "Count of FieldNames (%d) not equal counts of KeyValues
  // (%d)" (30112) when the counts differ.
  void BuildLocateCondition(THalvexCursor* cursor, std::string_view fieldNames, std::span<const THalvexVariant> values,
                            bool partialCompare, bool caseInsensitive);

  // --- evaluation ------------------------------------------------------------
  // The root's value; with keepNull false a NULL becomes FALSE. Null without
  // a root. The value stays valid until the next evaluation.
  THalvexVariant* GetValue(bool keepNull);
  // Raises "Value is Null" (30110) without a root.
  bool IsTrue();
  // Raises "Node is not field" (30198) unless the root is a field node.
  void GetFieldName(std::string& tableName, std::string& fieldName) const;

  // --- pass-through operations (nothing without a root) ---------------------
  void BindToCursor(THalvexCursor* cursor);
  void BindToOperator(THalvexRelationalOperatorBinding* op);
  void SetRecordBuffer(std::uint8_t* buffer);
  std::uint8_t GetDataType();
  std::int32_t GetDataSize();
  bool HasAggregate() const;
  bool HasCountAll() const;
  void ResetAggregate();
  void Accumulate(std::int32_t rowCount);
  void ResolveSelectListAliases(std::span<const THalvexSelectListItemRef> items);
  void CollectParameters(std::vector<THalvexExprNodeConst*>& list);
  void CheckFieldsResolved() const;

  // Throws std::logic_error naming the first broken rule: every node has the
  // children its class and operator take (a comparison two, NOT one,
  // BETWEEN three, a function its argument count ...), fields and constants
  // none, and a root AND has no AND child (conjuncts are flattened).
  void CheckInvariants() const;

  // --- settings ----------------------------------------------------------------
  THalvexExprNode* Root() const noexcept { return root_.get(); }
  // Takes the tree out; the expression is left without one.
  std::unique_ptr<THalvexExprNode> ReleaseRoot() noexcept { return std::move(root_); }
  // Gives the expression a tree built elsewhere (an operator's conjuncts).
  void SetRoot(std::unique_ptr<THalvexExprNode> root) noexcept { root_ = std::move(root); }
  THalvexCursor* Cursor() const noexcept { return cursor_; }
  void SetCursor(THalvexCursor* cursor) noexcept { cursor_ = cursor; }

  bool CaseInsensitive = false;
  bool PartialCompare = false;
  bool NullAwareComparison = true;
  std::string DatabaseName;
  std::string SessionName;
  bool InMemory = false;
  // The statement's parameters, for sub-queries; not owned, may be null.
  const THalvexSQLParams* Params = nullptr;

 private:
  friend class THalvexExprParser;

  THalvexCursor* cursor_ = nullptr;            // not owned
  std::unique_ptr<THalvexExprNode> root_;      // owned
  std::unique_ptr<THalvexLexer> ownLexer_;     // the lexer of a filter string
};

// A compact one-line form of a tree, for plans and tests: fields by name,
// constants as literals, other nodes as NAME(child, ...), e.g.
// "AND(>(a, 5), LIKE(name, 'x%'))". Comparison and LIKE nodes show their
// case-insensitive and prefix flags as "[ci]" and "[prefix]".
std::string DescribeExpression(const THalvexExprNode* node);

}  // namespace halvex
