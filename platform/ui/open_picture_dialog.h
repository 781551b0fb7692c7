#pragma once
// TOpenPictureDialog: the file-open dialog for a picture, with the settings
// a form keeps (title, filter, default extension) and the file name chosen
// last. Execute runs it modally; tests replace ExecuteHook to choose a file
// without a dialog.

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace platform::ui {

class TOpenPictureDialog {
 public:
  QString Title;
  // Qt's form: "JPEG Image File (*.jpg)".
  QString Filter;
  // Without the dot; added to a typed name without an extension.
  QString DefaultExt;
  // The chosen file's full path; empty until a file is chosen.
  QString FileName;

  // True when the user chose a file (FileName then holds it).
  bool Execute(QWidget* parent);

  // Returns the chosen path, or nothing when the user cancelled.
  using THook = std::function<std::optional<QString>(const TOpenPictureDialog& dialog)>;
  static THook ExecuteHook;
};

}  // namespace platform::ui
