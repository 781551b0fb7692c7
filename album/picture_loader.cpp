#include "picture_loader.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <array>

#include "platform/ui/ansi_text.h"
#include "platform/ui/jpeg.h"

namespace {

// Read by every decoding thread, set by tests: a copy is taken under the lock.
QMutex hookMutex;
TPictureLoader::TDecodeHook decodeHook;  // guarded by hookMutex

TPictureLoader::TDecodeHook CurrentHook() {
  QMutexLocker lock(&hookMutex);
  return decodeHook;
}

}  // namespace

void TPictureLoader::SetDecodeHook(TDecodeHook hook) {
  QMutexLocker lock(&hookMutex);
  decodeHook = std::move(hook);
}

// What a queued decode needs after its loader may have gone.
struct TPictureLoader::TShared {
  std::array<std::atomic<quint64>, kLanes> generation{};
  QMutex mutex;
  TPictureLoader* loader = nullptr;  // guarded by mutex; null once the loader is destroyed
};

namespace {

int PriorityOf(TPictureLoader::TLane lane) {
  switch (lane) {
    case TPictureLoader::TLane::Current:
    case TPictureLoader::TLane::Full:
      return 3;
    case TPictureLoader::TLane::Thumbnail:
      return 2;
    case TPictureLoader::TLane::Ahead:
      break;
  }
  return 1;
}

}  // namespace

int TPictureLoader::ThreadsOf(TLane lane) {
  if (lane != TLane::Current && lane != TLane::Full) return 1;
  return std::max(1, QThread::idealThreadCount());
}

TPictureLoader::TPictureLoader(QThreadPool& pool, qint64 cachePixels, QObject* parent)
    : QObject(parent), pool_(pool), shared_(std::make_shared<TShared>()) {
  cache_.setMaxCost(cachePixels);
  shared_->loader = this;
}

TPictureLoader::~TPictureLoader() {
  for (auto& generation : shared_->generation) ++generation;
  // A decode that finishes from now on has no one to tell; the events it
  // posted before go with this object.
  QMutexLocker lock(&shared_->mutex);
  shared_->loader = nullptr;
}

QImage TPictureLoader::Cached(quint64 key, QSize box) {
  const QImage* image = cache_.object(KeyOf(key, box));
  return image != nullptr ? *image : QImage();
}

bool TPictureLoader::Pending(quint64 key, QSize box) const {
  const auto found = pending_.constFind(KeyOf(key, box));
  return found != pending_.cend() &&
         (found->started->load() || shared_->generation[found->lane].load() == found->generation);
}

void TPictureLoader::Forget(quint64 key) {
  for (const TCacheKey& cached : cache_.keys())
    if (cached.key == key) cache_.remove(cached);
}

void TPictureLoader::Drop(TLane lane) { ++shared_->generation[static_cast<int>(lane)]; }

void TPictureLoader::Request(TLane lane, quint64 key, const QByteArray& bytes, QSize box) {
  const TCacheKey cacheKey = KeyOf(key, box);
  if (lane == TLane::Current) Drop(lane);
  // A picture asked for in another lane may be dropped from there before
  // it starts: the current one is asked for in its own lane.
  const auto pending = pending_.constFind(cacheKey);
  if (Pending(key, box) &&
      (lane != TLane::Current || pending->lane == int(TLane::Current) || pending->started->load()))
    return;
  const int index = static_cast<int>(lane);
  const quint64 generation = shared_->generation[index].load();
  const quint64 serial = ++serial_;
  auto started = std::make_shared<std::atomic<bool>>(false);
  pending_.insert(cacheKey, {index, generation, serial, started});
  std::shared_ptr<TShared> shared = shared_;
  pool_.start(
      [shared, index, generation, serial, started, key, bytes, box] {
        const bool dropped = shared->generation[index].load() != generation;
        if (!dropped) started->store(true);
        QImage image;
        QString error;
        if (!dropped) {
          if (const TDecodeHook hook = CurrentHook()) hook(key);
          try {
            // A thumbnail may come from the one the camera embedded.
            image = index == int(TLane::Thumbnail)
                        ? platform::ui::DecodeJpegThumbnail(bytes, box)
                        : platform::ui::DecodeJpeg(bytes, box, ThreadsOf(static_cast<TLane>(index)));
          } catch (const platform::ui::EJpegError& failure) {
            error = platform::ui::AnsiToQString(failure.Message());
          } catch (const std::bad_alloc&) {
            error = QStringLiteral("Out of memory");
          }
        }
        QMutexLocker lock(&shared->mutex);
        if (shared->loader == nullptr) return;
        QMetaObject::invokeMethod(
            shared->loader,
            [loader = shared->loader, serial, key, box, image, error, dropped] {
              loader->Finish(serial, key, box, image, error, dropped);
            },
            Qt::QueuedConnection);
      },
      PriorityOf(lane));
}

void TPictureLoader::Finish(quint64 serial, quint64 key, QSize box, const QImage& image, const QString& error,
                            bool dropped) {
  // A newer request of the same picture may have replaced a dropped one.
  const auto found = pending_.find(KeyOf(key, box));
  if (found != pending_.end() && found->serial == serial) pending_.erase(found);
  if (dropped) return;
  if (!image.isNull()) {
    const qint64 pixels = qint64(image.width()) * image.height();
    if (pixels <= cache_.maxCost()) cache_.insert(KeyOf(key, box), new QImage(image), pixels);
  }
  emit Decoded(key, box, image, error);
}
