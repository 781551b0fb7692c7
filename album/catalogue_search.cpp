/*
 * Folds text for accent-blind, case-blind search and filters catalogue records by it. SearchWords
 * folds the search and splits it into words, and TCatalogueSearch keeps them. Accepts, called for
 * each candidate record, folds the record's title and then, only if needed, its text through a
 * TTextFolder table before checking every word. Pinned RecIDs skip the word test until SetText
 * replaces the search. Field pointers are looked up on the first Accepts and are kept until
 * ForgetFields clears them.
 */
#include "catalogue_search.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/client/dataset.h"
#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/rtl/code_page.h"

namespace {

// Decomposes the text to NFD and keeps every code point except the non-spacing marks, so a base
// letter loses its accents.
icu::UnicodeString WithoutMarks(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU: no NFD normaliser");
  const icu::UnicodeString decomposed = nfd->normalize(text, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU: normalisation failed");
  icu::UnicodeString kept;
  // The index moves by U16_LENGTH, so a surrogate pair is read once as a single code point and is
  // never split.
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
    i += U16_LENGTH(c);
  }
  return kept;
}

}  // namespace

std::u16string FoldText(std::u16string_view text) {
  icu::UnicodeString folded = WithoutMarks(icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())));
  folded.foldCase(U_FOLD_CASE_DEFAULT);
  // Case folding can decompose again ("İ" folds to "i" and a combining dot).
  folded = WithoutMarks(folded);
  return std::u16string(folded.getBuffer(), static_cast<std::size_t>(folded.length()));
}

// Splitting runs after folding, so the words come out folded; "  Őszi  erdő " gives {"oszi",
// "erdo"}, and a blank search gives no words.
std::vector<std::u16string> SearchWords(const QString& text) {
  const std::u16string folded = FoldText(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                             static_cast<std::size_t>(text.size())));
  std::vector<std::u16string> words;
  std::size_t at = 0;
  while (at < folded.size()) {
    while (at < folded.size() && u_isUWhiteSpace(folded[at])) ++at;
    std::size_t end = at;
    while (end < folded.size() && !u_isUWhiteSpace(folded[end])) ++end;
    // The end > at test skips the empty piece left when the text ends in white space.
    if (end > at) words.emplace_back(folded.substr(at, end - at));
    at = end;
  }
  return words;
}

// Folds each of the code page's 256 bytes once, so Append later needs no ICU call. The constructor
// throws if any byte folds to more than kMaxUnits units.
TTextFolder::TTextFolder(std::int32_t codePage) : codePage_(codePage) {
  const platform::TCodePageTable& table = platform::CodePageTable(codePage);
  for (int b = 0; b < 256; ++b) {
    const char16_t wide = table.ToWide(static_cast<unsigned char>(b));
    const std::u16string folded = FoldText(std::u16string_view(&wide, 1));
    if (folded.size() > kMaxUnits) throw std::runtime_error("a character folds to too many units");
    std::copy(folded.begin(), folded.end(), units_[b].begin());
    length_[b] = static_cast<std::uint8_t>(folded.size());
  }
}

void TTextFolder::Append(std::string_view text, std::u16string& out) const {
  // Room for the longest result first; each character then writes all
  // kMaxUnits units and moves on by its own length.
  const std::size_t at = out.size();
  // Every byte copies all kMaxUnits units, so the buffer holds kMaxUnits per byte; the last byte's
  // full copy still fits, and the final resize cuts away the unused tail.
  out.resize(at + text.size() * kMaxUnits);
  char16_t* next = out.data() + at;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    std::memcpy(next, units_[b].data(), sizeof(char16_t) * kMaxUnits);
    next += length_[b];
  }
  out.resize(static_cast<std::size_t>(next - out.data()));
}

bool ContainsAll(std::u16string_view folded, const std::vector<std::u16string>& words) {
  return std::all_of(words.begin(), words.end(),
                     [folded](const std::u16string& word) { return folded.find(word) != std::u16string_view::npos; });
}

TCatalogueSearch::TCatalogueSearch() : folder_(platform::AnsiCodePage()) {}

void TCatalogueSearch::SetText(const QString& text) {
  words_ = SearchWords(text);
  text_ = text;
  pinned_.clear();
}

// Keeps pinned_ sorted without duplicates, so Accepts can use binary_search; pinning an id that is
// already there changes nothing.
void TCatalogueSearch::Pin(std::int32_t recID) {
  const auto at = std::lower_bound(pinned_.begin(), pinned_.end(), recID);
  if (at == pinned_.end() || *at != recID) pinned_.insert(at, recID);
}

bool TCatalogueSearch::Accepts(platform::TDataSet& table) {
  // With no words, every record passes and no field is read.
  if (words_.empty()) return true;
  // The fields are looked up once after ForgetFields, and the cast is made then too; a dataset of
  // another class leaves halvexTable_ null and takes the AsString path.
  if (title_ == nullptr) {
    title_ = &table.FieldByName("Title");
    textField_ = &table.FieldByName("Text");
    recID_ = &table.FieldByName("RecID");
    halvexTable_ = dynamic_cast<halvex::THalvexDataSet*>(&table);
  }
  if (!pinned_.empty()) {
    std::int32_t id = 0;
    if (recID_->GetData(&id) && std::binary_search(pinned_.begin(), pinned_.end(), id)) return true;
  }
  // The table is rebuilt if the ANSI code page has changed since it was built, so bytes are read
  // in the current page.
  if (folder_.CodePage() != platform::AnsiCodePage()) folder_ = TTextFolder(platform::AnsiCodePage());
  folded_.clear();
  titleBytes_.resize(static_cast<std::size_t>(title_->Size()) + 1);
  // The buffer has one byte more than the field's size; c_str makes the view end at the first NUL,
  // so the unused room is not folded.
  if (title_->GetData(titleBytes_.data())) folder_.Append(titleBytes_.c_str(), folded_);
  // A title with every word decides alone; the text is read only when needed.
  if (ContainsAll(folded_, words_)) return true;
  folded_ += u'\n';  // no word holds white space, so none matches across
  if (textField_->GetData(nullptr)) {
    // The memo's bytes in place (or inflated into the reused buffer): a
    // stream per record would cost heap objects and two copies.
    if (halvexTable_ != nullptr) {
      folder_.Append(halvexTable_->BlobValue(*textField_, textBytes_), folded_);
    } else {
      textBytes_ = textField_->AsString();
      folder_.Append(textBytes_, folded_);
    }
  }
  return ContainsAll(folded_, words_);
}
