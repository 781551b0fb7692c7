#pragma once
// The integrity check of .check over one table of "MEMORY": its record
// store, its indexes and its BLOB values. Damage is reported, never thrown:
// every check runs whatever the ones before it found.

#include <string>
#include <vector>

namespace halvex::shell {

// The problems found in the table `name` denotes, one line each, in the
// engine's code page; empty when the table is sound. Raises only when the
// table cannot be opened at all.
std::vector<std::string> CheckTable(const std::string& name);

}  // namespace halvex::shell
