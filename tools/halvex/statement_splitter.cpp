#include "tools/halvex/statement_splitter.h"

namespace halvex::shell {
namespace {

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

void TStatementSplitter::AddLine(std::string_view line, std::vector<std::string>& done) {
  if (!text_.empty()) text_.push_back('\n');
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    switch (state_) {
      case TState::Quote:
        text_.push_back(c);
        ++i;
        // A doubled closing character stands for itself: leaving and
        // re-entering the quote at once keeps the state right.
        if (c == close_) state_ = TState::Plain;
        continue;
      case TState::BlockComment:
        if (c == '*' && i + 1 < line.size() && line[i + 1] == '/') {
          text_.append("*/");
          i += 2;
          state_ = TState::Plain;
        } else {
          text_.push_back(c);
          ++i;
        }
        continue;
      case TState::Plain:
        break;
    }
    if (c == '-' && i + 1 < line.size() && line[i + 1] == '-') {
      // The comment runs to the end of the line.
      text_.append(line.substr(i));
      break;
    }
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
      text_.append("/*");
      i += 2;
      state_ = TState::BlockComment;
      continue;
    }
    ++i;
    if (c == ';') {
      text_.push_back(c);
      if (hasContent_) done.push_back(std::move(text_));
      text_.clear();
      hasContent_ = false;
      continue;
    }
    if (text_.empty() && IsBlank(c)) continue;
    text_.push_back(c);
    if (!IsBlank(c)) hasContent_ = true;
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      close_ = c == '[' ? ']' : c;
      state_ = TState::Quote;
    }
  }
  // Nothing but blanks and comments is not worth keeping between statements.
  if (!Pending()) text_.clear();
}

std::string TStatementSplitter::Finish() {
  std::string statement = Pending() ? std::move(text_) : std::string();
  Clear();
  return statement;
}

void TStatementSplitter::Clear() noexcept {
  text_.clear();
  state_ = TState::Plain;
  close_ = 0;
  hasContent_ = false;
}

}  // namespace halvex::shell
