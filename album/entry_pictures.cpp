/*
 * Decodes entry pictures for the main window through two TPictureLoaders that share one thread
 * pool: one for the preview box and one for list thumbnails. ShowCurrent asks for the current
 * entry's preview. PreviewDecoded shows the result if it is still the one wanted, and then
 * AskNeighbours asks for the rows beside it. Scrolling and Thumbnail ask for thumbnails. A resize
 * of the preview box, after a quiet pause, asks for the picture again at the new size. Every
 * request is keyed by KeyOf, so Changed makes older decodes of an entry unreachable.
 */
#include "entry_pictures.h"

#include <QEvent>
#include <QScrollBar>

#include "engine/client/blob_stream.h"
#include "engine/client/table.h"
#include "platform/db/field.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/db_grid_model.h"
#include "platform/ui/picture_box.h"

QByteArray ReadPictureBytes(platform::TField& field) {
  halvex::THalvexBlobStream stream(field, platform::bmRead);
  QByteArray bytes;
  // The buffer is sized from the stream's length. If the stream ends early, the loop stops and
  // truncate keeps only the bytes actually read.
  bytes.resize(static_cast<qsizetype>(stream.GetSize()));
  qsizetype done = 0;
  while (done < bytes.size()) {
    const std::int64_t got = stream.Read(bytes.data() + done, bytes.size() - done);
    if (got <= 0) break;
    done += static_cast<qsizetype>(got);
  }
  bytes.truncate(done);
  return bytes;
}

TEntryPictures::TEntryPictures(halvex::THalvexTable& table, platform::ui::TDBGrid& list,
                               platform::ui::TPictureBox& preview)
    : table_(table),
      list_(list),
      preview_(preview),
      previews_(pool_, kPreviewPixels),
      thumbnails_(pool_, kThumbnailPixels) {
  // Two decodes at a time: the interface thread keeps a core of its own
  // on a two-core machine only when the other work is light.
  pool_.setMaxThreadCount(kDecodeThreads);
  connect(&previews_, &TPictureLoader::Decoded, this, &TEntryPictures::PreviewDecoded);
  connect(&thumbnails_, &TPictureLoader::Decoded, this,
          [this](quint64 key, QSize, const QImage& image, const QString&) {
            if (image.isNull()) brokenThumbnails_.insert(key);
            emit ThumbnailMade();
          });
  resizeTimer_.setSingleShot(true);
  resizeTimer_.setInterval(kResizeDelayMs);
  // Each resize restarts the single-shot timer, so only the last size in a burst is decoded, and
  // only if it differs from the size already asked for.
  connect(&resizeTimer_, &QTimer::timeout, this, [this] {
    if (hasCurrent_ && PreviewBox() != currentBox_) {
      currentBox_ = PreviewBox();
      const QImage cached = previews_.Cached(currentKey_, currentBox_);
      if (!cached.isNull())
        preview_.SetPicture(cached);
      else
        previews_.Request(TPictureLoader::TLane::Current, currentKey_, currentBytes_, currentBox_);
    }
  });
  preview_.installEventFilter(this);
  connect(list_.verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { AskThumbnailsInView(); });
}

// Queued requests of every lane are dropped first, so no further decodes start while the members
// are being destroyed.
TEntryPictures::~TEntryPictures() {
  previews_.Drop(TPictureLoader::TLane::Current);
  previews_.Drop(TPictureLoader::TLane::Ahead);
  thumbnails_.Drop(TPictureLoader::TLane::Thumbnail);
}

quint64 TEntryPictures::KeyOf(std::int32_t recID) const {
  // The RecID is in the high 32 bits and the version in the low 32. RecID 7 at version 2 gives
  // 0x0000000700000002, and an entry never changed has version 0.
  return (quint64(quint32(recID)) << 32) | versions_.value(recID);
}

QSize TEntryPictures::PreviewBox() const { return preview_.size(); }

bool TEntryPictures::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &preview_ && event->type() == QEvent::Resize) resizeTimer_.start();
  return QObject::eventFilter(watched, event);
}

void TEntryPictures::ShowCurrent() {
  // Cleared first, so any decode for the previous entry that arrives later fails PreviewDecoded's
  // test and is ignored.
  hasCurrent_ = false;
  currentBytes_.clear();
  if (!table_.Active() || table_.IsEmpty()) {
    preview_.Clear();
    return;
  }
  platform::TField& image = table_.FieldByName("Image");
  if (image.IsNull()) {
    preview_.Clear();
    previews_.Drop(TPictureLoader::TLane::Current);
    AskNeighbours();
    return;
  }
  currentKey_ = KeyOf(table_.FieldByName("RecID").AsInteger());
  currentBox_ = PreviewBox();
  hasCurrent_ = true;
  const QImage cached = previews_.Cached(currentKey_, currentBox_);
  if (!cached.isNull()) {
    preview_.SetPicture(cached);
    previews_.Drop(TPictureLoader::TLane::Current);
    AskNeighbours();
  } else {
    preview_.Clear();
    currentBytes_ = ReadPictureBytes(image);
    previews_.Request(TPictureLoader::TLane::Current, currentKey_, currentBytes_, currentBox_);
    // The neighbours wait for it: their decodes would take the cores its
    // bands are decoded on.
    previews_.Drop(TPictureLoader::TLane::Ahead);
  }
}

void TEntryPictures::PreviewDecoded(quint64 key, QSize box, const QImage& image, const QString& error) {
  // Stale results for another entry or another box size are dropped. The neighbours are asked for
  // only here, once the current picture's decode has finished.
  if (!hasCurrent_ || key != currentKey_ || box != currentBox_) return;
  AskNeighbours();
  if (image.isNull()) {
    hasCurrent_ = false;  // told once
    if (OnError) OnError(error);
    return;
  }
  preview_.SetPicture(image);
  emit PreviewShown(image);
}

bool TEntryPictures::RowPicture(int row, std::int32_t& recID, const std::function<void()>& readPicture) {
  platform::ui::TDBGridModel& model = list_.Model();
  bool has = false;
  // The fields are read only inside ReadRow's callback, where they hold that row's values; a row
  // without a picture leaves has false and recID unchanged.
  model.ReadRow(row, [&] {
    platform::TField& image = table_.FieldByName("Image");
    if (image.IsNull()) return;
    has = true;
    recID = table_.FieldByName("RecID").AsInteger();
    if (readPicture) readPicture();
  });
  return has;
}

void TEntryPictures::AskNeighbours() {
  previews_.Drop(TPictureLoader::TLane::Ahead);
  platform::ui::TDBGridModel& model = list_.Model();
  const int current = model.CurrentRow();
  // Nothing is asked for while the table is being inserted into or edited, or when no row is
  // current.
  if (current < 0 || table_.State() != platform::dsBrowse) return;
  const QSize box = PreviewBox();
  // Nearer rows come first, with the row below before the row above. For current row 5 with
  // kNeighbours 1, row 6 is asked for, then row 4.
  for (int distance = 1; distance <= kNeighbours; ++distance)
    for (const int row : {current + distance, current - distance}) {
      if (row < 0 || row >= model.rowCount()) continue;
      std::int32_t recID = 0;
      RowPicture(row, recID, [&] {
        const quint64 key = KeyOf(recID);
        // The picture bytes are read only when a decode is really needed.
        if (previews_.Pending(key, box) || !previews_.Cached(key, box).isNull()) return;
        previews_.Request(TPictureLoader::TLane::Ahead, key, ReadPictureBytes(table_.FieldByName("Image")), box);
      });
    }
}

QImage TEntryPictures::Thumbnail(int row) {
  platform::ui::TDBGridModel& model = list_.Model();
  if (row < 0 || row >= model.rowCount()) return {};
  QImage thumbnail;
  std::int32_t recID = 0;
  // An entry being inserted or edited has no stored picture to read yet.
  const bool browsing = table_.State() == platform::dsBrowse;
  RowPicture(row, recID, [&] {
    const quint64 key = KeyOf(recID);
    thumbnail = thumbnails_.Cached(key, ThumbnailBox());
    // A picture already cached is returned even while the table is not browsing; only a new
    // request waits for browse state.
    if (!thumbnail.isNull() || !browsing || brokenThumbnails_.contains(key) || thumbnails_.Pending(key, ThumbnailBox()))
      return;
    thumbnails_.Request(TPictureLoader::TLane::Thumbnail, key, ReadPictureBytes(table_.FieldByName("Image")),
                        ThumbnailBox());
  });
  return thumbnail;
}

void TEntryPictures::AskThumbnailsInView() {
  // Queued requests from the previous view are dropped, so fast scrolling decodes only what is now
  // in view.
  thumbnails_.Drop(TPictureLoader::TLane::Thumbnail);
  const int rows = list_.Model().rowCount();
  if (rows == 0) return;
  // rowAt gives -1 outside the rows: the first row falls back to 0, and a viewport reaching below
  // the last row uses rows - 1. With 100 rows and rows 10 to 25 in view, rows 10 to 29 are asked
  // for.
  const int first = std::max(list_.rowAt(0), 0);
  int last = list_.rowAt(list_.viewport()->height() - 1);
  if (last < 0) last = rows - 1;
  last = std::min(last + kRowsAhead, rows - 1);
  for (int row = first; row <= last; ++row) Thumbnail(row);
}

void TEntryPictures::Changed(std::int32_t recID) {
  // The old key is taken before the version moves on, so it is the old entries that are forgotten
  // and the next KeyOf gives a new key.
  const quint64 old = KeyOf(recID);
  ++versions_[recID];
  previews_.Forget(old);
  thumbnails_.Forget(old);
  brokenThumbnails_.remove(old);
}
