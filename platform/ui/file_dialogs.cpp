/*
 * Each chooser returns its hook's answer when that hook is set, and otherwise shows Qt's static
 * dialog. Qt gives an empty string on cancel, which becomes nullopt.
 */
#include "platform/ui/file_dialogs.h"

#include <QFileDialog>

namespace platform::ui {

TChooseFolderHook ChooseFolderHook;
TChooseSaveFileHook ChooseSaveFileHook;

std::optional<QString> ChooseFolder(QWidget* parent, const QString& title) {
  if (ChooseFolderHook) return ChooseFolderHook(title);
  const QString folder = QFileDialog::getExistingDirectory(parent, title);
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

std::optional<QString> ChooseSaveFile(QWidget* parent, const QString& title, const QString& proposed,
                                      const QString& filter) {
  // The hook gets neither the parent nor the filter, and its answer is returned unchanged, nullopt
  // included.
  if (ChooseSaveFileHook) return ChooseSaveFileHook(title, proposed);
  const QString path = QFileDialog::getSaveFileName(parent, title, proposed, filter);
  if (path.isEmpty()) return std::nullopt;
  return path;
}

}  // namespace platform::ui
