#pragma once
// The SQL script that recreates a table: its definition, its indexes and,
// when asked, its data as INSERT statements. Statements end in CR LF; list
// lines are indented with TAB.

#include <string>

#include "engine/access/cursor.h"

namespace halvex {

// Writes the script of the cursor's table. For data the cursor must be
// open: its position and record buffer are saved, every record is read in
// the current order and both are restored afterwards; its BLOB streams are
// closed first.
std::string BuildTableScript(THalvexCursor& cursor, const THalvexTableScriptOptions& options);

}  // namespace halvex
