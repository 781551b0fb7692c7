#pragma once
// THalvexTemporaryTableData: a table of the temporary database "TEMP".
// Records are appended and read back, never changed or deleted one by one
// (temporary_record_manager.h); index pages beyond a limit go to a
// temporary stream (temporary_page_manager.h); BLOB values are kept one
// after another in one temporary stream of the table. It takes no table
// lock, has no foreign keys and no sequences, and frees itself when its last
// cursor closes.
//
// Record ids are the records' numbers as unsigned 48-bit numbers
// (temporary_record_manager.h).
//
// BLOB slot of a record (8 bytes): the position in BlobStream of the stored
// value's header, signed 64-bit little-endian. A stored value in BlobStream:
//
//   offset  width       field
//   0       4           BlockCount, signed 32-bit (compressed_blob_stream.h)
//   4       8           UncompressedSize, signed 64-bit
//   12      8           StoredSize, signed 64-bit: bytes that follow
//   20      StoredSize  the stored form, laid out from position 0
//
// A value written again is appended anew; the old one stays in the stream
// without reference until the table is emptied or freed.
//
// Saved state (SaveToStream, LoadFromStream), parts one after another:
//   1  the field definitions (field_def.h)
//   2  the index definitions, then the page manager's state
//      (temporary_page_manager.h)
//   3  the record manager's state (temporary_record_manager.h)
//   4  BlobStreamSize, signed 64-bit (0 without stream)   codes 11194 11195
//   5  BlobStreamSize bytes of BlobStream
// Loading gives the table a new unique name.
//
// Owns its page manager, record manager and BLOB stream. Thread safety: a
// temporary table is used by the thread and session that made it.

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/storage/table_data.h"

namespace halvex {

class THalvexTemporaryPageManager;
class THalvexTemporaryRecordManager;
class THalvexTemporaryStream;

inline constexpr std::string_view kTemporaryTablePrefix = "TEMPORARY_TABLE_";
inline constexpr std::int32_t kStoredTemporaryBlobHeaderSize = 20;

class THalvexTemporaryTableData : public THalvexTableData {
 public:
  THalvexTemporaryTableData(THalvexDatabaseData* database, std::string_view tableName,
                            std::int32_t writeBufferRecords, std::int32_t growBy);
  // Empties the table (BLOB stream, records, indexes, pages of every
  // session), then frees the page manager.
  ~THalvexTemporaryTableData() override;

  THalvexPageManager* GetPageManager() override;
  void CreateRecordManager() override;
  void Lock(bool) override {}
  void Unlock() override {}
  // 10132 without fields, 11426 with a foreign key.
  void CreateTable(THalvexCursor& cursor, const THalvexFieldDefs& fields, const THalvexConstraintDefs& constraints,
                   const THalvexIndexDefs& indexes) override;
  void DeleteTable(THalvexCursor* cursor, bool ignoreForeignKeys, bool ignoreOpenCursors) override;
  void EmptyTable(THalvexCursor* cursor, bool ignoreForeignKeyActions) override;
  // Empties the table for a refill of the same shape through cursor, its
  // one cursor, keeping the record memory (THalvexTemporaryRecordManager::
  // Rewind). False, with nothing changed, when another cursor is open or the
  // table has indexes: such a table is emptied or recreated instead.
  bool Rewind(THalvexCursor& cursor);
  void LoadFromStream(THalvexCursor* cursor, THalvexStream& stream) override;
  // Only the stream is used; the stream's position is at its end afterwards.
  void SaveToStream(THalvexStream& stream, std::uint8_t algorithm, bool ignoreOpenCursors, std::int64_t headerValue,
                    std::uint8_t mode) override;
  // Takes the cursor's TableName as its name, then registers it.
  void OpenCursor(THalvexCursor& cursor) override;
  // The last cursor closing (not while loading) frees the table: the table
  // object is gone when this returns.
  void CloseCursor(THalvexCursor& cursor) override;
  void CreateIndex(const THalvexIndexDef& definition, THalvexCursor& cursor) override;
  std::int64_t RecordIDToNumber(const TRecordID& id) const override;
  TRecordID NumberToRecordID(std::int64_t number) const override;
  std::int32_t CompareRecordIDs(const TRecordID& a, const TRecordID& b) const override;
  std::unique_ptr<THalvexLocalBLOBStream> OpenBlob(THalvexCursor& cursor, THalvexBlobOpenMode mode, bool readOldValue,
                                                   std::int32_t fieldNo) override;
  void StoreBlob(THalvexCursor& cursor, std::int32_t fieldNo, THalvexLocalBLOBStream& stream) override;
  void FreeBlob(std::uint8_t*, std::int32_t) override {}
  void ReleaseOwnedBlobs(std::uint8_t*) override {}
  bool InsertRecord(THalvexCursor& cursor) override;
  bool DeleteRecord(THalvexCursor&) override { return false; }
  bool UpdateRecord(THalvexCursor&) override { return false; }
  // "Error - operation is not supported" (11301).
  void DeleteAllRecords(THalvexCursor& cursor) override;
  void SetStorageRecNo(THalvexCursor& cursor, std::int64_t number) override;
  std::int64_t GetStorageRecNo(THalvexCursor& cursor) override;
  std::int64_t GetTotalRecordCount() override;

  // Gives the table its name (and name hash) before it is in a catalogue.
  void AssignName(std::string_view name) { SetTableName(name); }

  std::int32_t WriteBufferRecords() const noexcept { return writeBufferRecords_; }
  std::int32_t GrowBy() const noexcept { return growBy_; }
  THalvexTemporaryRecordManager* TemporaryRecordManager() const noexcept;
  THalvexTemporaryPageManager* TemporaryPageManager() const noexcept { return pageManager_.get(); }
  // Null while the table has no BLOB fields.
  THalvexTemporaryStream* BlobStream() const noexcept { return blobStream_.get(); }

 protected:
  // Stored values are never reclaimed singly: only the record manager empties.
  void ClearRecords(THalvexSessionContext* session) override;

 private:
  void RecreateBlobStream();

  std::unique_ptr<THalvexTemporaryStream> blobStream_;
  const std::int32_t writeBufferRecords_;
  const std::int32_t growBy_;
  // Owned; the index manager of the base refers to it, so the destructor
  // drops the indexes before it goes.
  std::unique_ptr<THalvexTemporaryPageManager> pageManager_;
};

}  // namespace halvex
