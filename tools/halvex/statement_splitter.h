#pragma once
// TStatementSplitter: cuts the SQL typed into the shell into statements. A
// statement ends with ";" outside quotes ('...', "...", `...`), brackets
// ([...]) and comments (-- to the end of the line, /* ... */); a doubled
// closing character inside quotes or brackets stays inside. A statement may
// span lines, and a line may hold several statements.
//
// Text is handled as bytes: every delimiter is ASCII, which no byte of a
// UTF-8 or single-byte code page character other than ASCII itself can be.
// Not thread-safe.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halvex::shell {

// The statements one line completed. Clear keeps the strings' buffers for
// the next line's statements, so that a script of many short statements
// allocates nothing per statement once the buffers have grown.
class TStatementList {
 public:
  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  const std::string& operator[](std::size_t index) const { return items_[index]; }
  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.begin() + static_cast<std::ptrdiff_t>(count_); }
  void Clear() noexcept { count_ = 0; }

 private:
  friend class TStatementSplitter;
  // The next slot, holding an earlier statement's text (or nothing).
  std::string& Next();

  std::vector<std::string> items_;
  std::size_t count_ = 0;
};

class TStatementSplitter {
 public:
  // Adds one line (without its line end) and appends every statement it
  // completes to `done`, each with its ";" and without the blanks before
  // it. The text after the last ";" stays pending.
  void AddLine(std::string_view line, std::vector<std::string>& done);
  void AddLine(std::string_view line, TStatementList& done);
  // True when text other than blanks and comments is waiting for its ";",
  // or a quote, bracket or block comment is still open.
  bool Pending() const noexcept { return hasContent_ || state_ != TState::Plain; }
  // Hands out the pending text as a last statement (the end of input ends
  // it) and starts afresh; empty when nothing but blanks and comments was
  // pending.
  std::string Finish();
  void Clear() noexcept;

 private:
  enum class TState { Plain, Quote, BlockComment };

  // The scan behind both AddLine forms; emit(text_) takes a completed
  // statement (and leaves text_ empty).
  template <class TEmit>
  void Scan(std::string_view line, TEmit emit);

  std::string text_;
  TState state_ = TState::Plain;
  char close_ = 0;  // the character that ends the open quote or bracket
  bool hasContent_ = false;
};

}  // namespace halvex::shell
