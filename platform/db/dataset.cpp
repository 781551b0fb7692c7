// TDataSet: states, opening and closing, changes and their events, data
// sources. The ring and navigation are in dataset_navigation.cpp, fields
// and record data in dataset_fields.cpp, filtering and searching in
// dataset_search.cpp.

#include "platform/db/dataset.h"

#include <cassert>
#include <iostream>
#include <mutex>

#include "platform/db/data_link.h"
#include "platform/db/data_source.h"
#include "platform/db/database_error.h"

namespace platform {
namespace {

std::mutex& HandlerMutex() {
  static std::mutex mutex;
  return mutex;
}

TExceptionHandler& Handler() {
  static TExceptionHandler handler;
  return handler;
}

}  // namespace

void SetApplicationExceptionHandler(TExceptionHandler handler) {
  std::lock_guard lock(HandlerMutex());
  Handler() = std::move(handler);
}

// The handler is copied under the lock and called outside it, so a handler that installs another
// handler does not deadlock.
void HandleApplicationException(std::exception_ptr error) {
  TExceptionHandler handler;
  {
    std::lock_guard lock(HandlerMutex());
    handler = Handler();
  }
  if (handler) {
    handler(error);
    return;
  }
  // Without an application handler, EAbort is dropped silently, a std::exception prints its what()
  // text, and anything else prints a generic line.
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    std::cerr << "Exception: " << e.what() << '\n';
  } catch (...) {
    // Without a handler of the application's, standard error is where a
    // failure shows; this is the handler of last resort, it reports all.
    std::cerr << "Exception of an unknown kind\n";
  }
}

TDataSet::TDataSet() : fieldDefs_(this), fields_(*this) {}

TDataSet::~TDataSet() {
  Destroying();
  // A subclass closes in its own destructor; its hooks are gone by now.
  assert(buffers_.empty() && "a TDataSet subclass must Close() in its destructor");
  // Walks from the back because each SetDataSet(nullptr) erases its own entry through
  // RemoveDataSource.
  for (std::size_t i = dataSources_.size(); i-- > 0;) dataSources_[i]->SetDataSet(nullptr);
  defaultFieldStore_.clear();
  // Fields are detached from the dying dataset before the list that holds them is emptied.
  for (TField* field : std::vector<TField*>(fields_.begin(), fields_.end())) field->dataSet_ = nullptr;
  fields_.fields_.clear();
}

// --- State ---------------------------------------------------------------------

void TDataSet::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  // Every real state change clears modified_ and is announced to the sources as deUpdateState.
  modified_ = false;
  DataEvent(deUpdateState);
}

TDataSetState TDataSet::SetTempState(TDataSetState value) {
  const TDataSetState old = state_;
  state_ = value;
  // Raises the same counter that DisableControls uses, so controls hear nothing until
  // RestoreState. The two calls must pair, or the count stays raised.
  ++disableCount_;
  return old;
}

void TDataSet::RestoreState(TDataSetState value) {
  state_ = value;
  --disableCount_;
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(db_msg::DataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(db_msg::DataSetOpen, this);
}

void TDataSet::CheckCanModify() {
  if (!CanModify()) DatabaseError(db_msg::DataSetReadOnly, this);
}

void TDataSet::SetActive(bool value) {
  if (InState(csLoading)) {
    // While loading, the value is only stored; Loaded applies it once loading ends.
    streamedActive_ = value;
    return;
  }
  if (value == Active()) return;
  if (value) {
    Fire(BeforeOpen);
    // If controls are disabled around the open, EnableControls reports a layout change rather than
    // a plain data change.
    enableEvent_ = deLayoutChange;
    try {
      OpenCursor(false);
    } catch (...) {
      // On failure the state returns to inactive and the cursor is closed. An error from closing
      // is swallowed so the open error is the one rethrown.
      state_ = dsInactive;
      try {
        CloseCursor();
      } catch (...) {
        // The open failure is the one to report.
      }
      throw;
    }
    // DoInternalOpen left the state at dsOpening. Resetting it to dsInactive first makes SetState
    // see a real change to dsBrowse and send deUpdateState.
    state_ = dsInactive;
    SetState(dsBrowse);
    Fire(AfterOpen);
    // AfterScroll fires only when there is a record to be on.
    if (!IsEmpty()) DoAfterScroll();
  } else {
    const bool destroying = InState(csDestroying);
    // While the dataset is being destroyed, the Before/AfterClose handlers are skipped.
    if (!destroying) Fire(BeforeClose);
    SetState(dsInactive);
    CloseCursor();
    if (!destroying) Fire(AfterClose);
  }
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (streamedActive_) {
    streamedActive_ = false;
    SetActive(true);
  }
}

void TDataSet::SetBlockReadSize(std::int32_t value) {
  // A positive size first settles any pending edit, then enters dsBlockRead. In that state
  // DataEvent notifies no source.
  if (value > 0) {
    CheckActive();
    CheckBrowseMode();
    blockReadSize_ = value;
    SetState(dsBlockRead);
  } else {
    blockReadSize_ = 0;
    if (state_ == dsBlockRead) {
      SetState(dsBrowse);
      // Controls heard nothing while the block was read.
      DataEvent(deDataSetChange);
    }
  }
}

void TDataSet::OpenCursor(bool infoQuery) {
  if (infoQuery)
    InternalInitFieldDefs();
  else
    DoInternalOpen();
}

void TDataSet::DoInternalOpen() {
  state_ = dsOpening;
  // defaultFields_ is true when the dataset had no fields before the open.
  defaultFields_ = fields_.Count() == 0;
  internalOpenComplete_ = false;
  InternalOpen();
  internalOpenComplete_ = true;
  UpdateBufferCount();
  bof_ = true;
}

void TDataSet::CloseCursor() {
  blockReadSize_ = 0;
  // Buffers are released and the ring shrinks to zero before the subclass closes its cursor.
  internalOpenComplete_ = false;
  ClearBuffers();
  SetBufferCount(0);
  InternalClose();
}

void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
  } else {
    // With the cursor closed, it is opened for field information only and closed again.
    OpenCursor(true);
    CloseCursor();
  }
  fieldDefs_.SetUpdated(true);
}

// --- Events to controls ----------------------------------------------------------

void TDataSet::DataEvent(TDataEvent event, const TDataEventInfo& info) {
  switch (event) {
    case deFieldChange:
      if (info.Field != nullptr) {
        // Only data and internal-calc fields mark the record modified; other kinds leave modified_
        // alone.
        if (info.Field->FieldKind() == fkData || info.Field->FieldKind() == fkInternalCalc) modified_ = true;
        info.Field->Change();
      }
      UpdateCalcFields();
      break;
    case dePropertyChange:
      fieldDefs_.SetUpdated(false);
      break;
    default:
      break;
  }
  // Sources hear nothing while controls are disabled or during a block read.
  if (!ControlsDisabled() && state_ != dsBlockRead) {
    // A handler may remove the source it was told through.
    for (std::size_t i = 0; i < dataSources_.size();) {
      TDataSource* source = dataSources_[i];
      source->DataEvent(event, info);
      if (i < dataSources_.size() && dataSources_[i] == source) ++i;
    }
  } else if ((event == deUpdateState && state_ == dsInactive) || event == deLayoutChange) {
    enableEvent_ = deLayoutChange;
  }
}

void TDataSet::DisableControls() {
  // Only the outermost DisableControls saves the state and resets the pending event.
  if (disableCount_ == 0) {
    disableState_ = state_;
    enableEvent_ = deDataSetChange;
  }
  ++disableCount_;
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  // Nested calls balance: after two DisableControls, the first EnableControls only lowers the
  // count to 1.
  if (--disableCount_ != 0) return;
  if (disableState_ != state_) DataEvent(deUpdateState);
  // For example, controls disabled in browse, then an Edit, then enabled: deUpdateState goes out,
  // then the pending event. If either state is inactive, the pending event is not sent.
  if (disableState_ != dsInactive && state_ != dsInactive) DataEvent(enableEvent_);
}

bool TDataSet::IsLinkedTo(const TDataSource* dataSource) const {
  // Guards against a chain that loops without passing through this dataset.
  for (int steps = 0; dataSource != nullptr && steps < 1000; ++steps) {
    const TDataSet* dataSet = dataSource->DataSet();
    if (dataSet == nullptr) return false;
    if (dataSet == this) return true;
    dataSource = dataSet->GetDataSource();
  }
  return false;
}

void TDataSet::AddDataSource(TDataSource& dataSource) {
  dataSources_.push_back(&dataSource);
  // The new source may carry links that need a larger ring.
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource& dataSource) noexcept { std::erase(dataSources_, &dataSource); }

void TDataSet::ForEachDataLink(const std::function<void(TDataLink&)>& action) const {
  for (TDataSource* source : dataSources_)
    for (TDataLink* link : source->dataLinks_) action(*link);
}

// --- Changes ------------------------------------------------------------------------

void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent) {
  // Repeats until the operation succeeds. The error handler decides the outcome: daFail rethrows,
  // daAbort calls Abort, and any other action retries. Each attempt first repositions the cursor.
  for (;;) {
    try {
      UpdateCursorPos();
      operation();
      return;
    } catch (const EAbort&) {
      // EAbort always passes straight through, without reaching the error handler.
      throw;
    } catch (Exception& error) {
      TDataAction action = daFail;
      if (errorEvent) errorEvent(*this, error, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
}

void TDataSet::BeginInsertAppend() {
  // Any pending edit is settled and the dataset is checked for being modifiable before
  // BeforeInsert fires.
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    SetState(dsBrowse);
    Resync({});
    throw;
  }
  // Values set by OnNewRecord alone do not count as a modification, so CheckBrowseMode cancels an
  // insert that holds nothing else.
  modified_ = false;
  DataEvent(deDataSetChange);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // The new record goes in front of the active one and remembers it.
  const bool hasCurrent = recordCount_ > 0 && GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
  if (hasCurrent) {
    insertBookmark_.resize(static_cast<std::size_t>(bookmarkSize_));
    GetBookmarkData(ActiveBuffer(), insertBookmark_.data());
  }
  MoveBuffer(recordCount_, activeRecord_);
  // The cursor's buffer may have moved with the others.
  CursorPosChanged();
  const TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  // The new record is flagged bfBOF when there is no current record; otherwise it carries the
  // bookmark of the record it goes in front of.
  if (recordCount_ == 0 || !hasCurrent)
    SetBookmarkFlag(buffer, bfBOF);
  else
    SetBookmarkData(buffer, insertBookmark_.data());
  // The count is capped: with a full window of 5 records, it stays at 5.
  if (recordCount_ < bufferCount_) ++recordCount_;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  // Append drops the ring, puts the new record in slot 0 flagged bfEOF, then fills the ring with
  // the records before it.
  ClearBuffers();
  const TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, bfEOF);
  recordCount_ = 1;
  bof_ = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  // Editing an empty dataset inserts a record instead.
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeEdit);
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange);
  Fire(AfterEdit);
}

void TDataSet::UpdateRecord() {
  if (!IsWriteState(state_)) DatabaseError(db_msg::NotEditing, this);
  DataEvent(deUpdateRecord);
}

void TDataSet::Post() {
  UpdateRecord();
  // Reached only after UpdateRecord, so pending edits have been written even when no post follows.
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  Fire(BeforePost);
  CheckOperation([this] { InternalPost(); }, OnPostError);
  SetState(dsBrowse);
  Resync({});
  Fire(AfterPost);
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  Fire(BeforeCancel);
  // Only cancelling an insert moves the cursor, because the inserted record disappears.
  const bool scrolls = state_ == dsInsert;
  if (scrolls) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  SetState(dsBrowse);
  Resync({});
  Fire(AfterCancel);
  if (scrolls) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // Deleting during an insert or set-key state cancels it rather than deleting a stored record.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError(db_msg::DataSetEmpty, this);
  CheckCanModify();
  DataEvent(deCheckBrowseMode);
  Fire(BeforeDelete);
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  SetState(dsBrowse);
  Resync({});
  Fire(AfterDelete);
  DoAfterScroll();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      // An edit with no changes is cancelled rather than posted.
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::SetFields(const std::vector<TVariant>& values) {
  if (state_ != dsEdit && state_ != dsInsert) DatabaseError(db_msg::NotEditing, this);
  // Extra values are ignored and fields beyond the values are left alone. For example, 3 values
  // and 5 fields set at most the first 3 fields, skipping any empty value.
  const std::size_t count = std::min(values.size(), static_cast<std::size_t>(fields_.Count()));
  for (std::size_t i = 0; i < count; ++i)
    if (!values[i].IsEmpty()) fields_.Fields(static_cast<std::int32_t>(i)).SetAsVariant(values[i]);
}

void TDataSet::ClearFields() {
  if (state_ != dsEdit && state_ != dsInsert) DatabaseError(db_msg::NotEditing, this);
  for (TField* field : fields_)
    if (field->FieldKind() == fkData) field->Clear();
}

void TDataSet::PostAdded(bool append) {
  UpdateRecord();
  DataEvent(deCheckBrowseMode);
  Fire(BeforePost);
  // Like Post, but the subclass adds the record through InternalAddRecord with the append flag,
  // after the required-field check.
  CheckOperation(
      [this, append] {
        CheckRequiredFields();
        InternalAddRecord(ActiveBuffer(), append);
      },
      OnPostError);
  SetState(dsBrowse);
  Resync({});
  Fire(AfterPost);
}

void TDataSet::InsertRecord(const std::vector<TVariant>& values) {
  Insert();
  try {
    SetFields(values);
    PostAdded(false);
  } catch (...) {
    // A record still in insert state is cancelled before the error is rethrown.
    if (state_ == dsInsert) Cancel();
    throw;
  }
}

void TDataSet::AppendRecord(const std::vector<TVariant>& values) {
  Append();
  try {
    SetFields(values);
    PostAdded(true);
  } catch (...) {
    if (state_ == dsInsert) Cancel();
    throw;
  }
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::ClearCalcFields(TRecordBuffer) {}

void TDataSet::InternalHandleException() { HandleApplicationException(std::current_exception()); }

bool TDataSet::GetIsIndexField(const TField&) { return false; }

bool TDataSet::GetCurrentRecord(TRecordBuffer) { return false; }

void TDataSet::CloseBlob(TField&) {}

void TDataSet::GetDetailLinkFields(std::vector<TField*>&, std::vector<TField*>&) {}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField& field, TBlobStreamMode) {
  // Always raises; a dataset that supports BLOB streams must provide its own.
  DatabaseErrorFmt(db_msg::NoBlobStream, {field.DisplayName()}, this);
}

}  // namespace platform
