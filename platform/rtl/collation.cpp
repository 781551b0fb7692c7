#include "platform/rtl/collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/tblcoll.h>
#include <unicode/ucol.h>
#include <unicode/uniset.h>
#include <unicode/usetiter.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/rtl/code_page.h"
#include "platform/rtl/locale.h"

namespace platform {
namespace {

// The primary weight of each ASCII character that sorts as one byte of
// primary weight whatever stands beside it: no contraction or context of the
// locale involves it, and next to any other such character its weight is
// written as it is (no compression). 0 for every other character. The
// primary level of a text made of such characters is their weights in turn.
struct PrimaryTable {
  std::uint8_t weight[128] = {};
};

struct Collators {
  std::uint32_t generation = 0;
  std::string locale;
  // Null when ICU has no collator for the locale; compares then fail.
  std::unique_ptr<icu::Collator> caseSensitive;
  std::unique_ptr<icu::Collator> caseInsensitive;
  // Made at the first order prefix asked for: most locales never sort.
  mutable std::once_flag primariesMade;
  mutable PrimaryTable primaries[2];  // case-sensitive, case-insensitive
};

std::unique_ptr<icu::Collator> MakeCollator(const icu::Locale& locale, UColAttributeValue strength) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !collator) return nullptr;
  collator->setAttribute(UCOL_STRENGTH, strength, status);
  // Punctuation takes part in the order like letters and digits.
  collator->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
  collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
  if (U_FAILURE(status)) return nullptr;
  return collator;
}

std::shared_ptr<const Collators> Build(std::uint32_t generation) {
  auto collators = std::make_shared<Collators>();
  collators->generation = generation;
  const std::string id = UserLocale();
  const icu::Locale locale = id.empty() ? icu::Locale::getRoot() : icu::Locale(id.c_str());
  collators->caseSensitive = MakeCollator(locale, UCOL_TERTIARY);
  collators->caseInsensitive = MakeCollator(locale, UCOL_SECONDARY);
  if (collators->caseSensitive) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale actual = collators->caseSensitive->getLocale(ULOC_ACTUAL_LOCALE, status);
    collators->locale = U_SUCCESS(status) ? actual.getName() : "";
    if (collators->locale.empty()) collators->locale = "root";
  }
  return collators;
}

std::mutex gLock;
std::shared_ptr<const Collators> gShared;  // guarded by gLock

// The collators of the current locale. The thread keeps its own reference,
// so the common path takes no lock and allocates nothing.
const Collators& Current() {
  thread_local std::shared_ptr<const Collators> cached;
  const std::uint32_t generation = LocaleGeneration();
  if (!cached || cached->generation != generation) {
    std::lock_guard<std::mutex> guard(gLock);
    if (!gShared || gShared->generation != generation) gShared = Build(generation);
    cached = gShared;
  }
  return *cached;
}

template <typename Char>
std::int32_t MeasuredLength(const Char* text, std::int32_t length) {
  if (text == nullptr) return 0;
  std::int32_t n = 0;
  if (length < 0) {
    while (text[n] != 0) ++n;
  } else {
    while (n < length && text[n] != 0) ++n;
  }
  return n;
}

int FromOrder(UCollationResult order) {
  switch (order) {
    case UCOL_LESS:
      return kCompareLess;
    case UCOL_EQUAL:
      return kCompareEqual;
    case UCOL_GREATER:
      return kCompareGreater;
  }
  return kCompareFailed;
}

int CompareUnits(const char16_t* a, std::int32_t lengthA, const char16_t* b, std::int32_t lengthB,
                 bool caseInsensitive) {
  const Collators& collators = Current();
  const icu::Collator* collator = caseInsensitive ? collators.caseInsensitive.get() : collators.caseSensitive.get();
  if (collator == nullptr) return kCompareFailed;
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult order = collator->compare(a, lengthA, b, lengthB, status);
  if (U_FAILURE(status)) return kCompareFailed;
  return FromOrder(order);
}

// UTF-16 form of narrow text: on the stack when short, else on the heap.
class WideScratch {
 public:
  WideScratch(const TCodePageTable& table, const char* text, std::int32_t length) : length_(length) {
    if (length <= kCollationStackChars) {
      data_ = stack_;
    } else {
      heap_.resize(static_cast<std::size_t>(length));
      data_ = heap_.data();
    }
    table.ToWide(std::string_view(text, static_cast<std::size_t>(length)), data_);
  }
  const char16_t* Data() const noexcept { return data_; }
  std::int32_t Length() const noexcept { return length_; }

 private:
  char16_t stack_[kCollationStackChars];
  std::u16string heap_;
  char16_t* data_;
  std::int32_t length_;
};

}  // namespace

int CompareAnsiText(const char* a, std::int32_t lengthA, const char* b, std::int32_t lengthB, bool caseInsensitive) {
  const TCodePageTable& table = AnsiCodePageTable();
  const WideScratch wideA(table, a, MeasuredLength(a, lengthA));
  const WideScratch wideB(table, b, MeasuredLength(b, lengthB));
  return CompareUnits(wideA.Data(), wideA.Length(), wideB.Data(), wideB.Length(), caseInsensitive);
}

int CompareWideText(const char16_t* a, std::int32_t lengthA, const char16_t* b, std::int32_t lengthB,
                    bool caseInsensitive) {
  static const char16_t kEmpty[1] = {0};
  const std::int32_t na = MeasuredLength(a, lengthA);
  const std::int32_t nb = MeasuredLength(b, lengthB);
  return CompareUnits(a ? a : kEmpty, na, b ? b : kEmpty, nb, caseInsensitive);
}

namespace {

bool SortKeyOf(const char16_t* text, std::int32_t length, bool caseInsensitive, std::string& out) {
  const Collators& collators = Current();
  const icu::Collator* collator = caseInsensitive ? collators.caseInsensitive.get() : collators.caseSensitive.get();
  if (collator == nullptr) return false;
  if (out.size() < 64) out.resize(64);
  for (;;) {
    const std::int32_t capacity = static_cast<std::int32_t>(out.size());
    const std::int32_t needed =
        collator->getSortKey(text, length, reinterpret_cast<std::uint8_t*>(out.data()), capacity);
    if (needed <= 0) return false;
    if (needed <= capacity) {
      out.resize(static_cast<std::size_t>(needed));
      return true;
    }
    out.resize(static_cast<std::size_t>(needed));
  }
}

constexpr std::uint8_t kLevelSeparator = 0x01;
// Primary weight bytes start above the level and merge separators.
constexpr std::uint8_t kLowestPrimaryByte = 0x03;

// Fills table from what the collator says of single characters and of every
// pair of them; a character that behaves otherwise anywhere is left out.
void MakePrimaryTable(const icu::Collator* collator, PrimaryTable& table) {
  const auto* rules = dynamic_cast<const icu::RuleBasedCollator*>(collator);
  if (rules == nullptr) return;
  UErrorCode status = U_ZERO_ERROR;
  // Digits read as numbers weigh by their neighbours.
  if (rules->getAttribute(UCOL_NUMERIC_COLLATION, status) != UCOL_OFF || U_FAILURE(status)) return;
  icu::UnicodeSet contractions;
  ucol_getContractionsAndExpansions(rules->toUCollator(), contractions.toUSet(), nullptr, true, &status);
  if (U_FAILURE(status)) return;
  // Only a contraction (or context) all of ASCII can match in ASCII text,
  // which ICU reads as it is (it needs no normalization).
  bool involved[128] = {};
  for (std::int32_t i = 0; i < contractions.getRangeCount(); ++i)
    for (UChar32 c = contractions.getRangeStart(i); c <= contractions.getRangeEnd(i) && c < 128; ++c)
      involved[c] = true;
  icu::UnicodeSetIterator each(contractions);
  while (each.next()) {
    if (!each.isString()) continue;
    const icu::UnicodeString& text = each.getString();
    bool ascii = true;
    for (std::int32_t i = 0; i < text.length(); ++i) ascii = ascii && text.charAt(i) < 128;
    if (!ascii) continue;
    for (std::int32_t i = 0; i < text.length(); ++i) involved[text.charAt(i)] = true;
  }
  std::uint8_t key[64];
  std::uint8_t weight[128] = {};
  for (char16_t c = 0x20; c < 0x7F; ++c) {
    if (involved[c]) continue;
    const std::int32_t n = collator->getSortKey(&c, 1, key, sizeof key);
    if (n >= 2 && n <= static_cast<std::int32_t>(sizeof key) && key[0] >= kLowestPrimaryByte &&
        key[1] == kLevelSeparator)
      weight[c] = key[0];
  }
  // Pairs: a weight written otherwise beside another (compressed, or
  // changed by its neighbour) takes both characters out.
  for (char16_t a = 0x20; a < 0x7F; ++a) {
    for (char16_t b = 0x20; b < 0x7F && weight[a] != 0; ++b) {
      if (weight[b] == 0) continue;
      const char16_t pair[2] = {a, b};
      const std::int32_t n = collator->getSortKey(pair, 2, key, sizeof key);
      if (n < 3 || n > static_cast<std::int32_t>(sizeof key) || key[0] != weight[a] || key[1] != weight[b] ||
          key[2] != kLevelSeparator) {
        weight[a] = 0;
        weight[b] = 0;
      }
    }
  }
  std::memcpy(table.weight, weight, sizeof weight);
}

const PrimaryTable* Primaries(bool caseInsensitive) {
  const Collators& collators = Current();
  std::call_once(collators.primariesMade, [&collators] {
    MakePrimaryTable(collators.caseSensitive.get(), collators.primaries[0]);
    MakePrimaryTable(collators.caseInsensitive.get(), collators.primaries[1]);
  });
  return &collators.primaries[caseInsensitive ? 1 : 0];
}

// The prefix of a text whose units all have a weight in table: the weights,
// then the separator, cut to 8 bytes.
template <typename Unit, typename Weigh>
bool PrefixFromTable(const Unit* text, std::int32_t length, Weigh weigh, std::uint64_t& prefix) {
  std::uint64_t bytes = 0;
  std::int32_t used = 0;
  for (std::int32_t i = 0; i < length; ++i) {
    const std::uint8_t w = weigh(text[i]);
    if (w == 0) return false;
    if (used < 8) {
      bytes = bytes << 8 | w;
      ++used;
    }
  }
  if (used < 8) {
    bytes = bytes << 8 | kLevelSeparator;
    ++used;
  }
  prefix = used < 8 ? bytes << (8 * (8 - used)) : bytes;
  return true;
}

}  // namespace

bool AnsiOrderPrefix(const char* text, std::int32_t length, bool caseInsensitive, std::uint64_t& prefix) {
  const PrimaryTable& table = *Primaries(caseInsensitive);
  const TCodePageTable& page = AnsiCodePageTable();
  const std::int32_t n = MeasuredLength(text, length);
  // Only bytes the code page reads as the same ASCII character.
  return PrefixFromTable(
      reinterpret_cast<const unsigned char*>(text), n,
      [&](unsigned char c) -> std::uint8_t { return c < 128 && page.ToWide(c) == c ? table.weight[c] : 0; }, prefix);
}

bool WideOrderPrefix(const char16_t* text, std::int32_t length, bool caseInsensitive, std::uint64_t& prefix) {
  const PrimaryTable& table = *Primaries(caseInsensitive);
  const std::int32_t n = MeasuredLength(text, length);
  return PrefixFromTable(
      text, n, [&](char16_t c) -> std::uint8_t { return c < 128 ? table.weight[c] : 0; }, prefix);
}

std::uint64_t SortKeyOrderPrefix(const std::uint8_t* key, std::int32_t length) noexcept {
  std::uint64_t prefix = 0;
  std::int32_t used = 0;
  for (std::int32_t i = 0; i < length && used < 8; ++i) {
    prefix = prefix << 8 | key[i];
    ++used;
    if (key[i] <= kLevelSeparator) break;
  }
  return used < 8 ? prefix << (8 * (8 - used)) : prefix;
}

bool AnsiSortKey(const char* text, std::int32_t length, bool caseInsensitive, std::string& out) {
  const WideScratch wide(AnsiCodePageTable(), text, MeasuredLength(text, length));
  return SortKeyOf(wide.Data(), wide.Length(), caseInsensitive, out);
}

bool WideSortKey(const char16_t* text, std::int32_t length, bool caseInsensitive, std::string& out) {
  static const char16_t kEmpty[1] = {0};
  return SortKeyOf(text ? text : kEmpty, MeasuredLength(text, length), caseInsensitive, out);
}

int CompareSortKeys(const std::uint8_t* a, std::int32_t lengthA, const std::uint8_t* b, std::int32_t lengthB) noexcept {
  const int c = std::memcmp(a, b, static_cast<std::size_t>(std::min(lengthA, lengthB)));
  if (c != 0) return c < 0 ? -1 : 1;
  return lengthA < lengthB ? -1 : lengthA > lengthB ? 1 : 0;
}

std::string CollationLocale() { return Current().locale; }

}  // namespace platform
