#include "platform/rtl/collation.h"

#include <gtest/gtest.h>

#include <string>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "platform/rtl/code_page.h"
#include "platform/rtl/locale.h"

namespace platform {
namespace {

struct OrderCase {
  const char* locale;
  const char* a;  // windows-1250 text
  const char* b;
  bool caseInsensitive;
  int expected;
  bool bytesDisagree;  // a plain byte comparison gets this pair wrong
};

// Test names stay ASCII: code-page bytes above 7F print as \xNN.
std::string Printable(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x80) {
      out += *p;
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.locale << " '" << Printable(c.a) << "' '" << Printable(c.b) << "'";
}

class Collation : public ::testing::TestWithParam<OrderCase> {
 protected:
  void SetUp() override { SetAnsiCodePage(1250); }
  void TearDown() override {
    SetAnsiCodePage(0);
    SetUserLocale("");
  }
};

int ByteOrder(const char* a, const char* b) {
  const int r = std::strcmp(a, b);
  return r < 0 ? kCompareLess : r > 0 ? kCompareGreater : kCompareEqual;
}

TEST_P(Collation, Orders) {
  const OrderCase& c = GetParam();
  SetUserLocale(c.locale);
  EXPECT_EQ(CompareAnsiText(c.a, -1, c.b, -1, c.caseInsensitive), c.expected);
  // The reverse order and the wide form agree.
  EXPECT_EQ(CompareAnsiText(c.b, -1, c.a, -1, c.caseInsensitive), 4 - c.expected);
  const std::u16string wa = AnsiToWide(c.a), wb = AnsiToWide(c.b);
  EXPECT_EQ(CompareWideText(wa.c_str(), -1, wb.c_str(), -1, c.caseInsensitive), c.expected);
  if (c.bytesDisagree) {
    EXPECT_NE(ByteOrder(c.a, c.b), c.expected);
  }
}

constexpr int L = kCompareLess, E = kCompareEqual, G = kCompareGreater;

INSTANTIATE_TEST_SUITE_P(
    Orderings, Collation,
    ::testing::Values(
        // Hungarian: "cs" and "sz" are letters of their own, after "c" and "s".
        OrderCase{"hu_HU", "cukor", "csiga", false, L, true}, OrderCase{"hu_HU", "sz\xE9p", "s\xFCn", false, G, true},
        OrderCase{"hu_HU", "szalag", "sztr\xE1jk", false, L, false},
        OrderCase{"hu_HU", "zsemle", "zuhany", false, G, true},
        OrderCase{"hu_HU", "gyors", "gumi", false, G, false},
        // English treats them as two letters.
        OrderCase{"en_US", "cukor", "csiga", false, G, false},
        // Accented letters sort beside their base letter.
        OrderCase{"hu_HU", "\xE9let", "fa", false, L, true}, OrderCase{"en_US", "\xE9t", "eu", false, L, true},
        OrderCase{"hu_HU", "\xF6r\xF6m", "\xF5r", false, G, false},
        // Case: lower before upper of the same letter, letters before case.
        OrderCase{"en_US", "apple", "Banana", false, L, true}, OrderCase{"en_US", "a", "A", false, L, true},
        OrderCase{"hu_HU", "\xE1lom", "\xC1LOM", true, E, true},
        OrderCase{"en_US", "Apple", "apple", true, E, true},
        // Case is ignored, accents are not.
        OrderCase{"en_US", "resume", "r\xE9sum\xE9", true, L, false},
        // Punctuation orders like other characters and is never ignored.
        OrderCase{"en_US", "co-op", "coop", true, L, false}, OrderCase{"en_US", "a_b", "aB", false, L, true},
        OrderCase{"en_US", "o'neil", "Oa", false, L, true}, OrderCase{"hu_HU", "o'neil", "oneil", true, L, false},
        OrderCase{"en_US", "", "a", false, L, false}, OrderCase{"en_US", "same", "same", false, E, false}));

TEST(CollationLimits, LengthsStopAtTheLimitAndTheTerminator) {
  SetUserLocale("en_US");
  EXPECT_EQ(CompareAnsiText("abcdef", 3, "abcxyz", 3, false), kCompareEqual);
  EXPECT_EQ(CompareAnsiText("ab\0zz", 5, "ab", -1, false), kCompareEqual);
  const char16_t a[] = u"abc";
  EXPECT_EQ(CompareWideText(a, 2, u"ab", -1, false), kCompareEqual);
  EXPECT_EQ(CompareAnsiText(nullptr, -1, "", -1, false), kCompareEqual);
  // Text longer than the stack buffers compares the same way.
  const std::string longA(1000, 'a'), longB = std::string(999, 'a') + "b";
  EXPECT_EQ(CompareAnsiText(longA.c_str(), -1, longB.c_str(), -1, false), kCompareLess);
  SetUserLocale("");
  EXPECT_EQ(CollationLocale(), "root");
}

// The order prefix made without the collator must be the whole key's cut,
// and prefixes that differ must order as the collation does: in locales
// with contractions of ASCII letters (Hungarian "cs", Czech "ch", Danish
// "aa", Catalan "l.l" ...), for texts that take the short way and texts
// that do not, mixed.
TEST(CollationOrderPrefix, MatchesTheWholeKeyAndTheCollationOrder) {
  SetAnsiCodePage(1250);
  struct TRestore {
    ~TRestore() {
      SetAnsiCodePage(0);
      SetUserLocale("");
    }
  } restore;
  std::vector<std::string> texts = {"",      "w1234567", "w1000002", "w123456",  "w12345678", "w12345679", "Abc",
                                    "abc",   "ABC",      "cs",       "Cs",       "ccs",       "c",         "ch",
                                    "h",     "aa",       "a",        "L",        "l",         "ll",        "l.l",
                                    "i",     "I",        "co-op",    "coop",     "a b",       "a_b",       "\xE1",
                                    "\xE1rv", "arv",      "zs",       "z",        "s",         "dz",        "dzs",
                                    "1",     "10",       "9",        "Z9",       "zz9",       "ny",        "n"};
  std::mt19937 rng(20261214);
  const std::string alphabet = "abcdghlnstyzABCDLSZ0123456789w -'._";
  for (int i = 0; i < 300; ++i) {
    std::string text;
    const int length = static_cast<int>(rng() % 11);
    for (int c = 0; c < length; ++c) text += alphabet[rng() % alphabet.size()];
    texts.push_back(text);
  }
  struct TLocaleCase {
    const char* locale;
    const char* fast;     // takes the short way
    const char* notFast;  // involved in a contraction (or not one byte of primary)
  };
  const TLocaleCase locales[] = {{"", "w1234567", "co-op"},    {"en_US", "Abc", "co-op"}, {"hu_HU", "w1234567", "cs"},
                                 {"cs_CZ", "w12", "ch"},       {"da_DK", "w12", "aa"},  {"ca_ES", "l.l", "a-b"},
                                 {"lt_LT", "w12", "\xE1"},     {"tr_TR", "w12", "-"},    {"ja_JP", "w12", "a_b"}};
  for (const TLocaleCase& c : locales) {
    SetUserLocale(c.locale);
    for (const bool caseInsensitive : {false, true}) {
      SCOPED_TRACE(std::string(c.locale) + (caseInsensitive ? " case-insensitive" : ""));
      std::uint64_t prefix = 0;
      EXPECT_TRUE(AnsiOrderPrefix(c.fast, -1, caseInsensitive, prefix)) << c.fast;
      EXPECT_FALSE(AnsiOrderPrefix(c.notFast, -1, caseInsensitive, prefix)) << c.notFast;
      std::vector<std::uint64_t> prefixes;
      std::string key;
      int simple = 0;
      for (const std::string& text : texts) {
        SCOPED_TRACE(Printable(text.c_str()));
        ASSERT_TRUE(AnsiSortKey(text.c_str(), -1, caseInsensitive, key));
        const std::uint64_t cut = SortKeyOrderPrefix(reinterpret_cast<const std::uint8_t*>(key.data()),
                                                     static_cast<std::int32_t>(key.size()));
        if (AnsiOrderPrefix(text.c_str(), -1, caseInsensitive, prefix)) {
          EXPECT_EQ(prefix, cut);
          ++simple;
        }
        const std::u16string wide = AnsiToWide(text);
        if (WideOrderPrefix(wide.c_str(), -1, caseInsensitive, prefix)) {
          EXPECT_EQ(prefix, cut);
        }
        prefixes.push_back(cut);
      }
      // Both kinds of text are among them.
      EXPECT_GT(simple, 10);
      EXPECT_LT(simple, static_cast<int>(texts.size()));
      for (std::size_t a = 0; a < texts.size(); ++a)
        for (std::size_t b = 0; b < texts.size(); ++b) {
          if (prefixes[a] == prefixes[b]) continue;
          const int order = CompareAnsiText(texts[a].c_str(), -1, texts[b].c_str(), -1, caseInsensitive);
          ASSERT_EQ(order, prefixes[a] < prefixes[b] ? kCompareLess : kCompareGreater)
              << Printable(texts[a].c_str()) << " against " << Printable(texts[b].c_str());
        }
    }
  }
}

TEST(CollationThreads, SharedCollatorsGiveTheSameOrderOnEveryThread) {
  SetAnsiCodePage(1250);
  SetUserLocale("hu_HU");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&wrong] {
      for (int i = 0; i < 2000; ++i) {
        if (CompareAnsiText("cukor", -1, "csiga", -1, false) != kCompareLess) ++wrong;
        if (CompareAnsiText("\xE1lom", -1, "\xC1LOM", -1, true) != kCompareEqual) ++wrong;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  SetAnsiCodePage(0);
  SetUserLocale("");
}

}  // namespace
}  // namespace platform
