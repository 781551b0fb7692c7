/*
 * Implements the synchroniser's diagnostic binding and the many-readers-or-one-writer
 * synchroniser. Each public method holds guard_ only briefly: BeginRead and BeginWrite test
 * admission under it, then release it and yield before testing again, so no thread waits while
 * holding the guard. state_ counts reading threads, not holds, or is -1 for a writer. Each holding
 * thread has one slot with its own hold count, and EndAccess frees that slot only when the count
 * reaches zero.
 */
#include "engine/access/read_write_sync.h"

#include "engine/access/growable_array.h"
#include "engine/storage/exception.h"

namespace halvex {

THalvexReadWriteThreadSync::THalvexReadWriteThreadSync() = default;
THalvexReadWriteThreadSync::~THalvexReadWriteThreadSync() = default;

void THalvexReadWriteThreadSync::Bind(const void* guardedObject, std::string className) {
  guardedObject_ = guardedObject;
  // A null object is labelled "NULL Pointer" whatever class name is passed.
  guardedClassName_ = guardedObject == nullptr ? "NULL Pointer" : std::move(className);
}

// The first holder is kept in the synchroniser itself and the lists are made
// when a second thread holds at once: every engine stream carries a
// synchroniser, and most are never locked, or by one thread at a time.
THalvexReadWriteThreadSyncByCriticalSections::THalvexReadWriteThreadSyncByCriticalSections() = default;

THalvexReadWriteThreadSyncByCriticalSections::~THalvexReadWriteThreadSyncByCriticalSections() = default;

std::int32_t& THalvexReadWriteThreadSyncByCriticalSections::OwnerAt(std::int32_t holder) {
  // Holders 1 and up index the lists at holder - 1, so any holder above 0 needs the lists that
  // AddOwner makes.
  return holder == 0 ? firstOwner_ : owners_->Data()[holder - 1];
}

std::int64_t& THalvexReadWriteThreadSyncByCriticalSections::HoldCountAt(std::int32_t holder) {
  return holder == 0 ? firstHoldCount_ : holdCounts_->Data()[holder - 1];
}

std::int32_t THalvexReadWriteThreadSyncByCriticalSections::FindOwner(std::int32_t threadId) const {
  // holders_ is tested first because firstOwner_ keeps an old id after its slot is freed.
  if (holders_ > 0 && firstOwner_ == threadId) return 0;
  for (std::int32_t i = 1; i < holders_; ++i)
    if (owners_->Data()[i - 1] == threadId) return i;
  return -1;
}

std::int32_t THalvexReadWriteThreadSyncByCriticalSections::OwnerCountHeld() const { return holders_; }

void THalvexReadWriteThreadSyncByCriticalSections::AddOwner(std::int32_t threadId) {
  if (holders_ > 0) {
    if (!owners_) {
      // owners_ is set only after both arrays exist, so a failure making the second leaves
      // neither.
      auto owners = std::make_unique<THalvexIntegerArray>(0, 100, 10);
      holdCounts_ = std::make_unique<THalvexInt64Array>(0, 100, 10);
      owners_ = std::move(owners);
    }
    // The lists have exactly holders_ - 1 entries only when every slot is in use; otherwise a slot
    // left by an earlier release is reused without allocating.
    if (holders_ - 1 == owners_->Count()) {
      owners_->Add(threadId);
      try {
        holdCounts_->Add(0);
      } catch (...) {
        owners_->SetCount(holders_ - 1);  // keep the two lists parallel
        throw;
      }
    }
  }
  OwnerAt(holders_) = threadId;
  HoldCountAt(holders_) = 1;
  ++holders_;
}

void THalvexReadWriteThreadSyncByCriticalSections::BeginRead() {
  const std::int32_t self = platform::GetCurrentThreadId();
  bool firstPass = true;
  for (;;) {
    {
      platform::TCriticalSectionGuard guard(guard_);
      const std::int32_t owner = state_ != 0 ? FindOwner(self) : -1;
      // Counted once per call, however often the loop yields.
      if (firstPass) ++waitingReaders_;
      firstPass = false;
      // Admission looks only at state_, so new readers pass a waiting writer; a thread already
      // holding, even as writer, just counts one more hold.
      if (owner >= 0 || state_ >= 0) {
        --waitingReaders_;
        if (owner >= 0) {
          ++HoldCountAt(owner);
        } else {
          AddOwner(self);
          // A re-entry above leaves state_ unchanged, because it counts threads.
          ++state_;
        }
        return;
      }
    }
    platform::ThreadYield();
  }
}

void THalvexReadWriteThreadSyncByCriticalSections::BeginWrite() {
  const std::int32_t self = platform::GetCurrentThreadId();
  bool firstPass = true;
  for (;;) {
    {
      platform::TCriticalSectionGuard guard(guard_);
      const std::int32_t owner = state_ != 0 ? FindOwner(self) : -1;
      if (firstPass) ++waitingWriters_;
      firstPass = false;
      // Free, or the caller is its only holder. Example: a sole reader with count 1 calling
      // BeginWrite ends with count 2 and state_ -1.
      if (state_ == 0 || (owner >= 0 && OwnerCountHeld() == 1)) {
        --waitingWriters_;
        if (owner >= 0)
          ++HoldCountAt(owner);
        else
          AddOwner(self);
        state_ = -1;
        return;
      }
    }
    platform::ThreadYield();
  }
}

bool THalvexReadWriteThreadSyncByCriticalSections::TryBeginWrite() {
  const std::int32_t self = platform::GetCurrentThreadId();
  platform::TCriticalSectionGuard guard(guard_);
  const std::int32_t owner = state_ != 0 ? FindOwner(self) : -1;
  // Same admission test as BeginWrite, but it does not wait and does not change waitingWriters_.
  if (state_ != 0 && !(owner >= 0 && OwnerCountHeld() == 1)) return false;
  if (owner >= 0)
    ++HoldCountAt(owner);
  else
    AddOwner(self);
  state_ = -1;
  return true;
}

void THalvexReadWriteThreadSyncByCriticalSections::EndAccess() {
  const std::int32_t self = platform::GetCurrentThreadId();
  platform::TCriticalSectionGuard guard(guard_);
  const std::int32_t owner = FindOwner(self);
  if (owner < 0) RaiseHalvex(11638, THalvexMessage::InvalidItemNumber, {self, OwnerCountHeld()});
  if (--HoldCountAt(owner) > 0) return;
  // The last holder takes the freed slot; the lists keep their length, so
  // that releasing and taking the lock again allocates nothing.
  const std::int32_t last = --holders_;
  // Example: with three holders, holder 0 leaving takes holder 2's id and count into slot 0; a
  // slot that is itself the last one is copied onto itself.
  OwnerAt(owner) = OwnerAt(last);
  HoldCountAt(owner) = HoldCountAt(last);
  // A writer's last release frees the lock; a reader's lowers the reading-thread count by one.
  if (state_ == -1 || state_ == 0)
    state_ = 0;
  else
    --state_;
}

std::int32_t THalvexReadWriteThreadSyncByCriticalSections::State() const {
  platform::TCriticalSectionGuard guard(guard_);
  return state_;
}

std::int32_t THalvexReadWriteThreadSyncByCriticalSections::WaitingReaders() const {
  platform::TCriticalSectionGuard guard(guard_);
  return waitingReaders_;
}

std::int32_t THalvexReadWriteThreadSyncByCriticalSections::WaitingWriters() const {
  platform::TCriticalSectionGuard guard(guard_);
  return waitingWriters_;
}

std::int32_t THalvexReadWriteThreadSyncByCriticalSections::OwnerCount() const {
  platform::TCriticalSectionGuard guard(guard_);
  return OwnerCountHeld();
}

std::int64_t THalvexReadWriteThreadSyncByCriticalSections::HoldCount() const {
  platform::TCriticalSectionGuard guard(guard_);
  const std::int32_t owner = FindOwner(platform::GetCurrentThreadId());
  if (owner < 0) return 0;
  // Reads the slot directly because OwnerAt is not const.
  return owner == 0 ? firstHoldCount_ : holdCounts_->Data()[owner - 1];
}

}  // namespace halvex
