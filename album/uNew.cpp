/*
 * Dialog that builds a new catalogue entry from a picture file, a title and a text, and writes it
 * into the main window's table. Showing it empties every field and forgets the last picture.
 * Picking a file loads the picture scaled to the picture box and proposes the file's base name as
 * the title. OK then reads the file's bytes, writes the entry and moves focus to the main window's
 * grid. The picture dialog's FileName links the picker and OK: OK goes only by it, never by
 * chosenFile_.
 */
#include "uNew.h"

#include <QMenu>

#include "entry_dialog.h"
#include "platform/ui/ansi_text.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/jpeg.h"
#include "platform/ui/message_box.h"
#include "platform/ui/picture_box.h"
#include "uMain.h"
#include "ui_uMain.h"
#include "ui_uNew.h"

using platform::ui::QStringToAnsi;

TfrmNew::TfrmNew(TfrmMain& main) : QDialog(&main), main_(main), ui(std::make_unique<Ui::TfrmNew>()) {
  ui->setupUi(this);
  WireEntryDialog(*this, *ui, openPictureDialog1_, popupMenu1_, popupMenu2_);
}

TfrmNew::~TfrmNew() = default;

QLineEdit& TfrmNew::LabeledEdit1() const { return *ui->LabeledEdit1; }
QPlainTextEdit& TfrmNew::Memo1() const { return *ui->Memo1; }
platform::ui::TPictureBox& TfrmNew::Image1() const { return *ui->Image1; }

void TfrmNew::showEvent(QShowEvent* event) {
  CentreOnScreen(*this);
  FormShow();
  // FormShow runs before the base handler, so every field is already emptied when the dialog
  // appears.
  QDialog::showEvent(event);
}

void TfrmNew::FormShow() {
  ui->LabeledEdit1->clear();
  ui->Memo1->clear();
  ui->Image1->Clear();
  openPictureDialog1_.FileName.clear();
  chosenFile_.clear();
  ui->LabeledEdit1->setFocus();
}

void TfrmNew::btnImageClick() {
  if (!openPictureDialog1_.Execute(this)) return;
  // The title and picture are emptied before loading, so a failed load leaves both empty rather
  // than showing the previous choice.
  ui->LabeledEdit1->clear();
  ui->Image1->Clear();
  try {
    // A file that fails to load clears FileName, so OK refuses until another picture is chosen.
    // The exception still reaches the caller.
    ui->Image1->SetPicture(platform::ui::LoadJpegFile(openPictureDialog1_.FileName, ui->Image1->size()));
  } catch (...) {
    // Nothing of a file that is not a picture is kept.
    openPictureDialog1_.FileName.clear();
    throw;
  }
  chosenFile_ = openPictureDialog1_.FileName;
  ui->LabeledEdit1->setText(PictureBaseName(chosenFile_));
}

void TfrmNew::btnOKClick() {
  const QString file = openPictureDialog1_.FileName;
  if (file.isEmpty()) {
    platform::ui::ShowMessage(this, QStringLiteral("Adjon képet a rekordhoz."));
    return;
  }
  // A blank title falls back to the file's base name, so a picture picked without typing is still
  // titled.
  const QString title = IsBlank(ui->LabeledEdit1->text()) ? PictureBaseName(file) : ui->LabeledEdit1->text();
  const QByteArray picture = ReadPictureFile(file);
  WriteEntry(main_.HalvexTable1(), true,
             {QStringToAnsi(title), QStringToAnsi(PictureBaseName(file) + QStringLiteral(".jpg")),
              QStringToAnsi(EntryText(ui->Memo1->toPlainText())), &picture});
  main_.HalvexTable1AfterScroll();
  main_.Form().DBG1->setFocus();
  accept();
}

void TfrmNew::btnCancelClick() { reject(); }

void TfrmNew::PopupMenu1Popup() {
  UpdateEditMenu(*ui->LabeledEdit1, {ui->mnuCut, ui->mnuCopy, ui->mnuPaste, ui->mnuSelectAll});
}

void TfrmNew::PopupMenu2Popup() {
  UpdateEditMenu(*ui->Memo1, {ui->MenuItem1, ui->MenuItem3, ui->MenuItem5, ui->MenuItem7});
}
