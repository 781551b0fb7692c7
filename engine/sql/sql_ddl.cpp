// Parsing and execution of the table, index and database statements.

#include "engine/sql/sql_ddl.h"

#include <charconv>
#include <new>

#include "engine/client/database.h"
#include "engine/client/dataset.h"
#include "engine/client/names.h"
#include "engine/client/table.h"
#include "engine/storage/exception.h"

namespace halvex {

namespace {

// Never returns: raises code with the TokenExpected message, filled with the expected text, the
// text of the token found, and the given line and column.
[[noreturn]] void RaiseExpected(std::int32_t code, const char* expected, const TToken& found, std::int32_t line,
                                std::int32_t column) {
  RaiseHalvex(code, THalvexMessage::TokenExpected, {expected, found.Text, line, column});
}

// Runs the execution of a table statement; a failure comes back once as
// `wrapper` around its message.
template <typename Body>
void WrapTableFailure(std::int32_t code, THalvexMessage wrapper, Body&& body) {
  // Only platform::Exception and std::bad_alloc are caught; any other exception leaves unchanged.
  // A caught failure's message (or "Out of memory") becomes the only argument of wrapper, raised
  // with code.
  try {
    body();
  } catch (const platform::Exception& e) {
    RaiseHalvex(code, wrapper, {e.Message()});
  } catch (const std::bad_alloc&) {
    RaiseHalvex(code, wrapper, {"Out of memory"});
  }
}

// Joins the names of the fields that take accepts, with ';' between them and none at the ends. For
// example, with take testing Descending, fields A (descending), B and C (descending) give "A;C";
// no accepted field gives an empty string.
std::string JoinFields(const std::vector<THalvexIndexField>& fields, bool (*take)(const THalvexIndexField&)) {
  std::string text;
  for (const THalvexIndexField& field : fields) {
    if (!take(field)) continue;
    if (!text.empty()) text += ';';
    text += field.Name;
  }
  return text;
}

// The whole text must be one int32 in decimal, or the result is 0: "4096" gives 4096, "4k" stops
// before 'k' and gives 0, and "" or a value out of range gives 0.
std::int32_t NumberOrZero(const std::string& text) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace

// --- CREATE TABLE ----------------------------------------------------------------------------

THalvexDDLCreateTable::THalvexDDLCreateTable(THalvexLexer& lexer, const THalvexSQLOwner& owner,
                                             const THalvexSQLParams* params)
    : THalvexDDLTableManipulation(lexer, owner, params) {
  Parse();
}

void THalvexDDLCreateTable::Parse() {
  // Next steps off the token the lexer stands on at construction; when nothing follows it, the
  // statement is blank (30249).
  if (!Next()) RaiseHalvex(30249, THalvexMessage::BlankSQLCommand);
  ParseTableName();
  ParseColumnList();
  ExpectStatementEnd();
}

// The three execution arguments are unused. The field definitions are rebuilt from the parsed
// columns before the existence test.
void THalvexDDLCreateTable::Execute(bool, bool&, bool) {
  THalvexTable table;
  ApplyTarget(table);
  table.FieldDefs().Clear();
  table.AdvFieldDefs().Clear();
  for (std::int32_t i = 0; i < fieldDefs_.Count(); ++i) fieldDefs_.Items(i).ApplyTo(table.AdvFieldDefs().Add());
  // This test is outside WrapTableFailure, so an existing table raises 30247 as it is, not wrapped
  // in ErrorCreatingTable.
  if (table.Exists()) RaiseHalvex(30247, THalvexMessage::TableAlreadyExistsCreate, {tableName_});
  WrapTableFailure(30248, THalvexMessage::ErrorCreatingTable, [&] {
    // The primary index goes in first, then the unique indexes, then the foreign keys when any
    // were parsed; the table is created only after all of them are set.
    AddPrimaryIndex(table, table.IndexDefs());
    AddUniqueIndexes(table, table.IndexDefs());
    if (foreignKeys_) table.ForeignKeyDefs().Assign(*foreignKeys_);
    table.CreateTable();
  });
}

// --- DROP TABLE ------------------------------------------------------------------------------

THalvexDDLDropTable::THalvexDDLDropTable(THalvexLexer& lexer, const THalvexSQLOwner& owner,
                                         const THalvexSQLParams* params)
    : THalvexDDLTableManipulation(lexer, owner, params) {
  Parse();
}

void THalvexDDLDropTable::Parse() {
  if (!Next()) RaiseHalvex(30251, THalvexMessage::BlankSQLCommand);
  ParseTableName();
  // RESTRICT is accepted but only consumed, so cascade_ keeps its default; either keyword is
  // optional.
  if (IsKw(kwCASCADE)) {
    cascade_ = true;
    Next();
  } else if (IsKw(kwRESTRICT)) {
    Next();
  }
  ExpectStatementEnd();
}

void THalvexDDLDropTable::Execute(bool, bool&, bool) {
  WrapTableFailure(30250, THalvexMessage::ErrorDroppingTable, [&] {
    THalvexTable table;
    ApplyTarget(table);
    // A table that does not exist is no error: nothing is deleted. Any failure comes back as
    // 30250.
    table.SetExclusive(true);
    if (table.Exists()) table.DeleteTable(cascade_);
  });
}

// --- ALTER TABLE -----------------------------------------------------------------------------

THalvexDDLAlterTable::THalvexDDLAlterTable(THalvexLexer& lexer, const THalvexSQLOwner& owner,
                                           const THalvexSQLParams* params)
    : THalvexDDLTableManipulation(lexer, owner, params) {
  Parse();
}

// After the table name an action must follow: a non-reserved token raises 30253, and a reserved
// word that is none of ADD, DROP, ALTER, MODIFY or RENAME raises 30252. Each branch sets action_
// and returns after its last token; unlike CREATE and DROP TABLE, no end-of-statement check
// follows.
void THalvexDDLAlterTable::Parse() {
  if (!Next()) RaiseHalvex(30261, THalvexMessage::BlankSQLCommand);
  ParseTableName();
  if (AtEnd()) RaiseUnexpectedEnd(30161);
  if (Token().Kind != tktReservedWord) RaiseAtToken(30253, THalvexMessage::AlterActionExpected);
  if (IsKw(kwADD)) {
    // After ADD: PRIMARY starts a primary key, FOREIGN a foreign key, and anything else a column
    // list, optionally opened by '(' or COLUMN.
    ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
    if (IsKw(kwPRIMARY)) {
      action_ = aaAddPrimaryKey;
      ParsePrimaryKeyConstraint();
      return;
    }
    if (IsKw(kwFOREIGN)) {
      action_ = aaAddForeignKey;
      ParseForeignKeyConstraint();
      return;
    }
    action_ = aaAddColumns;
    if (Token().Kind == tktLeftParenthesis) {
      // The '(' is consumed here, so the column list is parsed from the token after it.
      openParenthesisRead_ = true;
      ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
    } else if (IsKw(kwCOLUMN)) {
      ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
    }
    ParseColumnList();
    return;
  }
  if (IsKw(kwDROP)) {
    ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
    // DROP CONSTRAINT name [CASCADE | RESTRICT]. The name must be a string token; a reserved word
    // raises 11495.
    if (IsKw(kwCONSTRAINT)) {
      action_ = aaDropConstraint;
      ExpectNext({tktString, tktQuotedString, tktBracketedString, tktBackQuotedString}, 11495,
                 THalvexMessage::ConstraintNameExpected);
      constraintName_ = Token().Text;
      // Nothing after the name: constraintCascade_ keeps its default.
      if (!Next()) return;
      if (IsKw(kwCASCADE)) {
        constraintCascade_ = true;
      } else if (!IsKw(kwRESTRICT)) {
        // Any token other than CASCADE or RESTRICT after the name raises 11496.
        RaiseExpected(11496, "CASCADE or RESTRICT", Token(), Line(), Column());
      }
      Next();
      return;
    }
    // DROP [COLUMN] [(] names [)]. The closing parenthesis is consumed only when it is there; its
    // absence raises nothing here.
    action_ = aaDropColumns;
    if (IsKw(kwCOLUMN)) ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
    bool parenthesis = false;
    if (Token().Kind == tktLeftParenthesis) {
      parenthesis = true;
      ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
    }
    ParseNameList(droppedFields_);
    if (parenthesis && Token().Kind == tktRightParenthesis) Next();
    return;
  }
  if (IsKw(kwALTER) || IsKw(kwMODIFY)) {
    action_ = aaChangeColumns;
    // Read before ExpectNext moves the token; COLUMN is skipped only after ALTER, not after
    // MODIFY.
    const bool alter = IsKw(kwALTER);
    ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
    if (alter && IsKw(kwCOLUMN)) ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
    ParseColumnList();
    return;
  }
  // RENAME TO new renames the table; RENAME [COLUMN] old TO new renames one column. Both names are
  // taken as token text without a name-token check.
  if (IsKw(kwRENAME)) {
    ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
    if (IsKw(kwTO)) {
      action_ = aaRenameTable;
      ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
      newTableName_ = Token().Text;
      Next();
      return;
    }
    action_ = aaRenameColumn;
    if (IsKw(kwCOLUMN)) ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
    // One old and one new name are pushed per statement, so the two vectors stay the same length
    // for RunAction.
    oldFieldNames_.push_back(Token().Text);
    ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
    if (!IsKw(kwTO)) RaiseExpected(30352, "TO", Token(), Line(), Column());
    ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
    newFieldNames_.push_back(Token().Text);
    Next();
    return;
  }
  RaiseAtToken(30252, THalvexMessage::AlterActionExpected);
}

void THalvexDDLAlterTable::Execute(bool, bool&, bool) {
  WrapTableFailure(30265, THalvexMessage::ErrorAlteringTable, [&] {
    THalvexTable table;
    table.SetInMemory(inMemory_);
    // Without a database in the statement the table keeps its default database; unlike
    // ApplyTarget, this sets the session name whatever the database.
    if (!databaseName_.empty()) table.SetDatabaseName(databaseName_);
    table.SetSessionName(Owner().OwnerSessionName());
    table.SetTableName(tableName_);
    table.SetExclusive(true);
    // Opening reads the table's definitions and their restructure copies.
    table.Open();
    // The table is closed again before the action, which works on the definitions the open read.
    table.Close();
    RunAction(table);
  });
}

void THalvexDDLAlterTable::RunAction(THalvexTable& table) {
  switch (action_) {
    case aaRenameColumn:
      // Pairs old and new names by index, one rename per pair.
      for (std::size_t i = 0; i < oldFieldNames_.size(); ++i) table.RenameField(oldFieldNames_[i], newFieldNames_[i]);
      return;
    case aaRenameTable:
      table.RenameTable(newTableName_);
      return;
    case aaDropConstraint:
      table.DropConstraint(constraintName_, constraintCascade_);
      return;
    case aaAddForeignKey:
      // With no parsed foreign keys, nothing is added.
      if (foreignKeys_)
        for (std::int32_t i = 0; i < foreignKeys_->Count(); ++i) table.AddForeignKey(foreignKeys_->Items(i));
      return;
    case aaAddColumns:
    case aaDropColumns:
    case aaChangeColumns:
    case aaAddPrimaryKey:
      RestructureFromStatement(table);
      return;
  }
}

// Column and primary-key actions edit the restructure copies of the definitions, then
// RestructureTable applies them; a false result raises 30347 with the restructure log as its text.
void THalvexDDLAlterTable::RestructureFromStatement(THalvexTable& table) {
  THalvexAdvFieldDefs& fields = table.RestructureAdvFieldDefs();
  switch (action_) {
    case aaAddColumns:
      // Primary-key clauses inside the added columns are not applied.
      for (std::int32_t i = 0; i < fieldDefs_.Count(); ++i) {
        const TSQLFieldDef& def = fieldDefs_.Items(i);
        // Because each column is added before the next is checked, a duplicate inside one
        // statement is caught too: ADD (a INT, a INT) raises 30351 at the second a.
        if (fields.Find(def.Name) != nullptr) RaiseHalvex(30351, THalvexMessage::FieldByNameExists, {def.Name});
        def.ApplyTo(fields.Add());
      }
      AddUniqueIndexes(table, table.RestructureIndexDefs());
      break;
    case aaDropColumns:
      for (const std::string& name : droppedFields_) fields.Delete(name);
      break;
    case aaChangeColumns:
      // Only what the statement gives changes; the rest of each column stays.
      for (std::int32_t i = 0; i < fieldDefs_.Count(); ++i) {
        const TSQLFieldDef& def = fieldDefs_.Items(i);
        THalvexAdvFieldDef* existing = fields.Find(def.Name);
        // An unknown column raises 30259 before any restructure runs.
        if (existing == nullptr) RaiseHalvex(30259, THalvexMessage::FieldNotFound, {def.Name});
        def.ApplyTo(*existing);
      }
      break;
    // RunAction calls this method only for the three column actions and aaAddPrimaryKey, so only
    // aaAddPrimaryKey reaches here.
    default:
      AddPrimaryIndex(table, table.RestructureIndexDefs());
      break;
  }
  std::string log;
  if (!table.RestructureTable(log)) RaiseHalvex(30347, THalvexMessage::RestructureTableError, {log});
}

// --- RENAME TABLE ----------------------------------------------------------------------------

THalvexDDLRenameTable::THalvexDDLRenameTable(THalvexLexer& lexer, const THalvexSQLOwner& owner,
                                             const THalvexSQLParams* params)
    : THalvexDDLAlterTable(lexer, owner, params, TNoParse{}) {
  Parse();
}

// Unlike the other statements, Parse does not call Next first: the lexer must already stand on the
// table name (30354 at the end). Setting aaRenameTable lets the inherited Execute run the rename.
void THalvexDDLRenameTable::Parse() {
  if (AtEnd()) RaiseHalvex(30354, THalvexMessage::BlankSQLCommand);
  ParseTableName();
  if (!IsKw(kwTO)) RaiseExpected(30355, "TO", Token(), Line(), Column());
  ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
  newTableName_ = Token().Text;
  action_ = aaRenameTable;
  Next();
}

// --- CREATE INDEX ----------------------------------------------------------------------------

THalvexDDLCreateIndex::THalvexDDLCreateIndex(THalvexLexer& lexer, const THalvexSQLOwner& owner,
                                             const THalvexSQLParams* params)
    : THalvexSQLCommand(lexer, owner, params) {
  Parse();
}

// Without UNIQUE, the ExpectNext below skips the current token unchecked; with UNIQUE, the token
// after it must be INDEX.
void THalvexDDLCreateIndex::Parse() {
  if (AtEnd()) RaiseHalvex(30266, THalvexMessage::BlankSQLCommand);
  if (IsKw(kwUNIQUE)) {
    unique_ = true;
    Next();
    // A non-reserved token raises 30267 and any other reserved word 30268, both with the same
    // message; the keyword checks below split their codes the same way.
    if (Token().Kind != tktReservedWord) RaiseAtToken(30267, THalvexMessage::IndexKeywordExpected);
    if (!IsKw(kwINDEX)) RaiseAtToken(30268, THalvexMessage::IndexKeywordExpected);
  }
  ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
  if (IsKw(kwIF)) {
    ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
    if (Token().Kind != tktReservedWord) RaiseAtToken(11236, THalvexMessage::NotKeywordExpected);
    if (!IsKw(kwNOT)) RaiseAtToken(11237, THalvexMessage::NotKeywordExpected);
    ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
    if (Token().Kind != tktReservedWord) RaiseAtToken(11238, THalvexMessage::ExistsKeywordExpected);
    if (!IsKw(kwEXISTS)) RaiseAtToken(11239, THalvexMessage::ExistsKeywordExpected);
    ifNotExists_ = true;
    ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
  }
  if (!IsNameToken(Token())) RaiseAtToken(30269, THalvexMessage::DdlIndexNameExpected);
  indexName_ = Token().Text;
  ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
  if (Token().Kind != tktReservedWord) RaiseAtToken(30270, THalvexMessage::OnKeywordExpected);
  if (!IsKw(kwON)) RaiseAtToken(30271, THalvexMessage::OnKeywordExpected);
  ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
  // Only MEMORY sets the flag here, overriding the base default of true; Execute also takes the
  // owner's in-memory state into account.
  inMemory_ = false;
  if (IsKw(kwMEMORY)) {
    inMemory_ = true;
    ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
    if (!IsNameToken(Token())) RaiseAtToken(11301, THalvexMessage::TableNameExpected);
  } else if (!IsNameToken(Token())) {
    RaiseAtToken(30272, THalvexMessage::TableNameExpected);
  }
  tableName_ = Token().Text;
  // The table name must be followed directly by '('; no database-qualified name is read.
  ExpectNext({tktLeftParenthesis}, 30273, THalvexMessage::OpenParenthesisExpected);
  // Each pass reads one item after '(' or ','. PASSWORD 'text' may stand as an item and must be
  // followed by ')' or ','. Parsing stops on ')' without stepping past it.
  for (;;) {
    ExpectNext({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktBackQuotedString}, 30274,
               THalvexMessage::FieldNameExpected);
    if (IsKw(kwPASSWORD)) {
      ExpectNext({tktQuotedString}, 30275, THalvexMessage::QuotedPasswordExpected);
      password_ = Token().Text;
      ExpectNext({tktRightParenthesis, tktComma}, 30276, THalvexMessage::CloseOrCommaExpected);
    } else {
      THalvexIndexField& field = fields_.emplace_back();
      field.Name = Token().Text;
      // Modifiers are read up to the next ',' or ')'; tokens that are no modifier are skipped
      // silently, and a later ASC or DESC overrides an earlier one. (Name DESC NOCASE, Id) gives
      // Name descending and case-insensitive, then Id.
      for (ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
           Token().Kind != tktComma && Token().Kind != tktRightParenthesis;
           ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand)) {
        if (IsKw(kwASC)) field.Descending = false;
        if (IsKw(kwDESC)) field.Descending = true;
        if (IsKw(kwCASE)) field.CaseInsensitive = false;
        if (IsKw(kwNOCASE)) field.CaseInsensitive = true;
      }
    }
    if (Token().Kind == tktRightParenthesis) return;
  }
}

// For (Name DESC NOCASE, Id) the lists are fields "Name;Id", descending "Name" and
// case-insensitive "Name". The table lives in the owner's database, and failures are not wrapped
// as in the table statements.
void THalvexDDLCreateIndex::Execute(bool, bool&, bool) {
  const std::string fields = JoinFields(fields_, [](const THalvexIndexField&) { return true; });
  const std::string descending = JoinFields(fields_, [](const THalvexIndexField& f) { return f.Descending; });
  const std::string caseIns = JoinFields(fields_, [](const THalvexIndexField& f) { return f.CaseInsensitive; });
  platform::TIndexOptions options;
  if (unique_) options = {platform::ixUnique};
  THalvexTable table;
  table.SetDatabaseName(Owner().OwnerDatabaseName());
  table.SetSessionName(Owner().OwnerSessionName());
  table.SetTableName(tableName_);
  // In memory when the statement said MEMORY or when the owner is in memory.
  table.SetInMemory(inMemory_ || Owner().OwnerInMemory());
  table.SetExclusive(true);
  table.Open();
  // With IF NOT EXISTS an index already of that name is left alone; without it, AddIndex runs
  // whether or not the name is taken.
  if (!ifNotExists_ || table.IndexDefs().FindDef(indexName_) == nullptr)
    table.AddIndex(indexName_, fields, options, descending, caseIns);
  table.Close();
}

// --- DROP INDEX ------------------------------------------------------------------------------

THalvexDDLDropIndex::THalvexDDLDropIndex(THalvexLexer& lexer, const THalvexSQLOwner& owner,
                                         const THalvexSQLParams* params)
    : THalvexSQLCommand(lexer, owner, params) {
  Parse();
}

// DROP INDEX [IF EXISTS] [MEMORY] table.index [PASSWORD 'text'].
void THalvexDDLDropIndex::Parse() {
  if (!Next()) RaiseUnexpectedEnd(30278);
  if (IsKw(kwIF)) {
    if (!Next()) RaiseUnexpectedEnd(30161);
    if (Token().Kind != tktReservedWord) RaiseAtToken(11241, THalvexMessage::ExistsKeywordExpected);
    if (!IsKw(kwEXISTS)) RaiseAtToken(11242, THalvexMessage::ExistsKeywordExpected);
    if (!Next()) RaiseUnexpectedEnd(11243);
    ifExists_ = true;
  }
  inMemory_ = false;
  // MEMORY marks an in-memory table only when PeekIsKwDot is false; otherwise MEMORY itself is
  // read as the table name.
  if (IsKw(kwMEMORY) && !PeekIsKwDot()) {
    inMemory_ = true;
    if (!Next()) RaiseUnexpectedEnd(11302);
    if (!IsNameToken(Token())) RaiseAtToken(11302, THalvexMessage::TableNameExpected);
  }
  tableName_ = Token().Text;
  if (!Next()) RaiseUnexpectedEnd(30279);
  // Table and index are joined by '.': MEMORY Orders.ByDate gives an in-memory table Orders and
  // the index ByDate.
  if (Token().Kind != tktDot) RaiseExpected(30280, ".", Token(), Line(), Column());
  if (!Next()) RaiseUnexpectedEnd(30281);
  indexName_ = Token().Text;
  // At the end, or at any token other than PASSWORD, parsing stops without error and leaves that
  // token unread.
  if (Next() && IsKw(kwPASSWORD)) {
    ExpectNext({tktQuotedString}, 30282, THalvexMessage::QuotedPasswordExpected);
    password_ = Token().Text;
  }
}

void THalvexDDLDropIndex::Execute(bool, bool&, bool) {
  THalvexTable table;
  table.SetDatabaseName(Owner().OwnerDatabaseName());
  table.SetSessionName(Owner().OwnerSessionName());
  table.SetTableName(tableName_);
  table.SetInMemory(inMemory_ || Owner().OwnerInMemory());
  table.SetExclusive(true);
  table.Open();
  // With IF EXISTS a missing index is skipped; without it, DeleteIndex is called regardless.
  if (!ifExists_ || table.IndexDefs().FindDef(indexName_) != nullptr) table.DeleteIndex(indexName_);
  table.Close();
}

// --- CREATE / DROP DATABASE ------------------------------------------------------------------

void THalvexDatabaseManagement::ParseTarget(std::int32_t endCode, std::int32_t nameCode, std::int32_t memoryCode,
                                            std::int32_t fileCode, bool options) {
  // The first token must be a name token; reserved words count, so FILE passes this check and
  // picks the file branch below.
  if (!Next()) RaiseHalvex(endCode, THalvexMessage::BlankSQLCommand);
  if (!IsNameToken(Token())) RaiseAtToken(nameCode, THalvexMessage::DatabaseNameExpected);
  if (IsKw(kwFILE)) {
    databaseInMemory_ = false;
    Next();
    if (!IsNameToken(Token())) RaiseAtToken(fileCode, THalvexMessage::DatabaseNameExpected);
    fileName_ = Token().Text;
    managedName_ = fileName_;
    if (!options) return;
    // Only CREATE reads options. Reserved words other than PAGESIZE and MAXSESSIONSCOUNT are
    // skipped; the loop stops at the end or at the first non-reserved token. FILE x PAGESIZE 4096
    // sets pageSize_ to 4096, while PAGESIZE abc sets 0.
    while (Next() && Token().Kind == tktReservedWord) {
      const bool pageSize = IsKw(kwPAGESIZE);
      if (!pageSize && !IsKw(kwMAXSESSIONSCOUNT)) continue;
      if (!Next()) return;
      (pageSize ? pageSize_ : maxSessionsCount_) = NumberOrZero(Token().Text);
    }
    return;
  }
  // MEMORY is only skipped here; databaseInMemory_ is left as it was. Without MEMORY the first
  // token itself is the name, and the lexer stays on the name.
  if (IsKw(kwMEMORY)) {
    Next();
    if (!IsNameToken(Token())) RaiseAtToken(memoryCode, THalvexMessage::DatabaseNameExpected);
  }
  managedName_ = Token().Text;
}

THalvexCreateDatabase::THalvexCreateDatabase(THalvexLexer& lexer, const THalvexSQLOwner& owner,
                                             const THalvexSQLParams* params)
    : THalvexDatabaseManagement(lexer, owner, params) {
  // The four codes are raised at a blank statement, a missing name, a missing name after MEMORY
  // and a missing name after FILE; true reads the options.
  ParseTarget(11748, 11749, 11750, 11755, true);
}

void THalvexCreateDatabase::Execute(bool, bool&, bool) {
  THalvexDatabase database(nullptr);
  database.SetInMemory(databaseInMemory_);
  database.SetDatabaseName(managedName_);
  database.CreateDatabase();
}

THalvexDropDatabase::THalvexDropDatabase(THalvexLexer& lexer, const THalvexSQLOwner& owner,
                                         const THalvexSQLParams* params)
    : THalvexDatabaseManagement(lexer, owner, params) {
  // false: DROP DATABASE reads no options after the file name.
  ParseTarget(11752, 11753, 11754, 11758, false);
}

void THalvexDropDatabase::Execute(bool, bool&, bool) {
  std::unique_ptr<THalvexDatabase> own;
  THalvexDatabase* database = nullptr;
  THalvexDataSet* query = Owner().OwnerDataSet();
  // Without a running dataset or its database component, a component of its own drops the
  // database.
  if (query == nullptr || query->Database() == nullptr) {
    own = std::make_unique<THalvexDatabase>(nullptr);
    Drop(*own);
    return;
  }
  // The query leaves its component's datasets so that closing the component
  // does not close the query running this statement, and joins them again
  // afterwards: a component with no dataset counts as unused and may be
  // freed while the query still holds it.
  database = query->Database();
  database->RemoveDataSet(*query);
  // The destructor puts the query back in the component's datasets even when Close or Drop throws.
  struct TRejoin {
    THalvexDatabase& database;
    THalvexDataSet& query;
    ~TRejoin() { database.AddDataSet(query); }
  } rejoin{*database, *query};
  database->Close();
  Drop(*database);
}

// On the query's component this overwrites its in-memory flag and database name; nothing here
// restores them.
void THalvexDropDatabase::Drop(THalvexDatabase& database) const {
  database.SetDropMode(true);
  database.SetInMemory(databaseInMemory_);
  database.SetDatabaseName(managedName_);
  database.DeleteDatabase();
}

}  // namespace halvex
