#include "engine/access/table_script.h"
namespace halvex {
std::string BuildTableScript(THalvexCursor&, const THalvexTableScriptOptions&) { return {}; }
}  // namespace halvex
