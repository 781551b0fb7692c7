#pragma once
// Transaction statements; their work is not built yet
// (kSqlTransactionNotAvailableYet).

#include "engine/sql/sql_pending.h"

namespace halvex {
HALVEX_PENDING_STATEMENT(THalvexStartTransaction, kSqlTransactionNotAvailableYet, "START TRANSACTION");
HALVEX_PENDING_STATEMENT(THalvexCommit, kSqlTransactionNotAvailableYet, "COMMIT");
HALVEX_PENDING_STATEMENT(THalvexRollback, kSqlTransactionNotAvailableYet, "ROLLBACK");
}  // namespace halvex
