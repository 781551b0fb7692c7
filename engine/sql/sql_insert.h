#pragma once
// INSERT statements; their work is not built yet (kSqlDmlNotAvailableYet).

#include "engine/sql/sql_pending.h"

namespace halvex {
HALVEX_PENDING_STATEMENT(THalvexSQLInsert, kSqlDmlNotAvailableYet, "the INSERT statement");
}  // namespace halvex
