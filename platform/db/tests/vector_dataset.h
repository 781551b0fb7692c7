#pragma once
// TVectorDataSet: a dataset over records held in a vector, made only to
// drive TDataSet through its hooks in tests. It keeps what a real dataset
// keeps (a cursor position, bookmarks that survive other records' deletion,
// BLOB values, a filter, a master link) in the simplest form, and writes the
// hooks it is called through into a journal.
//
// Record buffer: per column a has-value byte, then the columns' native
// values; the record id (int32, also the bookmark); the bookmark flag byte;
// the calculated-field area. BLOB values live beside the buffer.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/dataset.h"
#include "platform/db/master_data_link.h"

namespace platform::testing {

struct TColumn {
  std::string name;
  TFieldType type;
  std::int32_t size = 0;
  bool required = false;
};

class TVectorDataSet : public TDataSet {
 public:
  explicit TVectorDataSet(std::vector<TColumn> columns);
  ~TVectorDataSet() override;

  // Hook calls, in order, when a journal is attached.
  std::vector<std::string>* hookJournal = nullptr;

  void SetReadOnly(bool value) { readOnly_ = value; }
  // Fields named here count as the active index's.
  void SetIndexFields(std::string names) { indexFields_ = std::move(names); }
  // Makes GetRecord of the record with this id fail once per call while set.
  void SetBrokenRecord(std::int32_t id) { brokenId_ = id; }
  // Makes the next `count` calls of the hook ("InternalEdit", "InternalPost"
  // or "InternalDelete") raise an EDatabaseError "<hook> refused".
  void FailHook(std::string hook, int count) { failures_[std::move(hook)] = count; }

  // Detail side of a master-detail link: records whose DetailFields equal
  // the master's MasterFields.
  TDataSource* MasterSource() const;
  void SetMasterSource(TDataSource* source);
  void SetMasterFields(std::string masterFields, std::string detailFields);
  TDataSource* GetDataSource() const override { return MasterSource(); }

  // Stored records, ids and the allocation count of record buffers.
  std::size_t StoredCount() const { return rows_.size(); }
  std::int32_t StoredId(std::size_t index) const { return rows_[index].id; }
  int BufferAllocations() const { return allocations_; }
  // Record buffers allocated and not yet freed.
  std::size_t HeldBuffers() const { return buffers_.size(); }
  // The record buffer allocation after `count` more that succeed raises
  // EOutOfMemory, once; -1 never.
  void FailBufferAllocationAfter(int count) { failAllocationAfter_ = count; }
  // Calls the protected ring accessors for inspection.
  std::int32_t RingCount() const { return BufferedRecordCount(); }
  std::int32_t RingActive() const { return ActiveRecord(); }
  std::int32_t RingSize() const { return BufferCount(); }
  // The id held by ring buffer `index`.
  std::int32_t RingId(std::int32_t index) const;

  bool BookmarkValid(const TBookmark& bookmark) override;
  std::int32_t CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) override;
  bool GetFieldData(TField& field, void* buffer) override;
  void SetFieldData(TField& field, const void* buffer) override;
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
  void SetRecNo(std::int32_t value) override;
  void SetFiltered(bool value) override;
  void SetFilterOptions(TFilterOptions value) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const std::uint8_t* bookmark) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  std::int32_t GetRecordSize() override { return recordSize_; }
  std::int32_t GetRecordCount() override;
  std::int32_t GetRecNo() override;
  bool GetIsIndexField(const TField& field) override;
  bool GetCanModify() override { return !readOnly_; }
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalPost() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  bool IsCursorOpen() const override { return open_; }
  void SetFilterText(const std::string& text) override;
  void DoOnNewRecord() override;

 private:
  struct TRow {
    std::int32_t id;
    std::vector<std::uint8_t> data;
    std::vector<std::string> blobs;
  };
  class TBlobStream;

  // Journals the hook and raises when it is set to fail.
  void Log(const std::string& hook);
  std::int32_t IdOf(TRecordBuffer buffer) const;
  void SetId(TRecordBuffer buffer, std::int32_t id);
  std::int32_t IndexOfId(std::int32_t id) const;
  // Copies row `index` into `buffer` and says whether filter and master
  // accept it.
  bool Load(std::size_t index, TRecordBuffer buffer);
  bool MatchesFilterText();
  bool MatchesMaster();
  void StoreBuffer(TRow& row, TRecordBuffer buffer);
  void InsertRow(TRecordBuffer buffer, std::size_t at);
  TRecordBuffer FieldBuffer() const;
  void Reapply();

  std::vector<TColumn> columns_;
  std::vector<std::int32_t> offsets_;  // of each column's has-value byte
  std::int32_t dataSize_ = 0;
  std::int32_t recordSize_ = 0;
  std::int32_t bufferSize_ = 0;
  std::vector<TRow> rows_;
  std::int32_t nextId_ = 1;
  std::int32_t nextAutoInc_ = 1;
  std::int64_t position_ = -1;  // cursor: -1 before the first, rows_.size() after the last
  bool open_ = false;
  bool readOnly_ = false;
  std::string indexFields_;
  std::int32_t brokenId_ = 0;
  std::map<std::string, int> failures_;
  int allocations_ = 0;
  int failAllocationAfter_ = -1;
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers_;
  std::map<const std::uint8_t*, std::vector<std::string>> blobs_;  // BLOB values of each buffer
  std::vector<std::uint8_t> editSnapshot_;
  std::unique_ptr<std::uint8_t[]> scratch_;  // candidate buffer of counts and record numbers
  TRecordBuffer candidate_ = nullptr;        // not owned: the record being tested for the filter
  std::string filterField_;
  std::string filterValue_;
  std::unique_ptr<TMasterDataLink> masterLink_;
  std::string detailFields_;
  std::vector<TVariant> masterValues_;
  bool masterActive_ = false;
};

}  // namespace platform::testing
