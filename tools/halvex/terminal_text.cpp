/*
 * Converts text between the engine's one-byte ANSI code page and the terminal's character set with
 * ICU, and works out which character set the locale names and which supported code page a name
 * denotes. TTerminalText opens one converter at construction and reuses it for every call,
 * resetting its state first. Outgoing text goes from the code page through UTF-16 (AnsiToWide) to
 * terminal bytes. Incoming text goes from terminal bytes through UTF-16 to code page bytes via the
 * engine's table, refusing characters the table lacks. When both sides read bytes 0x01 to 0x7F as
 * ASCII, all-ASCII text skips conversion.
 */
#include "tools/halvex/terminal_text.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform/rtl/code_page.h"
#include "tools/halvex/shell_error.h"

namespace halvex::shell {
namespace {

// The code pages the engine has tables for (code_page.h).
constexpr std::array<std::int32_t, 10> kCodePages = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};

// A zero byte counts as ASCII here, though the constructor's compatibility check leaves it out.
bool IsAscii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ICU's own name for the converter `name` denotes; empty when there is none.
std::string CanonicalConverterName(const std::string& name) {
  // Opening a converter tells whether ICU knows the name, and its canonical name lets aliases
  // compare equal: CodePageByName matches "cp1250" to "windows-1250" this way.
  if (name.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status)) return {};
  status = U_ZERO_ERROR;
  std::string canonical = ucnv_getName(converter, &status);
  ucnv_close(converter);
  return U_SUCCESS(status) ? canonical : std::string();
}

std::string CodePointText(UChar32 c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

}  // namespace

// The first variable that is set and not empty wins even without a character set. With LC_ALL="C"
// and LANG="hu_HU.ISO-8859-2", LC_ALL is taken and the result is UTF-8.
std::string LocaleCharset(const char* lcAll, const char* lcCtype, const char* lang) {
  const char* locale = "";
  for (const char* candidate : {lcAll, lcCtype, lang})
    if (candidate && *candidate) {
      locale = candidate;
      break;
    }
  const std::string_view name(locale);
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return "UTF-8";
  // "hu_HU.UTF-8@x" has the dot at 5 and "@" at 11, so the length is 11 - 5 - 1 = 5, giving
  // "UTF-8". Without "@", find gives npos, the length is huge and substr takes the rest.
  const std::string_view charset = name.substr(dot + 1, name.find('@', dot) - dot - 1);
  return charset.empty() ? "UTF-8" : std::string(charset);
}

std::string EnvironmentCharset() {
  std::string charset = LocaleCharset(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  // The name is returned as found, not in ICU's canonical spelling; only its validity is checked.
  return CanonicalConverterName(charset).empty() ? "UTF-8" : charset;
}

std::int32_t CodePageByName(std::string_view name) {
  const std::string wanted = CanonicalConverterName(std::string(name));
  // A name ICU does not know and a known name without an engine table both give 0.
  if (wanted.empty()) return 0;
  // Each call opens one converter per table to compare canonical names, so the cost is linear in
  // kCodePages.
  for (const std::int32_t codePage : kCodePages)
    if (CanonicalConverterName(CodePageName(codePage)) == wanted) return codePage;
  return 0;
}

std::string CodePageName(std::int32_t codePage) { return "windows-" + std::to_string(codePage); }

std::string SupportedCodePageNames() {
  std::string names;
  for (const std::int32_t codePage : kCodePages) {
    if (!names.empty()) names += ", ";
    names += CodePageName(codePage);
  }
  return names;
}

void TTerminalText::TCloseConverter::operator()(UConverter* converter) const noexcept { ucnv_close(converter); }

TTerminalText::TTerminalText(const std::string& charset, std::int32_t codePage)
    : charset_(charset), codePage_(codePage) {
  UErrorCode status = U_ZERO_ERROR;
  converter_.reset(ucnv_open(charset.c_str(), &status));
  // ICU can report an error status even when it returns a converter, so both are checked.
  if (U_FAILURE(status) || !converter_) throw EShellError("unknown character set '" + charset + "'");
  // Malformed input must be seen, not patched over.
  status = U_ZERO_ERROR;
  // Only the to-Unicode direction stops. From Unicode, ICU keeps its default callback, which
  // substitutes and gives Out its substitution character.
  ucnv_setToUCallBack(converter_.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::string ascii;
  // Bytes 0x01 to 0x7F; the zero byte is left out.
  for (int c = 1; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
  const std::u16string wide = platform::AnsiToWide(ascii, codePage);
  // First, the code page must map each byte to the same UTF-16 unit. Then the terminal's character
  // set must decode the same bytes to the same units.
  asciiCompatible_ = std::equal(ascii.begin(), ascii.end(), wide.begin(), wide.end(),
                                [](char a, char16_t w) { return static_cast<char16_t>(a) == w; });
  try {
    // A terminal character set that refuses some of these bytes makes InWide throw, which here
    // only means ASCII is not shared.
    asciiCompatible_ = asciiCompatible_ && InWide(ascii) == wide;
  } catch (const EShellError&) {
    asciiCompatible_ = false;
  }
}

TTerminalText::~TTerminalText() = default;

std::string TTerminalText::Out(std::string_view engineText) {
  // On this fast path the engine's bytes are already the terminal's bytes.
  if (asciiCompatible_ && IsAscii(engineText)) return std::string(engineText);
  return OutWide(platform::AnsiToWide(engineText, codePage_));
}

std::string TTerminalText::OutWide(std::u16string_view text) {
  if (text.empty()) return {};
  UConverter* converter = converter_.get();
  const auto length = static_cast<int32_t>(text.size());
  // UCNV_GET_MAX_BYTES_FOR_STRING gives the worst-case output length, so one ucnv_fromUChars call
  // always fits, and the unused tail is cut off afterwards.
  std::string out(static_cast<std::size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(length, ucnv_getMaxCharSize(converter))),
                  '\0');
  UErrorCode status = U_ZERO_ERROR;
  // The reset drops any state left in the shared converter by an earlier call, such as a failed or
  // partial conversion.
  ucnv_resetFromUnicode(converter);
  const int32_t written = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()),
                                          reinterpret_cast<const UChar*>(text.data()), length, &status);
  if (U_FAILURE(status)) throw EShellError("cannot convert text to " + charset_ + ": " + u_errorName(status));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string TTerminalText::OutKeeping(std::string_view engineText, std::span<const std::string> verbatim) {
  std::string out;
  while (!engineText.empty()) {
    // The earliest, then longest, verbatim part.
    std::size_t at = std::string_view::npos;
    std::size_t length = 0;
    for (const std::string& part : verbatim) {
      // An empty part would be found at 0 with length 0, and the loop would never advance.
      if (part.empty()) continue;
      const std::size_t found = engineText.find(part);
      // The earliest match wins, and a tie goes to the longer part. With parts "a.db" and "a.db4"
      // in "open a.db4", both are found at 5, and "a.db4" is kept whole rather than converting a
      // stray "4".
      if (found < at || (found == at && found != std::string_view::npos && part.size() > length)) {
        at = found;
        length = part.size();
      }
    }
    // When no part is found, at is npos and substr takes all that remains, which is then converted
    // and ends the loop.
    out += Out(engineText.substr(0, at));
    if (at == std::string_view::npos) break;
    out.append(engineText.substr(at, length));
    engineText.remove_prefix(at + length);
  }
  return out;
}

std::u16string TTerminalText::InWide(std::string_view terminalText) {
  if (terminalText.empty()) return {};
  UConverter* converter = converter_.get();
  // The buffer starts at one UTF-16 unit per input byte plus one. If ICU reports
  // U_BUFFER_OVERFLOW_ERROR, written holds the full length needed and the second attempt is sized
  // from it.
  std::u16string out(terminalText.size() + 1, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetToUnicode(converter);
    const int32_t written =
        ucnv_toUChars(converter, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                      terminalText.data(), static_cast<int32_t>(terminalText.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(written) + 1, u'\0');
      continue;
    }
    // Because of the stop callback, a byte sequence that is not text in the charset ends here, and
    // the message quotes the raw bytes.
    if (U_FAILURE(status)) throw EShellError("'" + std::string(terminalText) + "' is not valid " + charset_ + " text");
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  // Reached only if the second, resized attempt also overflows.
  throw EShellError("cannot convert '" + std::string(terminalText) + "' from " + charset_);
}

std::string TTerminalText::In(std::string_view terminalText) {
  if (asciiCompatible_ && IsAscii(terminalText)) return std::string(terminalText);
  const std::u16string wide = InWide(terminalText);
  const platform::TCodePageTable& table = platform::CodePageTable(codePage_);
  // The output has one byte per UTF-16 unit. A surrogate pair always throws below, so every index
  // gets written by the time the loop ends.
  std::string out(wide.size(), '\0');
  for (std::size_t i = 0; i < wide.size();) {
    const std::size_t start = i;
    UChar32 c;
    U16_NEXT(wide.data(), i, wide.size(), c);
    // A character outside the BMP takes two units and gets '?'. A '?' coming from the table counts
    // as unmappable unless the character itself is '?'. For example, U+1F600 throws, naming
    // U+1F600.
    const char byte = i - start == 1 ? table.FromWide(wide[start]) : '?';
    if (byte == '?' && c != u'?') {
      // The refused character is converted back through OutWide so that the message shows it in
      // the terminal's own character set.
      throw EShellError("'" + std::string(terminalText) + "' cannot be written in code page " +
                        CodePageName(codePage_) + ": it holds '" + OutWide(std::u16string_view(wide).substr(start, i - start)) +
                        "' (" + CodePointText(c) + ")");
    }
    out[start] = byte;
  }
  return out;
}

}  // namespace halvex::shell
