// TDataSet: states, opening and closing, changes and their events, fields,
// data sources. The ring and navigation are in dataset_navigation.cpp,
// filtering and searching in dataset_search.cpp.

#include "platform/db/dataset.h"

#include <cassert>
#include <cstring>
#include <iostream>
#include <mutex>

#include "platform/db/data_link.h"
#include "platform/db/data_source.h"
#include "platform/db/database_error.h"
#include "platform/rtl/date_time.h"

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

// Data types that fields read and write through DataConvert. Wide text
// and time stamps have one form here, but a concrete dataset may keep
// another natively.
bool HasFieldForm(TFieldType type) noexcept {
  return type == ftDate || type == ftTime || type == ftDateTime || type == ftWideString || type == ftFixedWideChar ||
         type == ftTimeStamp;
}

}  // namespace

void SetApplicationExceptionHandler(TExceptionHandler handler) {
  std::lock_guard lock(HandlerMutex());
  Handler() = std::move(handler);
}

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
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    std::cerr << "Exception: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "Exception of an unknown kind\n";
  }
}

TDataSet::TDataSet() : fieldDefs_(this), fields_(*this) {}

TDataSet::~TDataSet() {
  Destroying();
  // A subclass closes in its own destructor; its hooks are gone by now.
  assert(buffers_.empty() && "a TDataSet subclass must Close() in its destructor");
  for (std::size_t i = dataSources_.size(); i-- > 0;) dataSources_[i]->SetDataSet(nullptr);
  defaultFieldStore_.clear();
  for (TField* field : std::vector<TField*>(fields_.begin(), fields_.end())) field->dataSet_ = nullptr;
  fields_.fields_.clear();
}

// --- State ---------------------------------------------------------------------

void TDataSet::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  modified_ = false;
  DataEvent(deUpdateState);
}

TDataSetState TDataSet::SetTempState(TDataSetState value) {
  const TDataSetState old = state_;
  state_ = value;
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
    streamedActive_ = value;
    return;
  }
  if (value == Active()) return;
  if (value) {
    Fire(BeforeOpen);
    enableEvent_ = deLayoutChange;
    try {
      OpenCursor(false);
    } catch (...) {
      state_ = dsInactive;
      try {
        CloseCursor();
      } catch (...) {
        // The open failure is the one to report.
      }
      throw;
    }
    state_ = dsInactive;
    SetState(dsBrowse);
    Fire(AfterOpen);
    if (!IsEmpty()) DoAfterScroll();
  } else {
    const bool destroying = InState(csDestroying);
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
  defaultFields_ = fields_.Count() == 0;
  internalOpenComplete_ = false;
  InternalOpen();
  internalOpenComplete_ = true;
  UpdateBufferCount();
  bof_ = true;
}

void TDataSet::CloseCursor() {
  blockReadSize_ = 0;
  internalOpenComplete_ = false;
  ClearBuffers();
  SetBufferCount(0);
  InternalClose();
}

void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
  } else {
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
  if (disableCount_ == 0) {
    disableState_ = state_;
    enableEvent_ = deDataSetChange;
  }
  ++disableCount_;
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ != 0) return;
  if (disableState_ != state_) DataEvent(deUpdateState);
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
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource& dataSource) noexcept { std::erase(dataSources_, &dataSource); }

void TDataSet::ForEachDataLink(const std::function<void(TDataLink&)>& action) const {
  for (TDataSource* source : dataSources_)
    for (TDataLink* link : source->dataLinks_) action(*link);
}

// --- Changes ------------------------------------------------------------------------

void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent) {
  for (;;) {
    try {
      UpdateCursorPos();
      operation();
      return;
    } catch (const EAbort&) {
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
  if (recordCount_ == 0 || !hasCurrent)
    SetBookmarkFlag(buffer, bfBOF);
  else
    SetBookmarkData(buffer, insertBookmark_.data());
  if (recordCount_ < bufferCount_) ++recordCount_;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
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
  DatabaseErrorFmt(db_msg::NoBlobStream, {field.DisplayName()}, this);
}

// --- Calculated fields ----------------------------------------------------------------

void TDataSet::UpdateCalcFields() {
  if (state_ != dsSetKey && (calcFieldsSize_ != 0 || internalCalcFields_) && autoCalcFields_ &&
      ActiveBuffer() != nullptr && (state_ == dsEdit || state_ == dsInsert))
    GetCalcFields(ActiveBuffer());
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calcFieldsSize_ == 0 && !internalCalcFields_) return;
  const TDataSetState saved = SetTempState(dsCalcFields);
  TRecordBuffer savedCalc = calcBuffer_;
  try {
    CalculateFields(buffer);
  } catch (...) {
    calcBuffer_ = savedCalc;
    RestoreState(saved);
    throw;
  }
  calcBuffer_ = savedCalc;
  RestoreState(saved);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  calcBuffer_ = buffer;
  if (state_ != dsInternalCalc) {
    ClearCalcFields(buffer);
    for (TField* field : fields_)
      if (field->FieldKind() == fkLookup) CalcLookupValue(*field);
  }
  Fire(OnCalcFields);
}

void TDataSet::CalcLookupValue(TField& field) {
  TDataSet* lookup = field.LookupDataSet();
  if (lookup == nullptr || !lookup->Active()) return;
  const TVariant keys = FieldValues(field.KeyFields());
  if (keys.IsNull()) return;
  if (keys.IsArray())
    for (const TVariant& key : keys.AsArray())
      if (key.IsNull()) return;
  field.SetAsVariant(lookup->Lookup(field.LookupKeyFields(), keys, field.LookupResultField()));
}

bool TDataSet::ReadCalcField(const std::uint8_t* area, const TField& field, void* dest) {
  const std::uint8_t* slot = area + field.Offset();
  if (slot[0] == 0) return false;
  if (dest != nullptr) std::memcpy(dest, slot + 1, static_cast<std::size_t>(field.DataSize()));
  return true;
}

void TDataSet::WriteCalcField(std::uint8_t* area, const TField& field, const void* source) {
  std::uint8_t* slot = area + field.Offset();
  slot[0] = source != nullptr ? 1 : 0;
  if (source != nullptr)
    std::memcpy(slot + 1, source, static_cast<std::size_t>(field.DataSize()));
  else
    std::memset(slot + 1, 0, static_cast<std::size_t>(field.DataSize()));
}

TRecordBuffer TDataSet::StateRecordBuffer() const noexcept {
  switch (state_) {
    case dsBrowse:
    case dsBlockRead:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
      return ActiveBuffer();
    case dsCalcFields:
      return calcBuffer_;
    case dsFilter:
      return filterBuffer_;
    default:
      return nullptr;
  }
}

// --- Fields ---------------------------------------------------------------------------

void TDataSet::AddField(TField& field) {
  field.dataSet_ = this;
  fields_.Add(field);
  DataEvent(deFieldListChange);
}

void TDataSet::RemoveField(TField& field) noexcept {
  field.dataSet_ = nullptr;
  fields_.Remove(field);
}

void TDataSet::CreateFields() {
  for (const auto& def : fieldDefs_) {
    if (def->Attributes().Contains(faHiddenCol)) continue;
    std::unique_ptr<TField> field = def->CreateField();
    if (def->InternalCalcField()) field->SetFieldKind(fkInternalCalc);
    field->SetDataSet(this);
    defaultFieldStore_.push_back(std::move(field));
  }
}

void TDataSet::DestroyFields() {
  // Last first, as a component tree frees them.
  while (!defaultFieldStore_.empty()) defaultFieldStore_.pop_back();
}

namespace {

// Families of types that may bind to each other's definitions.
int TypeFamily(TFieldType type) noexcept {
  switch (type) {
    case ftString:
    case ftFixedChar:
      return 1;
    case ftWideString:
    case ftFixedWideChar:
      return 2;
    case ftInteger:
    case ftAutoInc:
      return 3;
    case ftMemo:
    case ftFmtMemo:
      return 4;
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
    case ftParadoxOle:
    case ftDBaseOle:
      return 5;
    default:
      return 100 + type;
  }
}

bool IsSizedType(TFieldType type) noexcept {
  return TypeFamily(type) == 1 || TypeFamily(type) == 2 || type == ftBytes || type == ftVarBytes;
}

}  // namespace

void TDataSet::BindFields(bool binding) {
  calcFieldsSize_ = 0;
  internalCalcFields_ = false;
  for (TField* field : fields_) {
    if (!binding) {
      field->fieldNo_ = 0;
      field->offset_ = 0;
      continue;
    }
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
      if (field->FieldKind() == fkLookup && (field->LookupDataSet() == nullptr || field->KeyFields().empty() ||
                                             field->LookupKeyFields().empty() || field->LookupResultField().empty()))
        DatabaseErrorFmt(db_msg::LookupInfoError, {field->DisplayName()}, this);
      field->fieldNo_ = -1;
      field->offset_ = calcFieldsSize_;
      calcFieldsSize_ += field->DataSize() + 1;
      continue;
    }
    const TFieldDef& def = fieldDefs_.Find(field->FieldName());
    if (TypeFamily(def.DataType()) != TypeFamily(field->DataType()))
      DatabaseErrorFmt(db_msg::FieldTypeMismatch,
                       {field->DisplayName(), FieldTypeName(field->DataType()), FieldTypeName(def.DataType())}, this);
    if (IsSizedType(def.DataType()) && def.Size() != field->Size())
      DatabaseErrorFmt(db_msg::FieldSizeMismatch, {field->DisplayName(), field->Size(), def.Size()}, this);
    field->fieldNo_ = def.FieldNo();
    if (field->FieldKind() == fkInternalCalc) internalCalcFields_ = true;
  }
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
  std::vector<TField*> list;
  std::size_t pos = 0;
  while (pos <= names.size()) {
    std::size_t end = names.find(';', pos);
    if (end == std::string_view::npos) end = names.size();
    std::string_view name = names.substr(pos, end - pos);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) list.push_back(&fields_.FieldByName(name));
    pos = end + 1;
  }
  return list;
}

std::vector<std::string> TDataSet::GetFieldNames() const {
  std::vector<std::string> names;
  for (const TField* field : fields_) names.push_back(field->FieldName());
  return names;
}

TVariant TDataSet::FieldValues(std::string_view names) const {
  const std::vector<TField*> list = GetFieldList(names);
  if (list.size() == 1) return list[0]->AsVariant();
  std::vector<TVariant> values;
  values.reserve(list.size());
  for (const TField* field : list) values.push_back(field->AsVariant());
  return TVariant::Array(std::move(values));
}

void TDataSet::CheckRequiredFields() {
  for (TField* field : fields_) {
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData && field->IsNull()) {
      field->FocusControl();
      DatabaseErrorFmt(db_msg::FieldRequired, {field->DisplayName()}, this);
    }
  }
}

// --- Field data in the two forms ------------------------------------------------------

bool TDataSet::ReadFieldData(TField& field, void* buffer, bool nativeFormat) {
  if (nativeFormat || buffer == nullptr || !HasFieldForm(field.DataType())) return GetFieldData(field, buffer);
  if (convertBuffer_.size() < static_cast<std::size_t>(field.DataSize()))
    convertBuffer_.resize(static_cast<std::size_t>(field.DataSize()));
  if (!GetFieldData(field, convertBuffer_.data())) return false;
  DataConvert(field, convertBuffer_.data(), buffer, false);
  return true;
}

void TDataSet::WriteFieldData(TField& field, const void* buffer, bool nativeFormat) {
  if (nativeFormat || buffer == nullptr || !HasFieldForm(field.DataType())) {
    SetFieldData(field, buffer);
    return;
  }
  if (convertBuffer_.size() < static_cast<std::size_t>(field.DataSize()))
    convertBuffer_.resize(static_cast<std::size_t>(field.DataSize()));
  DataConvert(field, buffer, convertBuffer_.data(), true);
  SetFieldData(field, convertBuffer_.data());
}

void TDataSet::DataConvert(TField& field, const void* source, void* dest, bool toNative) {
  switch (field.DataType()) {
    case ftDate:
    case ftTime: {
      if (toNative) {
        TDateTime value;
        std::memcpy(&value, source, sizeof value);
        const TTimeStamp stamp = DateTimeToTimeStamp(value);
        const std::int32_t native = field.DataType() == ftDate ? stamp.Date : stamp.Time;
        std::memcpy(dest, &native, sizeof native);
      } else {
        std::int32_t native;
        std::memcpy(&native, source, sizeof native);
        const TDateTime value = field.DataType() == ftDate ? static_cast<TDateTime>(native - kDateDelta)
                                                           : static_cast<TDateTime>(native) / kMSecsPerDay;
        std::memcpy(dest, &value, sizeof value);
      }
      return;
    }
    case ftDateTime: {
      if (toNative) {
        TDateTime value;
        std::memcpy(&value, source, sizeof value);
        const TTimeStamp stamp = DateTimeToTimeStamp(value);
        const double native = static_cast<double>(stamp.Date) * kMSecsPerDay + stamp.Time;
        std::memcpy(dest, &native, sizeof native);
      } else {
        double native;
        std::memcpy(&native, source, sizeof native);
        const auto msecs = static_cast<std::int64_t>(native);
        TTimeStamp stamp{static_cast<std::int32_t>(msecs % kMSecsPerDay),
                         static_cast<std::int32_t>(msecs / kMSecsPerDay)};
        const TDateTime value = TimeStampToDateTime(stamp);
        std::memcpy(dest, &value, sizeof value);
      }
      return;
    }
    case ftWideString:
    case ftFixedWideChar: {
      // Up to the zero unit, which may come before Size.
      const auto* from = static_cast<const std::uint8_t*>(source);
      auto* to = static_cast<std::uint8_t*>(dest);
      std::size_t units = 0;
      for (; units < static_cast<std::size_t>(field.Size()); ++units) {
        char16_t unit;
        std::memcpy(&unit, from + units * 2, 2);
        if (unit == 0) break;
      }
      std::memcpy(to, from, units * 2);
      std::memset(to + units * 2, 0, 2);
      return;
    }
    default:
      std::memcpy(dest, source, static_cast<std::size_t>(field.DataSize()));
      return;
  }
}

}  // namespace platform
