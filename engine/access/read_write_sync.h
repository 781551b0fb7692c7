#pragma once
// Synchronisers: one interface (begin reading, begin writing, end) with two
// implementations. Waiting threads yield the processor in a loop; no kernel
// object is created per wait and nothing times out.
//
// THalvexReadWriteThreadSyncByCriticalSections: many readers or one writer;
// re-entry is counted per thread; a thread that is the only holder may upgrade
// from reading to writing; a writer may read and write again; readers are
// admitted while a writer waits. Two readers that both try to upgrade wait for
// each other forever: callers never upgrade while another thread may read.
//
// THalvexReadWriteThreadSyncBySingleCriticalSection: reading and writing are
// both exclusive; the holder may re-enter.
//
// Every BeginRead or BeginWrite is paired with one EndAccess on the same
// thread; use THalvexSyncHold to keep the pairing on every path.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/threads.h"
#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

class THalvexIntegerArray;
class THalvexInt64Array;

// The synchroniser interface: begin reading, begin writing, end.
class THalvexReadWriteThreadSync {
 public:
  THalvexReadWriteThreadSync();
  THalvexReadWriteThreadSync(const THalvexReadWriteThreadSync&) = delete;
  THalvexReadWriteThreadSync& operator=(const THalvexReadWriteThreadSync&) = delete;
  virtual ~THalvexReadWriteThreadSync();

  virtual void BeginRead() = 0;
  virtual void BeginWrite() = 0;
  // Begins writing when that needs no wait; false (and nothing held) else.
  virtual bool TryBeginWrite() = 0;
  // Gives up one hold of the calling thread.
  virtual void EndAccess() = 0;

  // Records the guarded object for diagnostics (not owned).
  void Bind(const void* guardedObject, std::string className);
  const void* GuardedObject() const noexcept { return guardedObject_; }
  const std::string& GuardedClassName() const noexcept { return guardedClassName_; }

 private:
  const void* guardedObject_ = nullptr;  // not owned
  std::string guardedClassName_ = "NULL Pointer";
};

// Many readers or one writer; re-entry counted per thread (see the top of this file).
class THalvexReadWriteThreadSyncByCriticalSections final : public THalvexReadWriteThreadSync {
 public:
  THalvexReadWriteThreadSyncByCriticalSections();
  ~THalvexReadWriteThreadSyncByCriticalSections() override;

  void BeginRead() override;
  void BeginWrite() override;
  bool TryBeginWrite() override;
  // Raises 11638 ("Invalid item number...") when the caller holds nothing.
  void EndAccess() override;

  // Snapshots for diagnostics and tests, each read under the guard.
  std::int32_t State() const;
  std::int32_t WaitingReaders() const;
  std::int32_t WaitingWriters() const;
  std::int32_t OwnerCount() const;
  // How often the calling thread holds it (0 when it does not).
  std::int64_t HoldCount() const;

 private:
  // The thread id and hold count of a holder, 0 to holders_ - 1. REQUIRES: guard_ held
  std::int32_t& OwnerAt(std::int32_t holder);
  std::int64_t& HoldCountAt(std::int32_t holder);
  std::int32_t FindOwner(std::int32_t threadId) const;  // REQUIRES: guard_ held
  std::int32_t OwnerCountHeld() const;                  // REQUIRES: guard_ held
  void AddOwner(std::int32_t threadId);                 // REQUIRES: guard_ held

  mutable platform::TCriticalSection guard_;
  // All below guarded by guard_.
  std::int32_t waitingReaders_ = 0;
  std::int32_t waitingWriters_ = 0;
  std::int32_t state_ = 0;  // 0 free, n > 0 readers, -1 a writer
  // Holder 0 is kept here, holders 1 and up in the lists, which are made by
  // the first second holder (both or neither) and keep their length: a hold
  // allocates only when more threads hold at once than ever before, so a
  // lock taken to clean up after a failed allocation does not fail itself.
  std::int32_t holders_ = 0;
  std::int32_t firstOwner_ = 0;
  std::int64_t firstHoldCount_ = 0;
  std::unique_ptr<THalvexIntegerArray> owners_;    // thread ids of holders 1 and up
  std::unique_ptr<THalvexInt64Array> holdCounts_;  // parallel to owners_
};

// Reading and writing both exclusive; the holder may re-enter.
class THalvexReadWriteThreadSyncBySingleCriticalSection final : public THalvexReadWriteThreadSync {
 public:
  void BeginRead() override { section_.Enter(); }
  void BeginWrite() override { section_.Enter(); }
  bool TryBeginWrite() override { return section_.TryEnter(); }
  void EndAccess() override { section_.Leave(); }

 private:
  platform::TCriticalSection section_;
};

// Holds a synchroniser for reading or writing for the lifetime of the hold.
class THalvexSyncHold {
 public:
  enum class Mode : std::uint8_t { Read, Write };
  THalvexSyncHold(THalvexReadWriteThreadSync& sync, Mode mode) : sync_(sync) {
    if (mode == Mode::Read)
      sync_.BeginRead();
    else
      sync_.BeginWrite();
  }
  // EndAccess cannot fail here: this thread holds what the constructor began.
  ~THalvexSyncHold() { sync_.EndAccess(); }
  THalvexSyncHold(const THalvexSyncHold&) = delete;
  THalvexSyncHold& operator=(const THalvexSyncHold&) = delete;

 private:
  THalvexReadWriteThreadSync& sync_;
};

}  // namespace halvex
