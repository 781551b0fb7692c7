#pragma once
// Text between the terminal and the engine. The engine keeps narrow text in
// its ANSI code page, one byte a character; the terminal speaks the
// character set its locale names (UTF-8 under the usual locales). Text going
// out is converted from the code page; text coming in is converted into it,
// and a character the code page cannot hold is refused, never replaced.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct UConverter;

namespace halvex::shell {

// The character set a locale names: the part of LC_ALL, else LC_CTYPE, else
// LANG (the first set and not empty) between "." and "@" ("hu_HU.UTF-8@x"
// -> "UTF-8"). A locale without one (C, POSIX, "hu_HU") gives UTF-8. Null
// pointers count as unset.
std::string LocaleCharset(const char* lcAll, const char* lcCtype, const char* lang);
// LocaleCharset of this process's environment; UTF-8 when ICU does not know
// the name found.
std::string EnvironmentCharset();

// The code page with an engine table that an ICU converter name denotes
// ("windows-1250", "cp1250", any case); 0 when none does.
std::int32_t CodePageByName(std::string_view name);
// "windows-1250".
std::string CodePageName(std::int32_t codePage);
// Every code page the engine has a table for, as "windows-874, windows-1250, ...".
std::string SupportedCodePageNames();

// Owns an ICU converter for the terminal's character set. Not thread-safe.
class TTerminalText {
 public:
  // Raises EShellError when ICU knows no converter for `charset`.
  // REQUIRES: the engine has a table for `codePage`.
  TTerminalText(const std::string& charset, std::int32_t codePage);
  ~TTerminalText();
  TTerminalText(const TTerminalText&) = delete;
  TTerminalText& operator=(const TTerminalText&) = delete;

  const std::string& Charset() const noexcept { return charset_; }
  std::int32_t CodePage() const noexcept { return codePage_; }

  // Engine text for the terminal. A character the terminal's character set
  // lacks becomes that set's substitution character.
  std::string Out(std::string_view engineText);
  std::string OutWide(std::u16string_view text);
  // As Out, but each occurrence of a `verbatim` part is kept as it is: file
  // names the user typed come back in engine messages unconverted.
  std::string OutKeeping(std::string_view engineText, std::span<const std::string> verbatim);
  // Terminal text for the engine. Raises EShellError for bytes that are not
  // text in the terminal's character set and for a character the code page
  // cannot hold, quoting the text.
  std::string In(std::string_view terminalText);
  // Terminal text as UTF-16, with the same refusal of malformed bytes.
  std::u16string InWide(std::string_view terminalText);

 private:
  struct TCloseConverter {
    void operator()(UConverter* converter) const noexcept;
  };

  std::string charset_;
  std::int32_t codePage_;
  std::unique_ptr<UConverter, TCloseConverter> converter_;
  // Bytes 0x01..0x7F mean ASCII both in the code page and the terminal's
  // character set: ASCII text then passes unconverted.
  bool asciiCompatible_ = false;
};

}  // namespace halvex::shell
