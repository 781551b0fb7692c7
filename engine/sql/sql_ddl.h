#pragma once
// DDL statements on tables, indexes and databases; their work is not built
// yet (kSqlDdlNotAvailableYet). Dispatch leaves the lexer on the object
// keyword (TABLE, INDEX, UNIQUE, DATABASE), after RENAME on the token after
// RENAME and an optional TABLE.

#include "engine/sql/sql_pending.h"

namespace halvex {
HALVEX_PENDING_STATEMENT(THalvexDDLCreateTable, kSqlDdlNotAvailableYet, "CREATE TABLE");
HALVEX_PENDING_STATEMENT(THalvexDDLCreateIndex, kSqlDdlNotAvailableYet, "CREATE INDEX");
HALVEX_PENDING_STATEMENT(THalvexCreateDatabase, kSqlDdlNotAvailableYet, "CREATE DATABASE");
HALVEX_PENDING_STATEMENT(THalvexDDLDropTable, kSqlDdlNotAvailableYet, "DROP TABLE");
HALVEX_PENDING_STATEMENT(THalvexDDLDropIndex, kSqlDdlNotAvailableYet, "DROP INDEX");
HALVEX_PENDING_STATEMENT(THalvexDropDatabase, kSqlDdlNotAvailableYet, "DROP DATABASE");
HALVEX_PENDING_STATEMENT(THalvexDDLAlterTable, kSqlDdlNotAvailableYet, "ALTER TABLE");
HALVEX_PENDING_STATEMENT(THalvexDDLRenameTable, kSqlDdlNotAvailableYet, "RENAME TABLE");
}  // namespace halvex
