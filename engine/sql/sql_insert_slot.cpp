/*
 * Keeps one open table component with owned copies of the key it was put under, and hands it back
 * only to a matching request while it is still active and browsing; any other request closes it.
 */
#include "engine/sql/sql_insert_slot.h"

#include <utility>

#include "engine/client/table.h"

namespace halvex {

THalvexInsertTargetSlot::THalvexInsertTargetSlot() = default;

THalvexInsertTargetSlot::~THalvexInsertTargetSlot() = default;

std::unique_ptr<THalvexTable> THalvexInsertTargetSlot::Take(const TKey& key) {
  // Compares against the copies made in Put, so the caller's views need not outlive Put; any
  // mismatch, an inactive table or a non-browse state closes the kept component.
  if (target_ != nullptr && key.InMemory == inMemory_ && key.DatabaseName == databaseName_ &&
      key.TableName == tableName_ && key.SessionName == sessionName_ && target_->Active() &&
      target_->State() == platform::dsBrowse)
    return std::move(target_);
  Release();
  return nullptr;
}

void THalvexInsertTargetSlot::Put(std::unique_ptr<THalvexTable> target, const TKey& key) {
  Release();
  inMemory_ = key.InMemory;
  databaseName_.assign(key.DatabaseName);
  tableName_.assign(key.TableName);
  sessionName_.assign(key.SessionName);
  target_ = std::move(target);
}

void THalvexInsertTargetSlot::Release() {
  // Moved out first: the slot no longer holds it even when Close raises, and the local frees it
  // either way.
  std::unique_ptr<THalvexTable> target = std::move(target_);
  // Closed here, so that a failing close reaches the caller.
  if (target != nullptr) target->Close();
}

void THalvexInsertTargetSlot::Discard() noexcept { target_.reset(); }

}  // namespace halvex
