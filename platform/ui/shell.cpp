/*
 * Hands an address to ShellOpenHook when set, otherwise to QDesktopServices after a tolerant URL
 * parse; nothing is reported back.
 */
#include "platform/ui/shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace platform::ui {

std::function<void(const QString& address)> ShellOpenHook;

void ShellOpen(const QString& address) {
  if (ShellOpenHook) {
    ShellOpenHook(address);
    return;
  }
  QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}

}  // namespace platform::ui
