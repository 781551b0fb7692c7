#pragma once
// What the new-entry and edit dialogs share: the rules for names, titles and
// texts, the pop-up menus of their two boxes, and writing an entry into the
// catalogue table so that a failure leaves the table as it was.

#include <QByteArray>
#include <QMenu>
#include <QPushButton>
#include <QString>
#include <functional>
#include <string>

#include "platform/ui/message_box.h"
#include "platform/ui/open_picture_dialog.h"

class QAction;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace halvex {
class THalvexTable;
}

// Text stored when the text box holds only blanks.
inline constexpr const char* kNoText = "Nincs szöveg.";

// The file name without its folder and without its last four characters
// (meant for ".jpg"); empty for a name of four characters or fewer.
QString PictureBaseName(const QString& path);
// Nothing but blanks and control characters.
bool IsBlank(const QString& text);
// The text box's text, or kNoText when it is blank.
QString EntryText(const QString& text);

// The actions of one box's menu in the order cut, copy, paste, select all.
struct TEditMenuActions {
  QAction* cut;
  QAction* copy;
  QAction* paste;
  QAction* selectAll;
};
// Builds the menu (separators between the items) and wires the actions to
// the box; `popup` runs before the menu opens.
QMenu* MakeEditMenu(QWidget& box, const TEditMenuActions& actions, const std::function<void()>& popup);
// Enabling rules: cut and copy with a selection, paste with text on the
// clipboard, select all with any text.
void UpdateEditMenu(const QLineEdit& box, const TEditMenuActions& actions);
void UpdateEditMenu(const QPlainTextEdit& box, const TEditMenuActions& actions);

// What both entry dialogs set up alike: the picture dialog, the menus of
// the title and text boxes (kept in `titleMenu` and `textMenu`, Qt children
// of the boxes) and the three buttons. `Form` is the dialog's generated form.
template <typename Dialog, typename Form>
void WireEntryDialog(Dialog& dialog, Form& form, platform::ui::TOpenPictureDialog& pictureDialog, QMenu*& titleMenu,
                     QMenu*& textMenu) {
  using platform::ui::RunGuarded;
  pictureDialog.Title = QStringLiteral("Kép importálása");
  pictureDialog.Filter = QStringLiteral("JPEG Image File (*.jpg)");
  pictureDialog.DefaultExt = QStringLiteral("jpg");
  titleMenu = MakeEditMenu(*form.LabeledEdit1, {form.mnuCut, form.mnuCopy, form.mnuPaste, form.mnuSelectAll},
                           [&dialog] { dialog.PopupMenu1Popup(); });
  titleMenu->setObjectName("PopupMenu1");
  textMenu = MakeEditMenu(*form.Memo1, {form.MenuItem1, form.MenuItem3, form.MenuItem5, form.MenuItem7},
                          [&dialog] { dialog.PopupMenu2Popup(); });
  textMenu->setObjectName("PopupMenu2");
  QObject::connect(form.btnImage, &QPushButton::clicked, &dialog,
                   [&dialog] { RunGuarded(&dialog, [&dialog] { dialog.btnImageClick(); }); });
  QObject::connect(form.btnOK, &QPushButton::clicked, &dialog,
                   [&dialog] { RunGuarded(&dialog, [&dialog] { dialog.btnOKClick(); }); });
  QObject::connect(form.btnCancel, &QPushButton::clicked, &dialog, [&dialog] { dialog.btnCancelClick(); });
}
// Centres a window on the primary screen.
void CentreOnScreen(QWidget& window);

// The picture file's bytes, checked to decode as JPEG; raises
// platform::ui::EJpegError otherwise.
QByteArray ReadPictureFile(const QString& path);

// Fields of an entry as the table stores them (narrow text).
struct TEntryValues {
  std::string title;
  std::string imageName;
  std::string text;
  const QByteArray* picture = nullptr;  // null: the Image field stays as it is
};
// Opens the table, inserts a record (or edits the current one), sets the
// fields and posts. On any failure the change is cancelled and the error
// raised again.
void WriteEntry(halvex::THalvexTable& table, bool insert, const TEntryValues& values);
