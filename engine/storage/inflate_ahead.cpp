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
  inner_ = std::make_unique<THalvexDecompressingStream>(source_, algorithm, storedSize_, expectedSize_, finishCode_);
  try {
    thread_ = std::jthread([this] { Run(); });
    ahead_ = true;
  } catch (const std::system_error&) {
    // No thread to be had (the process is at its limit): the body is read
    // on this thread, as it would be without one.
  }
}

THalvexInflateAheadStream::~THalvexInflateAheadStream() {
  Stop();
  // The slots held table data.
  if (WipeEnabled()) {
    for (TSlot& slot : slots_) WipeBytes(slot.bytes.Bytes(), static_cast<std::size_t>(slot.bytes.Size()));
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
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return full_ > 0 || !producing_; });
  if (full_ > 0) {
    current_ = &slots_[head_];
    currentOffset_ = 0;
    return current_;
  }
  if (readFailure_) std::rethrow_exception(readFailure_);
  return nullptr;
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
  // The ahead thread needs its slots back to reach the end.
  while (Take(nullptr, std::numeric_limits<std::int64_t>::max() - position_) > 0) {
  }
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
  }
  thread_.join();
  if (readFailure_) std::rethrow_exception(readFailure_);
  if (finishFailure_) std::rethrow_exception(finishFailure_);
  SeekExact(source_, finishCode_, sourceStart_ + storedSize_);
}

}  // namespace halvex
