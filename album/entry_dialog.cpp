/*
 * Helpers shared by the new-entry and edit dialogs. They derive names and texts from the user's
 * input, build and enable the cut, copy, paste and select-all menus of a line box or a text box,
 * and check a picture file as JPEG. WriteEntry writes the fields through an insert or an edit of
 * the table and cancels that change if any step after it fails.
 */
#include "entry_dialog.h"

#include <algorithm>
#include <cstdint>

#include <QAction>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QPlainTextEdit>

#include "engine/client/blob_stream.h"
#include "engine/client/table.h"
#include "platform/db/field.h"
#include "platform/ui/jpeg.h"

QString PictureBaseName(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  // For "C:/képek/fa.jpg" the name is "fa.jpg", so the result is "fa". A name such as "a.jp" gives
  // an empty string.
  return name.size() <= 4 ? QString() : name.left(name.size() - 4);
}

bool IsBlank(const QString& text) {
  // An empty text counts as blank too, because all_of is true on an empty range, so EntryText("")
  // gives kNoText.
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= u' '; });
}

QString EntryText(const QString& text) { return IsBlank(text) ? QString::fromUtf8(kNoText) : text; }

namespace {

bool ClipboardHasText() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return data != nullptr && data->hasText();
}

}  // namespace

QMenu* MakeEditMenu(QWidget& box, const TEditMenuActions& actions, const std::function<void()>& popup) {
  auto* menu = new QMenu(&box);
  menu->addAction(actions.cut);
  menu->addSeparator();
  menu->addAction(actions.copy);
  menu->addSeparator();
  menu->addAction(actions.paste);
  menu->addSeparator();
  menu->addAction(actions.selectAll);
  // The menu is a child of the box, so the connection goes when either of them is destroyed. popup
  // runs before the menu is shown.
  QObject::connect(&box, &QWidget::customContextMenuRequested, menu, [&box, menu, popup](const QPoint& at) {
    popup();
    // A plain text edit reports the position in its viewport's coordinates, so the position is
    // mapped from the viewport; a line edit maps it from itself.
    QWidget* surface = qobject_cast<QPlainTextEdit*>(&box) ? static_cast<QPlainTextEdit&>(box).viewport() : &box;
    menu->popup(surface->mapToGlobal(at));
  });
  // A box that is neither a QLineEdit nor a QPlainTextEdit gets the menu, but its actions are not
  // connected to anything.
  if (auto* line = qobject_cast<QLineEdit*>(&box)) {
    QObject::connect(actions.cut, &QAction::triggered, line, &QLineEdit::cut);
    QObject::connect(actions.copy, &QAction::triggered, line, &QLineEdit::copy);
    QObject::connect(actions.paste, &QAction::triggered, line, &QLineEdit::paste);
    QObject::connect(actions.selectAll, &QAction::triggered, line, &QLineEdit::selectAll);
  } else if (auto* text = qobject_cast<QPlainTextEdit*>(&box)) {
    QObject::connect(actions.cut, &QAction::triggered, text, &QPlainTextEdit::cut);
    QObject::connect(actions.copy, &QAction::triggered, text, &QPlainTextEdit::copy);
    QObject::connect(actions.paste, &QAction::triggered, text, &QPlainTextEdit::paste);
    QObject::connect(actions.selectAll, &QAction::triggered, text, &QPlainTextEdit::selectAll);
  }
  return menu;
}

void UpdateEditMenu(const QLineEdit& box, const TEditMenuActions& actions) {
  actions.cut->setEnabled(box.hasSelectedText());
  actions.copy->setEnabled(box.hasSelectedText());
  actions.paste->setEnabled(ClipboardHasText());
  actions.selectAll->setEnabled(!box.text().isEmpty());
}

void UpdateEditMenu(const QPlainTextEdit& box, const TEditMenuActions& actions) {
  const bool selected = box.textCursor().hasSelection();
  actions.cut->setEnabled(selected);
  actions.copy->setEnabled(selected);
  actions.paste->setEnabled(ClipboardHasText());
  actions.selectAll->setEnabled(!box.toPlainText().isEmpty());
}

QByteArray ReadPictureFile(const QString& path) {
  QByteArray bytes = platform::ui::ReadWholeFile(path);
  // Only the check matters here; the bytes returned are the file's bytes as read, and a file that
  // no longer decodes raises before anything is stored.
  platform::ui::DecodeJpeg(bytes);  // the file may have changed since it was imported
  return bytes;
}

void WriteEntry(halvex::THalvexTable& table, bool insert, const TEntryValues& values) {
  table.Open();
  if (insert)
    table.Insert();
  else
    table.Edit();
  // The try starts after Insert or Edit, so Cancel runs only when a change is actually open.
  try {
    table.FieldByName("Title").SetAsString(values.title);
    table.FieldByName("ImageName").SetAsString(values.imageName);
    table.FieldByName("Text").SetAsString(values.text);
    if (values.picture != nullptr) {
      halvex::THalvexBlobStream stream(table.FieldByName("Image"), platform::bmWrite);
      const char* at = values.picture->constData();
      std::int64_t left = values.picture->size();
      // Writes can be partial, so the loop continues from where the last write ended. A write of
      // zero or fewer bytes throws rather than looping forever.
      while (left > 0) {
        const std::int64_t written = stream.Write(at, left);
        if (written <= 0) throw platform::Exception("Picture could not be stored");
        at += written;
        left -= written;
      }
    }
    table.Post();
  } catch (...) {
    table.Cancel();
    throw;
  }
}

void CentreOnScreen(QWidget& window) {
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    window.move(screen->availableGeometry().center() - window.rect().center());
}
