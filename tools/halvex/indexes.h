#pragma once
// The lines of .indexes: what each index of a table is and how large its
// B-tree is.

#include <string>
#include <vector>

namespace halvex::shell {

struct TIndexLine {
  std::string Table;
  std::string Index;
  // Tab-separated, in the engine's code page: table, index, columns (each
  // with DESC and NOCASE when set), PRIMARY / UNIQUE / empty, pages, depth.
  std::string Text;
  // Why pages and depth are "?": the engine's message about the tree walk;
  // empty when the walk went through.
  std::string Damage;
};

// The header line of .indexes.
std::string IndexHeader();
// One line per index of the table `name` denotes, in definition order.
std::vector<TIndexLine> IndexLines(const std::string& name);

}  // namespace halvex::shell
