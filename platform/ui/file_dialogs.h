#pragma once
// The folder and save-file dialogs, each behind a hook so that tests choose
// without a dialog. The save dialog asks before replacing an existing file
// (Qt's own confirmation); the hook answers for the whole exchange.

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace platform::ui {

// The chosen folder, or nothing when the user cancelled.
std::optional<QString> ChooseFolder(QWidget* parent, const QString& title);
// The chosen file to write, or nothing when the user cancelled.
// `proposed` is the name (with or without a folder) shown at the start.
std::optional<QString> ChooseSaveFile(QWidget* parent, const QString& title, const QString& proposed,
                                      const QString& filter);

using TChooseFolderHook = std::function<std::optional<QString>(const QString& title)>;
using TChooseSaveFileHook = std::function<std::optional<QString>(const QString& title, const QString& proposed)>;
extern TChooseFolderHook ChooseFolderHook;
extern TChooseSaveFileHook ChooseSaveFileHook;

}  // namespace platform::ui
