#pragma once
// THalvexTable: the dataset that shows one table of an engine database. It
// names the table, turns the platform's field and index definitions into
// engine definitions, creates, deletes and renames tables, saves a table to
// a stream or file and loads it back, searches by key, restricts the records
// to a key range and follows a master dataset (table_keys.cpp).
//
// Maintenance operations (CreateTable, DeleteTable, RenameTable,
// LoadFromStream, SaveToStream, RenameField) need the inactive state: each
// makes its own short-lived cursor and leaves the dataset inactive.
//
// Owns: the field, index, advanced field and foreign-key definitions, the
// master data link, the cursor while open (through the dataset core).
// Notifies: its data sources when set-key state starts and ends.
// Not thread-safe: one thread uses a table component at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/client/adv_field_defs.h"
#include "engine/client/dataset.h"
#include "engine/storage/constraint_def.h"
#include "engine/storage/field_def.h"
#include "engine/storage/index_def.h"
#include "engine/storage/journal_writer.h"
#include "engine/storage/memory_manager.h"
#include "platform/db/index_defs.h"
#include "platform/db/master_data_link.h"
#include "platform/rtl/stream.h"
#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

class THalvexSortedLoad;

enum THalvexTableOperation : std::uint8_t {
  tbopImport,
  tbopExport,
  tbopCopy,
  tbopRestructure,
  tbopRepair,
  tbopBatchAppend,
  tbopBatchUpdate,
  tbopBatchAppendUpdate,
  tbopBatchCopy,
  tbopBatchDelete
};

using THalvexTableProgress =
    std::function<void(platform::TComponent* sender, double progress, THalvexTableOperation operation, bool& abort)>;

// A prefix, then the decimal text of a random number, "-" and the decimal id
// of the current thread. Not checked against existing tables.
std::string GenerateTableName(std::string_view prefix);

// A dataset over one table: definitions, indexes, key searches, ranges, and saving and loading table streams.
class THalvexTable : public THalvexDataSet {
 public:
  // A closed table component with a generated TableName, on "Default" and "MEMORY".
  explicit THalvexTable(platform::TComponent* owner = nullptr);
  ~THalvexTable() override;

  // --- Published --------------------------------------------------------------
  const std::string& TableName() const noexcept { return tableName_; }
  // While loading or designing only stored; otherwise a changed name needs
  // the inactive state.
  void SetTableName(std::string name);
  // Whether the table is opened exclusively.
  bool Exclusive() const noexcept { return exclusive_; }
  // Opens the table exclusively (inactive state only).
  void SetExclusive(bool value);
  // True while open; otherwise asks the database component's engine session
  // (false for an empty name or a database that cannot be opened).
  bool Exists();
  // The index definitions: CreateTable builds them, an open table reads them back.
  platform::TIndexDefs& IndexDefs() noexcept { return indexDefs_; }
  // The index in name mode, else empty.
  std::string IndexName() const { return fieldsIndex_ ? std::string() : indexName_; }
  // Makes the named index the active one (name mode); empty for storage order.
  void SetIndexName(std::string name);
  // The index field list in field-list mode, else empty.
  std::string IndexFieldNames() const { return fieldsIndex_ ? indexName_ : std::string(); }
  // Makes the index over these fields the active one (field-list mode).
  void SetIndexFieldNames(std::string names);
  // The allocation step, in records, of an in-memory table.
  std::int32_t MemoryTableAllocBy() const noexcept { return memoryTableAllocBy_; }
  // Sets MemoryTableAllocBy.
  void SetMemoryTableAllocBy(std::int32_t value) noexcept { memoryTableAllocBy_ = value; }
  // Field definitions with defaults, bounds, autoincrement and BLOB compression, for CreateTable.
  THalvexAdvFieldDefs& AdvFieldDefs() noexcept { return advFieldDefs_; }
  // The foreign keys CreateTable adds.
  THalvexForeignKeyDefs& ForeignKeyDefs() noexcept { return foreignKeyDefs_; }
  // Also reports table saves (tbopExport) and loads (tbopImport): 0 first,
  // each whole percent reached, 100 last. Abort makes them fail with
  // "Operation aborted" (10460 saving, 10461 loading).
  THalvexTableProgress OnProgress;

  // --- Indexes ----------------------------------------------------------------------
  // Builds the index over the table's records (open or not; a closed table
  // is opened exclusively for the duration). Columns are ";"-separated;
  // ixDescending / ixCaseInsensitive with an empty list apply to every column.
  void AddIndex(const std::string& name, const std::string& fields, platform::TIndexOptions options = {},
                const std::string& descFields = {}, const std::string& caseInsFields = {});
  // Drops the named index.
  void DeleteIndex(const std::string& name);
  // The open table's records in the order an index over fields would give
  // them (the lists as AddIndex takes them), without building the index:
  // record ids, kRecordIDSize bytes each, into ids and their number into
  // count. False when they do not fit one sort run (SortRecordIDs).
  bool SortedRecordIDs(const std::string& fields, const std::string& descFields, const std::string& caseInsFields,
                       THalvexMemoryBlock& ids, std::int64_t& count);
  // A sorted load of records for the open, empty table, by the key of an
  // index over fields (the lists as AddIndex takes them). The caller posts
  // the records through the load's Append and then calls
  // AddIndexFromSortedLoad with the same lists.
  std::unique_ptr<THalvexSortedLoad> BeginSortedLoad(const std::string& fields, const std::string& descFields,
                                                     const std::string& caseInsFields);
  // AddIndex over records that the table took from load in the index's
  // order: the tree is laid out from the load's pairs (built the usual way
  // when the load does not fit the index or the table's records).
  void AddIndexFromSortedLoad(const THalvexSortedLoad& load, const std::string& name, const std::string& fields,
                              const std::string& descFields, const std::string& caseInsFields);

  // --- Maintenance --------------------------------------------------------------
  void CreateTable();
  // `force`: the table goes together with its foreign-key links.
  void DeleteTable(bool force = false);
  // Renames the table; TableName follows.
  void RenameTable(const std::string& newName);
  // Renames a field of the closed table.
  void RenameField(const std::string& oldName, const std::string& newName);
  // Adds a foreign key to the existing table (the database error "Table '%s'
  // does not exist" when there is none); it must fit the referenced table's
  // primary key and every stored row must satisfy it.
  void AddForeignKey(const THalvexForeignKeyDef& definition);
  // Drops the named constraint; `ignoreReferences` lets a primary key go
  // together with the foreign keys that reference it.
  void DropConstraint(const std::string& name, bool ignoreReferences = false);
  // Reads a table stream; it replaces an existing table of the stored name,
  // which stays as it was when the load fails. TableName becomes the stored
  // name. Indexes stored out of the
  // order of the collation in force are rebuilt; LoadNotices then says so.
  void LoadFromStream(platform::TStream& stream);
  // What the last load had to tell, one sentence each in the engine's code
  // page (empty after a load that had nothing to tell, or that failed).
  const std::vector<std::string>& LoadNotices() const noexcept { return loadNotices_; }
  // Algorithms other than 1 (ZLIB), 2 (BZIP) and 3 (PPM) save uncompressed.
  // `sizeValue` is written as the header's provisional compressed length.
  void SaveToStream(platform::TStream& stream, std::uint8_t algorithm = 0, std::uint8_t mode = 0,
                    std::int64_t sizeValue = 0);
  // The file is opened read-only, other readers allowed. `fileName` is used
  // when not empty, else `wideFileName`. With a JournalFileName the journal
  // beside the file is replayed before this returns (what it had to keep
  // aside is in LoadNotices), a missing one is created, and the table is
  // journaled there.
  void LoadFromFile(const std::string& fileName, const std::u16string& wideFileName = {});
  // Creates or overwrites the file. With a JournalFileName the file is
  // replaced whole (written beside it, then renamed over it) and an empty
  // journal is started for it.
  void SaveToFile(const std::string& fileName, std::uint8_t algorithm = 0, std::uint8_t mode = 0,
                  std::int64_t sizeValue = 0, const std::u16string& wideFileName = {});
  // The threads SaveToStream and SaveToFile deflate a ZLIB body with: 0 (the
  // default) one per core, 1 one stream on the calling thread, whose bytes
  // are those of one-shot compression of the body (negative counts as 0).
  std::int32_t CompressionThreads() const noexcept { return compressionThreads_; }
  void SetCompressionThreads(std::int32_t threads) noexcept { compressionThreads_ = threads < 0 ? 0 : threads; }

  // --- Change journal ----------------------------------------------------------------
  // With a journal file name, LoadFromFile replays the journal beside the
  // file and SaveToFile starts an empty one for the file it writes; from
  // then on every change of the table's records reaches the journal before
  // it returns (engine/storage/table_journal_file.h). Empty: no journal.
  // The settings need the inactive state; they take effect at the next
  // LoadFromFile or SaveToFile.
  const std::string& JournalFileName() const noexcept { return journalFileName_; }
  void SetJournalFileName(const std::string& name);
  // jdSync (default): each change is on the disk before it returns;
  // jdGrouped: synced at most every JournalGroupInterval and at
  // StopJournal; jdNoSync: left to the system.
  THalvexJournalDurability JournalDurability() const noexcept { return journalOptions_.Durability; }
  void SetJournalDurability(THalvexJournalDurability durability);
  std::chrono::milliseconds JournalGroupInterval() const noexcept { return journalOptions_.GroupInterval; }
  // Above 0 (a database error otherwise).
  void SetJournalGroupInterval(std::chrono::milliseconds interval);
  // Changes in the table's journal since it was started (those a load
  // replayed included); 0 without a journal. Open or closed.
  std::int64_t JournalChangeCount();
  // Syncs and closes the table's journal, and removes its file when it
  // holds no change; the table is not journaled from then on. Open or closed.
  void StopJournal();

  // --- Restructure ---------------------------------------------------------------
  // The structure RestructureTable builds: copies of the advanced field,
  // index and foreign-key definitions, taken whenever the definitions are
  // read from the table (on open and on UpdateIndexDefs). The caller changes
  // them, then restructures.
  THalvexAdvFieldDefs& RestructureAdvFieldDefs() noexcept { return restructureAdvFieldDefs_; }
  // The index definitions RestructureTable builds with.
  platform::TIndexDefs& RestructureIndexDefs() noexcept { return restructureIndexDefs_; }
  // The foreign-key definitions RestructureTable builds with.
  THalvexForeignKeyDefs& RestructureForeignKeyDefs() noexcept { return restructureForeignKeyDefs_; }
  // Rebuilds the table with the restructure definitions and its records:
  // a temporary table is created with them, the records are copied into it
  // (tbopRestructure, progress through this table's OnProgress), foreign
  // keys of other tables that reference this one are recreated for it as
  // "HalvexFKTNP_" + their name, and it takes the table's name. The old
  // table is renamed aside before the new one takes its name and deleted
  // only after that, so a failure at any step puts the old table back under
  // its name: the table is never missing when this returns. Every problem
  // appends lines to log; true when nothing was appended.
  // REQUIRES: the inactive state (raises otherwise). Leaves the table closed.
  bool RestructureTable(std::string& log);

  // --- Other operations -----------------------------------------------------------
  // The last value this dataset's engine session drew from the field's
  // sequence (30012 when none; 30335 for an index past the field count).
  std::int64_t GetLastAutoInc(std::int32_t fieldIndex);
  // The same, for the field of that name.
  std::int64_t GetLastAutoInc(const std::string& fieldName);
  // Sets the value of the field's sequence.
  void SetLastAutoInc(std::int32_t fieldIndex, std::int64_t value);

  // --- Key searches ------------------------------------------------------------------
  // Set-key state on the lookup key (SetKey clears it first, EditKey keeps
  // it): field writes go into the key, Post keeps it, Cancel restores it.
  // Only fields of the active index can be written there.
  void SetKey();
  // Set-key state on the lookup key, keeping its values.
  void EditKey();
  // The record whose leading index fields equal the lookup key (its field
  // count, or every index field when that is 0); the position stays when
  // none does.
  bool GotoKey();
  // The first record at or after the lookup key (after it when the key is
  // exclusive); the last record when none is.
  void GotoNearest();
  // The lookup key from values for the leading index fields, then GotoKey /
  // GotoNearest; the key's field count is the number of values.
  bool FindKey(const std::vector<platform::TVariant>& keyValues);
  // The lookup key from values, then GotoNearest.
  void FindNearest(const std::vector<platform::TVariant>& keyValues);
  // Of the key being edited. REQUIRES: set-key state.
  bool KeyExclusive() const;
  // Makes the key being edited exclusive (a range bound not including it).
  void SetKeyExclusive(bool value);
  // The number of leading index fields the key being edited compares (0: all).
  std::int32_t KeyFieldCount() const;
  // Sets that number.
  void SetKeyFieldCount(std::int32_t value);

  // --- Ranges ------------------------------------------------------------------------
  // Set-key state on the range start / end key (Set* clear it, Edit* keep it).
  void SetRangeStart();
  // Set-key state on the range end key, cleared first.
  void SetRangeEnd();
  // Set-key state on the range start key, keeping its values.
  void EditRangeStart();
  // Set-key state on the range end key, keeping its values.
  void EditRangeEnd();
  // Restricts the records to the keys between the range start and end (a
  // bound never posted is open) and goes to the first record; nothing
  // happens when the keys did not change since the last apply.
  void ApplyRange();
  // Shows every record again.
  void CancelRange();
  // Both bounds from values for the leading index fields, then ApplyRange.
  void SetRange(const std::vector<platform::TVariant>& startValues, const std::vector<platform::TVariant>& endValues);

  // Set-key state ends: Post keeps the key, Cancel restores it.
  void Post() override;
  // Ends set-key state restoring the key, else cancels the edit.
  void Cancel() override;

  // The master data source of a master-detail link, or null.
  platform::TDataSource* MasterSource() const;
  // Follows the master behind this source ("Circular datalinks are not allowed" for a loop).
  void SetMasterSource(platform::TDataSource* source);
  // The master's fields, ";"-separated, matched to the active index's leading fields.
  const std::string& MasterFields() const;
  // Sets the master fields.
  void SetMasterFields(const std::string& fields);

  // Reads the definitions of a closed table into FieldDefs and IndexDefs.
  void UpdateIndexDefs() override;
  // The master data source.
  platform::TDataSource* GetDataSource() const override { return MasterSource(); }
  void GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                           std::vector<platform::TField*>& detailFields) override;

 protected:
  std::unique_ptr<THalvexLocalCursor> CreateCursor() override;
  void InternalInitFieldDefs() override;
  void AfterCursorOpened() override;
  // A new record takes the master's values in its index fields first.
  void DoOnNewRecord() override;

 private:
  friend class TTemporaryKeyEdit;
  // Enters set-key state on one key buffer; `clear` empties it first.
  void BeginKeyEdit(std::int32_t which, bool clear);
  // The key buffer in set-key state; raises when the state is another.
  std::uint8_t* RequireEditedKey() const;
  // Writes values into the leading index fields of a key buffer (set-key
  // state for the moment) and sets its field count to their number.
  void WriteKeyValues(std::int32_t which, const std::vector<platform::TVariant>& values);
  // The field of the index's i-th column; "Field index out of range" past
  // the index, "Cannot access index field '%s'" without a field object.
  platform::TField& IndexField(std::size_t i) const;
  // Gives the cursor the range keys when they differ from the ones it has;
  // true when it did.
  bool SetCursorRange();
  // Clears the applied range keys and the cursor's range; true when a range
  // was applied.
  bool ResetCursorRange();
  // The master's record changed / the link lost its master.
  void MasterChanged();
  void MasterDisabled();
  // The master's values into the range keys (both bounds equal).
  void SetLinkRanges(const std::vector<platform::TField*>& masterFields);
  bool MasterLinkActive() const;
  // The cursor's key search with the lookup key and the search type.
  bool FindLookupKey(std::int32_t searchType);

  // Sets IndexName (fieldList false) or IndexFieldNames (true): cancels the
  // range, resets the record list and moves the cursor to the index.
  void ChangeActiveIndex(std::string value, bool fieldList);
  // The frame of AddIndex and DeleteIndex: database-use bit 5; an open
  // table changes through its own cursor (exclusiveCode when a table on disk
  // is not exclusive), a closed one through an exclusive cursor of its own.
  void RunIndexChange(std::int32_t exclusiveCode, const std::function<void(THalvexLocalCursor&)>& change);
  // An engine index definition; unknown columns raise 20050.
  std::unique_ptr<THalvexIndexDef> MakeEngineIndexDef(const std::string& name, const std::string& fields,
                                                      const std::string& caseInsFields, const std::string& descFields,
                                                      platform::TIndexOptions options);
  // The index whose columns are the field list (";"-separated); an empty
  // list is storage order. "No index for fields '%s'" when none fits.
  std::string IndexNameForFields(const THalvexLocalCursor& cursor, const std::string& fields) const;
  // ZLIB (1), BZIP (2) and PPM (3) as they are; any other value is none (0).
  static std::uint8_t KnownCompression(std::uint8_t algorithm) noexcept;
  // Makes the cursor of a maintenance operation; null while the owner is
  // being loaded and there is no database component.
  std::unique_ptr<THalvexLocalCursor> MakeMaintenanceCursor();
  // The frame of every maintenance operation: inactive check, database-use
  // bit 3, a fresh cursor (`code` when none can be made), then `operation`.
  void RunMaintenance(std::int32_t code, bool needsName, bool refuseReadOnly,
                      const std::function<void(THalvexLocalCursor&)>& operation);
  // Persistent data fields without a field definition get one.
  void AddMissingFieldDefs();
  // Before creating: advanced definitions from the field definitions when
  // there are none, else the field definitions from the advanced ones.
  void PrepareDefinitionsForCreate();
  // The table field number of the dataset's field at `fieldIndex`.
  std::int32_t TableFieldNo(std::int32_t fieldIndex);
  // Platform field definitions to engine ones (opening).
  void BuildEngineFieldDefs();
  // Platform index definitions to engine ones.
  void BuildEngineIndexDefs();
  // Advanced definitions to engine field and constraint definitions, plus
  // the key constraints of the indexes and the foreign keys (creating).
  // The engine's form of a foreign-key definition; 11418 without columns.
  static std::unique_ptr<THalvexConstraintDefForeignKey> EngineForeignKey(const THalvexForeignKeyDef& definition);
  void BuildFromAdvancedDefs();
  // The component's definitions from an open cursor's.
  void ReadDefinitionsBack(THalvexLocalCursor& cursor);

  std::string tableName_;
  std::vector<std::string> loadNotices_;
  std::string journalFileName_;
  THalvexJournalOptions journalOptions_;
  std::int32_t compressionThreads_ = 0;
  bool exclusive_ = false;
  platform::TIndexDefs indexDefs_;
  std::string indexName_;
  bool fieldsIndex_ = false;
  std::int32_t memoryTableAllocBy_ = 1000;
  THalvexAdvFieldDefs advFieldDefs_;
  THalvexForeignKeyDefs foreignKeyDefs_;
  THalvexAdvFieldDefs restructureAdvFieldDefs_;
  platform::TIndexDefs restructureIndexDefs_{nullptr};
  THalvexForeignKeyDefs restructureForeignKeyDefs_;
  std::unique_ptr<platform::TMasterDataLink> masterLink_;
  // The engine definitions made from the component's, passed to the cursor.
  THalvexFieldDefs engineFieldDefs_;
  THalvexIndexDefs engineIndexDefs_;
  THalvexConstraintDefs constraintDefs_;
  // Set while the component itself rewrites its definitions, so that this
  // does not count as a change by the user (StoreDefs).
  bool definingInternally_ = false;
};

}  // namespace halvex
