/*
 * Converts between QString and narrow ANSI text by way of UTF-16, so the code page functions
 * decide how each character maps.
 */
#include "platform/ui/ansi_text.h"

#include "platform/rtl/code_page.h"

namespace platform::ui {

QString AnsiToQString(std::string_view text) {
  const std::u16string wide = AnsiToWide(text);
  return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

std::string QStringToAnsi(const QString& text) {
  return WideToAnsi(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                        static_cast<std::size_t>(text.size())));
}

}  // namespace platform::ui
