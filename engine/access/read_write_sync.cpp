#include "engine/access/read_write_sync.h"

#include "engine/access/growable_array.h"
#include "engine/storage/exception.h"

namespace halvex {

THalvexReadWriteThreadSync::THalvexReadWriteThreadSync() = default;
THalvexReadWriteThreadSync::~THalvexReadWriteThreadSync() = default;

void THalvexReadWriteThreadSync::Bind(const void* guardedObject, std::string className) {
  guardedObject_ = guardedObject;
  guardedClassName_ = guardedObject == nullptr ? "NULL Pointer" : std::move(className);
}

// The holder lists are made by the first hold: every engine stream carries
// a synchroniser, and most streams are never locked.
THalvexReadWriteThreadSyncByCriticalSections::THalvexReadWriteThreadSyncByCriticalSections() = default;

THalvexReadWriteThreadSyncByCriticalSections::~THalvexReadWriteThreadSyncByCriticalSections() = default;

std::int32_t THalvexReadWriteThreadSyncByCriticalSections::FindOwner(std::int32_t threadId) const {
  for (std::int32_t i = 0; i < holders_; ++i)
    if (owners_->Data()[i] == threadId) return i;
  return -1;
}

std::int32_t THalvexReadWriteThreadSyncByCriticalSections::OwnerCountHeld() const { return holders_; }

void THalvexReadWriteThreadSyncByCriticalSections::AddOwner(std::int32_t threadId) {
  if (!owners_) {
    auto owners = std::make_unique<THalvexIntegerArray>(0, 100, 10);
    holdCounts_ = std::make_unique<THalvexInt64Array>(0, 100, 10);
    owners_ = std::move(owners);
  }
  if (holders_ == owners_->Count()) {
    owners_->Add(threadId);
    try {
      holdCounts_->Add(1);
    } catch (...) {
      owners_->SetCount(holders_);  // keep the two lists parallel
      throw;
    }
  } else {
    owners_->Data()[holders_] = threadId;
    holdCounts_->Data()[holders_] = 1;
  }
  ++holders_;
}

void THalvexReadWriteThreadSyncByCriticalSections::BeginRead() {
  const std::int32_t self = platform::GetCurrentThreadId();
  bool firstPass = true;
  for (;;) {
    {
      platform::TCriticalSectionGuard guard(guard_);
      const std::int32_t owner = state_ != 0 ? FindOwner(self) : -1;
      if (firstPass) ++waitingReaders_;
      firstPass = false;
      if (owner >= 0 || state_ >= 0) {
        --waitingReaders_;
        if (owner >= 0) {
          ++holdCounts_->Data()[owner];
        } else {
          AddOwner(self);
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
      if (state_ == 0 || (owner >= 0 && OwnerCountHeld() == 1)) {
        --waitingWriters_;
        if (owner >= 0)
          ++holdCounts_->Data()[owner];
        else
          AddOwner(self);
        state_ = -1;
        return;
      }
    }
    platform::ThreadYield();
  }
}

void THalvexReadWriteThreadSyncByCriticalSections::EndAccess() {
  const std::int32_t self = platform::GetCurrentThreadId();
  platform::TCriticalSectionGuard guard(guard_);
  const std::int32_t owner = FindOwner(self);
  if (owner < 0) RaiseHalvex(11638, THalvexMessage::InvalidItemNumber, {self, OwnerCountHeld()});
  if (--holdCounts_->Data()[owner] > 0) return;
  // The last holder takes the freed slot; the lists keep their length, so
  // that releasing and taking the lock again allocates nothing.
  const std::int32_t last = --holders_;
  owners_->Data()[owner] = owners_->Data()[last];
  holdCounts_->Data()[owner] = holdCounts_->Data()[last];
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
  return owner < 0 ? 0 : holdCounts_->Data()[owner];
}

}  // namespace halvex
