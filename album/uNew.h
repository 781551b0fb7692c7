#pragma once
// TfrmNew: the modal dialog that makes a new catalogue entry from a JPEG
// file, a title and a text, and writes it into the main window's table.
//
// Owns: its widgets (uNew.ui) and pop-up menus. Does not own the main
// window, which owns this dialog as a Qt child.

#include <QDialog>
#include <memory>

#include "platform/ui/open_picture_dialog.h"

class QLineEdit;
class QMenu;
class QPlainTextEdit;
class TfrmMain;

namespace platform::ui {
class TPictureBox;
}
namespace Ui {
class TfrmNew;
}

class TfrmNew : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmNew(TfrmMain& main);
  ~TfrmNew() override;

  Ui::TfrmNew& Form() const noexcept { return *ui; }
  QLineEdit& LabeledEdit1() const;
  QPlainTextEdit& Memo1() const;
  platform::ui::TPictureBox& Image1() const;
  platform::ui::TOpenPictureDialog& OpenPictureDialog1() noexcept { return openPictureDialog1_; }
  QMenu& PopupMenu1() const noexcept { return *popupMenu1_; }
  QMenu& PopupMenu2() const noexcept { return *popupMenu2_; }
  const QString& ChosenFile() const noexcept { return chosenFile_; }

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
  std::unique_ptr<Ui::TfrmNew> ui;
  platform::ui::TOpenPictureDialog openPictureDialog1_;
  QMenu* popupMenu1_;  // Qt children
  QMenu* popupMenu2_;
  QString chosenFile_;
};
