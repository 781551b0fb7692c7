// What people type into the shell is cut into statements before anything
// else reads it: any bytes must split without fault, every statement handed
// out must end with its ";", and a statement split again on its own must
// come back whole, as one statement.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/halvex/statement_splitter.h"

namespace {

std::vector<std::string> Split(std::string_view text, std::string* rest) {
  halvex::shell::TStatementSplitter splitter;
  std::vector<std::string> done;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    splitter.AddLine(text.substr(start, end - start), done);
    start = end + 1;
  }
  if (rest != nullptr) *rest = splitter.Finish();
  return done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string rest;
  for (const std::string& statement : Split(text, &rest)) {
    if (statement.empty() || statement.back() != ';') std::abort();
    std::string again;
    const std::vector<std::string> alone = Split(statement, &again);
    if (alone.size() != 1 || alone.front() != statement || !again.empty()) std::abort();
  }
  if (!rest.empty() && rest.find_first_not_of(" \t\r\n") == std::string::npos) std::abort();
  return 0;
}
