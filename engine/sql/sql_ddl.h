#pragma once
// Statements that change the schema: CREATE / DROP / ALTER / RENAME TABLE,
// CREATE / DROP INDEX, and CREATE / DROP DATABASE. Each parses its text into
// a small description and carries it out through a table or database
// component, never touching engine structures directly. None produces a
// result cursor or counts rows.
//
// Dispatch leaves the lexer on the object keyword (TABLE, INDEX, UNIQUE,
// DATABASE); after RENAME on the token after RENAME and an optional TABLE.
//
// Column definition list (CREATE TABLE, ALTER TABLE ADD / ALTER / MODIFY):
//   ( entry {, entry} ), an entry being
//   name type [(size)] [autoinc options] {column option}
//   PRIMARY [KEY] [name] ( column [ASC|DESC|CASE|NOCASE] {, ...} )
//   FOREIGN KEY [name] ( column {, column} ) REFERENCES table
//     [MATCH FULL|PARTIAL] [ON UPDATE action] [ON DELETE action]
// Column options: NOT NULL, NULL, DEFAULT value, MINVALUE value, MAXVALUE value,
// NOMINVALUE, NOMAXVALUE, PRIMARY [KEY] [ASC|DESC|CASE|NOCASE], UNIQUE,
// BLOBBLOCKSIZE n, BLOBCOMPRESSIONALGORITHM name, BLOBCOMPRESSIONMODE n;
// any other word is passed over.
//
// Owns: the parsed lists. Execution makes and frees its components. Not
// thread-safe: one statement is parsed and executed by one thread.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/variant.h"
#include "engine/client/adv_field_defs.h"
#include "engine/sql/sql_command.h"

namespace platform {
class TIndexDefs;
}

namespace halvex {

class THalvexDatabase;
class THalvexTable;

// A property of a column definition and whether the statement set it; only
// given properties reach the table's definitions.
template <typename T>
struct TGiven {
  T Value{};
  bool Given = false;
  void Set(T value) {
    Value = std::move(value);
    Given = true;
  }
};

struct TSQLFieldDef {
  std::string Name;
  TGiven<std::uint8_t> EngineType;
  TGiven<std::int32_t> Size;
  TGiven<bool> Required;
  TGiven<std::int64_t> Increment;
  TGiven<std::int64_t> InitialValue;
  TGiven<std::int64_t> SequenceMin;
  TGiven<std::int64_t> SequenceMax;
  TGiven<bool> Cycled;
  TGiven<std::int32_t> BlobBlockSize;
  TGiven<std::uint8_t> BlobCompressionAlgorithm;
  TGiven<std::uint8_t> BlobCompressionMode;
  TGiven<THalvexVariant> DefaultValue;
  TGiven<THalvexVariant> CheckMin;  // a null value: no bound
  TGiven<THalvexVariant> CheckMax;
  TGiven<bool> PrimaryKey;
  TGiven<bool> Unique;

  // Copies every given property onto an advanced field definition.
  void ApplyTo(THalvexAdvFieldDef& definition) const;
};

class TSQLFieldDefs {
 public:
  TSQLFieldDef& Add() { return *items_.emplace_back(std::make_unique<TSQLFieldDef>()); }
  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(items_.size()); }
  // REQUIRES: 0 <= index < Count().
  const TSQLFieldDef& Items(std::int32_t index) const { return *items_[static_cast<std::size_t>(index)]; }

 private:
  std::vector<std::unique_ptr<TSQLFieldDef>> items_;
};

struct THalvexIndexField {
  std::string Name;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// The base of the table statements: the parsed column list and constraints.
class THalvexDDLTableManipulation : public THalvexSQLCommand {
 public:
  using THalvexSQLCommand::THalvexSQLCommand;

  const TSQLFieldDefs& FieldDefs() const noexcept { return fieldDefs_; }
  const std::vector<THalvexIndexField>& PrimaryKeyFields() const noexcept { return primaryKey_; }
  const std::string& PrimaryKeyName() const noexcept { return primaryKeyName_; }
  const std::vector<std::string>& UniqueFields() const noexcept { return uniqueFields_; }
  // Null until the statement names a foreign key.
  const THalvexForeignKeyDefs* ForeignKeys() const noexcept { return foreignKeys_.get(); }

 protected:
  // The column definition list; leaves the lexer after its closing ")".
  void ParseColumnList();
  // PRIMARY [KEY] [name] ( ... ) at the current PRIMARY.
  void ParsePrimaryKeyConstraint();
  // FOREIGN KEY ... at the current FOREIGN.
  void ParseForeignKeyConstraint();
  // "Unexpected token" (30246) unless the statement ended.
  void ExpectStatementEnd() const;

  // Building the table's definitions on a table component: the primary
  // index (when there are primary-key columns) and the unique columns'
  // indexes go to target, the component's IndexDefs for a new table and its
  // restructure copy for a changed one. The old table is opened with its
  // IndexDefs before the restructure, so an index on a column still to come
  // must not be there. Generated names are free in both lists.
  void AddPrimaryIndex(THalvexTable& table, platform::TIndexDefs& target) const;
  void AddUniqueIndexes(THalvexTable& table, platform::TIndexDefs& target) const;

  TSQLFieldDefs fieldDefs_;
  std::vector<THalvexIndexField> primaryKey_;
  std::string primaryKeyName_;
  std::vector<std::string> uniqueFields_;
  std::unique_ptr<THalvexForeignKeyDefs> foreignKeys_;
  bool openParenthesisRead_ = false;

 private:
  void ParseColumn();
  void ParseAutoIncOptions(TSQLFieldDef& def);
  // The next token as a signed 64-bit integer (30292 not an integer token,
  // 30291 out of range).
  std::int64_t ReadInt64();
  // A value expression from the current token, in the column's base type;
  // leaves the lexer on the token after it.
  THalvexVariant ReadColumnValue(std::uint8_t base);
  // The bound after MINVALUE / MAXVALUE from the current token, as a value
  // of the column: whole numbers as 64-bit integers, anything else in the
  // column's base type. Leaves the lexer on the token after it.
  THalvexVariant ReadCheckBound(std::uint8_t fieldType);
  // After an option: a name, ")" or "," must follow (30229).
  void CheckOptionFollow() const;
  // ASC / DESC / CASE / NOCASE after an index column.
  void ReadColumnOrder(THalvexIndexField& field);
  [[noreturn]] void RaiseTokenExpected(std::int32_t code, const char* expected) const;
};

class THalvexDDLCreateTable final : public THalvexDDLTableManipulation {
 public:
  THalvexDDLCreateTable(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params);
  void Parse() override;
  void Execute(bool createCursor, bool& resultReadOnly, bool liveRequested) override;
};

class THalvexDDLDropTable final : public THalvexDDLTableManipulation {
 public:
  THalvexDDLDropTable(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params);
  void Parse() override;
  void Execute(bool createCursor, bool& resultReadOnly, bool liveRequested) override;
  bool Cascade() const noexcept { return cascade_; }

 private:
  bool cascade_ = false;
};

enum THalvexAlterAction : std::uint8_t {
  aaAddColumns = 0,
  aaDropColumns = 1,
  aaChangeColumns = 2,
  aaRenameColumn = 3,
  aaRenameTable = 4,
  aaDropConstraint = 5,
  aaAddPrimaryKey = 6,
  aaAddForeignKey = 7,
};

class THalvexDDLAlterTable : public THalvexDDLTableManipulation {
 public:
  THalvexDDLAlterTable(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params);
  void Parse() override;
  void Execute(bool createCursor, bool& resultReadOnly, bool liveRequested) override;

  THalvexAlterAction Action() const noexcept { return action_; }
  const std::vector<std::string>& DroppedFields() const noexcept { return droppedFields_; }
  const std::string& NewTableName() const noexcept { return newTableName_; }

 protected:
  // For RENAME TABLE, which parses on its own.
  struct TNoParse {};
  THalvexDDLAlterTable(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params, TNoParse)
      : THalvexDDLTableManipulation(lexer, owner, params) {}

  THalvexAlterAction action_ = aaAddColumns;
  std::vector<std::string> droppedFields_;
  std::vector<std::string> oldFieldNames_;
  std::vector<std::string> newFieldNames_;
  std::string newTableName_;
  std::string constraintName_;
  bool constraintCascade_ = false;

 private:
  void RunAction(THalvexTable& table);
  // Kinds 0, 1, 2 and 6: the restructure copies of the definitions changed,
  // then the table rebuilt from them.
  void RestructureFromStatement(THalvexTable& table);
};

class THalvexDDLRenameTable final : public THalvexDDLAlterTable {
 public:
  THalvexDDLRenameTable(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params);
  void Parse() override;
};

class THalvexDDLCreateIndex final : public THalvexSQLCommand {
 public:
  THalvexDDLCreateIndex(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params);
  void Parse() override;
  void Execute(bool createCursor, bool& resultReadOnly, bool liveRequested) override;

  bool Unique() const noexcept { return unique_; }
  bool IfNotExists() const noexcept { return ifNotExists_; }
  const std::string& IndexName() const noexcept { return indexName_; }
  const std::string& Password() const noexcept { return password_; }
  const std::vector<THalvexIndexField>& Fields() const noexcept { return fields_; }

 private:
  bool unique_ = false;
  bool ifNotExists_ = false;
  std::string indexName_;
  std::string password_;  // read, plays no part
  std::vector<THalvexIndexField> fields_;
};

class THalvexDDLDropIndex final : public THalvexSQLCommand {
 public:
  THalvexDDLDropIndex(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params);
  void Parse() override;
  void Execute(bool createCursor, bool& resultReadOnly, bool liveRequested) override;

  bool IfExists() const noexcept { return ifExists_; }
  const std::string& IndexName() const noexcept { return indexName_; }

 private:
  bool ifExists_ = false;
  std::string indexName_;
  std::string password_;  // read, plays no part
};

// CREATE / DROP DATABASE ( [MEMORY] name | FILE name ... ).
class THalvexDatabaseManagement : public THalvexSQLCommand {
 public:
  using THalvexSQLCommand::THalvexSQLCommand;
  void Parse() override {}

  bool DatabaseInMemory() const noexcept { return databaseInMemory_; }
  const std::string& ManagedDatabaseName() const noexcept { return managedName_; }
  const std::string& FileName() const noexcept { return fileName_; }
  std::int32_t MaxSessionsCount() const noexcept { return maxSessionsCount_; }
  std::int32_t PageSize() const noexcept { return pageSize_; }

 protected:
  // The codes: nothing after DATABASE, not a name, nothing after MEMORY,
  // nothing after FILE. `options` reads PAGESIZE / MAXSESSIONSCOUNT.
  void ParseTarget(std::int32_t endCode, std::int32_t nameCode, std::int32_t memoryCode, std::int32_t fileCode,
                   bool options);

  bool databaseInMemory_ = true;
  std::string managedName_;
  std::string fileName_;
  std::int32_t maxSessionsCount_ = 0;  // read, plays no part
  std::int32_t pageSize_ = 0;          // read, plays no part
};

class THalvexCreateDatabase final : public THalvexDatabaseManagement {
 public:
  THalvexCreateDatabase(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params);
  void Execute(bool createCursor, bool& resultReadOnly, bool liveRequested) override;
};

class THalvexDropDatabase final : public THalvexDatabaseManagement {
 public:
  THalvexDropDatabase(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params);
  void Execute(bool createCursor, bool& resultReadOnly, bool liveRequested) override;

 private:
  void Drop(THalvexDatabase& database) const;
};

}  // namespace halvex
