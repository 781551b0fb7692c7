#pragma once
// TEntryPictures: the pictures of the catalogue's entries as the main window
// shows them. The preview of the current entry is decoded off the interface
// thread at the size of the preview box (on every core when the picture
// allows), the entries beside it in the list ahead of time once it is
// shown; the list's rows get thumbnails about kThumbnailHeight
// pixels high, made off the interface thread for the rows in view and a few
// below them. Both are kept in small caches counted in pixels (thumbnails
// are never written into the catalogue).
//
// A decoded picture is known by the entry's RecID and a version that
// Changed() moves on, so an entry whose picture changed never shows its
// old one; the old pictures leave the caches at once.
//
// Owns: its decoding threads and the two loaders. Not the table, the list
// or the preview box, which must outlive it (the main window declares it
// after them). Interface thread only.

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QThreadPool>
#include <QTimer>
#include <cstdint>
#include <functional>

#include "picture_loader.h"

namespace halvex {
class THalvexTable;
}
namespace platform {
class TField;
}
namespace platform::ui {
class TDBGrid;
class TPictureBox;
}  // namespace platform::ui

// The whole value of a BLOB field of the current record.
QByteArray ReadPictureBytes(platform::TField& field);

class TEntryPictures : public QObject {
  Q_OBJECT

 public:
  static constexpr int kThumbnailHeight = 64;
  static constexpr int kThumbnailWidth = 86;  // a 4:3 landscape fits, a portrait is narrower
  static constexpr int kRowsAhead = 4;         // thumbnails made below the last row in view
  static constexpr int kNeighbours = 1;        // previews decoded ahead on each side
  static constexpr qint64 kPreviewPixels = 8 << 20;
  static constexpr qint64 kThumbnailPixels = 2 << 20;
  static constexpr int kResizeDelayMs = 100;
  static constexpr int kDecodeThreads = 2;  // decodes run at once (thumbnails, neighbours)

  TEntryPictures(halvex::THalvexTable& table, platform::ui::TDBGrid& list, platform::ui::TPictureBox& preview);
  ~TEntryPictures() override;

  // Shows the current entry's picture: at once when it is cached, else the
  // box is cleared and the picture asked for. Raises what reading the
  // picture out of the table raises.
  void ShowCurrent();
  // The entry's picture may have changed: its decoded pictures go.
  void Changed(std::int32_t recID);
  // The thumbnail of the list's `row` when it is made; a null image
  // otherwise (it is then asked for, unless the row has no picture or its
  // picture cannot be decoded).
  QImage Thumbnail(int row);
  static QSize ThumbnailBox() { return {kThumbnailWidth, kThumbnailHeight}; }
  // Asks for the thumbnails of the rows in view and kRowsAhead below;
  // those asked for before and not started are dropped.
  void AskThumbnailsInView();

  quint64 KeyOf(std::int32_t recID) const;
  TPictureLoader& Previews() noexcept { return previews_; }
  TPictureLoader& Thumbnails() noexcept { return thumbnails_; }
  // The box the current picture is decoded for.
  QSize PreviewBox() const;

  // The current entry's picture could not be decoded: the decoder's message.
  std::function<void(const QString& message)> OnError;

 signals:
  void ThumbnailMade();
  // The current entry's picture arrived in the preview.
  void PreviewShown(const QImage& picture);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void AskNeighbours();
  void PreviewDecoded(quint64 key, QSize box, const QImage& image, const QString& error);
  // Runs `read` on the list's `row` and returns whether the row has a
  // picture; `recID` is its entry's.
  bool RowPicture(int row, std::int32_t& recID, const std::function<void()>& readPicture);

  halvex::THalvexTable& table_;
  platform::ui::TDBGrid& list_;
  platform::ui::TPictureBox& preview_;
  QThreadPool pool_;  // before the loaders: it waits for their decodes when it goes
  TPictureLoader previews_;
  TPictureLoader thumbnails_;
  QHash<std::int32_t, quint32> versions_;
  QSet<quint64> brokenThumbnails_;
  bool hasCurrent_ = false;
  quint64 currentKey_ = 0;
  QSize currentBox_;
  QByteArray currentBytes_;  // kept for a decode at another size
  QTimer resizeTimer_;
};
