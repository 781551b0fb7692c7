#pragma once
// The desktop's "open" verb: an address goes to the user's default
// application for it (a web address to the browser). The result is not
// reported. Tests replace ShellOpenHook to see the address instead.

#include <QString>
#include <functional>

namespace platform::ui {

extern std::function<void(const QString& address)> ShellOpenHook;

void ShellOpen(const QString& address);

}  // namespace platform::ui
