/*
 * Runs the edit dialog for the main window's current entry, whose boxes the main window fills
 * before exec. On show it centres itself and records the entry's title and image name.
 * btnImageClick swaps in a chosen picture file. btnOKClick writes the title, the text and, only
 * when a new file was chosen, that file's bytes through WriteEntry, then refreshes the main
 * window.
 */
#include "uEdit.h"

#include <QMenu>

#include "engine/client/table.h"
#include "entry_dialog.h"
#include "platform/db/field.h"
#include "platform/ui/ansi_text.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/jpeg.h"
#include "platform/ui/message_box.h"
#include "platform/ui/picture_box.h"
#include "uMain.h"
#include "ui_uMain.h"
#include "ui_uEdit.h"

using platform::ui::QStringToAnsi;

TfrmEdit::TfrmEdit(TfrmMain& main) : QDialog(&main), main_(main), ui(std::make_unique<Ui::TfrmEdit>()) {
  ui->setupUi(this);
  WireEntryDialog(*this, *ui, openPictureDialog1_, popupMenu1_, popupMenu2_);
}

TfrmEdit::~TfrmEdit() = default;

QLineEdit& TfrmEdit::LabeledEdit1() const { return *ui->LabeledEdit1; }
QPlainTextEdit& TfrmEdit::Memo1() const { return *ui->Memo1; }
platform::ui::TPictureBox& TfrmEdit::Image1() const { return *ui->Image1; }

void TfrmEdit::showEvent(QShowEvent* event) {
  CentreOnScreen(*this);
  FormShow();
  QDialog::showEvent(event);
}

void TfrmEdit::FormShow() {
  openPictureDialog1_.FileName.clear();
  shownTitle_ = main_.HalvexTable1().FieldByName("Title").AsString();
  imageName_ = main_.HalvexTable1().FieldByName("ImageName").AsString();
  // Reset on each showing, so a picture chosen in an earlier showing is not written again.
  imageChanged_ = false;
  ui->LabeledEdit1->setFocus();
}

void TfrmEdit::btnImageClick() {
  if (!openPictureDialog1_.Execute(this)) return;
  // If the load below throws, the box stays empty.
  ui->Image1->Clear();
  try {
    ui->Image1->SetPicture(platform::ui::LoadJpegFile(openPictureDialog1_.FileName, ui->Image1->size()));
  } catch (...) {
    // Nothing of a file that is not a picture is kept.
    openPictureDialog1_.FileName.clear();
    // Rethrown with imageName_ and imageChanged_ left as they were, so OK writes the old picture
    // name.
    throw;
  }
  imageName_ = QStringToAnsi(openPictureDialog1_.FileName);
  imageChanged_ = true;
}

void TfrmEdit::btnOKClick() {
  const std::string title =
      IsBlank(ui->LabeledEdit1->text()) ? shownTitle_ : QStringToAnsi(ui->LabeledEdit1->text());
  QByteArray picture;
  // The file is read again at OK; the preview in the box is never stored.
  if (imageChanged_) picture = ReadPictureFile(openPictureDialog1_.FileName);
  WriteEntry(main_.HalvexTable1(), false,
             {title, imageName_, QStringToAnsi(EntryText(ui->Memo1->toPlainText())), imageChanged_ ? &picture : nullptr});
  // Brings the main window's status bar and preview up to date with the entry just written.
  main_.HalvexTable1AfterScroll();
  main_.Form().DBG1->setFocus();
  accept();
}

void TfrmEdit::btnCancelClick() { reject(); }

void TfrmEdit::PopupMenu1Popup() {
  UpdateEditMenu(*ui->LabeledEdit1, {ui->mnuCut, ui->mnuCopy, ui->mnuPaste, ui->mnuSelectAll});
}

void TfrmEdit::PopupMenu2Popup() {
  UpdateEditMenu(*ui->Memo1, {ui->MenuItem1, ui->MenuItem3, ui->MenuItem5, ui->MenuItem7});
}
