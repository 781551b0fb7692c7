#pragma once
// THalvexTableData: everything about one table — its definitions (through
// the field, index, constraint and sequence managers), its records (through
// a record manager), its BLOB values and the cursors open on it. Cursors are
// its only clients: every data operation arrives with the calling cursor,
// which carries the session, the current record buffer, the current record
// id and the position flags.
//
// This class holds what is the same for every storage kind; subclasses keep
// the storage (memory_table_data.h) and decide which slots run under the
// table lock.
//
// BLOB slot of a record (8 bytes) and BLOB block:
//
//   slot offset  width  contents
//   0            6      address of the BLOB block, little-endian (user-space
//                       addresses fit in 48 bits)
//   6            2      ownership marker: 0F0F hex, the buffer owns the block
//                       and must free it; F0F0 hex, it refers to a block
//                       owned by the stored record
//
//   block offset width  contents
//   0            4      BlockCount of the stored form, signed 32-bit
//   4            8      UncompressedSize, signed 64-bit
//   12           S      the stored form of the value (compressed_blob_stream.h)
//
// A NULL BLOB field has its NULL bit set; its slot is not looked at.
//
// Locks, taken in this order: database, table, structure; the record buffer
// cache's and the memory manager's are innermost. Members marked "table
// lock" are guarded by it in tables that lock (memory tables); temporary
// tables are used by one thread.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/index.h"
#include "engine/access/read_write_sync.h"
#include "engine/access/record_buffer_cache.h"
#include "engine/access/variant.h"
#include "engine/storage/local_blob_stream.h"
#include "engine/storage/record_id.h"
#include "engine/storage/record_manager.h"
#include "engine/storage/table_journal.h"
#include "engine/storage/table_managers.h"

namespace halvex {

class THalvexBTreeIndex;
class THalvexSortedLoad;
class THalvexCursor;
class THalvexExpression;
class THalvexRecordBitmap;
struct THalvexScanSearchCondition;

// One search over a table (THalvexTableData::Search).
struct THalvexSearchRequest {
  THalvexExpression* Expression = nullptr;                // not owned; a locate condition
  const THalvexScanSearchCondition* Condition = nullptr;  // not owned; a key condition
  THalvexRecordBitmap* List = nullptr;                    // not owned; receives every passing id
  bool Forward = true;
  // The cursor's filters, range and record callback take part.
  bool Restrictions = true;
  TRecordID Found;               // out: the first passing record without List
  std::int64_t Examined = 0;     // out: candidate records the search looked at
  std::int32_t UsedIndexID = -1;  // out: the index walked, -1 for a scan
  // out: a List for another index's order was ordered by one walk over that
  // index's leaves (false: by each record's position there, a descent each).
  bool OrderedByLeafWalk = false;
};
class THalvexDatabaseData;
class THalvexPageManager;
class THalvexSessionContext;
class THalvexStream;
struct THalvexJournalRecord;
class TTableStreamProgress;
struct TTableStreamHeader;

inline constexpr std::uint16_t kBlobOwnedMarker = 0x0F0F;
inline constexpr std::uint16_t kBlobReferencedMarker = 0xF0F0;
inline constexpr std::int32_t kStoredBlobHeaderSize = 12;

// The BLOB block a slot points to (null for a zero address), and the marker.
std::uint8_t* BlobSlotBlock(const std::uint8_t* slot) noexcept;
std::uint16_t BlobSlotMarker(const std::uint8_t* slot) noexcept;
void SetBlobSlot(std::uint8_t* slot, const std::uint8_t* block, std::uint16_t marker) noexcept;
void SetBlobSlotMarker(std::uint8_t* slot, std::uint16_t marker) noexcept;

class THalvexTableData {
 public:
  THalvexTableData(THalvexDatabaseData* database, std::string_view tableName, bool isTemporary);
  THalvexTableData(const THalvexTableData&) = delete;
  THalvexTableData& operator=(const THalvexTableData&) = delete;
  virtual ~THalvexTableData();

  // --- virtual operations, in slot order ---------------------------------
  // The page manager the table's indexes use; null while it has none.
  virtual THalvexPageManager* GetPageManager() = 0;
  virtual std::int32_t ReservedQuery() { return -1; }
  virtual void CreateRecordManager() = 0;
  // Frees the old index manager, gives every definition a new ObjectID and
  // makes a manager holding copies of them.
  virtual void CreateIndexManager(const THalvexIndexDefs& definitions);
  // Tells the cursor the first field's offset and the record layout.
  virtual void InitCursorLayout(THalvexCursor& cursor);
  virtual void Lock(bool write);
  virtual void Unlock();
  // Takes the table lock for writing when that needs no wait.
  bool TryLock() { return tableLock_->TryBeginWrite(); }
  virtual void CreateTable(THalvexCursor& cursor, const THalvexFieldDefs& fields,
                           const THalvexConstraintDefs& constraints, const THalvexIndexDefs& indexes) = 0;
  // cursor may be null (no caller session).
  virtual void DeleteTable(THalvexCursor* cursor, bool ignoreForeignKeys, bool ignoreOpenCursors);
  virtual void EmptyTable(THalvexCursor* cursor, bool ignoreForeignKeyActions);
  virtual void RenameTable(THalvexCursor& cursor, std::string_view newName);
  virtual void AddForeignKey(THalvexCursor& cursor, const THalvexConstraintDef& definition);
  virtual void DropConstraint(THalvexCursor& cursor, std::string_view name, bool keepPartner, bool ignoreReferences);
  virtual void RenameReferencedTable(std::string_view oldName, std::string_view newName);
  // Drops the temporary "HalvexFKTNP_" prefix from the names of the foreign
  // keys this table takes part in, here and in their partner tables, as a
  // rename of the table does: the last step of a rebuild whose keys were
  // made under temporary names. Takes the foreign-key, database and table
  // locks.
  void SettleForeignKeyNames();
  // Reads a table stream (table_stream.h) at the stream's position into
  // this table. Other open cursors raise 10152, a null cursor 11607. A bad
  // header leaves the table as it was; a failure after it leaves the table
  // empty and deletes it (ignoring foreign keys and open cursors), unless
  // the cursor is Loading: then the cursor made the table for this load and
  // frees it itself.
  // Once the records are in, every index with a text column is checked
  // against the collation in force (its pages may have been ordered under
  // another): one found out of order is rebuilt from the records, and a
  // notice saying so is kept for TakeLoadNotices; a primary or unique key
  // whose keys are equal under this collation fails the load with 30960.
  virtual void LoadFromStream(THalvexCursor* cursor, THalvexStream& stream);
  // The notices of the last load (each a sentence in the engine's code
  // page), handed over once; takes the table lock.
  std::vector<std::string> TakeLoadNotices() {
    THalvexSyncHold hold = HoldTableLock();
    return std::move(loadNotices_);
  }
  // Writes the table as a table stream at the stream's position: algorithm
  // and mode compress the body as a whole (0: not compressed); headerValue
  // is written as the stored body size of an uncompressed body (it must fit
  // 32 bits). Open cursors raise 10153 unless ignoreOpenCursors. The header
  // is rewritten at the start even when writing the body fails.
  virtual void SaveToStream(THalvexStream& stream, std::uint8_t algorithm, bool ignoreOpenCursors,
                            std::int64_t headerValue, std::uint8_t mode);
  virtual void OpenCursor(THalvexCursor& cursor);
  virtual void CloseCursor(THalvexCursor& cursor);
  virtual void RenameField(THalvexSessionContext* session, std::string_view oldName, std::string_view newName);
  virtual void CreateIndex(const THalvexIndexDef& definition, THalvexCursor& cursor);
  // cursor may be null (no caller session).
  virtual void DropIndex(std::int32_t indexID, THalvexCursor* cursor);
  virtual void ClearIndex(THalvexSessionContext* session, std::int32_t indexID);
  virtual void DropAllIndexes(THalvexCursor* cursor);
  virtual void ClearAllIndexes(THalvexSessionContext* session);
  virtual void AfterReferencedChange(THalvexSessionContext*) {}
  virtual std::int64_t RecordIDToNumber(const TRecordID& id) const = 0;
  virtual TRecordID NumberToRecordID(std::int64_t number) const = 0;
  // Scans for records matching search conditions; arrives with the filters.
  virtual bool IsRecordValid(THalvexCursor& cursor);
  virtual std::int32_t CompareRecordIDs(const TRecordID& a, const TRecordID& b) const = 0;
  // Moves the cursor (kNavCurrent re-reads) and copies the record into its
  // RecordBuffer; returns kGetFound, kGetBeforeFirst, kGetAfterLast or kGetNotFound.
  virtual std::int32_t Navigate(THalvexCursor& cursor, std::uint8_t mode);
  // A stream over the value of BLOB field fieldNo of the cursor's record
  // buffer; with readOldValue the stored value is copied in, otherwise the
  // stream starts empty. The stream beneath is a temporary stream laid out
  // as a BLOB block (header room, then the stored form from StartPosition
  // 12).
  virtual std::unique_ptr<THalvexLocalBLOBStream> OpenBlob(THalvexCursor& cursor, THalvexBlobOpenMode mode,
                                                           bool readOldValue, std::int32_t fieldNo);
  // The uncompressed bytes of BLOB field fieldNo of the cursor's record
  // buffer, for readers that want the whole value and no stream. A value
  // stored as it is (algorithm 0) is seen in place: the view points into the
  // stored block and is valid while the record buffer holds that value.
  // Any other value is read through a stream into scratch (reused by the
  // caller, grown as needed) and the view points there. Empty for NULL.
  // Raises what OpenBlob and the stream's reads raise for the same value.
  virtual std::string_view ReadBlobValue(THalvexCursor& cursor, std::int32_t fieldNo, std::string& scratch);
  // Puts a written BLOB stream into the cursor's record buffer as a block
  // the buffer owns; nothing happens when the stream was not modified. The
  // block is the buffer of the stream beneath when that is still in memory
  // and laid out as OpenBlob made it (the stream is empty afterwards), else a
  // copy. REQUIRES: the stream is not used after this, except to close it.
  virtual void StoreBlob(THalvexCursor& cursor, std::int32_t fieldNo, THalvexLocalBLOBStream& stream);
  // Puts size bytes as the whole new value of BLOB field fieldNo of the
  // cursor's record buffer, exactly as writing them through a fresh OpenBlob
  // stream and StoreBlob would: the same stored block byte for byte, the same
  // errors, NULL for no bytes. A table in memory builds the block straight
  // from the bytes (compressed in BlockSize pieces as the stream does), with
  // scratch (kept by the caller) for the compressed pieces; the block is
  // the only allocation. A temporary table takes the stream's way.
  void StoreBlobBytes(THalvexCursor& cursor, std::int32_t fieldNo, const std::uint8_t* data, std::int64_t size,
                      THalvexBlobScratch& scratch);
  // Frees the block of a non-null BLOB field of buffer and sets the field NULL.
  virtual void FreeBlob(std::uint8_t* buffer, std::int32_t fieldNo);
  virtual void CheckConstraints(THalvexCursor& cursor, THalvexSessionContext* session, const TRecordID& recordID,
                                bool isInsert, const std::uint8_t* newBuffer, const std::uint8_t* oldBuffer);
  virtual void ApplyDefaults(THalvexCursor& cursor, std::uint8_t* buffer, bool withAutoInc);
  // Store the cursor's RecordBuffer as a new record, replace the cursor's
  // current record with it, or delete the current record. False when the
  // record manager refused.
  virtual bool InsertRecord(THalvexCursor& cursor) = 0;
  virtual bool DeleteRecord(THalvexCursor& cursor) = 0;
  virtual bool UpdateRecord(THalvexCursor& cursor) = 0;
  virtual void ReservedSessionHook(THalvexSessionContext*) {}
  // Frees every BLOB block that buffer owns.
  virtual void ReleaseOwnedBlobs(std::uint8_t* buffer);
  // Writes value into BLOB field fieldNo of the cursor's record buffer as a
  // block the buffer owns; a null value makes the field NULL.
  void SetBlobFromValue(THalvexCursor& cursor, std::int32_t fieldNo, const THalvexVariant& value);
  virtual void DeleteAllRecords(THalvexCursor& cursor);
  virtual void UpdateAllRecords(THalvexCursor& cursor, const std::vector<std::string>& fieldNames,
                                const std::vector<THalvexVariant>& values);
  virtual std::int64_t GetRecordCount(THalvexCursor& cursor);
  virtual void SetRecNo(THalvexCursor& cursor, std::int64_t number);
  virtual std::int64_t GetRecNo(THalvexCursor& cursor);
  virtual void SetStorageRecNo(THalvexCursor& cursor, std::int64_t number) = 0;
  virtual std::int64_t GetStorageRecNo(THalvexCursor& cursor) = 0;
  virtual std::int64_t GetTotalRecordCount() = 0;
  virtual std::int64_t GetLastAutoIncValue(std::int32_t, THalvexSessionContext*) { return 0; }
  virtual void SetAutoIncValue(std::int32_t, std::int64_t) {}
  virtual void IncLockCount(THalvexSessionContext* session);
  virtual void DecLockCount(THalvexSessionContext* session);
  virtual void TransactionStarted(THalvexSessionContext*) {}
  virtual void TransactionCommitted(THalvexSessionContext*) {}
  virtual void TransactionRolledBack(THalvexSessionContext*) {}
  virtual void ReservedSessionHook2(THalvexSessionContext*) {}
  virtual bool CheckPageVersion(std::int32_t) { return false; }

  // --- searches (table_data_search.cpp) -----------------------------------
  // True when the record in the cursor's RecordBuffer passes its range (on
  // the active index), filter, external filter and record callback, tested
  // in that order. withExternal false leaves the external filter out, for
  // a caller whose index lookup has already decided it.
  bool PassesRestrictions(THalvexCursor& cursor, bool withExternal = true);
  // Runs one search from the first record in the cursor's order (the last
  // when backward): with request.List every passing id is appended to it in
  // the cursor's order; otherwise the first passing record's id goes to
  // request.Found. True when a record passed. Takes the table lock.
  bool Search(THalvexCursor& cursor, THalvexSearchRequest& request);
  // The cursor's record list, built by a search over all its restrictions
  // when the cursor is restricted and has none yet; null when it is not
  // restricted (or keeps a list of another kind).
  THalvexRecordBitmap* EnsureRecordList(THalvexCursor& cursor);
  // Builds the cursor's record list from the entries of index indexID whose
  // first column equals that column of keyRecord (a record buffer), keeping
  // those that pass all the cursor's restrictions: the list a search over
  // the restrictions builds when they hold that equality, without deriving
  // conditions or allocating (the list keeps its room between calls).
  // False, with nothing changed, when the cursor's order is another index
  // or the table has no such index. Takes the table lock.
  // keyDecidesExternal: the cursor's external filter is exactly that
  // equality, in a type whose key equality is the filter's own; it is then
  // not evaluated again, and with no other restriction the candidates are
  // only checked to exist, not read (the cursor reads each once).
  bool ListRecordsByKey(THalvexCursor& cursor, std::int32_t indexID, const std::uint8_t* keyRecord,
                        bool keyDecidesExternal = false);
  // The 1-based position of a record in the cursor's active index; the
  // record is read by id when record is null. -1 when it is not found.
  std::int64_t ActiveIndexPosition(THalvexCursor& cursor, const TRecordID& id, const std::uint8_t* record);
  // Puts the ids of list into the order of the cursor's active index by one
  // walk over its leaves, marking the records' slots: for a list long
  // enough that a descent per id would cost more. 11331 for a listed record
  // the index does not hold. REQUIRES: the record manager has slots.
  void OrderByLeafWalk(THalvexCursor& cursor, THalvexRecordBitmap& list);

  // --- bulk load (table_data_index.cpp) -------------------------------------
  // Lets the records that cursor inserts go in without their index keys,
  // when nothing could tell: the table is a memory table, empty, indexed,
  // without any constraint (a key, a foreign key or a mirror reads the
  // indexes while checking), no other cursor is open on it and cursor reads
  // it in storage order. The empty index trees are dropped. False, with
  // nothing changed, otherwise. Any other use of the indexes (navigation by
  // index, a search, a change through another path, another cursor opening,
  // a save, a change of structure) finishes the load first, so no reader
  // ever sees an index short of a record.
  bool BeginBulkLoad(THalvexCursor& cursor);
  // Builds every index from the records in one sorted pass and ends the
  // load. A failure empties the table again (it was empty when the load
  // began), leaves the indexes without pages and raises; so does a load
  // that an earlier use of the indexes failed to finish.
  void FinishBulkLoad();
  bool BulkLoading() const noexcept { return bulkCursor_ != nullptr; }
  // A load whose records the table has just taken in its key order: an
  // index built while it is set, over the key it sorted by, is laid out
  // from its pairs instead of reading and sorting the records again. Not
  // owned; the caller clears it when the build is done.
  void SetSortedLoad(const THalvexSortedLoad* load) noexcept { sortedLoad_ = load; }
  const THalvexSortedLoad* SortedLoad() const noexcept { return sortedLoad_; }

  // --- state ---------------------------------------------------------------
  const std::string& TableName() const noexcept { return tableName_; }
  std::uint32_t TableNameHash() const noexcept { return tableNameHash_; }
  bool IsTemporary() const noexcept { return isTemporary_; }
  bool HasBlobs() const noexcept { return hasBlobs_; }
  THalvexDatabaseData* Database() const noexcept { return database_; }
  std::int32_t LockCount() const noexcept { return lockCount_; }
  // Cursors registered with the table; read under the structure lock.
  std::int32_t CursorCount();
  // The cursors registered with the table, copied under the structure lock.
  std::vector<THalvexCursor*> Cursors();
  // Unregisters a cursor without any check, for a cursor that lost its
  // session; CloseCursor is the regular way.
  void ForgetCursor(THalvexCursor& cursor) noexcept;
  THalvexRecordBufferCache* RecordBufferCache() const noexcept { return bufferCache_.get(); }

  THalvexBaseFieldManager* FieldManager() const noexcept { return fieldManager_.get(); }
  THalvexBaseIndexManager* IndexManager() const noexcept { return indexManager_.get(); }
  THalvexBaseConstraintManager* ConstraintManager() const noexcept { return constraintManager_.get(); }
  THalvexBaseSequenceManager* SequenceManager() const noexcept { return sequenceManager_.get(); }
  THalvexBaseRecordManager* RecordManager() const noexcept { return recordManager_.get(); }
  const THalvexFieldDefs& FieldDefs() const;

  // For foreign-key actions (foreign_keys.cpp), which change rows of other
  // tables: reading a record, and updating or deleting the cursor's record
  // without running actions again. REQUIRES: the table lock.
  bool ReadRecordForAction(const TRecordID& id, std::uint8_t* buffer, THalvexSessionContext* session) {
    return ReadRecord(id, buffer, session);
  }
  bool UpdateRecordForAction(THalvexCursor& cursor) { return UpdateRecordCore(cursor, false); }
  bool DeleteRecordForAction(THalvexCursor& cursor) { return DeleteRecordCore(cursor, false); }

  // Frees the BLOB blocks of a stored record that a replacement buffer no
  // longer refers to. The record manager calls it before overwriting.
  static void ReleaseReplacedBlobs(THalvexTableData& table, const std::uint8_t* stored,
                                   const std::uint8_t* replacement);

  // --- change journal (table_journal.cpp) ----------------------------------
  // Attaches a journal: from now on every change of the table's records is
  // appended to it before the change returns (table_journal.h). Takes the
  // table lock. Refuses a table without a primary or unique index, and one
  // whose changes would change another table through a foreign-key action
  // (cascade, set null, set default of a key referencing it).
  void AttachJournal(std::unique_ptr<THalvexTableJournal> journal);
  // Detaches the journal and hands it back (null when none). Takes the table lock.
  std::unique_ptr<THalvexTableJournal> DetachJournal();
  // The attached journal, or null. Owned by the table.
  THalvexTableJournal* Journal() const noexcept { return journal_.get(); }
  // Replay: applies one journal record through the cursor (open on this
  // table) without journaling it. Raises when the record does not fit the
  // table (its key is missing or taken, its fields do not match).
  void ApplyJournalRecord(THalvexCursor& cursor, const THalvexJournalRecord& record);
  // Tells the journal that the table's structure changed, under the table
  // lock (nothing without a journal or a cursor): the operations that change
  // it call this once they succeeded.
  void JournalStructureChanged(THalvexCursor* cursor);

 protected:
  void SetTableName(std::string_view name);
  // The table lock, held for a scope.
  THalvexSyncHold HoldTableLock() { return THalvexSyncHold(*tableLock_, THalvexSyncHold::Mode::Write); }
  THalvexReadWriteThreadSync& StructureLock() noexcept { return *structureLock_; }

  // Commits the session's page work on the table's page manager (session
  // number -2 for none); nothing without a page manager, and next to nothing
  // when the session did no page work. Every data-changing operation ends
  // with it.
  void CommitPageWork(THalvexSessionContext* session);
  // Commits the page work when the scope ends, also when it ends by an
  // exception: pages are changed in place, so what the indexes did before
  // the failure stays, and is made consistent rather than left half
  // private. A commit failing while an exception unwinds is dropped for the
  // first error; otherwise it reaches the caller.
  class TPageWorkCommit {
   public:
    TPageWorkCommit(THalvexTableData& table, THalvexSessionContext* session, bool active = true) noexcept
        : table_(table), session_(session), active_(active), unwinding_(std::uncaught_exceptions()) {}
    ~TPageWorkCommit() noexcept(false);
    TPageWorkCommit(const TPageWorkCommit&) = delete;
    TPageWorkCommit& operator=(const TPageWorkCommit&) = delete;

   private:
    THalvexTableData& table_;
    THalvexSessionContext* session_;  // not owned
    bool active_;
    int unwinding_;
  };

  // The page work of one change of the indexes. Until Applied, leaving the
  // scope without Commit rolls it back (and drops prepared index changes),
  // so that a change that failed before touching a page gives back the pages
  // it allocated and forgets the ones it freed; once the pages are changed,
  // leaving the scope commits them.
  class TPageWork {
   public:
    TPageWork(THalvexTableData& table, THalvexSessionContext* session) noexcept : table_(table), session_(session) {}
    ~TPageWork();
    TPageWork(const TPageWork&) = delete;
    TPageWork& operator=(const TPageWork&) = delete;
    void Applied() noexcept { applied_ = true; }
    void Commit();

   private:
    THalvexTableData& table_;
    THalvexSessionContext* session_;  // not owned
    bool applied_ = false;
    bool done_ = false;
  };
  // Finishes a bulk load (FinishBulkLoad) before anything but the loading
  // cursor's inserts uses the indexes. REQUIRES: the table lock, or that
  // the loading cursor's own thread calls (no other cursor exists during a load).
  void SettleBulkLoad() {
    if (bulkCursor_ != nullptr) BuildBulkIndexes();
  }
  // The live index of the cursor's IndexID: 11497 when the table has no
  // such index.
  THalvexBTreeIndex& IndexForCursor(THalvexCursor& cursor);
  // Copies the index definitions into every open cursor.
  void RefreshCursorIndexDefs();
  // The live index a search condition names; code (20058 for a condition the
  // search was given, 20059 for one derived from an expression) when the
  // table has none such.
  THalvexBTreeIndex& SearchIndex(std::int32_t indexID, std::int32_t code = 20058);
  // A condition's key in the index's key form, for range scans and estimates.
  class TSearchKey {
   public:
    TSearchKey(THalvexBTreeIndex& index, const THalvexScanSearchCondition& condition);
    THalvexIndexCondition Condition;

   private:
    THalvexMemoryBlock key_;
  };
  // 30319/30320 when two rows share a key of a new primary or unique index,
  // 30330 for a NULL in a primary key.
  void RefuseBrokenKeys(THalvexBTreeIndex& index, const THalvexIndexDef& definition, THalvexSessionContext* session);

  // The validations and manager set-up of a new table, in their order.
  void BuildTable(THalvexCursor& cursor, const THalvexFieldDefs& fields, const THalvexConstraintDefs& constraints,
                  const THalvexIndexDefs& indexes);

  // The record operations without locking; subclasses wrap them. Update
  // and delete run the foreign-key actions first unless told not to. A
  // delete moves the cursor to the next record (else the prior one, else
  // BOF) unless position is false: then it leaves the cursor at BOF.
  bool InsertRecordCore(THalvexCursor& cursor);
  bool UpdateRecordCore(THalvexCursor& cursor, bool runActions = true);
  bool DeleteRecordCore(THalvexCursor& cursor, bool runActions = true, bool position = true);

  // Foreign keys and constraints reaching other tables
  // (table_data_constraints.cpp). REQUIRES: the foreign-key lock and the
  // table lock.
  // The table a foreign key or mirror names: this one when the names match.
  THalvexTableData* ForeignKeyTable(std::string_view name);
  // Copies the constraint definitions into every open cursor.
  void RefreshCursorConstraintDefs();
  // 11442 to 11446: the key does not fit the referenced table.
  void ValidateForeignKey(const THalvexConstraintDefForeignKeyAction& key, THalvexTableData& referenced);
  // Adds the key's mirror to the referenced table and names it the key's partner.
  void AddMirror(THalvexConstraintDefForeignKeyAction& key, THalvexTableData& referenced,
                 THalvexSessionContext* session);
  // Removes the constraint of that name, if there is one.
  void RemoveNamedConstraint(std::string_view name);
  // Validates every foreign key of a new table and registers its mirrors.
  void RegisterForeignKeys(THalvexCursor& cursor);
  // Tells every partner table the new name, then takes it in the table's own keys.
  void RenameInPartners(std::string_view newName);
  // Drops the partners of the table's keys and mirrors in other tables, then
  // the table's own keys and mirrors.
  void DropForeignKeyPartners();
  void DeleteRecordsOneByOne(THalvexCursor& cursor, std::int64_t count);
  // Deletes the records ids (distinct, each stored) last first, in runs
  // whose keys lie on one leaf of every index: each run leaves every index
  // in one step (table_data_delete.cpp). No foreign-key action runs. A
  // failure leaves the runs finished before it deleted (the records at the
  // end of ids) and the rest, with their keys, as they were; every index
  // lists exactly the records that remain.
  void DeleteRecordRuns(THalvexCursor& cursor, const std::vector<TRecordID>& ids);
  // The ids of the cursor's record list, else of every stored record in
  // storage order; scratch receives each record read on the way.
  void CollectRecordIDs(THalvexCursor& cursor, std::uint8_t* scratch, std::vector<TRecordID>& ids);
  // Reads the record id into buffer (RecordSize of the record manager bytes);
  // false when it is gone.
  bool ReadRecord(const TRecordID& id, std::uint8_t* buffer, THalvexSessionContext* session);
  // Frees the BLOB blocks a stored record holds (whatever its markers say).
  void FreeStoredBlobs(const std::uint8_t* record);
  // Frees the BLOB blocks of every stored record, then empties the record
  // manager. REQUIRES: a record manager.
  virtual void ClearRecords(THalvexSessionContext* session);
  // Marks every non-null BLOB slot of buffer as referring, not owning.
  void MarkBlobsNotOwned(std::uint8_t* buffer) const;
  // Points buffer's referenced BLOB slots that no longer name the stored
  // row's block at the row's current value (NULL where it has none).
  // REQUIRES: the table lock; stored is the row as stored now.
  void KeepCurrentBlobs(std::uint8_t* buffer, const std::uint8_t* stored) const;
  bool HasOtherCursors(const THalvexCursor* except);
  // The table stream: the work of LoadFromStream and SaveToStream, with the
  // database's lock and the table lock held when lock is set.
  void LoadTable(THalvexCursor* cursor, THalvexStream& stream, bool lock);
  // The order check of a load (LoadFromStream) over every index.
  void CheckLoadedIndexOrder(THalvexCursor& cursor);
  void SaveTable(THalvexStream& stream, std::uint8_t algorithm, bool ignoreOpenCursors, std::int64_t headerValue,
                 std::uint8_t mode, bool lock);

  // The change journal (table_journal.cpp). REQUIRES: the table lock.
  // Payload layout, little-endian, built in journalPayload_:
  //   key header  i32 ObjectID of the key index (primary, else first
  //               unique), u16 column count n, n x u16 field number
  //   key         each key column's value (never NULL)
  //   record      u16 field count f, the null bitmap (ceil(f / 8) bytes),
  //               then each non-NULL field's value in field order
  //   value       a BLOB: i32 BlockCount, i64 UncompressedSize, u32 length
  //               and the stored form (the stored block whole); any other
  //               field: its DataSize bytes as the record buffer holds them
  //   insert      record, u16 count, count x (u16 field number, i64 the
  //               sequence's CurrentValue) for the auto-increment fields
  //   update      key header, old key, new record
  //   delete      key header, then one key per deleted record (at least one)
  //   empty table nothing
  // The index whose key identifies records in the journal; null when none.
  THalvexIndexDef* JournalKeyIndex() const;
  void WriteJournalKeyHeader(THalvexJournalPayloadWriter& writer, THalvexBTreeIndex& index);
  void WriteJournalKey(THalvexJournalPayloadWriter& writer, THalvexBTreeIndex& index, const std::uint8_t* record);
  void WriteJournalRecord(THalvexJournalPayloadWriter& writer, const std::uint8_t* record);
  // Appends journalPayload_ as a record of that kind.
  void AppendJournal(THalvexJournalRecordKind kind);
  // The journal records of one change each. A failure of JournalInsert takes
  // the stored record back out of the record manager; the others fail
  // before anything is changed that their callers do not undo.
  void JournalInsert(const std::uint8_t* record, const TRecordID& id, THalvexSessionContext* session);
  void JournalUpdate(const std::uint8_t* oldRecord, const std::uint8_t* newRecord);
  void JournalDelete(const std::uint8_t* records, std::size_t recordSize, std::size_t count);
  void JournalEmptyTable();
  // Empties a journaled table in journaled runs of deletes (as a delete of
  // all records does), after the checks of EmptyTable.
  void EmptyJournaledTable(THalvexCursor& cursor, bool ignoreForeignKeyActions);
  // 30984: a journaled table refuses a foreign key whose actions would
  // change another table when it changes.
  void RefuseJournaledForeignKeyAction(const THalvexConstraintDefForeignKeyAction& key) const;
  // Replay: the record a key read from payload names (30985 when none).
  TRecordID FindJournalKey(THalvexJournalPayloadReader& reader, THalvexBTreeIndex& index,
                           THalvexSessionContext* session);
  THalvexBTreeIndex& ReadJournalKeyHeader(THalvexJournalPayloadReader& reader);
  // `previous` (or null): the stored record an update replaces; a BLOB value
  // equal to its stored one refers to that block instead of a new copy.
  void ReadJournalRecord(THalvexJournalPayloadReader& reader, std::uint8_t* record,
                         const std::uint8_t* previous = nullptr);
  void ReplayInsert(THalvexCursor& cursor, THalvexJournalPayloadReader& reader);
  void ReplayUpdate(THalvexCursor& cursor, THalvexJournalPayloadReader& reader);
  void ReplayDelete(THalvexCursor& cursor, THalvexJournalPayloadReader& reader);

  // For tables that load their definitions themselves (temporary tables).
  void SetHasBlobs(bool hasBlobs) noexcept { hasBlobs_ = hasBlobs; }
  void ReplaceFieldManager(std::unique_ptr<THalvexBaseFieldManager> manager) noexcept {
    fieldManager_ = std::move(manager);
  }
  void ReplaceConstraintManager(std::unique_ptr<THalvexBaseConstraintManager> manager) noexcept {
    constraintManager_ = std::move(manager);
  }
  void ReplaceIndexManager(std::unique_ptr<THalvexBaseIndexManager> manager) noexcept {
    indexManager_ = std::move(manager);
  }

  // Raises "Error - %s is not available yet" for an operation that a later
  // layer of the engine provides.
  [[noreturn]] static void NotAvailable(std::int32_t code, const char* what);

  std::unique_ptr<THalvexBaseRecordManager> recordManager_;  // table lock
  std::int64_t deleteAllCount_ = 0;                          // table lock

 private:
  // Parts of the table stream (table_data_stream.cpp).
  void ReadStreamName(platform::TStream& stream, std::uint8_t nameLength);
  // progress follows the body's position from bodyStart to its size.
  void ReadStreamBody(platform::TStream& body, std::int64_t recordCount, TTableStreamProgress& progress,
                      std::int64_t bodyStart);
  void ReadStreamRecords(platform::TStream& body, std::int64_t recordCount, TTableStreamProgress& progress,
                         std::int64_t bodyStart);
  // The bytes the records take in a body: what progress and the choice of
  // compression measure against.
  std::int64_t StreamRecordBytes();
  // progress, when given, counts the record bytes written against recordBytes.
  void WriteStreamBody(platform::TStream& body, std::int64_t recordCount, TTableStreamProgress* progress,
                       std::int64_t recordBytes);
  void WriteStreamRecords(platform::TStream& body, TTableStreamProgress* progress, std::int64_t recordBytes);
  // Writes the body through the header's compression and sets its sizes;
  // false when the compressed form would not fit the header. Chunks written
  // before it gave up stay in the stream for the caller to write over.
  bool WriteCompressedBody(THalvexStream& stream, TTableStreamHeader& header, TTableStreamProgress& progress);
  // Frees every record and BLOB block and gives the table empty managers
  // and no record manager.
  void DropContents();


  std::unique_ptr<THalvexReadWriteThreadSync> tableLock_;
  const bool isTemporary_;
  std::vector<std::string> loadNotices_;  // table lock; what the last load reported
  bool repairing_ = false;
  THalvexDatabaseData* const database_;  // not owned; may be null
  std::string tableName_;
  std::uint32_t tableNameHash_ = 0;
  // Owned; the field manager refers to the sequence manager, so it is freed first.
  std::unique_ptr<THalvexBaseSequenceManager> sequenceManager_;
  std::unique_ptr<THalvexBaseFieldManager> fieldManager_;
  std::unique_ptr<THalvexBaseConstraintManager> constraintManager_;
  std::unique_ptr<THalvexBaseIndexManager> indexManager_;
  std::vector<THalvexCursor*> cursors_;  // structure lock; not owned
  std::unique_ptr<THalvexReadWriteThreadSync> structureLock_;
  std::unique_ptr<THalvexReadWriteThreadSync> counterLock_;
  bool hasBlobs_ = false;
  std::int32_t lockCount_ = 0;  // counter lock
  std::unique_ptr<THalvexRecordBufferCache> bufferCache_;  // structure lock
  const THalvexSortedLoad* sortedLoad_ = nullptr;  // table lock; not owned
  THalvexCursor* bulkCursor_ = nullptr;  // table lock; the cursor of a bulk load, not owned
  // A bulk load that a use of the indexes could not finish: the table was
  // emptied again, and FinishBulkLoad raises this.
  std::exception_ptr bulkFailure_;  // table lock
  std::unique_ptr<THalvexTableJournal> journal_;  // table lock; owned while attached
  // The payload of the last journal record, and the buffers of a replay;
  // reused from change to change.
  std::vector<std::uint8_t> journalPayload_;  // table lock
  std::vector<std::uint8_t> replayRecord_;    // table lock
  std::vector<std::uint8_t> replayOld_;       // table lock
  std::vector<std::uint8_t> replayKey_;       // table lock
  std::vector<TRecordID> replayIDs_;          // table lock
  void BuildBulkIndexes();
};

}  // namespace halvex
