#pragma once
// TfrmEdit: the modal dialog that changes the title, the text and, when a
// new file is imported, the picture of the current catalogue entry. The
// main window fills the boxes and the preview before showing it.
//
// Owns: its widgets (uEdit.ui) and pop-up menus. Does not own the main
// window, which owns this dialog as a Qt child.

#include <QDialog>
#include <memory>
#include <string>

#include "platform/ui/open_picture_dialog.h"

class QLineEdit;
class QMenu;
class QPlainTextEdit;
class TfrmMain;

namespace platform::ui {
class TPictureBox;
}
namespace Ui {
class TfrmEdit;
}

class TfrmEdit : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmEdit(TfrmMain& main);
  ~TfrmEdit() override;

  Ui::TfrmEdit& Form() const noexcept { return *ui; }
  QLineEdit& LabeledEdit1() const;
  QPlainTextEdit& Memo1() const;
  platform::ui::TPictureBox& Image1() const;
  platform::ui::TOpenPictureDialog& OpenPictureDialog1() noexcept { return openPictureDialog1_; }
  QMenu& PopupMenu1() const noexcept { return *popupMenu1_; }
  QMenu& PopupMenu2() const noexcept { return *popupMenu2_; }
  bool ImageChanged() const noexcept { return imageChanged_; }

  // Handlers.
  void FormShow();
  void btnImageClick();
  void btnOKClick();
  void btnCancelClick();
  void PopupMenu1Popup();
  void PopupMenu2Popup();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TfrmMain& main_;
  std::unique_ptr<Ui::TfrmEdit> ui;
  platform::ui::TOpenPictureDialog openPictureDialog1_;
  QMenu* popupMenu1_;  // Qt children
  QMenu* popupMenu2_;
  std::string shownTitle_;  // narrow text, as the table holds it
  std::string imageName_;
  bool imageChanged_ = false;
};
