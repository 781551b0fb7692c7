// The change journal of a table: attaching, the records of each change, replay.

#include "engine/storage/table_journal.h"

#include "engine/storage/exception.h"
#include "engine/storage/journal_reader.h"
#include "engine/storage/messages.h"
#include "engine/storage/table_data.h"

namespace halvex {

void THalvexTableData::AttachJournal(std::unique_ptr<THalvexTableJournal>) {
  NotAvailable(30989, "the change journal");
}

std::unique_ptr<THalvexTableJournal> THalvexTableData::DetachJournal() {
  THalvexSyncHold hold = HoldTableLock();
  return std::move(journal_);
}

void THalvexTableData::ApplyJournalRecord(THalvexCursor&, const THalvexJournalRecord&) {
  NotAvailable(30989, "the change journal");
}

}  // namespace halvex
