#pragma once
// THalvexCursor: the engine's handle on one open table. It holds the table's
// definitions as its user sees them, the current position, the record buffer
// handed in by the caller, the filter, range and key-search state, the BLOB
// streams it opened and the outcome of the last record operation. It stores
// no records: every operation goes to the table data (table_data.h).
// THalvexLocalCursor (local_cursor.h) is the cursor of this engine.
//
// A cursor is used by one thread at a time and takes no lock itself. Buffers
// it points to are owned by its caller (RecordBuffer, OldRecordBuffer,
// KeyBuffer, range bounds) unless said otherwise.
//
// Record buffer: null bitmap, fields (field_def.h), the 6-byte record id at
// RecordIDOffset (= DataSize), one bookmark-flag byte. Key buffer: the
// record data part (DataSize bytes), a modified byte, an exclusive byte and
// an int32 field count (KeyBufferSize = DataSize + 6).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/constraint_def.h"
#include "engine/storage/field_def.h"
#include "engine/storage/index_def.h"
#include "engine/storage/journal_writer.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/record_id.h"
#include "engine/storage/stream.h"
#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

class THalvexBaseSession;
class THalvexExpression;
class THalvexSessionContext;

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

// What a table script contains.
struct THalvexTableScriptOptions {
  bool TableDefinition = true;
  bool DropTable = false;
  bool BracketNames = false;
  bool Indexes = true;
  bool DropIndexes = false;
  bool Data = false;
  bool BlobValues = false;
};

class THalvexLocalBLOBStream;
class THalvexStream;
class THalvexVariant;
enum class THalvexBlobOpenMode : std::uint8_t;

// Saved position: BOF (1 byte), EOF (1 byte), PageNo (4), PageItemNo (2),
// held in engine memory.
inline constexpr std::int32_t kSavedPositionSize = 8;

// The cursor interface over one table: navigation, record changes, searches and maintenance.
class THalvexCursor {
 public:
  THalvexCursor();
  THalvexCursor(const THalvexCursor&) = delete;
  THalvexCursor& operator=(const THalvexCursor&) = delete;
  // Frees SpareBuffer; subclasses close the table first.
  virtual ~THalvexCursor();

  // --- virtual operations, in slot order ---------------------------------
  // Table maintenance; each works on a closed cursor and attaches to the
  // table data only for its duration.
  virtual void CreateTable(const THalvexFieldDefs& fields, const THalvexIndexDefs& indexes,
                           const THalvexConstraintDefs& constraints) = 0;
  virtual void DeleteTable(bool ignoreForeignKeys) = 0;
  virtual void EmptyTable() = 0;
  virtual void RenameTable(std::string_view newName) = 0;
  // Renames in FieldDefs only; 30345 for a missing field, 30346 for a taken name.
  virtual void RenameField(std::string_view oldName, std::string_view newName);
  // Rebuilds a damaged table; messages collects what could not be copied.
  virtual bool RepairTable(std::string& messages, THalvexBaseSession* session) = 0;
  virtual void AddForeignKey(const THalvexConstraintDef& definition) = 0;
  virtual void DropConstraint(std::string_view name, bool keepPartner, bool ignoreReferences) = 0;
  // Replaces the table named in the stream with the one the stream holds
  // (a table of that name stays as it was when the load fails); TableName
  // becomes its name. Returns what the load has to tell (indexes
  // rebuilt for the collation in force: THalvexTableData::LoadFromStream).
  virtual std::vector<std::string> LoadTableFromStream(THalvexStream& stream) = 0;
  // Writes the table of TableName as a table stream: the body compressed by
  // algorithm and mode (0: not compressed), sizeValue the header's stored
  // size of an uncompressed body.
  virtual void SaveTableToStream(THalvexStream& stream, std::uint8_t algorithm, std::uint8_t mode,
                                 std::int64_t sizeValue, bool ignoreOpenCursors, bool keepAttached) = 0;
  virtual std::string GetTableScript(const THalvexTableScriptOptions& options) = 0;
  virtual void RefreshFieldDefs() = 0;
  // Null definitions: open the table as it is.
  virtual void OpenTable(const THalvexFieldDefs* fields = nullptr, const THalvexIndexDefs* indexes = nullptr,
                         const THalvexConstraintDefs* constraints = nullptr) = 0;
  virtual void RefreshIndexAndConstraintDefs() {}
  virtual void CloseTable() = 0;
  virtual void InitRecordBuffer(std::uint8_t* buffer, bool applyDefaults) = 0;
  virtual const THalvexIndexDefs& GetIndexDefs();
  virtual void AddIndex(const THalvexIndexDef& definition) = 0;
  virtual void DeleteIndex(std::string_view indexName) = 0;
  virtual void DeleteAllIndexes() = 0;
  virtual std::string FindIndexByFields(const std::vector<std::string>& names,
                                        const std::vector<std::string>& directions,
                                        const std::vector<std::string>& caseOptions) = 0;
  virtual void UnsupportedOperationA(std::int32_t, std::int32_t) = 0;
  virtual bool GetRecordIDsAre48BitNumbers() = 0;
  virtual bool GetRecordIDsAre32BitNumbers() = 0;
  virtual bool IsCurrentRecordValid() = 0;
  virtual std::int64_t GetRecordCount() = 0;
  // kNavCurrent, kNavNext or kNavPrior; returns kGetFound, kGetBeforeFirst,
  // kGetAfterLast or kGetNotFound.
  virtual std::int32_t GetRecord(std::uint8_t mode) = 0;
  virtual void SetRecNo(std::int64_t number) = 0;
  virtual std::int64_t GetRecNo() = 0;
  virtual void CancelRecord() {}
  virtual void EditRecord() = 0;
  virtual void InsertRecord(bool append) = 0;
  virtual void PostRecord(bool isInsert) = 0;
  virtual void DeleteRecord() = 0;
  virtual void DeleteAllRecords() = 0;
  virtual void UpdateAllRecords(const std::vector<std::string>& fieldNames, const std::vector<THalvexVariant>& values) = 0;
  virtual void ResetRecordList() = 0;
  virtual void UnsupportedOperationB(std::int32_t, std::int32_t) = 0;
  virtual void SetProjection(const std::vector<std::string>& names, const std::vector<std::string>& aliases) = 0;
  virtual void SetFilter(std::string_view text, std::int32_t options, std::int32_t moreOptions) = 0;
  virtual void ClearFilter() = 0;
  virtual bool LocateRecord(std::string_view keyFields, const std::vector<THalvexVariant>& keyValues,
                            std::int32_t options) = 0;
  virtual bool FindKey(std::int32_t searchType) = 0;
  virtual void CancelRange() = 0;
  virtual void SetRange(std::uint8_t* startKey, std::uint8_t* endKey, bool startExclusive, bool endExclusive,
                        std::int32_t startFieldCount, std::int32_t endFieldCount) = 0;
  // Not owned. The filter layer gives it its type.
  virtual void SetExternalFilter(void* expression) = 0;
  // A stream on a BLOB field of the current record buffer, owned by the
  // cursor until CloseBlob or CloseAllBlobs.
  virtual THalvexLocalBLOBStream* OpenBlob(bool newRecord, std::int32_t visibleFieldNo, THalvexBlobOpenMode mode) = 0;
  virtual void CloseBlob(std::int32_t visibleFieldNo) = 0;
  virtual void CloseAllBlobs(bool onlyWritable) = 0;
  virtual std::int64_t GetLastAutoInc(std::int32_t fieldNo) = 0;
  virtual void SetLastAutoInc(std::int32_t fieldNo, std::int64_t value) = 0;
  virtual void AddTableReference() = 0;
  virtual void ReleaseTableReference() = 0;
  // Lock notifications and queries for other cursor kinds; the local cursor
  // ignores the first and answers true to the second.
  virtual void LockNotification1(std::int32_t) {}
  virtual void LockNotification2(std::int32_t) {}
  virtual void LockNotification3(std::int32_t) {}
  virtual void LockNotification4(std::int32_t) {}
  virtual void LockNotification5(std::int32_t) {}
  virtual void LockNotification6(std::int32_t) {}
  virtual bool LockQuery1() { return true; }
  virtual bool LockQuery2() { return true; }
  virtual bool LockQuery3() { return true; }
  virtual bool LockQuery4() { return true; }
  virtual bool LockQuery5() { return true; }
  virtual bool LockQuery6() { return true; }
  // Change journal of the table in a stream file (table_journal_file.h: the
  // files, the steps of a save and what a load does with damage).
  // Loads the table stream file as LoadTableFromStream does and replays the
  // journal file beside it, then keeps appending every change of the table's
  // records to that journal (a missing journal is created for the loaded
  // stream). The table that was there stays as it was when this fails.
  // progress, when set, follows the stream's load. Returns the notices of
  // the load, the journal's among them. Raises "Journal '%s' is in use by
  // table '%s'; stop it before loading the table again" (30973) when the
  // table of that name journals to the same file.
  virtual std::vector<std::string> LoadTableWithJournal(const std::string& fileName,
                                                        const std::string& journalFileName,
                                                        const THalvexJournalOptions& options,
                                                        const THalvexProgressEvent& progress = {}) = 0;
  // Saves the table of TableName to the file so that the file is replaced
  // whole, then starts an empty journal for it and journals the table there
  // from now on (the table's former journal is closed). Arguments as
  // SaveTableToStream; progress hears the stream being written.
  virtual void SaveTableWithJournal(const std::string& fileName, const std::string& journalFileName,
                                    std::uint8_t algorithm, std::uint8_t mode, std::int64_t sizeValue,
                                    const THalvexJournalOptions& options, bool ignoreOpenCursors,
                                    const THalvexProgressEvent& progress = {},
                                    std::int32_t compressionThreads = 0) = 0;
  // The changes in the journal of the table of TableName since it was
  // started (replayed ones included); 0 for a table without a journal.
  virtual std::int64_t JournalChangeCount() = 0;
  // Stops journaling the table of TableName: the journal is synced and
  // closed, and its file removed when it holds no change. Nothing happens
  // for a table without a journal. Raises "Cannot stop journal '%s': %s"
  // (30974) when the file cannot be removed, 30992 when the sync fails.
  virtual void StopJournal() = 0;

  // --- helpers -------------------------------------------------------------
  // Lays out the cursor's record buffers for the table's fields.
  void SetLayout(std::int32_t firstFieldOffset, std::int32_t dataSize) noexcept {
    FirstFieldOffset = firstFieldOffset;
    DataSize = dataSize;
    RecordIDOffset = dataSize;
    RecordSize = dataSize + kRecordIDSize + 1;
    AllocSize = RecordSize;
    CalcFieldsOffset = RecordSize;
    KeyBufferSize = dataSize + 6;
  }
  // Stores the name and the ObjectID of the index of that name, or -1.
  void SetIndexName(std::string_view name);
  // AllocSize bytes of engine memory, zeroed; the first call also makes SpareBuffer.
  std::uint8_t* AllocRecordBuffer();
  void FreeRecordBuffer(std::uint8_t*& buffer);
  std::uint8_t* AllocKeyBuffer();
  void ClearKeyBuffer(std::uint8_t* buffer);
  std::uint8_t* SavePosition();
  void RestorePosition(const std::uint8_t* saved);
  void FreePosition(std::uint8_t*& saved);
  void SetBOF() noexcept {
    BOF = true;
    EOF_ = false;
  }
  void SetEOF() noexcept {
    BOF = false;
    EOF_ = true;
  }
  // One field of RecordBuffer as a value; visible numbers count
  // VisibleFieldDefs. BLOB fields are read whole through a read stream.
  void GetFieldValue(THalvexVariant& value, std::int32_t fieldNo, bool visible);
  // Writes one field of buffer (RecordBuffer when null); BLOB fields are refused.
  void SetFieldValue(std::uint8_t* buffer, const THalvexVariant& value, std::int32_t fieldNo, bool visible);
  // Raw field data between a caller buffer and RecordBuffer in the record
  // form (see field_values.h); false for NULL on reading.
  bool ReadFieldData(std::int32_t fieldNo, void* destination);
  void WriteFieldData(std::int32_t fieldNo, const void* source);
  // The table field number of a visible field.
  std::int32_t TableFieldNo(std::int32_t visibleFieldNo) const;
  // Session as the table data sees it (null without a session). Out of line:
  // storage, which calls it, does not know the session class.
  THalvexSessionContext* SessionContext() const noexcept;
  // Filtered: a filter, an external filter, a record filter, a range bound
  // or scan conditions restrict the records seen.
  bool IsFiltered() const noexcept {
    return HasFilter || ExternalFilter || static_cast<bool>(OnFilterRecord) || RangeStart || RangeEnd ||
           ScanConditionCount > 0;
  }

  std::int32_t MemoryTableAllocBy = kDefaultMemoryTableAllocBy;
  bool KeepProjection = false;
  std::string TableName;
  std::string IndexName;
  std::int32_t IndexID = -1;  // -1: storage order
  bool ReadOnly = false;
  bool Exclusive = false;
  bool InMemory = false;
  bool Temporary = false;
  THalvexBaseSession* Session = nullptr;  // not owned unless OwnsSession
  bool IsOpen = false;
  std::uint8_t* SpareBuffer = nullptr;      // owned, engine memory
  std::uint8_t* RecordBuffer = nullptr;     // not owned; set by the caller before each record call
  std::uint8_t* ScratchBuffer = nullptr;    // not owned
  std::uint8_t* OldRecordBuffer = nullptr;  // not owned; the record before editing
  THalvexConstraintDefs ConstraintDefs;
  THalvexFieldDefs FieldDefs;
  // What the user of the cursor sees; AuxID of each entry is the table field number.
  THalvexFieldDefs VisibleFieldDefs;
  THalvexIndexDefs IndexDefs;
  // The filter and range list once built; null while there is none.
  std::unique_ptr<THalvexRecordList> RecordList;
  bool OwnsSession = false;
  bool Loading = false;
  std::int32_t LastResult = kResultOK;
  std::string LastErrorText;
  bool DesignMode = false;
  std::int32_t RecordSize = 0;
  std::int32_t AllocSize = 0;
  std::int32_t CalcFieldsOffset = 0;
  std::int32_t KeyBufferSize = 0;
  std::int32_t DataSize = 0;
  std::int32_t KeyFieldCount = 0;
  std::int32_t FirstFieldOffset = 0;
  std::int32_t RecordIDOffset = 0;
  bool HasFilter = false;          // a parsed filter is set
  // The parsed filter text, bound to this cursor; owned.
  std::unique_ptr<THalvexExpression> FilterExpression;
  void* ExternalFilter = nullptr;  // not owned
  // The index the last search that built the record list walked (-1 for a
  // scan or before any); plans read it.
  std::int32_t LastSearchIndexID = -1;
  std::uint8_t* KeyBuffer = nullptr;   // not owned
  std::uint8_t* RangeStart = nullptr;  // not owned
  std::uint8_t* RangeEnd = nullptr;    // not owned
  bool RangeStartExclusive = false;
  bool RangeEndExclusive = false;
  std::int32_t RangeStartFieldCount = 0;
  std::int32_t RangeEndFieldCount = 0;
  std::int32_t ScanConditionCount = 0;
  bool Repairing = false;
  TRecordID CurrentRecordID;
  bool BOF = true;
  bool EOF_ = true;  // EOF is a macro
  // Record filter of the dataset: true accepts the record in the buffer.
  std::function<bool(const std::uint8_t* record)> OnFilterRecord;
  // Snapshot a transaction takes at its start and restores on rollback
  // (transaction.h): the saved position (SavePosition form) and a copy of
  // RecordBuffer (RecordSize bytes); empty when none was taken.
  THalvexMemoryBlock TransactionPosition;
  THalvexMemoryBlock TransactionBuffer;
};

// Set once a dataset component is created in a form designer; copied into
// every new cursor.
bool EngineDesignMode() noexcept;
void SetEngineDesignMode(bool designing) noexcept;

// Puts a record buffer in front of a cursor for one read, and the cursor's
// own back after it.
class TRecordBufferSwap {
 public:
  TRecordBufferSwap(THalvexCursor& cursor, std::uint8_t* buffer) noexcept
      : cursor_(cursor), saved_(cursor.RecordBuffer) {
    cursor_.RecordBuffer = buffer;
  }
  ~TRecordBufferSwap() { cursor_.RecordBuffer = saved_; }
  TRecordBufferSwap(const TRecordBufferSwap&) = delete;
  TRecordBufferSwap& operator=(const TRecordBufferSwap&) = delete;

 private:
  THalvexCursor& cursor_;
  std::uint8_t* saved_;
};

}  // namespace halvex
