#pragma once
// Function nodes: strings, dates, BLOB literals, LASTAUTOINC and the
// sub-query placeholders.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/date_format.h"
#include "engine/expr/expr_node.h"

namespace halvex {
class THalvexQuery;
class THalvexSQLParams;
}  // namespace halvex

namespace halvex {

class THalvexTable;

// ||, UPPER, LOWER, TRIM, LTRIM, RTRIM, LENGTH, POS, SUBSTRING. The first
// argument is read as text (narrow unless it is wide text already); NULL
// stays NULL. Other operators raise "Unknown operator: '%s'" (30131).
class THalvexExprNodeStringFunction final : public THalvexExprNode {
 public:
  explicit THalvexExprNodeStringFunction(THalvexExprOp op) : THalvexExprNode(op) {}

  THalvexVariant& GetValue() override;
  std::uint8_t GetDataType() override;
  std::int32_t GetDataSize() override;

 private:
  THalvexVariant scratch_;
};

// NOW, CURRENT_DATE, CURRENT_TIME, TODATE, TOSTRING and the date parts.
// Other operators raise "Unknown operator: '%s'" (30130 evaluating, 30287
// asking the type); a part without argument "Argument expected in SQL
// function %s" (11606).
class THalvexExprNodeDateFunction final : public THalvexExprNode {
 public:
  // format: the format text of TODATE and TOSTRING.
  explicit THalvexExprNodeDateFunction(THalvexExprOp op, std::string_view format = {});

  THalvexVariant& GetValue() override;
  std::uint8_t GetDataType() override;
  std::int32_t GetDataSize() override;

  const std::string& FormatText() const noexcept { return formatText_; }

 private:
  std::string formatText_;
  std::unique_ptr<TDateFormater> formater_;  // TODATE and TOSTRING only
};

// The bytes of TOBLOB(text, format) into bytes (its buffer reused), raising
// as the node below does; for a statement that takes the literal without
// building a node.
void DecodeBlobLiteral(std::string_view text, std::int32_t format, std::string& bytes);

// TOBLOB: the bytes decoded from text at creation. format 0 is MIME base64,
// 1 hexadecimal; text that does not decode raises "Error - cannot convert
// BLOB value \"%s\", format = %d" (11344).
class THalvexExprNodeBLOBFunction final : public THalvexExprNode {
 public:
  THalvexExprNodeBLOBFunction(std::string_view text, std::int32_t format);

  THalvexVariant& GetValue() override;
  std::uint8_t GetDataType() override;
  std::int32_t GetDataSize() override { return 0; }

  const std::string& Text() const noexcept { return text_; }
  std::int32_t Format() const noexcept { return format_; }

 private:
  std::string text_;
  std::int32_t format_;
};

// LASTAUTOINC: opens the named table read-only at creation and answers the
// last auto-increment value of one of its fields. A missing field raises
// "Field '%s' not found" (30337).
class THalvexExprNodeSystem final : public THalvexExprNode {
 public:
  THalvexExprNodeSystem(std::string_view databaseName, std::string_view sessionName, bool inMemory,
                        std::string_view tableName, std::string_view fieldName);
  ~THalvexExprNodeSystem() override;

  THalvexVariant& GetValue() override;
  std::uint8_t GetDataType() override { return dataType_; }

  const std::string& TableName() const noexcept { return tableName_; }
  const std::string& FieldName() const noexcept { return fieldName_; }
  const std::string& DatabaseName() const noexcept { return databaseName_; }

 private:
  std::string databaseName_;
  std::string sessionName_;
  bool inMemory_;
  std::string tableName_;
  std::string fieldName_;
  std::unique_ptr<THalvexTable> table_;  // open while the node lives
  std::int32_t fieldNo_ = -1;
  std::uint8_t dataType_ = 0;
};

// A sub-query inside an expression: scalar (SubQuery), [NOT] IN (the left
// operand is the only child) or [NOT] EXISTS. The node keeps the rebuilt SQL
// text and runs it, at most once, through a query component in the
// expression's database and session with the statement's parameter values
// (sub-queries are not correlated). Scalar: no row raises "Subquery returns
// no rows" (10848), more than one "Subquery returns multiple rows" (10849).
// IN without left operand raises "Error parsing subquery with IN - no
// argumnet passed" (10850); a NULL left operand finds a NULL first column.
// A failure while opening frees the query and passes on.
class THalvexExprNodeSubQuery : public THalvexExprNode {
 public:
  THalvexExprNodeSubQuery(THalvexExprOp op, std::string_view sql, bool negated);
  ~THalvexExprNodeSubQuery() override;

  THalvexVariant& GetValue() override;
  std::uint8_t GetDataType() override;
  // The database, session and parameters the query runs with; params is
  // not owned and must outlive the node.
  void SetContext(std::string_view databaseName, std::string_view sessionName, bool inMemory,
                  const THalvexSQLParams* params);

  const std::string& SQL() const noexcept { return sql_; }
  bool Negated() const noexcept { return negated_; }

  // Runs the query now unless it ran. A statement does so before it takes
  // its tables' read locks: the sub-query's own locks are then never waited
  // for while the statement holds others. What running it raises, and what
  // its rows make GetValue raise, GetValue raises as before, at the first
  // evaluation.
  void Prefetch();

 private:
  // Opens the query; the caller frees it.
  std::unique_ptr<THalvexQuery> OpenQuery() const;
  // Runs the query and keeps what GetValue answers from.
  void Run();

  std::string sql_;
  bool negated_;
  std::string databaseName_;
  std::string sessionName_;
  bool inMemory_ = true;
  const THalvexSQLParams* params_ = nullptr;
  bool evaluated_ = false;
  // What Prefetch's run raised, for GetValue to raise; it runs again after.
  std::exception_ptr failure_;
  std::uint8_t dataType_ = 0;
  std::vector<THalvexVariant> values_;  // IN: the first column of the result
  bool exists_ = false;                 // EXISTS: the result has a row
  std::int32_t scalarRows_ = 0;         // scalar: rows of the result, 2 for more than one
  THalvexVariant scalar_;               // scalar: the first row's value
};

class THalvexExprNodeSubQueryIN final : public THalvexExprNodeSubQuery {
 public:
  THalvexExprNodeSubQueryIN(std::string_view sql, bool negated)
      : THalvexExprNodeSubQuery(negated ? THalvexExprOp::NotIn : THalvexExprOp::In, sql, negated) {}
};

class THalvexExprNodeSubQueryExists final : public THalvexExprNodeSubQuery {
 public:
  THalvexExprNodeSubQueryExists(std::string_view sql, bool negated)
      : THalvexExprNodeSubQuery(negated ? THalvexExprOp::NotExists : THalvexExprOp::Exists, sql, negated) {}
};

}  // namespace halvex
