/*
 * Routes every box through Show, which hands the parent, kind and text to MessageBoxHook when one
 * is set and otherwise opens a Qt critical or information box titled with the application's
 * display name. ShowErrorBox is where RunGuarded and the binding made by InstallErrorMessageBox
 * both end, so a hook set by a test also records their texts.
 */
#include "platform/ui/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "platform/rtl/error_message.h"
#include "platform/rtl/exception.h"
#include "platform/ui/ansi_text.h"

namespace platform::ui {

TMessageBoxHook MessageBoxHook;

namespace {

void Show(QWidget* parent, TMessageKind kind, const QString& text) {
  if (MessageBoxHook) {
    MessageBoxHook(parent, kind, text);
    return;
  }
  if (kind == TMessageKind::Error)
    QMessageBox::critical(parent, QApplication::applicationDisplayName(), text);
  else
    QMessageBox::information(parent, QApplication::applicationDisplayName(), text);
}

}  // namespace

void ShowMessage(QWidget* parent, const QString& text) { Show(parent, TMessageKind::Information, text); }

void ShowErrorBox(QWidget* parent, const QString& text) { Show(parent, TMessageKind::Error, text); }

bool RunGuarded(QWidget* parent, const std::function<void()>& action) {
  try {
    action();
    return true;
  } catch (const EAbort&) {
    return false;  // a deliberate silent stop
  } catch (const Exception& error) {
    // Engine and runtime messages are narrow text of the ANSI code page.
    ShowErrorBox(parent, AnsiToQString(error.Message()));
  } catch (const std::exception& error) {
    // The what() text is read in the local 8-bit encoding, not the ANSI code page used for
    // Exception messages.
    ShowErrorBox(parent, QString::fromLocal8Bit(error.what()));
  }
  return false;
}

void InstallErrorMessageBox() {
  // The box has no parent window, since platform::ShowErrorMessage gives none.
  ShowErrorMessage = [](const std::string& message) { ShowErrorBox(nullptr, AnsiToQString(message)); };
}

}  // namespace platform::ui
