/*
 * Checks the layer that moves text between the terminal's character set and the catalogue's
 * Windows code page. LocaleCharset picks the terminal charset from the locale variables, and
 * CodePageByName maps a name to a Windows code page number. A TTerminalText built from both
 * converts input with In and output with Out. In throws EShellError on text the code page cannot
 * hold or on malformed input. OutKeeping converts a message but leaves named file paths as they
 * were typed.
 */
#include "tools/halvex/terminal_text.h"

#include <gtest/gtest.h>

#include <vector>

#include "tools/halvex/shell_error.h"

namespace halvex::shell {
namespace {

// Returns the message of the EShellError that In throws, or "accepted" if it throws nothing; any
// other exception passes through, so one table can check refusals.
std::string ErrorOf(TTerminalText& text, const std::string& input) {
  try {
    text.In(input);
  } catch (const EShellError& error) {
    return error.Message();
  }
  return "accepted";
}

// LC_ALL is read first, then LC_CTYPE, then LANG, and an empty string counts as unset. The first
// variable that is set wins even when it names no charset, so "C" gives UTF-8 despite LC_CTYPE. An
// @ modifier is dropped, and a locale with no dot, or nothing after the dot, gives UTF-8.
TEST(TerminalText, CharsetComesFromTheLocaleInTheCLibrarysOrder) {
  const struct {
    const char* LcAll;
    const char* LcCtype;
    const char* Lang;
    const char* Charset;
  } cases[] = {
      {nullptr, nullptr, "hu_HU.UTF-8", "UTF-8"},
      {"", "", "hu_HU.ISO-8859-2", "ISO-8859-2"},
      {"", "hu_HU.ISO-8859-2", "en_US.UTF-8", "ISO-8859-2"},
      {"de_DE.ISO-8859-15@euro", "hu_HU.ISO-8859-2", "en_US.UTF-8", "ISO-8859-15"},
      {"C", "hu_HU.ISO-8859-2", nullptr, "UTF-8"},
      {nullptr, nullptr, "POSIX", "UTF-8"},
      {nullptr, nullptr, "hu_HU", "UTF-8"},
      {nullptr, nullptr, "hu_HU.", "UTF-8"},
      {nullptr, nullptr, nullptr, "UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.LcAll ? c.LcAll : "-") + " " + (c.LcCtype ? c.LcCtype : "-") + " " +
                 (c.Lang ? c.Lang : "-"));
    EXPECT_EQ(LocaleCharset(c.LcAll, c.LcCtype, c.Lang), c.Charset);
  }
}

// Only Windows code pages get a number: names match in any letter case, the cp and x-cp aliases
// are accepted, and anything else, the empty name included, gives 0.
TEST(TerminalText, CodePagesByAnyNameIcuKnows) {
  const struct {
    const char* Name;
    std::int32_t CodePage;
  } cases[] = {
      {"windows-1250", 1250}, {"WINDOWS-1250", 1250}, {"cp1252", 1252}, {"x-cp1250", 1250}, {"windows-874", 874},
      {"windows-1258", 1258}, {"UTF-8", 0},           {"ISO-8859-2", 0}, {"ibm-1250", 0},    {"nosuch", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(CodePageByName(c.Name), c.CodePage);
  }
  // The list names ten code pages in numeric order, separated by a comma and a space.
  EXPECT_EQ(SupportedCodePageNames(),
            "windows-874, windows-1250, windows-1251, windows-1252, windows-1253, windows-1254, windows-1255, "
            "windows-1256, windows-1257, windows-1258");
}

TEST(TerminalText, HungarianTextBetweenUtf8AndTheCodePage) {
  TTerminalText text("UTF-8", 1250);
  const struct {
    const char* Utf8;
    const char* CodePage;
  } cases[] = {
      {"\xC5\x90szi erd\xC5\x91", "\xD5szi erd\xF5"},            // Őszi erdő
      {"\xC3\x81gnes", "\xC1gnes"},                              // Ágnes
      {"\xC5\xB1 \xC5\xB0 \xC3\xBC \xE2\x82\xAC", "\xFB \xDB \xFC \x80"},  // ű Ű ü €
      {"plain ASCII\ttext", "plain ASCII\ttext"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Utf8);
    // In converts UTF-8 to code-page bytes and Out converts them back, so each case is checked in
    // both directions.
    EXPECT_EQ(text.In(c.Utf8), c.CodePage);
    EXPECT_EQ(text.Out(c.CodePage), c.Utf8);
  }
  // Every byte of the code page, undefined ones included, comes back.
  for (int b = 1; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    // The loop starts at 1, so byte 0 is not checked.
    EXPECT_EQ(text.In(text.Out(byte)), byte) << b;
  }
}

TEST(TerminalText, RefusesWhatTheCodePageCannotHoldAndMalformedInput) {
  TTerminalText hungarian("UTF-8", 1250);
  TTerminalText western("UTF-8", 1252);
  const struct {
    TTerminalText* Text;
    std::string Input;
    std::string Message;
  } cases[] = {
      {&hungarian, "T\xC3\xA1" "bla\xE4\xB8\xAD",
       "'T\xC3\xA1" "bla\xE4\xB8\xAD' cannot be written in code page windows-1250: it holds '\xE4\xB8\xAD' (U+4E2D)"},
      {&hungarian, "\xF0\x9F\x98\x80",
       "'\xF0\x9F\x98\x80' cannot be written in code page windows-1250: it holds '\xF0\x9F\x98\x80' (U+1F600)"},
      {&western, "erd\xC5\x91", "'erd\xC5\x91' cannot be written in code page windows-1252: it holds '\xC5\x91' (U+0151)"},
      {&hungarian, "a\xC3(", "'a\xC3(' is not valid UTF-8 text"},
      {&hungarian, "\xFF", "'\xFF' is not valid UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Input);
    // The message quotes the whole input and then the first character that fails, with its code
    // point; a four-byte sequence is reported as a single code point.
    EXPECT_EQ(ErrorOf(*c.Text, c.Input), c.Message);
  }
  // In is not led to treat "?" in its converted result as a sign of failure.
  EXPECT_EQ(hungarian.In("?"), "?") << "a question mark is a character, not a failed conversion";
}

TEST(TerminalText, OtherTerminalCharsets) {
  TTerminalText latin2("ISO-8859-2", 1250);
  // A terminal charset other than UTF-8 is also converted, in both directions, rather than passed
  // through.
  EXPECT_EQ(latin2.In("\xD5\xBB"), "\xD5\x9D") << "Ő and ť";
  EXPECT_EQ(latin2.Out("\xD5\x9D"), "\xD5\xBB");
  TTerminalText latin1("ISO-8859-1", 1250);
  const std::string shown = latin1.Out("erd\xF5");
  EXPECT_EQ(shown.substr(0, 3), "erd");
  EXPECT_NE(shown, "erd\xF5") << "o with a tilde would pass for o with a double acute";
  // An unknown terminal charset is refused when the object is built, not at the first conversion.
  EXPECT_THROW(TTerminalText("no-such-charset", 1250), EShellError);
}

TEST(TerminalText, FileNamesInMessagesStayAsTyped) {
  TTerminalText text("UTF-8", 1250);
  const std::string path = "/tmp/K\xC3\xA9pek/\xC5\x91sz.db4";  // Képek/ősz.db4, as typed
  const std::vector<std::string> files{path, "", "/tmp"};
  // Code-page text in the message is converted, but each listed file path is left as typed; the
  // empty name in the list and "/tmp", which is part of the path, do no harm.
  EXPECT_EQ(text.OutKeeping("Cannot open '" + path + "' for table '\xD5szi'", files),
            "Cannot open '" + path + "' for table '\xC5\x90szi'");
  // Every occurrence of a listed path is kept, while bytes elsewhere in the message are still
  // converted.
  EXPECT_EQ(text.OutKeeping("'\xE9' " + path + " " + path, files), "'\xC3\xA9' " + path + " " + path);
  EXPECT_EQ(text.OutKeeping("no file: \xE9", {}), "no file: \xC3\xA9");
}

}  // namespace
}  // namespace halvex::shell
