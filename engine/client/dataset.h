#pragma once
// THalvexDataSet: one engine cursor (THalvexLocalCursor) presented as a
// platform dataset. Every hook of the platform base goes to the cursor; the
// concrete component (table, query) supplies the cursor through CreateCursor.
//
// Record buffer: the cursor's record buffer (null bitmap, fields, 6-byte
// record id, bookmark-flag byte), then the calculated-field area at
// RecordSize. Bookmarks are the record id (bookmark size 7, 6 bytes used).
//
// Owns: the cursor while open (unless borrowed), the edit snapshot, the key
// buffers, the value arrays. Holds, without owning: the database component
// while any database-use flag is set (released through
// ReleaseDatabaseForDataset).
// Notifies: the database component's record events around post and delete.
// Not thread-safe: one thread uses a dataset at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/access/variant.h"
#include "engine/client/database.h"
#include "engine/client/database_client.h"
#include "platform/db/dataset.h"
#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

// The six key buffers a dataset keeps while open (key searches and ranges).
enum : std::int32_t {
  kKeyLookup = 0,
  kKeyRangeStart = 1,
  kKeyRangeEnd = 2,
  kKeyCurrentRangeStart = 3,
  kKeyCurrentRangeEnd = 4,
  kKeySaved = 5,
  kKeyBufferCount = 6,
};

// Why a dataset needs its database (bits of the database-use flags).
enum : std::int32_t {
  kDbUseCursor = 0,
  kDbUsePrepared = 1,
  kDbUseExecSQL = 2,
  kDbUseMaintenance = 3,
  kDbUseIndexes = 5,
  kDbUseProvider = 10,
};

// The engine's dataset: a table or query result as records with a current record, edit states and fields.
class THalvexDataSet : public platform::TDataSet, public THalvexDatabaseClient {
 public:
  THalvexDataSet();
  ~THalvexDataSet() override;

  // --- Published ---------------------------------------------------------------
  static std::string CurrentVersion() { return "4.20 "; }
  bool StoreDefs() const noexcept { return storeDefs_; }
  void SetStoreDefs(bool value) noexcept { storeDefs_ = value; }
  // The database the dataset reads ("" or "MEMORY": the in-memory database MEMORY).
  const std::string& DatabaseName() const noexcept { return databaseName_; }
  // Inactive only; refused while a database component is held. Recomputes
  // InMemory.
  void SetDatabaseName(std::string name);
  // Whether changes through this dataset are refused.
  bool ReadOnly() const noexcept { return readOnly_; }
  // Sets ReadOnly.
  void SetReadOnly(bool value) noexcept { readOnly_ = value; }
  void SetActive(bool value) override;

  // --- Public settings -----------------------------------------------------------
  const std::string& SessionName() const override { return sessionName_; }
  // Names the session; set it before opening, on the thread that uses the dataset.
  void SetSessionName(std::string name) override;
  // Whether the database is an in-memory one.
  bool InMemory() const noexcept { return inMemory_; }
  void SetInMemory(bool value);
  // Whether the table is a temporary table of "TEMP".
  bool Temporary() const noexcept { return temporary_; }
  void SetTemporary(bool value);
  void CloseForDatabase() override;

  // --- State ---------------------------------------------------------------------
  THalvexLocalCursor* Cursor() const noexcept { return cursor_; }
  // The database component while held, else null. Not owned.
  THalvexDatabase* Database() const noexcept { return database_; }
  std::uint16_t DatabaseUseFlags() const noexcept { return useFlags_; }
  // Sets or clears one database-use bit; the first bit resolves the database
  // component, the last releases it.
  void SetDatabaseFlag(std::int32_t bit, bool value);
  platform::TComponent* EventSender() const noexcept { return eventSender_; }
  void SetEventSender(platform::TComponent* sender) noexcept { eventSender_ = sender ? sender : this; }
  bool Repairing() const noexcept { return repairing_; }
  void SetRepairing(bool value) noexcept { repairing_ = value; }
  // A cursor for the next open; close neither frees it nor releases the
  // database. Not owned.
  void SetBorrowedCursor(THalvexLocalCursor* cursor) noexcept { borrowedCursor_ = cursor; }
  THalvexLocalCursor* BorrowedCursor() const noexcept { return borrowedCursor_; }
  const THalvexArrayOfTHalvexVariant& OldValues() const noexcept { return oldValues_; }
  const THalvexArrayOfTHalvexVariant& NewValues() const noexcept { return newValues_; }
  // The record buffer whose values the current state reads (or writes):
  // in set-key state the edited key buffer.
  platform::TRecordBuffer CurrentStateBuffer() const noexcept;
  // Index field numbers (1-based) of the active index.
  const std::vector<std::int32_t>& IndexFieldNumbers() const noexcept { return indexFields_; }
  std::int32_t IndexKeySize() const noexcept { return indexKeySize_; }
  // The key buffer that field writes go to in set-key state; null in other
  // states and while closed. Not owned.
  std::uint8_t* EditedKeyBuffer() const noexcept { return editedKeyBuffer_; }

  // --- Operations ------------------------------------------------------------------
  void SetExternalFilter(void* expression);
  // Every record that passes the filter and range.
  void DeleteAllRecords();
  void UpdateAllRecords(const std::vector<std::string>& fieldNames, const std::vector<THalvexVariant>& values);
  // Shows only the named fields (renamed by non-empty aliases): the dataset
  // reopens on its cursor with that projection; unchanged names do nothing.
  void SetProjection(const std::vector<std::string>& fieldNames, const std::vector<std::string>& aliasNames);
  void AddTableReference();
  void ReleaseTableReference();

  // --- Platform hooks that are public in the base ------------------------------------
  bool BookmarkValid(const platform::TBookmark& bookmark) override;
  std::int32_t CompareBookmarks(const platform::TBookmark& bookmark1, const platform::TBookmark& bookmark2) override;
  void SetFiltered(bool value) override;
  void SetFilterOptions(platform::TFilterOptions value) override;
  void SetOnFilterRecord(platform::TFilterRecordEvent handler) override;
  bool Locate(const std::string& keyFields, const platform::TVariant& keyValues,
              platform::TLocateOptions options) override;
  platform::TVariant Lookup(const std::string& keyFields, const platform::TVariant& keyValues,
                            const std::string& resultFields) override;
  bool FindRecord(bool restart, bool goForward) override;
  bool GetFieldData(platform::TField& field, void* buffer) override;
  void SetFieldData(platform::TField& field, const void* buffer) override;
  void DataConvert(platform::TField& field, const void* source, void* dest, bool toNative) override;
  std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField& field,
                                                      platform::TBlobStreamMode mode) override;
  void CloseBlob(platform::TField& field) override;
  bool GetCurrentRecord(platform::TRecordBuffer buffer) override;
  void SetRecNo(std::int32_t value) override;

  // Points the cursor at the buffer of the current state (used by BLOB streams).
  void PointCursorAtStateBuffer();
  // The whole value of a BLOB or memo field of the current state's record,
  // the bytes a read THalvexBlobStream on it would give, without the stream:
  // for record filters and other readers that look at many records. A value
  // stored as it is is seen in place (valid until the record or the state
  // changes); a compressed one is inflated into scratch, which the caller
  // reuses. Raises what opening a read stream on the field raises.
  std::string_view BlobValue(platform::TField& field, std::string& scratch);
  // Sets size bytes as the whole value of a BLOB or memo field of the
  // current state's record, without a stream: the same stored value, the
  // same errors and the same notices (the field's Modified mark, a field
  // change event) as writing them through a bmWrite CreateBlobStream and
  // closing it. No bytes make the field NULL.
  void SetBlobBytes(platform::TField& field, const void* data, std::int64_t size);
  // Where the value of a field lies in this dataset's record buffers, for
  // fields whose stored bytes are their value as it is: data fields of
  // integer, double, currency, date, time and logical types (no text, BLOB,
  // single, extended or date-time, whose reads convert). False otherwise.
  struct TFieldPlace {
    std::int32_t fieldNo = 0;  // in the cursor's table
    std::int32_t offset = 0;
    std::int32_t size = 0;
    std::uint8_t baseType = 0;
  };
  bool PlainFieldPlace(const platform::TField& field, TFieldPlace& place) const;
  // True when writing fields one at a time cannot be told from writing them
  // all and notifying once: no field has OnValidate or OnChange, no data
  // source is attached and there is no calculated field.
  bool FieldWritesUnobserved() const;
  // One field that WriteFieldsFrom copies.
  struct TFieldCopy {
    TFieldPlace from;  // in the source dataset
    TFieldPlace to;    // in this dataset
  };
  // Writes fields of the record being inserted or edited straight from the
  // bytes of another dataset's record buffer, nulls included, then notifies
  // one field change (about `notified`) for all of them. It does what
  // writing each value through its field does when no field handler, data
  // source or calculated field can see the difference.
  // REQUIRES: insert or edit state; each copy has the same base type and
  // size on both sides, both places from PlainFieldPlace; no copied field
  // has OnValidate or OnChange or is read-only; no data source is attached.
  void WriteFieldsFrom(const std::uint8_t* source, const std::vector<TFieldCopy>& copies,
                       platform::TField& notified);
  // A field changed through a BLOB stream; marks the fields-modified flag.
  void NoteFieldsModified() noexcept { fieldsModified_ = true; }
  // The copy of the record taken when editing started; it lives until a
  // successful post, the next insert or the close (also after a cancel).
  const std::uint8_t* EditSnapshot() const noexcept { return editSnapshot_; }

 protected:
  // Makes and opens the cursor for this dataset; null when it cannot. The
  // table component overrides it. The base makes none.
  virtual std::unique_ptr<THalvexLocalCursor> CreateCursor() { return nullptr; }
  // Runs after the cursor opened (the table re-applies its master link).
  virtual void AfterCursorOpened() {}
  // Gives the cursor back: frees an owned one (after closing its table).
  virtual void ReleaseCursor();
  // A cursor prepared with session, database flags and repairing flag.
  void PrepareCursor(THalvexLocalCursor& cursor);

  void OpenCursor(bool infoQuery) override;
  void InternalOpen() override;
  void CloseCursor() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  platform::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(platform::TRecordBuffer& buffer) override;
  void InternalInitRecord(platform::TRecordBuffer buffer) override;
  void InitRecord(platform::TRecordBuffer buffer) override;
  void ClearCalcFields(platform::TRecordBuffer buffer) override;
  platform::TGetResult GetRecord(platform::TRecordBuffer buffer, platform::TGetMode mode, bool doCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const std::uint8_t* bookmark) override;
  void InternalSetToRecord(platform::TRecordBuffer buffer) override;
  void GetBookmarkData(platform::TRecordBuffer buffer, std::uint8_t* data) override;
  void SetBookmarkData(platform::TRecordBuffer buffer, const std::uint8_t* data) override;
  platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer buffer) override;
  void SetBookmarkFlag(platform::TRecordBuffer buffer, platform::TBookmarkFlag flag) override;
  std::int32_t GetRecordSize() override;
  std::int32_t GetRecordCount() override;
  std::int32_t GetRecNo() override;
  bool GetIsIndexField(const platform::TField& field) override;
  bool GetCanModify() override { return !readOnly_; }
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalPost() override;
  void InternalAddRecord(platform::TRecordBuffer buffer, bool append) override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  bool IsCursorOpen() const override { return cursor_ != nullptr; }
  bool LocateRecord(const std::string& keyFields, const platform::TVariant& keyValues,
                    platform::TLocateOptions options, bool syncCursor) override;
  void SetFilterText(const std::string& text) override;
  // The fields of the cursor's active index, for key buffers and ranges.
  void RebuildIndexFields();
  // One of the six key buffers (kKeyLookup ...); null while closed.
  std::uint8_t* KeyBuffer(std::int32_t which) const noexcept {
    return which >= 0 && static_cast<std::size_t>(which) < keyBuffers_.size()
               ? keyBuffers_[static_cast<std::size_t>(which)]
               : nullptr;
  }
  void SetEditedKeyBuffer(std::uint8_t* buffer) noexcept { editedKeyBuffer_ = buffer; }

 private:
  THalvexLocalCursor& RequireCursor(std::int32_t code) const;
  void ApplyFilter();
  void ClearFilter();
  // Frees the edit snapshot and the spare block kept for the next edit.
  void FreeEditSnapshot() noexcept;
  // Ends the edit snapshot, keeping its block as the spare for the next edit.
  void ParkEditSnapshot() noexcept;
  // Frees the BLOB values written into the active buffer, which belong to it
  // alone until a post hands them to the table: for a record given up.
  void ReleaseWrittenValues();
  void FreeKeyBuffers() noexcept;
  void FillValues(THalvexArrayOfTHalvexVariant& values);
  static void ClearValues(THalvexArrayOfTHalvexVariant& values);
  std::string EventTableName() const;
  // The cursor's record buffer becomes `buffer`.
  void UseBuffer(platform::TRecordBuffer buffer) noexcept;
  bool ReadDataField(platform::TField& field, void* buffer);
  void WriteDataField(platform::TField& field, const void* buffer);

  // Where a visible field lives in a record buffer, resolved once when the
  // dataset opens (a projection reopens it), so that a read or write goes
  // straight to its bytes.
  struct TFieldSlot {
    std::int32_t tableFieldNo = 0;
    std::int32_t offset = 0;
    std::int32_t dataSize = 0;
    std::uint8_t baseType = 0;
    bool blob = false;
    bool text = false;      // stored with a terminator
    bool wideText = false;  // read as the address of its characters
    // A definition whose bytes do not lie inside the record: reading it
    // raises this code (with the message of a bad placement); 0 when sound.
    std::int32_t badReadCode = 0;
  };
  void ResolveFieldSlots();
  const TFieldSlot& FieldSlot(const platform::TField& field, std::int32_t code) const;

  THalvexLocalCursor* cursor_ = nullptr;  // owned through ownedCursor_ unless borrowed
  std::unique_ptr<THalvexLocalCursor> ownedCursor_;
  THalvexLocalCursor* borrowedCursor_ = nullptr;  // not owned; for the next open
  bool cursorBorrowed_ = false;
  std::string sessionName_;
  std::vector<TFieldSlot> fieldSlots_;  // by visible field number; empty while closed
  std::vector<std::int32_t> indexFields_;
  std::int32_t indexKeySize_ = 0;
  THalvexDatabase* database_ = nullptr;  // held while a database-use flag is set
  std::string databaseName_ = "MEMORY";
  bool readOnly_ = false;
  bool inMemory_ = true;
  bool temporary_ = false;
  bool storeDefs_ = false;
  std::uint16_t useFlags_ = 0;
  std::uint8_t* editSnapshot_ = nullptr;  // cursor memory; see FreeEditSnapshot
  std::uint8_t* spareSnapshot_ = nullptr;  // cursor memory, freed with the snapshot
  std::vector<std::uint8_t*> keyBuffers_;  // six, cursor memory
  std::uint8_t* editedKeyBuffer_ = nullptr;  // one of keyBuffers_ while in set-key state
  bool justPosted_ = false;
  bool positioned_ = false;
  platform::TComponent* eventSender_ = nullptr;  // not owned
  THalvexArrayOfTHalvexVariant oldValues_;
  THalvexArrayOfTHalvexVariant newValues_;
  bool fieldsModified_ = false;
  bool repairing_ = false;
};

}  // namespace halvex
