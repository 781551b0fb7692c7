/*
 * Runs the open dialog, or ExecuteHook in its place, and turns the answer into FileName; a
 * cancelled or empty choice returns false and leaves FileName as it was.
 */
#include "platform/ui/open_picture_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace platform::ui {

TOpenPictureDialog::THook TOpenPictureDialog::ExecuteHook;

bool TOpenPictureDialog::Execute(QWidget* parent) {
  std::optional<QString> chosen;
  if (ExecuteHook) {
    chosen = ExecuteHook(*this);
  } else {
    const QString start = FileName.isEmpty() ? QString() : QFileInfo(FileName).absolutePath();
    const QString path = QFileDialog::getOpenFileName(parent, Title, start, Filter);
    if (!path.isEmpty()) chosen = path;
  }
  if (!chosen || chosen->isEmpty()) return false;
  QString path = *chosen;
  // A suffixless name that does not exist gets DefaultExt, so "photo" becomes "photo.jpg" with
  // DefaultExt "jpg"; an existing suffixless file keeps its name.
  if (!DefaultExt.isEmpty() && QFileInfo(path).suffix().isEmpty() && !QFileInfo::exists(path))
    path += QLatin1Char('.') + DefaultExt;
  FileName = path;
  return true;
}

}  // namespace platform::ui
