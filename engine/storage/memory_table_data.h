#pragma once
// THalvexMemoryTableData: a table whose records live in one block of engine
// memory (memory_record_manager.h), whose BLOB values are blocks of their
// own and whose index pages live in its memory page manager. Every
// data-changing slot runs inside the table lock and commits the calling
// session's page work before it returns; cursor registration and index
// creation and removal also take the structure lock.

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/storage/table_data.h"

namespace halvex {

class THalvexMemoryPageManager;
class THalvexMemoryRecordManager;

class THalvexMemoryTableData : public THalvexTableData {
 public:
  // allocBy: record slots allocated on the first insert (the creating
  // cursor's MemoryTableAllocBy).
  THalvexMemoryTableData(THalvexDatabaseData* database, std::string_view tableName, std::int32_t allocBy);
  // Empties the table first: every BLOB block and record is freed; then the
  // indexes go, the page work done without a session is committed and the
  // page manager is freed.
  ~THalvexMemoryTableData() override;

  // The table's own page manager (owned; lives as long as the table).
  THalvexPageManager* GetPageManager() override;
  void CreateRecordManager() override;
  void CreateTable(THalvexCursor& cursor, const THalvexFieldDefs& fields, const THalvexConstraintDefs& constraints,
                   const THalvexIndexDefs& indexes) override;
  void DeleteTable(THalvexCursor* cursor, bool ignoreForeignKeys, bool ignoreOpenCursors) override;
  void EmptyTable(THalvexCursor* cursor, bool ignoreForeignKeyActions) override;
  void RenameTable(THalvexCursor& cursor, std::string_view newName) override;
  // Inside the database's lock and the table lock.
  void LoadFromStream(THalvexCursor* cursor, THalvexStream& stream) override;
  // Inside the table lock.
  void SaveToStream(THalvexStream& stream, std::uint8_t algorithm, bool ignoreOpenCursors, std::int64_t headerValue,
                    std::uint8_t mode) override;
  void OpenCursor(THalvexCursor& cursor) override;
  void CloseCursor(THalvexCursor& cursor) override;
  void RenameField(THalvexSessionContext* session, std::string_view oldName, std::string_view newName) override;
  // Inside the table lock and the structure lock.
  void CreateIndex(const THalvexIndexDef& definition, THalvexCursor& cursor) override;
  void DropIndex(std::int32_t indexID, THalvexCursor* cursor) override;
  // Inside the table lock.
  void DropAllIndexes(THalvexCursor* cursor) override;
  void ClearIndex(THalvexSessionContext* session, std::int32_t indexID) override;
  void ClearAllIndexes(THalvexSessionContext* session) override;
  std::int64_t RecordIDToNumber(const TRecordID& id) const override { return id.PageNo; }
  TRecordID NumberToRecordID(std::int64_t number) const override;
  bool IsRecordValid(THalvexCursor& cursor) override;
  std::int32_t CompareRecordIDs(const TRecordID& a, const TRecordID& b) const override {
    return a.PageNo < b.PageNo ? -1 : (a.PageNo > b.PageNo ? 1 : 0);
  }
  std::int32_t Navigate(THalvexCursor& cursor, std::uint8_t mode) override;
  void CheckConstraints(THalvexCursor& cursor, THalvexSessionContext* session, const TRecordID& recordID, bool isInsert,
                        const std::uint8_t* newBuffer, const std::uint8_t* oldBuffer) override;
  void ApplyDefaults(THalvexCursor& cursor, std::uint8_t* buffer, bool withAutoInc) override;
  bool InsertRecord(THalvexCursor& cursor) override;
  bool DeleteRecord(THalvexCursor& cursor) override;
  bool UpdateRecord(THalvexCursor& cursor) override;
  void DeleteAllRecords(THalvexCursor& cursor) override;
  void UpdateAllRecords(THalvexCursor& cursor, const std::vector<std::string>& fieldNames,
                        const std::vector<THalvexVariant>& values) override;
  void SetStorageRecNo(THalvexCursor& cursor, std::int64_t number) override;
  std::int64_t GetStorageRecNo(THalvexCursor& cursor) override;
  std::int64_t GetTotalRecordCount() override;
  std::int64_t GetLastAutoIncValue(std::int32_t fieldNo, THalvexSessionContext* session) override;
  void SetAutoIncValue(std::int32_t fieldNo, std::int64_t value) override;

  // --- added operations ----------------------------------------------------
  // GetRecordCount, SetRecNo and GetRecNo inside the table lock.
  virtual std::int64_t LockedGetRecordCount(THalvexCursor& cursor);
  virtual void LockedSetRecNo(THalvexCursor& cursor, std::int64_t number);
  virtual std::int64_t LockedGetRecNo(THalvexCursor& cursor);

  std::int32_t AllocBy() const noexcept { return allocBy_; }
  THalvexMemoryRecordManager* MemoryRecordManager() const noexcept;
  THalvexMemoryPageManager* MemoryPageManager() const noexcept { return pageManager_.get(); }

 protected:
  // Walks the slots in place: no record is copied and nothing is allocated,
  // so the destructor can use it too.
  void ClearRecords(THalvexSessionContext* session) override;

 private:
  const std::int32_t allocBy_;
  // Owned; the index manager of the base refers to it, so the destructor
  // drops the indexes before it goes.
  std::unique_ptr<THalvexMemoryPageManager> pageManager_;
};

}  // namespace halvex
