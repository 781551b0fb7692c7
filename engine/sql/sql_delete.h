#pragma once
// DELETE statements; their work is not built yet (kSqlDmlNotAvailableYet).

#include "engine/sql/sql_pending.h"

namespace halvex {
HALVEX_PENDING_STATEMENT(THalvexSQLDelete, kSqlDmlNotAvailableYet, "the DELETE statement");
}  // namespace halvex
