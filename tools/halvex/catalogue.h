#pragma once
// The tables of "MEMORY" as the shell sees them: their names in catalogue
// order, a name typed by the user resolved to the stored one, and a table
// component opened on one of them.

#include <memory>
#include <string>
#include <vector>

#include "engine/client/table.h"

namespace halvex::shell {

// The names of the tables of "MEMORY", in catalogue order.
std::vector<std::string> TableNames();
// The stored name of the table `name` denotes (names ignore case); the
// database error "Table '%s' does not exist" when there is none.
std::string CatalogueName(const std::string& name);
// A table component on the table `name` denotes, open, in the order of the
// index `index` (storage order when empty). The database error "Index '%s'
// does not exist on table '%s'" when the table has no such index, and
// another when the component does not read in that index's order.
std::unique_ptr<THalvexTable> OpenTable(const std::string& name, const std::string& index = {});

}  // namespace halvex::shell
