#pragma once
// Searching the catalogue: text folded so that "oszi erdo" finds "Őszi erdő"
// (canonical decomposition, combining marks removed, then case folding, all
// through ICU), and the record filter that keeps the entries whose title or
// text contains every folded word of the search.
//
// TTextFolder folds narrow text of one code page through a table made once
// per code page: each character folds on its own (a single-byte code page
// has no combining sequences), so folding a record costs a table look-up
// per byte and no allocation once its output buffer has grown.
//
// TCatalogueSearch is the table's OnFilterRecord. It owns its reused
// buffers; it does not own the table. Entries saved while a search is
// active are pinned: they pass until the search changes, so that a user
// sees what was just saved. User-interface thread only.

#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {
class THalvexDataSet;
}
namespace platform {
class TDataSet;
class TField;
}  // namespace platform

// Folds any text through ICU: NFD, combining marks dropped, case folded.
std::u16string FoldText(std::u16string_view text);
// The folded words of a search (split at white space); empty for a blank one.
std::vector<std::u16string> SearchWords(const QString& text);

class TTextFolder {
 public:
  // REQUIRES: a single-byte code page the platform knows.
  explicit TTextFolder(std::int32_t codePage);
  std::int32_t CodePage() const noexcept { return codePage_; }
  // Appends the folded form of `text` to `out`.
  void Append(std::string_view text, std::u16string& out) const;

  // The most units one character folds to ("ß" folds to "ss").
  static constexpr std::size_t kMaxUnits = 4;

 private:
  std::int32_t codePage_;
  std::array<std::array<char16_t, kMaxUnits>, 256> units_{};  // byte b folds to units_[b][0, length_[b])
  std::array<std::uint8_t, 256> length_{};
};

// Whether `folded` contains every word.
bool ContainsAll(std::u16string_view folded, const std::vector<std::u16string>& words);

class TCatalogueSearch {
 public:
  TCatalogueSearch();

  // The words of the current search; setting them unpins every entry.
  void SetText(const QString& text);
  const QString& Text() const noexcept { return text_; }
  bool Active() const noexcept { return !words_.empty(); }
  // Keeps the entry with this RecID visible until the search changes.
  void Pin(std::int32_t recID);

  // OnFilterRecord body: reads the candidate's Title, Text and RecID
  // through the dataset (in its filter state).
  bool Accepts(platform::TDataSet& table);
  // The fields change with every open of the table.
  void ForgetFields() noexcept {
    title_ = textField_ = recID_ = nullptr;
    halvexTable_ = nullptr;
  }

 private:
  QString text_;
  std::vector<std::u16string> words_;
  std::vector<std::int32_t> pinned_;  // sorted
  TTextFolder folder_;
  platform::TField* title_ = nullptr;  // fields of the open table; not owned
  platform::TField* textField_ = nullptr;
  platform::TField* recID_ = nullptr;
  halvex::THalvexDataSet* halvexTable_ = nullptr;  // the table when it is ours; reads memos without a stream
  std::string titleBytes_;  // reused per record
  std::string textBytes_;
  std::u16string folded_;
};
