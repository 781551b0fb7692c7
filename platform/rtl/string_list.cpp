/*
 * Implements TStringList over a vector of strings. Every indexed access goes through Check, which
 * throws ERangeError for an index outside [0, limit), and IndexOf compares with an ASCII-only
 * upper-casing helper. Text and TextTo put a newline after each item, and AssignLines parses such
 * text back, overwriting the existing item strings in place before trimming the vector to the line
 * count.
 */
#include "platform/rtl/string_list.h"

#include <algorithm>

#include "platform/rtl/exception.h"
#include "platform/rtl/format.h"

namespace platform {

namespace {
// Maps only a to z; bytes above 0x7F, including code-page letters, pass through unchanged, so
// IndexOf matches them exactly.
char AsciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

void TStringList::Check(std::int32_t index, std::int32_t limit) const {
  if (index < 0 || index >= limit) throw ERangeError(Format("List index out of bounds (%d)", {index}));
}

const std::string& TStringList::Strings(std::int32_t index) const {
  Check(index, Count());
  return items_[static_cast<std::size_t>(index)];
}

void TStringList::SetStrings(std::int32_t index, std::string value) {
  Check(index, Count());
  items_[static_cast<std::size_t>(index)] = std::move(value);
}

std::int32_t TStringList::Add(std::string value) {
  items_.push_back(std::move(value));
  return Count() - 1;
}

void TStringList::Insert(std::int32_t index, std::string value) {
  // The limit is Count()+1 so that inserting at Count appends; with 2 items, index 2 passes and 3
  // throws.
  Check(index, Count() + 1);
  items_.insert(items_.begin() + index, std::move(value));
}

void TStringList::Delete(std::int32_t index) {
  Check(index, Count());
  items_.erase(items_.begin() + index);
}

std::int32_t TStringList::IndexOf(std::string_view value) const noexcept {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const std::string& item = items_[i];
    // Sizes are compared first so that std::equal, which reads value over the length of item,
    // stays within value.
    if (item.size() == value.size() &&
        std::equal(item.begin(), item.end(), value.begin(),
                   [](char a, char b) { return AsciiUpper(a) == AsciiUpper(b); }))
      return static_cast<std::int32_t>(i);
  }
  return -1;
}

void TStringList::Sort() { std::sort(items_.begin(), items_.end()); }

std::string TStringList::Text() const {
  std::string text;
  TextTo(text);
  return text;
}

void TStringList::TextTo(std::string& out) const {
  out.clear();
  for (const std::string& item : items_) {
    out += item;
    out += '\n';
  }
}

void TStringList::AssignLines(std::string_view text) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::size_t length = end - start;
    if (length > 0 && text[start + length - 1] == '\r') --length;
    // Grows by one empty string only when every reused slot is already filled, so the earlier
    // slots keep their buffers for assign.
    if (count == items_.size()) items_.emplace_back();
    items_[count++].assign(text.substr(start, length));
    start = end + 1;
  }
  items_.resize(count);
}

}  // namespace platform
