#pragma once
// The Qt boundary for narrow text: QString <-> ANSI text of the pinned or
// locale code page (platform/rtl/code_page.h), never Latin-1 or the C locale.

#include <QString>
#include <string>
#include <string_view>

namespace platform::ui {

QString AnsiToQString(std::string_view text);
// Characters the code page cannot hold become '?'.
std::string QStringToAnsi(const QString& text);

}  // namespace platform::ui
