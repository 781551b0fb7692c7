#pragma once
// THalvexTableJournal: where a journaled table sends its record changes.
//
// A table with a journal attached (THalvexTableData::AttachJournal) appends
// one record for every change of its records, under its table lock, after
// the change is made in memory and before the call returns; when the append
// raises, the change is undone and the error reaches the caller. So the
// journal holds exactly the changes that callers saw succeed, in the order
// the table applied them.

#include <cstdint>
#include <span>

#include "engine/storage/journal_record.h"

namespace halvex {

class THalvexCursor;
class THalvexTableData;

// Where a journaled table sends its changes. Owned by the table (THalvexTableData) while attached.
class THalvexTableJournal {
 public:
  virtual ~THalvexTableJournal() = default;
  // Appends one record; raises (a 309xx engine error) when it cannot: the change is then undone.
  virtual void Append(THalvexJournalRecordKind kind, std::span<const std::uint8_t> payload) = 0;
  // After a structural change of the table (restructure, index added or dropped, DDL):
  // saves the table stream and starts an empty journal for it. Called under the table's lock.
  virtual void StructureChanged(THalvexTableData& table, THalvexCursor& cursor) = 0;
  // Records appended since the journal was started (0: nothing to save).
  virtual std::int64_t ChangeCount() const = 0;
};

}  // namespace halvex
