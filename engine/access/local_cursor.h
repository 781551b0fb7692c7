#pragma once
// THalvexLocalCursor: the cursor on tables of this engine, in memory or
// temporary. It attaches to a THalvexTableData of its session's database
// (or to one handed to it) and forwards every operation to it.
//
// Owns: the BLOB streams it opened (until closed), its saved position and
// buffer. Not owned: the session (unless OwnsSession), the table data.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/cursor.h"
#include "engine/storage/compressed_blob_stream.h"
#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

class THalvexDatabaseData;
class THalvexTableData;

// The cursor of the local engine: the one every dataset and maintenance operation works through.
class THalvexLocalCursor : public THalvexCursor {
 public:
  THalvexLocalCursor();
  ~THalvexLocalCursor() override;

  void CreateTable(const THalvexFieldDefs& fields, const THalvexIndexDefs& indexes,
                   const THalvexConstraintDefs& constraints) override;
  void DeleteTable(bool ignoreForeignKeys) override;
  void EmptyTable() override;
  void RenameTable(std::string_view newName) override;
  // The table's foreign keys, and their partners, lose the temporary
  // "HalvexFKTNP_" prefix of a rebuild (10151 when the table is missing).
  void SettleForeignKeyNames();
  void RenameField(std::string_view oldName, std::string_view newName) override;
  bool RepairTable(std::string& messages, THalvexBaseSession* session) override;
  void AddForeignKey(const THalvexConstraintDef& definition) override;
  void DropConstraint(std::string_view name, bool keepPartner, bool ignoreReferences) override;
  std::vector<std::string> LoadTableFromStream(THalvexStream& stream) override;
  // Reads a table stream into a new table of the session's database that is
  // not in its catalogue (the caller adds it, or lets it go); TableName
  // becomes its name, notices receives what the load had to tell. 11392 for
  // a database whose tables cannot stand apart (the temporary database).
  std::unique_ptr<THalvexTableData> LoadTableApart(THalvexStream& stream, std::vector<std::string>& notices);
  void SaveTableToStream(THalvexStream& stream, std::uint8_t algorithm, std::uint8_t mode, std::int64_t sizeValue,
                         bool ignoreOpenCursors, bool keepAttached) override;
  std::string GetTableScript(const THalvexTableScriptOptions& options) override;
  void RefreshFieldDefs() override;
  void OpenTable(const THalvexFieldDefs* fields = nullptr, const THalvexIndexDefs* indexes = nullptr,
                 const THalvexConstraintDefs* constraints = nullptr) override;
  void RefreshIndexAndConstraintDefs() override;
  void CloseTable() override;
  void InitRecordBuffer(std::uint8_t* buffer, bool applyDefaults) override;
  const THalvexIndexDefs& GetIndexDefs() override;
  void AddIndex(const THalvexIndexDef& definition) override;
  void DeleteIndex(std::string_view indexName) override;
  void DeleteAllIndexes() override;
  std::string FindIndexByFields(const std::vector<std::string>& names, const std::vector<std::string>& directions,
                                const std::vector<std::string>& caseOptions) override;
  void UnsupportedOperationA(std::int32_t, std::int32_t) override;
  bool GetRecordIDsAre48BitNumbers() override;
  bool GetRecordIDsAre32BitNumbers() override;
  bool IsCurrentRecordValid() override;
  std::int64_t GetRecordCount() override;
  std::int32_t GetRecord(std::uint8_t mode) override;
  void SetRecNo(std::int64_t number) override;
  std::int64_t GetRecNo() override;
  void EditRecord() override;
  void InsertRecord(bool append) override;
  void PostRecord(bool isInsert) override;
  void DeleteRecord() override;
  void DeleteAllRecords() override;
  void UpdateAllRecords(const std::vector<std::string>& fieldNames, const std::vector<THalvexVariant>& values) override;
  void ResetRecordList() override;
  void UnsupportedOperationB(std::int32_t, std::int32_t) override;
  void SetProjection(const std::vector<std::string>& names, const std::vector<std::string>& aliases) override;
  void SetFilter(std::string_view text, std::int32_t options, std::int32_t moreOptions) override;
  void ClearFilter() override;
  bool LocateRecord(std::string_view keyFields, const std::vector<THalvexVariant>& keyValues,
                    std::int32_t options) override;
  bool FindKey(std::int32_t searchType) override;
  void CancelRange() override;
  void SetRange(std::uint8_t* startKey, std::uint8_t* endKey, bool startExclusive, bool endExclusive,
                std::int32_t startFieldCount, std::int32_t endFieldCount) override;
  void SetExternalFilter(void* expression) override;
  THalvexLocalBLOBStream* OpenBlob(bool newRecord, std::int32_t visibleFieldNo, THalvexBlobOpenMode mode) override;
  void CloseBlob(std::int32_t visibleFieldNo) override;
  void CloseAllBlobs(bool onlyWritable) override;
  std::int64_t GetLastAutoInc(std::int32_t fieldNo) override;
  void SetLastAutoInc(std::int32_t fieldNo, std::int64_t value) override;
  void AddTableReference() override;
  void ReleaseTableReference() override;
  std::vector<std::string> LoadTableWithJournal(const std::string& fileName, const std::string& journalFileName,
                                                const THalvexJournalOptions& options,
                                                const THalvexProgressEvent& progress = {}) override;
  void SaveTableWithJournal(const std::string& fileName, const std::string& journalFileName, std::uint8_t algorithm,
                            std::uint8_t mode, std::int64_t sizeValue, const THalvexJournalOptions& options,
                            bool ignoreOpenCursors, const THalvexProgressEvent& progress = {},
                            std::int32_t compressionThreads = 0) override;
  std::int64_t JournalChangeCount() override;
  void StopJournal() override;
  // When the table of TableName is journaled over fileName (the same file,
  // by whatever name): saves it as SaveTableWithJournal does, with the
  // journal's own name and settings, and returns true. False, with nothing
  // done, for any other table or file. A save that writes the file without
  // its journal would leave the journal extending a stream that is gone, and
  // every later change would go into a journal no load takes.
  bool SaveJournaledTableFile(const std::string& fileName, std::uint8_t algorithm, std::uint8_t mode,
                              std::int64_t sizeValue, const THalvexProgressEvent& progress = {});

  // The whole uncompressed value of a BLOB field of the record buffer
  // without a stream (see THalvexTableData::ReadBlobValue): in place for a
  // value stored as it is, else inflated into scratch. Raises as OpenBlob.
  std::string_view ReadBlobValue(std::int32_t visibleFieldNo, std::string& scratch);

  // Sets size bytes as the whole value of a BLOB field of the record buffer,
  // as a write stream from OpenBlob(.., bomWrite) given the bytes and closed
  // would (see THalvexTableData::StoreBlobBytes), without the stream. Raises
  // as OpenBlob, and 10115 while a write stream on the field is open.
  void WriteBlobBytes(std::int32_t visibleFieldNo, const std::uint8_t* data, std::int64_t size);

  // Opens the cursor on a table data object its creator holds (the index
  // builder); closing does not detach from it.
  void AttachToTableData(THalvexTableData& table);

  THalvexTableData* TableData() const noexcept { return tableData_; }
  THalvexDatabaseData* DatabaseData() const noexcept { return databaseData_; }
  bool AttachedToForeignData() const noexcept { return attachedToForeignData_; }
  // Open BLOB streams, for tests and diagnostics.
  std::int32_t OpenBlobCount() const noexcept { return static_cast<std::int32_t>(openBlobs_.size()); }

 private:
  struct TOpenBlob {
    std::unique_ptr<THalvexLocalBLOBStream> Stream;
    std::int32_t TableFieldNo;
    THalvexBlobOpenMode Mode;
  };

  // The session's database data; "Nil pointer occured" (code) without one.
  THalvexDatabaseData& TakeDatabaseData(std::int32_t code);
  // LoadTableApart for a cursor already Loading with TableName peeked; null
  // when the database cannot make a table apart.
  std::unique_ptr<THalvexTableData> LoadTableApart(THalvexDatabaseData& database, THalvexStream& stream,
                                                   std::vector<std::string>& notices);
  // The table of TableName in the session's database, or null.
  THalvexTableData* FindTable(bool refuseInTransaction, std::int32_t transactionCode);
  THalvexTableData& RequireTable(std::int32_t code);
  void Attach(THalvexTableData& table);
  void Detach() noexcept;
  bool StructureDiffers(const THalvexFieldDefs& fields, const THalvexIndexDefs* indexes,
                        const THalvexConstraintDefs* constraints) const;
  THalvexTableData& Table();
  void StoreAndForget(TOpenBlob& blob);
  bool CopyRecordsForRepair(THalvexLocalCursor& target, std::string& messages);

  THalvexTableData* tableData_ = nullptr;        // not owned
  THalvexDatabaseData* databaseData_ = nullptr;  // not owned
  std::uint8_t* savedPosition_ = nullptr;        // engine memory
  bool attachedToForeignData_ = false;
  bool attached_ = false;
  std::vector<TOpenBlob> openBlobs_;
  THalvexBlobScratch blobScratch_;  // kept for WriteBlobBytes
};

}  // namespace halvex
