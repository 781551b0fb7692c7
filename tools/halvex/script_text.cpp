#include "tools/halvex/script_text.h"

namespace halvex::shell {

std::string WithLfLineEnds(std::string_view script) {
  std::string out;
  out.reserve(script.size());
  // A quote inside a literal is doubled, which leaves and re-enters the
  // literal at once; names are bracketed and hold quotes freely.
  enum class TState { Code, Text, Name } state = TState::Code;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    if (state == TState::Code) {
      if (c == '\r' && i + 1 < script.size() && script[i + 1] == '\n') continue;
      if (c == '\'') state = TState::Text;
      else if (c == '[') state = TState::Name;
    } else if ((state == TState::Text && c == '\'') || (state == TState::Name && c == ']')) {
      state = TState::Code;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace halvex::shell
