#pragma once
// The long-running operations of the table component that work record by
// record through datasets: CopyRecords here, THalvexTable::RestructureTable
// (table.h) built on it. Both collect their problems as text lines in an
// error log owned by the caller instead of stopping at the first bad record,
// and report progress through the destination table's OnProgress.

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/client/table.h"

namespace platform {
class TDataSet;
}

namespace halvex {

class THalvexLocalCursor;

// Copies every record of source into destination, pairing fields by name (a
// source field without a namesake in the destination is skipped). The log
// is cleared first; a field that cannot be copied is left null and a record
// that cannot be posted is left out, each with one line in the log, and the
// copy goes on. With tbopImport, tbopRestructure or tbopRepair the largest
// (for a negative increment the smallest) value copied into each
// auto-increment field becomes the destination's last auto-increment value.
// Progress: 0 first, every whole percent reached, 100 last; Abort makes the
// log end in "Operation aborted". The source is put back on its record.
//
// REQUIRES: both datasets open, destination in browse state.
// Raises: what the source's browse check and record count raise, and the
// engine's out-of-memory errors (a failed allocation is no fault of the
// record being copied, so the caller must see it); records posted before
// stay in the destination.
void CopyRecords(platform::TDataSet& source, THalvexTable& destination, std::string& log,
                 THalvexTableOperation operation);

// True when nothing could tell records posted through the table's cursor
// from records inserted and posted through the dataset: no dataset handler
// of an insert or post, no database insert event, no master link, data
// source, calculated, required or BLOB field, no field handler; the table
// open, writable, in browse state and not temporary.
bool InsertsUnobserved(const THalvexTable& table);

// The record insert of the dataset, done on its cursor for a table where
// InsertsUnobserved holds: StartInsertedRecord points the cursor at buffer
// (a record buffer of the cursor) and fills it as a new record (defaults,
// auto-increment values); the caller writes the fields; PostInsertedRecord
// stores it and raises what the dataset's post would raise (EDatabaseError
// in the dataset's words). The dataset's own buffers are left as they were.
void StartInsertedRecord(THalvexLocalCursor& cursor, std::uint8_t* buffer);
void PostInsertedRecord(THalvexLocalCursor& cursor);

// How copies and inserts went (for tests and benchmarks): those that posted
// their records through the destination's cursor directly, because nothing
// could observe a single insert or post.
struct THalvexCopyStatistics {
  std::atomic<std::int64_t> DirectCopies{0};
  std::atomic<std::int64_t> DirectInserts{0};  // records of INSERT ... VALUES
};
THalvexCopyStatistics& CopyStatistics() noexcept;

// True for the engine's and the platform's out-of-memory errors, also when
// a layer above wrapped the engine's message in its own words.
bool IsOutOfMemoryError(const std::exception& error) noexcept;

}  // namespace halvex
