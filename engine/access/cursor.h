#pragma once
// THalvexCursor: the engine's handle on one open table. This header holds the
// cursor's state as the table data reads and writes it: the session, the
// record buffers handed in by the caller, the position, the outcome of the
// last record operation and the table's definitions as the cursor sees them.
// The cursor's own operations (opening, navigation, record changes, table
// maintenance) are added to this class by the cursor layer.
//
// A cursor is used by one thread at a time. Buffers it points to are owned
// by its caller (RecordBuffer, OldRecordBuffer) unless said otherwise.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/constraint_def.h"
#include "engine/storage/field_def.h"
#include "engine/storage/index_def.h"
#include "engine/storage/record_id.h"

namespace halvex {

class THalvexBaseSession;

// The records that pass a cursor's filter and range, once the cursor has
// built that list. The table data keeps it in step with record changes and
// uses it for counts, record numbers and bulk operations.
class THalvexRecordList {
 public:
  virtual ~THalvexRecordList() = default;
  // Record ids in list order; i in 0..Count()-1.
  virtual std::int64_t Count() const = 0;
  virtual TRecordID Item(std::int64_t i) const = 0;
  // The 0-based position of the record in the list, or -1.
  virtual std::int64_t IndexOf(const TRecordID& id) const = 0;
  virtual void AddRecord(const TRecordID& id) = 0;
  virtual void RemoveRecord(const TRecordID& id) = 0;
  // A record was changed in place: the list decides whether it still passes.
  virtual void UpdateRecord(const TRecordID& id, const std::uint8_t* record) = 0;
};

// Bookmark flag byte behind the record id of a record buffer.
enum : std::uint8_t { kBookmarkCurrent = 0, kBookmarkBOF = 1, kBookmarkEOF = 2, kBookmarkInserted = 3 };

// Outcome codes of the last record operation.
enum : std::int32_t {
  kResultOK = 0,
  kResultInsertFailed = -1,
  kResultUpdateFailed = -2,
  kResultDeleteFailed = -3,
  kResultModifiedByOther = -5,
  kResultDeletedByOther = -7,
  kResultConstraintViolated = -8,
  kResultTemporaryEdit = -9,
  kResultTemporaryDelete = -10,
  kResultTemporaryInsert = -11,
};

inline constexpr std::int32_t kDefaultMemoryTableAllocBy = 1000;

class THalvexCursor {
 public:
  THalvexCursor() = default;
  THalvexCursor(const THalvexCursor&) = delete;
  THalvexCursor& operator=(const THalvexCursor&) = delete;
  virtual ~THalvexCursor() = default;

  // Lays out the cursor's record buffers for the table's fields: called by
  // the table data when the cursor opens or creates a table.
  void SetLayout(std::int32_t firstFieldOffset, std::int32_t dataSize) noexcept {
    FirstFieldOffset = firstFieldOffset;
    DataSize = dataSize;
    RecordIDOffset = dataSize;
    RecordSize = dataSize + kRecordIDSize + 1;
    AllocSize = RecordSize;
    CalcFieldsOffset = RecordSize;
    KeyBufferSize = dataSize + 6;
  }

  std::int32_t MemoryTableAllocBy = kDefaultMemoryTableAllocBy;
  std::string TableName;
  std::string IndexName;
  std::int32_t IndexID = -1;  // -1: storage order
  bool ReadOnly = false;
  bool Exclusive = false;
  bool InMemory = false;
  bool Temporary = false;
  THalvexBaseSession* Session = nullptr;  // not owned
  bool IsOpen = false;
  std::uint8_t* RecordBuffer = nullptr;     // not owned; set by the caller before each record call
  std::uint8_t* OldRecordBuffer = nullptr;  // not owned; the record before editing
  THalvexConstraintDefs ConstraintDefs;
  THalvexFieldDefs FieldDefs;
  THalvexIndexDefs IndexDefs;
  // The filter and range list; null while the cursor has none.
  std::unique_ptr<THalvexRecordList> RecordList;
  std::int32_t LastResult = kResultOK;
  std::string LastErrorText;
  std::int32_t RecordSize = 0;
  std::int32_t AllocSize = 0;
  std::int32_t CalcFieldsOffset = 0;
  std::int32_t KeyBufferSize = 0;
  std::int32_t DataSize = 0;
  std::int32_t FirstFieldOffset = 0;
  std::int32_t RecordIDOffset = 0;
  TRecordID CurrentRecordID;
  bool BOF = true;
  bool EOF_ = true;  // EOF is a macro
};

}  // namespace halvex
