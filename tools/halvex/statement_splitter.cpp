#include "tools/halvex/statement_splitter.h"

#include <array>
#include <cstring>

namespace halvex::shell {
namespace {

constexpr bool IsBlank(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Characters that may change the state or end a statement; runs of any
// other are copied whole. Looked up for every character, hence a table.
constexpr std::array<bool, 256> SpecialCharacters() {
  std::array<bool, 256> table{};
  for (const char c : {'-', '/', ';', '\'', '"', '`', '['}) table[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr std::array<bool, 256> kSpecial = SpecialCharacters();

bool IsSpecial(char c) noexcept { return kSpecial[static_cast<unsigned char>(c)]; }

}  // namespace

std::string& TStatementList::Next() {
  if (count_ == items_.size()) items_.emplace_back();
  return items_[count_++];
}

template <class TEmit>
void TStatementSplitter::Scan(std::string_view line, TEmit emit) {
  if (!text_.empty()) text_.push_back('\n');
  const std::size_t n = line.size();
  std::size_t i = 0;
  while (i < n) {
    switch (state_) {
      case TState::Quote: {
        // A doubled closing character stands for itself: leaving and
        // re-entering the quote at once keeps the state right.
        const void* at = std::memchr(line.data() + i, close_, n - i);
        const std::size_t end = at != nullptr ? static_cast<std::size_t>(static_cast<const char*>(at) - line.data()) + 1 : n;
        text_.append(line.data() + i, end - i);
        i = end;
        if (at != nullptr) state_ = TState::Plain;
        continue;
      }
      case TState::BlockComment: {
        const std::size_t close = line.find("*/", i);
        const std::size_t end = close == std::string_view::npos ? n : close + 2;
        text_.append(line.data() + i, end - i);
        i = end;
        if (close != std::string_view::npos) state_ = TState::Plain;
        continue;
      }
      case TState::Plain:
        break;
    }
    if (text_.empty()) {
      while (i < n && IsBlank(line[i])) ++i;
      if (i == n) break;
    }
    std::size_t end = i;
    bool content = false;
    while (end < n && !IsSpecial(line[end])) {
      if (!IsBlank(line[end])) content = true;
      ++end;
    }
    if (end > i) {
      text_.append(line.data() + i, end - i);
      if (content) hasContent_ = true;
      i = end;
      continue;
    }
    const char c = line[i];
    if (c == '-' && i + 1 < n && line[i + 1] == '-') {
      // The comment runs to the end of the line.
      text_.append(line.substr(i));
      break;
    }
    if (c == '/' && i + 1 < n && line[i + 1] == '*') {
      text_.append("/*");
      i += 2;
      state_ = TState::BlockComment;
      continue;
    }
    ++i;
    if (c == ';') {
      text_.push_back(c);
      if (hasContent_) emit(text_);
      text_.clear();
      hasContent_ = false;
      continue;
    }
    text_.push_back(c);
    hasContent_ = true;
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      close_ = c == '[' ? ']' : c;
      state_ = TState::Quote;
    }
  }
  // Nothing but blanks and comments is not worth keeping between statements.
  if (!Pending()) text_.clear();
}

void TStatementSplitter::AddLine(std::string_view line, std::vector<std::string>& done) {
  Scan(line, [&](std::string& text) { done.push_back(std::move(text)); });
}

void TStatementSplitter::AddLine(std::string_view line, TStatementList& done) {
  // The slot's old buffer becomes the pending text's.
  Scan(line, [&](std::string& text) { done.Next().swap(text); });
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
