#pragma once
// THalvexInsertTargetSlot: the open target of the last INSERT ... VALUES of
// a script run statement by statement through one query component (the
// shell's .read), kept by that component so that the next INSERT into the
// same table writes through it instead of opening the table again.
//
// What is kept is a table component as the INSERT opened it (the query as
// its events' Sender), in browse state, with no record pending. While kept
// the table is open, as for a kept prepared INSERT: dropping, renaming or
// restructuring it through another component is refused. The processor
// releases it before running any other kind of statement (and before an
// INSERT ... SELECT or a parameterised INSERT) and when a statement fails,
// so that every statement finds the tables as a fresh INSERT would have
// left them.
// The owner releases it when the script ends.
//
// Owns: the kept table component. Not thread-safe.

#include <memory>
#include <string>
#include <string_view>

namespace halvex {

class THalvexTable;

class THalvexInsertTargetSlot {
 public:
  // Which table an INSERT addresses: what it applies to its target.
  struct TKey {
    bool InMemory = true;
    std::string_view DatabaseName;
    std::string_view TableName;
    std::string_view SessionName;  // empty: the default session
  };

  THalvexInsertTargetSlot();
  THalvexInsertTargetSlot(const THalvexInsertTargetSlot&) = delete;
  THalvexInsertTargetSlot& operator=(const THalvexInsertTargetSlot&) = delete;
  // Closes what is kept; a failing close is swallowed (call Release first
  // to see it).
  ~THalvexInsertTargetSlot();

  // The kept target, when it was put for the same key and is still open and
  // browsing; ownership passes to the caller. Otherwise releases what is
  // kept (a failing close raises) and returns null.
  std::unique_ptr<THalvexTable> Take(const TKey& key);
  // Keeps target (open, browsing) for key. Reuses the key's buffers.
  void Put(std::unique_ptr<THalvexTable> target, const TKey& key);
  // Closes and frees what is kept; a failing close raises, the component
  // is freed all the same.
  void Release();
  // Frees what is kept while another failure is on its way to the caller:
  // the component closes as it goes, as a failed INSERT's target does.
  void Discard() noexcept;
  bool Holds() const noexcept { return target_ != nullptr; }

 private:
  bool inMemory_ = true;
  std::string databaseName_;
  std::string tableName_;
  std::string sessionName_;
  std::unique_ptr<THalvexTable> target_;
};

}  // namespace halvex
