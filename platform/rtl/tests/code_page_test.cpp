/*
 * Tests the process-wide ANSI code page and user locale. The code page follows the locale unless
 * SetAnsiCodePage pins it, and conversions between code pages, UTF-16 and UTF-8 round-trip. Upper
 * and lower casing depends on both settings. The fixture resets both after every test, since they
 * are global state that would otherwise carry into the next test.
 */
#include "platform/rtl/code_page.h"

#include <gtest/gtest.h>

#include "platform/rtl/exception.h"
#include "platform/rtl/locale.h"

namespace platform {
namespace {

class CodePage : public ::testing::Test {
 protected:
  // Passing 0 unpins the code page and an empty locale resets the locale, restoring the defaults
  // the other expectations assume.
  void TearDown() override {
    SetAnsiCodePage(0);
    SetUserLocale("");
  }
};

TEST_F(CodePage, FollowsTheUserLocaleUnlessPinned) {
  struct Case {
    const char* locale;
    std::int32_t codePage;
  };
  // Unknown and empty locales both fall back to 1252, as the last two cases check.
  for (const Case c : {Case{"hu_HU", 1250}, Case{"cs_CZ", 1250}, Case{"pl_PL", 1250}, Case{"ru_RU", 1251},
                       Case{"el_GR", 1253}, Case{"tr_TR", 1254}, Case{"lt_LT", 1257}, Case{"en_US", 1252},
                       Case{"de_DE", 1252}, Case{"sr_Latn_RS", 1250}, Case{"", 1252}, Case{"xx_YY", 1252}}) {
    SetUserLocale(c.locale);
    EXPECT_EQ(AnsiCodePage(), c.codePage) << c.locale;
  }
  SetUserLocale("en_US");
  // A pinned code page overrides the 1252 of the en_US locale until it is reset to 0.
  SetAnsiCodePage(1250);
  EXPECT_EQ(AnsiCodePage(), 1250);
  SetAnsiCodePage(0);
  EXPECT_EQ(AnsiCodePage(), 1252);
}

TEST_F(CodePage, PosixNamesBecomeLocaleIds) {
  EXPECT_EQ(LocaleIdFromPosixName("hu_HU.UTF-8"), "hu_HU");
  EXPECT_EQ(LocaleIdFromPosixName("de_DE@euro"), "de_DE");
  EXPECT_EQ(LocaleIdFromPosixName("C.UTF-8"), "");
  EXPECT_EQ(LocaleIdFromPosixName("POSIX"), "");
}

TEST_F(CodePage, UnsupportedCodePageRaises) {
  try {
    SetAnsiCodePage(437);
    FAIL() << "nothing raised";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Unsupported code page 437");
  }
  // A refused code page leaves the previous setting unchanged, here the default 1252.
  EXPECT_EQ(AnsiCodePage(), 1252);
}

TEST_F(CodePage, HungarianLettersOfWindows1250) {
  struct Case {
    unsigned char byte;
    char16_t unit;
  };
  for (const Case c : {Case{0xF5, u'\u0151'}, Case{0xFB, u'\u0171'}, Case{0xD5, u'\u0150'}, Case{0xDB, u'\u0170'},
                       Case{0xE1, u'\u00E1'}, Case{0x80, u'\u20AC'}, Case{0x8A, u'\u0160'}, Case{'A', u'A'}}) {
    // Each byte is checked in both directions, so ToWide and FromWide must be inverses for these
    // entries.
    EXPECT_EQ(CodePageTable(1250).ToWide(c.byte), c.unit) << int(c.byte);
    EXPECT_EQ(static_cast<unsigned char>(CodePageTable(1250).FromWide(c.unit)), c.byte) << int(c.byte);
  }
  // The same byte is another letter in windows-1252.
  EXPECT_EQ(CodePageTable(1252).ToWide(0xF5), u'\u00F5');
}

TEST_F(CodePage, EveryByteSurvivesARoundTrip) {
  for (std::int32_t cp : {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258}) {
    std::string all;
    // All 256 byte values, NUL included, must survive AnsiToWide followed by WideToAnsi.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(WideToAnsi(AnsiToWide(all, cp), cp), all) << cp;
  }
  // Characters with no byte in 1252 become one '?' each, one per UTF-16 unit here.
  EXPECT_EQ(WideToAnsi(u"\u4E2D\u0151", 1252), "??");
  EXPECT_EQ(WideToUtf8(Utf8ToWide("\xC5\x91r")), "\xC5\x91r");
}

TEST_F(CodePage, CaseMappingFollowsTheLocale) {
  SetUserLocale("hu_HU");
  SetAnsiCodePage(1250);
  // "árvíztűrő tükörfúrógép" in windows-1250
  const std::string lower = "\xE1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p";
  const std::string upper = "\xC1RV\xCDZT\xDBR\xD5 T\xDCK\xD6RF\xDAR\xD3G\xC9P";
  EXPECT_EQ(AnsiUpperCase(lower), upper);
  EXPECT_EQ(AnsiLowerCase(upper), lower);
  // German sharp s has no one-letter capital: it stays.
  SetAnsiCodePage(1252);
  EXPECT_EQ(AnsiUpperCase("stra\xDF" "e"), "STRA\xDF" "E");
  // The wide form may grow, with one sharp s becoming two letters, unlike the one-byte ANSI form.
  EXPECT_EQ(WideUpperCase(u"stra\u00DFe"), u"STRASSE");
  // Turkish dotted capital I.
  SetUserLocale("tr_TR");
  SetAnsiCodePage(1254);
  EXPECT_EQ(AnsiUpperCase("i"), "\xDD");
  EXPECT_EQ(WideUpperCase(u"i"), u"\u0130");
  SetUserLocale("en_US");
  EXPECT_EQ(WideUpperCase(u"i"), u"I");
  EXPECT_EQ(WideLowerCase(u"\u0150"), u"\u0151");
}

// Names are looked up with this: it must agree with comparing upper-cased copies.
TEST_F(CodePage, SameUpperCaseAgreesWithUpperCasedCopies) {
  SetUserLocale("hu_HU");
  SetAnsiCodePage(1250);
  const struct {
    std::string a, b;
  } cases[] = {
      {"\xE1rv\xEDzt\xFBr\xF5", "\xC1RV\xCDZT\xDBR\xD5"},
      {"Name", "NAME"},
      {"Name", "Names"},
      {"", ""},
      {"a", ""},
      {"\xF5", "\xF6"},  // two accents of o, not one letter
      {"id", "ld"},
  };
  for (const auto& c : cases) {
    // Besides matching upper-cased copies, each pair is checked in both argument orders for
    // symmetry.
    EXPECT_EQ(AnsiSameUpperCase(c.a, c.b), AnsiUpperCase(c.a) == AnsiUpperCase(c.b)) << c.a << " / " << c.b;
    EXPECT_EQ(AnsiSameUpperCase(c.b, c.a), AnsiSameUpperCase(c.a, c.b)) << c.a << " / " << c.b;
  }
  EXPECT_TRUE(AnsiSameUpperCase("\xE1rv\xEDzt\xFBr\xF5", "\xC1RV\xCDZT\xDBR\xD5"));
  EXPECT_FALSE(AnsiSameUpperCase("Name", "Names"));
  // Turkish: a dotless capital I is not the capital of i.
  SetUserLocale("tr_TR");
  SetAnsiCodePage(1254);
  EXPECT_TRUE(AnsiSameUpperCase("i", "\xDD"));
  EXPECT_FALSE(AnsiSameUpperCase("i", "I"));
  SetUserLocale("en_US");
  SetAnsiCodePage(1252);
  EXPECT_TRUE(AnsiSameUpperCase("i", "I"));
}

}  // namespace
}  // namespace platform
