#pragma once
// A statement owner for SQL tests, a helper that parses the first
// statement of a text through the processor's dispatch, and helpers that run
// a statement and open a table in the started engine's "MEMORY".

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/sql/lexer.h"
#include "engine/sql/sql_command.h"
#include "engine/sql/sql_processor.h"
#include "engine/storage/memory_record_manager.h"
#include "engine/storage/memory_table_data.h"
#include "engine/storage/table_managers.h"

namespace halvex::testing {

struct TTestOwner final : THalvexSQLOwner {
  std::string database = "MEMORY";
  std::string session = "Default";
  bool inMemory = true;
  const std::string& OwnerDatabaseName() const override { return database; }
  const std::string& OwnerSessionName() const override { return session; }
  bool OwnerInMemory() const override { return inMemory; }
};

// REQUIRES: text holds a statement. The statement does not use the lexer
// after parsing, so it may outlive it.
inline std::unique_ptr<THalvexSQLCommand> ParseStatement(const std::string& text, const THalvexSQLOwner& owner,
                                                         const THalvexSQLParams* params = nullptr) {
  THalvexLexer lexer(text, params);
  if (!lexer.NextStatement()) return nullptr;
  return THalvexLocalSQLProcessor::CreateStatement(lexer, owner, params);
}

// An open dataset's rows from the first, each as its fields' texts joined
// by "|", a null field as "NULL".
inline std::vector<std::string> RowTexts(THalvexDataSet& data) {
  std::vector<std::string> rows;
  for (data.First(); !data.EOF_(); data.Next()) {
    std::string row;
    for (std::int32_t f = 0; f < data.FieldCount(); ++f)
      row += (f ? "|" : "") + (data.Fields()[f].IsNull() ? std::string("NULL") : data.Fields()[f].AsString());
    rows.push_back(row);
  }
  return rows;
}

// The rows of a SELECT with no parameters, as RowTexts gives them.
inline std::vector<std::string> QueryRows(const std::string& sql) {
  THalvexQuery query;
  query.SetSQL(sql);
  query.Open();
  return RowTexts(query);
}

// Runs one statement without rows through a query component; the rows
// it affected.
inline std::int32_t ExecSql(const std::string& sql) {
  THalvexQuery query;
  query.SetSQL(sql);
  query.ExecSQL();
  return query.RowsAffected();
}

// A memory table's index trees and record slots are whole.
inline void CheckMemoryTable(const std::string& name) {
  THalvexTable table;
  table.SetTableName(name);
  table.Open();
  THalvexLocalCursor& cursor = *table.Cursor();
  THalvexTableData& data = *cursor.TableData();
  ASSERT_NO_THROW(data.IndexManager()->CheckInvariants(cursor.SessionContext())) << name;
  ASSERT_NO_THROW(static_cast<THalvexMemoryTableData&>(data).MemoryRecordManager()->CheckInvariants()) << name;
}

inline std::unique_ptr<THalvexTable> OpenMemoryTable(const std::string& name) {
  auto table = std::make_unique<THalvexTable>();
  table->SetTableName(name);
  table->Open();
  return table;
}

}  // namespace halvex::testing
