#pragma once
// THalvexBaseRecordManager: the record store of one table. Subclasses keep
// the records (memory_record_manager.h for in-memory tables); the table data
// (table_data.h) calls every slot inside its table lock.

#include <cstdint>

#include "engine/storage/record_id.h"
#include "platform/rtl/stream.h"

namespace halvex {

class THalvexSessionContext;
class THalvexTableData;

// Navigation modes and results of a get-record request.
enum : std::uint8_t { kNavCurrent = 0, kNavNext = 1, kNavPrior = 2 };
enum : std::int32_t { kGetFound = 0, kGetBeforeFirst = 1, kGetAfterLast = 2, kGetNotFound = 3 };

struct THalvexGetRecordRequest {
  THalvexSessionContext* Session = nullptr;  // not owned; may be null
  std::uint8_t Mode = kNavCurrent;
  std::int32_t IndexID = -1;              // -1: storage order
  TRecordID RecordID;                     // in and out
  std::uint8_t* Buffer = nullptr;         // receives RecordSize bytes on kGetFound; not owned
  bool BOF = false;                       // in and out
  bool EOF_ = false;                      // in and out (EOF is a macro)
  std::int32_t Result = kGetNotFound;
};

class THalvexBaseRecordManager {
 public:
  explicit THalvexBaseRecordManager(THalvexTableData* table) : table_(table) {}
  THalvexBaseRecordManager(const THalvexBaseRecordManager&) = delete;
  THalvexBaseRecordManager& operator=(const THalvexBaseRecordManager&) = delete;
  virtual ~THalvexBaseRecordManager() = default;

  // --- virtual operations, in slot order ---------------------------------
  virtual std::int64_t GetRecordCount() const noexcept { return recordCount_; }
  virtual void Clear(THalvexSessionContext* session) = 0;
  // Store operations answer false instead of raising when storage fails.
  virtual bool InsertRecord(const std::uint8_t* buffer, TRecordID& recordID, THalvexSessionContext* session) = 0;
  virtual bool UpdateRecord(const std::uint8_t*, const TRecordID&, THalvexSessionContext*) { return false; }
  virtual bool DeleteRecord(const TRecordID&, THalvexSessionContext*) { return false; }
  virtual bool IsRecordValid(const TRecordID& recordID, THalvexSessionContext* session) const = 0;
  virtual void GetRecord(THalvexGetRecordRequest& request) = 0;
  virtual std::int64_t GetApproximateRecNo(const TRecordID& recordID, THalvexSessionContext* session) const = 0;
  // The table stream's layout section and record placement: the layout is
  // read for recordCount records to come, each then placed with
  // PlaceLoadedRecord, slot starting at -1 and receiving the slot used.
  virtual void LoadLayoutFromStream(platform::TStream&, std::int64_t /*recordCount*/) {}
  virtual void SaveLayoutToStream(platform::TStream&) const {}
  virtual void PlaceLoadedRecord(const std::uint8_t*, std::int32_t& /*slot*/) {}

  THalvexTableData* Table() const noexcept { return table_; }

  // Record ids as dense numbers 0 .. SlotLimit() - 1, for walks that mark
  // records in a bit map. A store without such numbering answers -1 to both.
  virtual std::int64_t SlotLimit() const noexcept { return -1; }
  virtual std::int64_t SlotOf(const TRecordID&) const noexcept { return -1; }

  // A hint that the record will be read soon: a store in memory asks the
  // processor to bring it into the cache meanwhile. Changes nothing.
  virtual void PrefetchRecord(const TRecordID&) const noexcept {}

  // Takes out again the record the last InsertRecord stored as recordID,
  // when what made the insert cannot be kept (its journal record was
  // refused): the store is left as it was before that insert, as far as
  // its readers can tell. A plain delete here; the memory store does better.
  virtual void TakeBackInsert(const TRecordID& recordID, THalvexSessionContext* session) {
    DeleteRecord(recordID, session);
  }

  // Called by UpdateRecord just before a stored record is overwritten, so
  // that the table frees the BLOB blocks the new buffer replaces. Set once by
  // the table; a plain function keeps the update path free of allocation.
  using TReplacedBlobsHandler = void (*)(THalvexTableData& table, const std::uint8_t* stored,
                                         const std::uint8_t* replacement);
  void SetReplacedBlobsHandler(TReplacedBlobsHandler handler) noexcept { replacedBlobsHandler_ = handler; }

 protected:
  void ReleaseReplacedBlobs(const std::uint8_t* stored, const std::uint8_t* replacement) const {
    if (replacedBlobsHandler_ && table_) replacedBlobsHandler_(*table_, stored, replacement);
  }

  std::int64_t recordCount_ = 0;

 private:
  THalvexTableData* table_;  // not owned; the table owns this manager
  TReplacedBlobsHandler replacedBlobsHandler_ = nullptr;
};

}  // namespace halvex
