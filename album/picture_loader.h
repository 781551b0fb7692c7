#pragma once
// TPictureLoader: decodes JPEG pictures off the interface thread, each at
// the size of the box it is shown in, and keeps the results in a small
// cache counted in pixels.
//
// A request names a key (who the picture belongs to and which version of
// it), the bytes, the box and a lane. A newer request in the Current lane
// makes every older request of that lane that has not started unnecessary:
// it is dropped, so the newest selection wins when the user moves on faster
// than pictures decode. Drop() does the same for any lane. Decoded arrives
// on the loader's thread for each request that ran, with the picture or the
// decoder's message. The caller never waits for a decode.
//
// Owns: the cache and the state its decodes share. Not the thread pool,
// which must outlive the loader (its destructor waits for the decodes under
// way). Interface thread only, but for the decode hook, which runs on a
// decoding thread.

#include <QByteArray>
#include <QCache>
#include <QImage>
#include <QObject>
#include <QHash>
#include <QSize>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QThreadPool;

class TPictureLoader : public QObject {
  Q_OBJECT

 public:
  enum class TLane { Current, Ahead, Thumbnail, Full };
  static constexpr int kLanes = 4;

  // `cachePixels`: the most pixels the cache keeps (a picture larger than
  // that is delivered but not kept).
  TPictureLoader(QThreadPool& pool, qint64 cachePixels, QObject* parent = nullptr);
  ~TPictureLoader() override;

  // The picture of `key` decoded for `box`, when the cache has it.
  QImage Cached(quint64 key, QSize box);
  // Whether a request for `key` and `box` is queued or running.
  bool Pending(quint64 key, QSize box) const;
  // Asks for the picture of `key` fitting `box` (an invalid box: its
  // natural size). Nothing when it is pending already.
  void Request(TLane lane, quint64 key, const QByteArray& bytes, QSize box);
  // Every cached picture of `key`, at any size, goes.
  void Forget(quint64 key);
  // Requests of `lane` that have not started are dropped.
  void Drop(TLane lane);
  // The threads one decode of `lane` may use: the picture the user waits
  // for (the current one, the full-size one) is cut into bands decoded on
  // every core when its restart markers allow; the others take one thread
  // each, as the pool runs several of them at once.
  static int ThreadsOf(TLane lane);
  qint64 CachePixels() const { return cache_.totalCost(); }

  // Runs on the decoding thread before each decode; tests hold a decode up
  // here. Empty in the program. Safe to set while decodes run.
  using TDecodeHook = std::function<void(quint64 key)>;
  static void SetDecodeHook(TDecodeHook hook);

 signals:
  // `image` is null when the decode failed; `error` says why.
  void Decoded(quint64 key, QSize box, const QImage& image, const QString& error);

 private:
  struct TShared;
  struct TCacheKey {
    quint64 key;
    int width, height;
    friend bool operator==(const TCacheKey&, const TCacheKey&) = default;
    friend size_t qHash(const TCacheKey& k, size_t seed = 0) noexcept {
      return qHashMulti(seed, k.key, k.width, k.height);
    }
  };
  static TCacheKey KeyOf(quint64 key, QSize box) { return {key, box.width(), box.height()}; }
  struct TPending {
    int lane;
    quint64 generation;
    quint64 serial;
    std::shared_ptr<std::atomic<bool>> started;  // set by the decoding thread once it will deliver
  };
  void Finish(quint64 serial, quint64 key, QSize box, const QImage& image, const QString& error, bool dropped);

  QThreadPool& pool_;
  std::shared_ptr<TShared> shared_;  // with every decode queued or running
  QCache<TCacheKey, QImage> cache_;
  QHash<TCacheKey, TPending> pending_;  // requests that will still decode
  quint64 serial_ = 0;
};
