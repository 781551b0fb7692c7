#pragma once
// Message boxes of the application. Every box goes through MessageBoxHook so
// that tests can record what the user would have seen instead of blocking
// on a modal box; the default shows a QMessageBox.
//
// RunGuarded is the application's last line for an exception that leaves a
// user action: the message goes to an error box and the program goes on.

#include <QString>
#include <functional>

class QWidget;

namespace platform::ui {

enum class TMessageKind { Information, Error };

using TMessageBoxHook = std::function<void(QWidget* parent, TMessageKind kind, const QString& text)>;
// Replaceable; an empty hook restores the default box.
extern TMessageBoxHook MessageBoxHook;

void ShowMessage(QWidget* parent, const QString& text);
void ShowErrorBox(QWidget* parent, const QString& text);

// Runs `action`; an exception it raises is shown in an error box (its
// message as the engine or runtime wrote it). Returns whether it succeeded.
bool RunGuarded(QWidget* parent, const std::function<void()>& action);

// Binds platform::ShowErrorMessage to an error box. Call once at start-up.
void InstallErrorMessageBox();

}  // namespace platform::ui
