#pragma once
// Pieces the album's GUI tests share: a fresh engine and program folder per
// test, recorded message boxes, shell calls and chosen files, JPEG files of
// a given size, a way to act inside a modal window while it runs, and a
// slowed save or load that records its progress window.

#include <QAbstractItemModel>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProgressDialog>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "album.h"
#include "catalogue_progress.h"
#include "engine/client/database_list.h"
#include "platform/ui/ansi_text.h"
#include "engine/client/table.h"
#include "engine/client/blob_stream.h"
#include "platform/ui/message_box.h"
#include "platform/ui/open_picture_dialog.h"
#include "platform/ui/shell.h"

// One catalogue entry as the tests compare it.
struct TEntry {
  QString title;
  QString imageName;
  QString text;
  QByteArray picture;
  friend bool operator==(const TEntry&, const TEntry&) = default;
};

namespace QTest {
template <>
inline char* toString(const TEntry& entry) {
  return qstrdup(qPrintable(QStringLiteral("{%1 | %2 | %3 | %4 bytes}")
                                .arg(entry.title, entry.imageName, entry.text)
                                .arg(entry.picture.size())));
}
}  // namespace QTest

// The titles the list shows, top to bottom.
inline QStringList ListTitles(const QAbstractItemModel& model) {
  QStringList titles;
  for (int row = 0; row < model.rowCount(); ++row) titles << model.index(row, 0).data().toString();
  return titles;
}

// The table's current entry, its picture read through a BLOB stream.
inline TEntry CurrentEntry(halvex::THalvexTable& table) {
  using platform::ui::AnsiToQString;
  TEntry entry{AnsiToQString(table.FieldByName("Title").AsString()),
               AnsiToQString(table.FieldByName("ImageName").AsString()),
               AnsiToQString(table.FieldByName("Text").AsString()), {}};
  platform::TField& image = table.FieldByName("Image");
  if (!image.IsNull()) {
    halvex::THalvexBlobStream stream(image, platform::bmRead);
    entry.picture.resize(static_cast<qsizetype>(stream.GetSize()));
    stream.Read(entry.picture.data(), entry.picture.size());
  }
  return entry;
}

// Every entry in the table's order (the current entry moves to the last).
inline std::vector<TEntry> AllEntries(halvex::THalvexTable& table) {
  std::vector<TEntry> entries;
  for (table.First(); !table.EOF_(); table.Next()) entries.push_back(CurrentEntry(table));
  return entries;
}

struct TRecordedMessage {
  platform::ui::TMessageKind kind;
  QString text;
};

// Hooks in place for one test; restored when destroyed.
class TAlbumHarness {
 public:
  TAlbumHarness() {
    platform::ui::MessageBoxHook = [this](QWidget*, platform::ui::TMessageKind kind, const QString& text) {
      messages.push_back({kind, text});
    };
    platform::ui::ShellOpenHook = [this](const QString& address) { opened << address; };
    platform::ui::TOpenPictureDialog::ExecuteHook =
        [this](const platform::ui::TOpenPictureDialog& dialog) -> std::optional<QString> {
      dialogTitles << dialog.Title;
      if (files.empty()) return std::nullopt;
      QString next = files.front();
      files.pop_front();
      return next;
    };
  }
  ~TAlbumHarness() {
    platform::ui::MessageBoxHook = nullptr;
    platform::ui::ShellOpenHook = nullptr;
    platform::ui::TOpenPictureDialog::ExecuteHook = nullptr;
    TCatalogueProgress::Hook = nullptr;
  }

  QStringList MessageTexts() const {
    QStringList texts;
    for (const TRecordedMessage& message : messages) texts << message.text;
    return texts;
  }

  std::vector<TRecordedMessage> messages;
  QStringList opened;
  QStringList dialogTitles;
  std::deque<QString> files;  // what the next open dialogs choose
};

// A JPEG file of the given size; returns its bytes.
inline QByteArray WriteJpeg(const QString& path, QSize size, QColor colour = Qt::darkCyan) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("cannot write %s", qPrintable(path));
  return bytes;
}

inline QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs `act` inside the modal loop that `open` starts, on the window that
// is modal then. A watchdog closes a window a failed check left open.
inline void InModal(const std::function<void()>& open, const std::function<void(QWidget* modal)>& act) {
  bool ran = false;
  QTimer::singleShot(0, [&] {
    ran = true;
    act(QApplication::activeModalWidget());
  });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  watchdog.start(10000);
  open();
  if (!ran) qFatal("the modal window never ran");
}

// Watches the catalogue's saves and loads through the progress hook. Work of
// the kind `slowed` is held up once, past half a second, so that its
// progress window must show; each later report records what the window
// shows, and the first one while it is shown runs `whileShown`.
struct TSlowWork {
  explicit TSlowWork(halvex::THalvexTableOperation kind) : slowed(kind) {
    TCatalogueProgress::Hook = [this](halvex::THalvexTableOperation operation, double progress, bool&) {
      if (progress == 0) ++started[operation];
      if (operation != slowed || progress == 0) return;
      if (!heldUp) {
        heldUp = true;
        QTest::qSleep(600);
        return;
      }
      const auto* window = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
      if (!window || !window->isVisible()) return;
      captions << window->windowTitle();
      values << window->value();
      if (whileShown && !ranWhileShown) {
        ranWhileShown = true;
        whileShown();
      }
    };
  }
  ~TSlowWork() { TCatalogueProgress::Hook = nullptr; }
  TSlowWork(const TSlowWork&) = delete;
  TSlowWork& operator=(const TSlowWork&) = delete;

  // Whether the bar only moved forward, in at least two steps short of the end.
  bool Advanced() const {
    if (values.size() < 2 || values.front() <= 0 || values.back() >= 100) return false;
    for (qsizetype i = 1; i < values.size(); ++i)
      if (values[i] <= values[i - 1]) return false;
    return true;
  }
  QString Bar() const {
    QStringList steps;
    for (int value : values) steps << QString::number(value);
    return QStringLiteral("bar: ") + steps.join(' ');
  }

  const halvex::THalvexTableOperation slowed;
  std::function<void()> whileShown;
  QMap<halvex::THalvexTableOperation, int> started;  // saves and loads begun, by kind
  bool heldUp = false;
  bool ranWhileShown = false;
  QStringList captions;  // of the shown window, at each report after the hold-up
  QList<int> values;     // its bar at those reports
};
