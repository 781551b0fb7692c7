// Deleting many records at once without foreign-key actions: the records go
// last first in runs whose keys lie on one leaf of every index, so that each
// index loses a run in one step and rebalances once for it instead of once
// per key.

#include <cstring>
#include <vector>

#include "engine/access/btree_index.h"
#include "engine/access/cursor.h"
#include "engine/storage/exception.h"
#include "engine/storage/table_data.h"
#include "engine/storage/table_managers.h"

namespace halvex {

namespace {
// A table without indexes still deletes in bounded runs: the run's records
// are kept until their BLOB blocks are freed.
constexpr std::size_t kMaxRun = 4096;
}  // namespace

void THalvexTableData::DeleteRecordRuns(THalvexCursor& cursor, const std::vector<TRecordID>& ids) {
  THalvexSessionContext* session = cursor.SessionContext();
  const bool indexed = indexManager_->HasIndexes() && GetPageManager();
  if (indexed) indexManager_->OpenAll();
  auto& indexes = indexManager_->Indexes();
  const std::size_t size = static_cast<std::size_t>(FieldDefs().RecordSize() + kRecordIDSize + 1);
  std::vector<std::int32_t> positions(indexed ? indexes.size() : 0);
  // The records of one run, read once; grown to the longest run and reused.
  std::vector<std::uint8_t> records(size * 64);
  std::size_t end = ids.size();
  while (end > 0) {
    std::size_t taken = 0;
    // Every index takes what it needs before anything changes: a failure
    // before the changes leaves this run's records and keys where they were.
    TPageWork work(*this, session);
    for (; taken < end && taken < kMaxRun; ++taken) {
      const TRecordID& id = ids[end - 1 - taken];
      if (records.size() < (taken + 1) * size) records.resize(records.size() * 2);
      std::uint8_t* record = records.data() + taken * size;
      if (!ReadRecord(id, record, session)) {
        if (taken == 0) RaiseHalvex(11466, THalvexMessage::CannotLoadRecord, {id.PageNo, id.PageItemNo, tableName_});
        break;  // it starts the next run, which reports it
      }
      if (!indexed) continue;
      if (taken == 0) {
        for (auto& index : indexes) index->BeginDeleteRun(session, record, id);
        continue;
      }
      bool onRunLeaves = true;
      for (std::size_t m = 0; m < indexes.size() && onRunLeaves; ++m) {
        positions[m] = indexes[m]->FindOnRunLeaf(record, id);
        onRunLeaves = positions[m] >= 0;
      }
      if (!onRunLeaves) break;
      for (std::size_t m = 0; m < indexes.size(); ++m) indexes[m]->JoinDeleteRun(positions[m]);
    }
    if (indexed)
      for (auto& index : indexes) index->PrepareDeleteRun();
    // One journal record for the run: refused, the run is not deleted.
    if (journal_) [[unlikely]] JournalDelete(records.data(), size, taken);
    // Nothing below fails before the pages are released. A record the store
    // refuses to delete is not in it afterwards either (it was gone, or the
    // store emptied itself), so its keys go all the same.
    for (std::size_t k = 0; k < taken; ++k) recordManager_->DeleteRecord(ids[end - 1 - k], session);
    if (indexed) {
      indexManager_->ApplyDelete();
      work.Applied();
    }
    // Last first: each record leaves the end of the cursor's list, which
    // costs nothing to shorten.
    if (cursor.RecordList)
      for (std::size_t k = 0; k < taken; ++k) cursor.RecordList->RemoveRecord(ids[end - 1 - k]);
    // Freed only once the records are gone, so a refused run leaves them whole.
    for (std::size_t k = 0; k < taken; ++k) FreeStoredBlobs(records.data() + k * size);
    if (indexed) indexManager_->FinishChanges();
    work.Commit();
    end -= taken;
  }
}

}  // namespace halvex
