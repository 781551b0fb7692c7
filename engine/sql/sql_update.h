#pragma once
// UPDATE statements; their work is not built yet (kSqlDmlNotAvailableYet).

#include "engine/sql/sql_pending.h"

namespace halvex {
HALVEX_PENDING_STATEMENT(THalvexSQLUpdate, kSqlDmlNotAvailableYet, "the UPDATE statement");
}  // namespace halvex
