#pragma once
// TDataSet: the generic record set that concrete datasets extend. It keeps
// the dataset state, a ring of record buffers around the current record (as
// many as the largest data link asks for), the field objects, the
// Before/After events, bookmarks, filtering, searching and the data sources
// that data-aware controls listen to. A concrete dataset supplies the
// records through the protected hooks below and never drives the ring
// itself.
//
// The ring: Buffers 0 .. RecordCount-1 of BufferCount hold consecutive
// records; ActiveRecord is the current one; one more buffer after them
// (TempBuffer) receives the next fetch. CurrentRecord is the buffer the
// concrete dataset's cursor is positioned on, -1 when unknown; before a
// fetch the base puts the cursor back on a buffer through InternalSetToRecord
// (or InternalFirst / InternalLast for the bookmark flags bfBOF / bfEOF).
// Buffers are allocated when the count changes, never per record.
//
// Owns: the record buffers (through AllocRecordBuffer / FreeRecordBuffer),
// the field definitions, the default fields while open. Lists without
// owning: persistent fields, data sources.
// Notifies: its data sources (and through them the data links) with the
// TDataEvent notifications, unless controls are disabled; the Before/After
// events and the field events.
//
// A subclass destructor must call Destroying() and then Close(): the base
// cannot reach the subclass's hooks from its own destructor.
// Not thread-safe: one thread uses a dataset at a time.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/dataset_state.h"
#include "platform/db/field.h"
#include "platform/db/field_defs.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/stream.h"
#include "platform/rtl/variant.h"
#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {

class TDataLink;
class TDataSource;
class TDataSet;

using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
// daFail raises the error again, daAbort ends the operation silently
// (EAbort), daRetry runs the operation once more.
using TDataSetErrorEvent = std::function<void(TDataSet& dataSet, Exception& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;

// Where a dataset sends an exception it must not let escape (one raised by
// an OnFilterRecord handler): the application's handler when one is set,
// otherwise standard error. EAbort is passed over silently.
using TExceptionHandler = std::function<void(std::exception_ptr error)>;
void SetApplicationExceptionHandler(TExceptionHandler handler);
void HandleApplicationException(std::exception_ptr error);

// The dataset base: states, the record-buffer ring, navigation, editing, fields, bookmarks, filters and events.
class TDataSet : public TComponent {
 public:
  TDataSet();
  ~TDataSet() override;

  // --- State ----------------------------------------------------------------
  TDataSetState State() const noexcept { return state_; }
  bool Active() const noexcept { return state_ != dsInactive && state_ != dsOpening; }
  // Opening: BeforeOpen, the cursor and the first records, browse state,
  // AfterOpen, AfterScroll when not empty. Closing discards a pending edit:
  // BeforeClose, inactive state, the cursor closed, AfterClose (no events
  // while the component is being destroyed). While loading, the value is
  // kept and applied by Loaded.
  virtual void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Modified() const noexcept { return modified_; }
  bool CanModify() { return GetCanModify(); }
  // Raise "Cannot perform this operation on a closed / an open dataset".
  void CheckActive() const;
  void CheckInactive() const;
  bool AutoCalcFields() const noexcept { return autoCalcFields_; }
  void SetAutoCalcFields(bool value) { autoCalcFields_ = value; }
  // Records fetched per Next without notifying controls; while above 0 the
  // state is dsBlockRead.
  std::int32_t BlockReadSize() const noexcept { return blockReadSize_; }
  void SetBlockReadSize(std::int32_t value);
  void Loaded() override;

  // --- Navigation -------------------------------------------------------------
  // BOF: the last move stopped at the first record (or the set is empty).
  // EOF_: the same at the last record (EOF itself is a macro of <cstdio>).
  bool BOF() const noexcept { return bof_; }
  bool EOF_() const noexcept { return eof_; }
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves up to `distance` records; returns the distance moved.
  std::int32_t MoveBy(std::int32_t distance);
  // Rebuilds the ring around the cursor's record; rmExact raises "Record not
  // found" when that record cannot be read, rmCenter centres it.
  virtual void Resync(TResyncMode mode);
  void Refresh();
  bool IsEmpty() const noexcept { return activeRecord_ >= recordCount_; }
  // -1 when the dataset cannot say.
  std::int32_t RecordCount() { return GetRecordCount(); }
  std::int32_t RecNo() { return GetRecNo(); }
  virtual void SetRecNo(std::int32_t value);
  // Puts the cursor back on the active record / forgets where it is.
  void UpdateCursorPos();
  void CursorPosChanged() noexcept { currentRecord_ = -1; }

  // --- Changes ----------------------------------------------------------------
  void Insert();
  void Append();
  // In an empty dataset Edit inserts.
  void Edit();
  // A dataset with a state of its own (set-key) extends Post and Cancel.
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Leaves edit or insert state: posts when modified, cancels otherwise.
  void CheckBrowseMode();
  // Asks data-aware controls to write their pending edits.
  void UpdateRecord();
  // Insert / Append, the values in field order (empty variants skip a field),
  // and a post through InternalAddRecord.
  void InsertRecord(const std::vector<TVariant>& values);
  void AppendRecord(const std::vector<TVariant>& values);
  void SetFields(const std::vector<TVariant>& values);
  // Every field null. REQUIRES: edit or insert state.
  void ClearFields();

  // --- Controls ---------------------------------------------------------------
  // Nested: notifications to data sources stop until the matching Enable,
  // which then sends one state change (when the state differs) and one data
  // set change (a layout change when the dataset was closed or its layout
  // changed meanwhile).
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const noexcept { return disableCount_ != 0; }
  // Sends a notification to the data sources (and handles it here first:
  // a field change marks the record modified, runs the field's OnChange and
  // recomputes calculated fields).
  void DataEvent(TDataEvent event, const TDataEventInfo& info = {});
  // True when `dataSource` shows this dataset, directly or through a chain
  // of master-detail links.
  bool IsLinkedTo(const TDataSource* dataSource) const;
  bool HasDataSources() const noexcept { return !dataSources_.empty(); }

  // --- Bookmarks --------------------------------------------------------------
  // Empty when the active record has none (empty set, inserted record).
  TBookmark GetBookmark();
  // REQUIRES: the bookmark is valid; an empty one does nothing.
  void GotoBookmark(const TBookmark& bookmark);
  void FreeBookmark(TBookmark& bookmark) noexcept { TBookmark().swap(bookmark); }
  TBookmark Bookmark() { return GetBookmark(); }
  void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
  // Hooks of the concrete dataset. The base knows no records: not valid,
  // equal.
  virtual bool BookmarkValid(const TBookmark& bookmark);
  virtual std::int32_t CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2);

  // --- Filtering ----------------------------------------------------------------
  // The base stores the settings; the concrete dataset applies them (its
  // GetRecord asks FilterRecord for every candidate).
  const std::string& Filter() const noexcept { return filterText_; }
  void SetFilter(const std::string& text) { SetFilterText(text); }
  bool Filtered() const noexcept { return filtered_; }
  virtual void SetFiltered(bool value);
  TFilterOptions FilterOptions() const noexcept { return filterOptions_; }
  virtual void SetFilterOptions(TFilterOptions value);
  const TFilterRecordEvent& OnFilterRecord() const noexcept { return onFilterRecord_; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler);

  // --- Searching --------------------------------------------------------------
  // keyFields "A;B"; keyValues one value, or an array of one per field.
  // Locate moves to the first visible record that matches (BeforeScroll,
  // AfterScroll when found); Lookup leaves the position and returns the
  // result fields' values (an array for several), null when none matches.
  virtual bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options);
  virtual TVariant Lookup(const std::string& keyFields, const TVariant& keyValues, const std::string& resultFields);
  // Move to the first / last / next / prior record that OnFilterRecord
  // accepts, whether or not Filtered is set.
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  virtual bool FindRecord(bool restart, bool goForward);
  bool Found() const noexcept { return found_; }

  // --- Fields -------------------------------------------------------------------
  TFields& Fields() noexcept { return fields_; }
  const TFields& Fields() const noexcept { return fields_; }
  std::int32_t FieldCount() const noexcept { return fields_.Count(); }
  TField* FindField(std::string_view name) const { return fields_.FindField(name); }
  TField& FieldByName(std::string_view name) const { return fields_.FieldByName(name); }
  // The fields named in "A;B", in that order; raises for an unknown name.
  std::vector<TField*> GetFieldList(std::string_view names) const;
  std::vector<std::string> GetFieldNames() const;
  // One field's value, or an array of the values of several.
  TVariant FieldValues(std::string_view names) const;
  TFieldDefs& FieldDefs() noexcept { return fieldDefs_; }
  // Refreshes the field definitions (opening the cursor for information
  // when it is closed).
  void InitFieldDefs();
  // The fields were made from the definitions on open (no persistent ones).
  bool DefaultFields() const noexcept { return defaultFields_; }
  // Raises "Field '%s' must have a value" for the first required data field
  // that is null.
  void CheckRequiredFields();

  // --- Record data for fields (hooks) -----------------------------------------
  // Reads the field's native value from the record of the current state into
  // `buffer` (null: only say whether there is a value); false when null.
  virtual bool GetFieldData(TField& field, void* buffer) = 0;
  // Writes the native value (null: null) into the record of the current
  // state. Expected of an implementation: refuse other than write states
  // ("Dataset not in edit or insert mode"), field.Validate(buffer), store,
  // and DataEvent(deFieldChange) unless the state is dsCalcFields, dsFilter
  // or dsNewValue.
  virtual void SetFieldData(TField& field, const void* buffer) = 0;
  // Native form <-> field form (see field.h); toNative says which way.
  virtual void DataConvert(TField& field, const void* source, void* dest, bool toNative);
  // A stream on a BLOB field of the current record; the base has none and
  // raises.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);
  // A BLOB stream of the field is done; writes have reached the record.
  virtual void CloseBlob(TField& field);
  // Reads the active record again into `buffer`; false when it cannot.
  virtual bool GetCurrentRecord(TRecordBuffer buffer);
  // The master data source of a detail dataset, null for others.
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // Fields of a master and of this dataset that a master-detail link pairs.
  virtual void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields);
  // Refreshes index definitions of datasets that have them.
  virtual void UpdateIndexDefs() {}

  // --- Events -------------------------------------------------------------------
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;

 protected:
  // --- Hooks, in the order the concrete datasets implement them -------------
  // Opens the cursor (infoQuery: only to read the definitions) and, unless
  // infoQuery, runs InternalOpen and fills the ring.
  virtual void OpenCursor(bool infoQuery);
  virtual void InternalOpen() = 0;
  // Empties the ring, frees the buffers, then InternalClose.
  virtual void CloseCursor();
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  // Initialise a buffer for a new record: InternalInitRecord, then
  // ClearCalcFields, then the bookmark flag bfInserted.
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void ClearCalcFields(TRecordBuffer buffer);
  // Reads the record at, after or before the cursor into `buffer` and
  // leaves the cursor there; grError with doCheck raises.
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const std::uint8_t* bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual std::int32_t GetRecordSize() = 0;
  virtual std::int32_t GetRecordCount() { return -1; }
  virtual std::int32_t GetRecNo() { return -1; }
  virtual bool GetIsIndexField(const TField& field);
  virtual bool GetCanModify() { return true; }
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  // The base checks the required fields; a subclass calls it, then stores.
  virtual void InternalPost();
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() {}
  // Passes the exception being handled to HandleApplicationException.
  virtual void InternalHandleException();
  virtual bool IsCursorOpen() const = 0;
  // Looks for the record in the dataset's order: from the first record,
  // the candidates in dsFilter state with FilterBuffer() set. With
  // syncCursor the cursor stays on the found record.
  virtual bool LocateRecord(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options,
                            bool syncCursor);
  virtual void SetFilterText(const std::string& text);
  // Fills the calculated fields of `buffer` (lookups, then OnCalcFields).
  virtual void CalculateFields(TRecordBuffer buffer);
  virtual void DoOnNewRecord();

  // --- Services for subclasses ------------------------------------------------
  // OnFilterRecord's answer for the candidate in `buffer` (in dsFilter
  // state), true when no filter is active; an exception in the handler goes
  // to InternalHandleException and accepts the record.
  bool FilterRecord(TRecordBuffer buffer);
  // Also filter while a FindFirst .. FindPrior search runs unfiltered.
  bool FilterActive() const noexcept { return (filtered_ || findFiltering_) && onFilterRecord_ != nullptr; }
  // Computes calculated fields into `buffer` in dsCalcFields state.
  void GetCalcFields(TRecordBuffer buffer);
  // The buffer whose values the current state reads: browse (null when
  // empty), edit and insert: ActiveBuffer; calculated fields: CalcBuffer;
  // filter: FilterBuffer; other states: null.
  TRecordBuffer StateRecordBuffer() const noexcept;
  TRecordBuffer ActiveBuffer() const noexcept { return buffers_.empty() ? nullptr : buffers_[activeRecord_]; }
  TRecordBuffer TempBuffer() const noexcept { return buffers_.empty() ? nullptr : buffers_[recordCount_]; }
  TRecordBuffer CalcBuffer() const noexcept { return calcBuffer_; }
  TRecordBuffer FilterBuffer() const noexcept { return filterBuffer_; }
  TRecordBuffer Buffers(std::int32_t index) const { return buffers_.at(static_cast<std::size_t>(index)); }
  std::int32_t BufferCount() const noexcept { return bufferCount_; }
  std::int32_t BufferedRecordCount() const noexcept { return recordCount_; }
  std::int32_t ActiveRecord() const noexcept { return activeRecord_; }
  std::int32_t CurrentRecord() const noexcept { return currentRecord_; }
  std::int32_t BookmarkSize() const noexcept { return bookmarkSize_; }
  void SetBookmarkSize(std::int32_t size) { bookmarkSize_ = size; }
  // Bytes of the calculated-field area: one has-value byte and the data of
  // each calculated or lookup field, at the field's Offset.
  std::int32_t CalcFieldsSize() const noexcept { return calcFieldsSize_; }
  bool HasInternalCalcFields() const noexcept { return internalCalcFields_; }
  // Read and write a calculated field's slot in an area laid out as above.
  static bool ReadCalcField(const std::uint8_t* area, const TField& field, void* dest);
  static void WriteCalcField(std::uint8_t* area, const TField& field, const void* source);

  void SetState(TDataSetState value);
  // A state for a moment (no notifications meanwhile); returns the old one.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  void SetModified(bool value) noexcept { modified_ = value; }
  void SetFound(bool value) noexcept { found_ = value; }
  void CheckCanModify();
  // Runs `operation` after putting the cursor on the active record; an
  // exception goes to `errorEvent`, whose action decides.
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent);
  // Fields: default ones from the definitions, owned by the dataset.
  void CreateFields();
  void DestroyFields();
  // Binds data fields to their definitions (number, type and size checked)
  // and lays out the calculated-field area; false unbinds.
  void BindFields(bool binding);
  // Sizes the ring for the largest buffer count among the data links.
  void UpdateBufferCount();
  void SetBufferCount(std::int32_t value);
  void ClearBuffers() noexcept;
  void ActivateBuffers() noexcept;
  bool GetNextRecord();
  bool GetPriorRecord();
  std::int32_t GetNextRecords();
  std::int32_t GetPriorRecords();
  void SetCurrentRecord(std::int32_t index);
  void MoveBuffer(std::int32_t curIndex, std::int32_t newIndex) noexcept;

  void DoBeforeScroll() { Fire(BeforeScroll); }
  void DoAfterScroll() { Fire(AfterScroll); }

 private:
  friend class TField;
  friend class TDataSource;
  friend class TDataLink;

  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  void DoInternalOpen();
  void BeginInsertAppend();
  void EndInsertAppend();
  void PostAdded(bool append);
  void UpdateCalcFields();
  void CalcLookupValue(TField& field);
  void AddField(TField& field);
  void RemoveField(TField& field) noexcept;
  bool ReadFieldData(TField& field, void* buffer, bool nativeFormat);
  void WriteFieldData(TField& field, const void* buffer, bool nativeFormat);
  void AddDataSource(TDataSource& dataSource);
  void RemoveDataSource(TDataSource& dataSource) noexcept;
  // Calls `action` for every data link of every data source.
  void ForEachDataLink(const std::function<void(TDataLink&)>& action) const;

  TDataSetState state_ = dsInactive;
  bool modified_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool found_ = false;
  bool autoCalcFields_ = true;
  bool defaultFields_ = false;
  bool internalOpenComplete_ = false;
  bool streamedActive_ = false;
  bool findFiltering_ = false;
  bool internalCalcFields_ = false;
  std::int32_t blockReadSize_ = 0;
  std::int32_t disableCount_ = 0;
  TDataSetState disableState_ = dsInactive;
  TDataEvent enableEvent_ = deDataSetChange;

  // The ring: bufferCount_ + 1 buffers while open, each from
  // AllocRecordBuffer and returned through FreeRecordBuffer.
  std::vector<TRecordBuffer> buffers_;
  std::int32_t bufferCount_ = 0;
  std::int32_t recordCount_ = 0;
  std::int32_t activeRecord_ = 0;
  std::int32_t currentRecord_ = -1;
  TRecordBuffer calcBuffer_ = nullptr;    // not owned: a ring buffer in calculation
  TRecordBuffer filterBuffer_ = nullptr;  // not owned: the filter candidate
  std::int32_t bookmarkSize_ = 0;
  std::int32_t calcFieldsSize_ = 0;
  TBookmark insertBookmark_;                 // reused by Insert
  std::vector<std::uint8_t> convertBuffer_;  // reused by field-form reads and writes

  TFieldDefs fieldDefs_;
  TFields fields_;
  std::vector<std::unique_ptr<TField>> defaultFieldStore_;
  std::vector<TDataSource*> dataSources_;  // not owned; each leaves on destruction

  std::string filterText_;
  bool filtered_ = false;
  TFilterOptions filterOptions_;
  TFilterRecordEvent onFilterRecord_;
};

}  // namespace platform
