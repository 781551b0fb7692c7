#include "engine/storage/inflate_ahead.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <system_error>

#include "engine/storage/exact_io.h"
#include "engine/storage/wipe.h"

namespace halvex {
namespace {

// Below this a body inflates in a few milliseconds: a thread would not pay.
constexpr std::int64_t kDefaultThreshold = std::int64_t{4} << 20;

std::atomic<std::int64_t> testThreshold{0};

std::int32_t SlotBytes(std::int32_t asked, std::int64_t size) {
  // A small body needs no slot larger than itself.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(size, 1, std::max(asked, 1)));
}

}  // namespace

bool ShouldInflateAhead(std::int64_t bodySize) noexcept {
  const std::int64_t forced = testThreshold.load(std::memory_order_relaxed);
  if (forced > 0) return bodySize >= forced;
  static const bool severalCores = std::thread::hardware_concurrency() > 1;
  return severalCores && bodySize >= kDefaultThreshold;
}

void SetInflateAheadThresholdForTesting(std::int64_t threshold) noexcept {
  testThreshold.store(threshold, std::memory_order_relaxed);
}

// The compressed bytes as the ahead thread sees them: the feed slots the
// loading thread filled, in order. Position counts from 0; the only seek is
// the decompressing stream's move behind the stored bytes at its end.
class THalvexInflateAheadStream::TFeed final : public platform::TStream {
 public:
  explicit TFeed(THalvexInflateAheadStream& owner) : owner_(owner) {}

  std::int64_t Read(void* buffer, std::int64_t count) override {
    THalvexInflateAheadStream& o = owner_;
    if (count <= 0) return 0;
    if (!current_) {
      std::unique_lock lock(o.mutex_);
      o.changed_.wait(lock, [&o] { return o.stopping_ || o.feedFull_ > 0 || o.sourceDone_; });
      if (o.stopping_ || o.feedFull_ == 0) return 0;
      current_ = &o.feed_[o.feedHead_];
      offset_ = 0;
    }
    // The slot is this thread's until it is given back.
    const std::int64_t n = std::min<std::int64_t>(count, current_->length - offset_);
    std::memcpy(buffer, current_->bytes.Bytes() + offset_, static_cast<std::size_t>(n));
    offset_ += static_cast<std::int32_t>(n);
    position_ += n;
    if (offset_ == current_->length) {
      current_ = nullptr;
      {
        const std::lock_guard lock(o.mutex_);
        o.feedHead_ = (o.feedHead_ + 1) % o.feed_.size();
        --o.feedFull_;
      }
      o.changed_.notify_all();
    }
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override {
    if (origin == platform::TSeekOrigin::soBeginning && offset >= position_ && offset <= owner_.storedSize_)
      return offset;
    return position_;
  }

 private:
  THalvexInflateAheadStream& owner_;
  TSlot* current_ = nullptr;
  std::int32_t offset_ = 0;
  std::int64_t position_ = 0;
};

THalvexInflateAheadStream::THalvexInflateAheadStream(platform::TStream& source, std::uint8_t algorithm,
                                                     std::int64_t storedSize, std::int64_t expectedSize,
                                                     std::int32_t finishCode, std::int32_t slotSize)
    : source_(source),
      sourceStart_(source.Position()),
      storedSize_(std::max<std::int64_t>(storedSize, 0)),
      expectedSize_(std::max<std::int64_t>(expectedSize, 0)),
      finishCode_(finishCode),
      slotSize_(SlotBytes(slotSize, expectedSize_)) {
  slots_.resize(kSlotCount);
  for (TSlot& slot : slots_) slot.bytes = THalvexMemoryBlock(slotSize_);
  feed_.resize(kSlotCount);
  const std::int32_t feedSize = SlotBytes(slotSize, storedSize_);
  for (TSlot& slot : feed_) slot.bytes = THalvexMemoryBlock(feedSize);
  feedStream_ = std::make_unique<TFeed>(*this);
  inner_ = std::make_unique<THalvexDecompressingStream>(*feedStream_, algorithm, storedSize_, expectedSize_,
                                                        finishCode_);
  try {
    thread_ = std::jthread([this] { Run(); });
    ahead_ = true;
  } catch (const std::system_error&) {
    // No thread to be had (the process is at its limit): the body is read
    // from the source on this thread, as it would be without one.
    inner_.reset();
    inner_ = std::make_unique<THalvexDecompressingStream>(source_, algorithm, storedSize_, expectedSize_,
                                                          finishCode_);
  }
}

THalvexInflateAheadStream::~THalvexInflateAheadStream() {
  Stop();
  // The slots held table data.
  if (WipeEnabled()) {
    for (TSlot& slot : slots_) WipeBytes(slot.bytes.Bytes(), static_cast<std::size_t>(slot.bytes.Size()));
    for (TSlot& slot : feed_) WipeBytes(slot.bytes.Bytes(), static_cast<std::size_t>(slot.bytes.Size()));
  }
}

void THalvexInflateAheadStream::Stop() noexcept {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void THalvexInflateAheadStream::Run() noexcept {
  auto end = [this](std::exception_ptr readFailure, std::exception_ptr finishFailure) {
    {
      const std::lock_guard lock(mutex_);
      readFailure_ = std::move(readFailure);
      finishFailure_ = std::move(finishFailure);
      producing_ = false;
      done_ = true;
    }
    changed_.notify_all();
  };
  try {
    for (;;) {
      TSlot* slot = nullptr;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_ || full_ < slots_.size(); });
        if (stopping_) break;
        slot = &slots_[(head_ + full_) % slots_.size()];
      }
      // The slot is this thread's until it is counted as full.
      const std::int64_t got = inner_->Read(slot->bytes.Bytes(), slotSize_);
      const bool last = got < slotSize_;
      {
        const std::lock_guard lock(mutex_);
        slot->length = static_cast<std::int32_t>(got);
        if (got > 0) ++full_;
        if (last) producing_ = false;
      }
      changed_.notify_all();
      if (last) break;
    }
  } catch (...) {
    // Raised again on the loading thread once it has used the bytes before.
    end(std::current_exception(), nullptr);
    return;
  }
  // The end of the data is checked while the loading thread still parses;
  // what it finds is raised by Finish.
  std::exception_ptr finishFailure;
  {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      lock.unlock();
      end(nullptr, nullptr);
      return;
    }
  }
  try {
    inner_->Finish();
  } catch (...) {
    finishFailure = std::current_exception();
  }
  end(nullptr, finishFailure);
}

void THalvexInflateAheadStream::Feed() {
  for (;;) {
    TSlot* slot = nullptr;
    std::int64_t wanted = 0;
    {
      const std::lock_guard lock(mutex_);
      if (!CanFeed()) return;
      slot = &feed_[(feedHead_ + feedFull_) % feed_.size()];
      wanted = std::min<std::int64_t>(slot->bytes.Size(), storedSize_ - fed_);
    }
    // A free slot is this thread's until it is counted as full.
    const std::int64_t got = wanted > 0 ? source_.Read(slot->bytes.Bytes(), wanted) : 0;
    {
      const std::lock_guard lock(mutex_);
      if (got > 0) {
        slot->length = static_cast<std::int32_t>(got);
        fed_ += got;
        ++feedFull_;
      }
      // The stored bytes are all read, or the source ran short of them.
      if (got < wanted || wanted == 0 || fed_ == storedSize_) sourceDone_ = true;
    }
    changed_.notify_all();
  }
}

THalvexInflateAheadStream::TSlot* THalvexInflateAheadStream::NextFull() {
  if (current_) {
    {
      const std::lock_guard lock(mutex_);
      current_ = nullptr;
      head_ = (head_ + 1) % slots_.size();
      --full_;
    }
    changed_.notify_all();
  }
  for (;;) {
    Feed();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return full_ > 0 || !producing_ || CanFeed(); });
    if (full_ > 0) {
      current_ = &slots_[head_];
      currentOffset_ = 0;
      return current_;
    }
    if (!producing_) {
      if (readFailure_) std::rethrow_exception(readFailure_);
      return nullptr;
    }
  }
}

std::int64_t THalvexInflateAheadStream::Take(std::uint8_t* out, std::int64_t count) {
  std::int64_t done = 0;
  while (done < count) {
    if (!current_ || currentOffset_ == current_->length) {
      if (!NextFull()) break;
      continue;
    }
    const std::int64_t n = std::min<std::int64_t>(count - done, current_->length - currentOffset_);
    if (out) std::memcpy(out + done, current_->bytes.Bytes() + currentOffset_, static_cast<std::size_t>(n));
    currentOffset_ += static_cast<std::int32_t>(n);
    done += n;
  }
  position_ += done;
  return done;
}

std::int64_t THalvexInflateAheadStream::Read(void* buffer, std::int64_t count) {
  if (!ahead_) return inner_->Read(buffer, count);
  // The data is never read past the size the header promised.
  const std::int64_t n = std::min(count, expectedSize_ - position_);
  if (n <= 0) return 0;
  return Take(static_cast<std::uint8_t*>(buffer), n);
}

std::int64_t THalvexInflateAheadStream::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
  if (!ahead_) return inner_->Seek(offset, origin);
  const std::int64_t base = origin == platform::TSeekOrigin::soCurrent ? position_
                            : origin == platform::TSeekOrigin::soEnd   ? expectedSize_
                                                                       : 0;
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target <= position_ || target > expectedSize_)
    return position_;
  Take(nullptr, target - position_);
  return position_;
}

void THalvexInflateAheadStream::Finish() {
  if (!ahead_) {
    inner_->Finish();
    return;
  }
  // The ahead thread needs its slots back, and perhaps the last compressed
  // bytes, to reach the end.
  while (Take(nullptr, std::numeric_limits<std::int64_t>::max() - position_) > 0) {
  }
  for (;;) {
    Feed();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_ || CanFeed(); });
    if (done_) break;
  }
  thread_.join();
  if (readFailure_) std::rethrow_exception(readFailure_);
  if (finishFailure_) std::rethrow_exception(finishFailure_);
  SeekExact(source_, finishCode_, sourceStart_ + storedSize_);
}

}  // namespace halvex
