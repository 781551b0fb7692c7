/*
 * An in-memory dataset for tests keeps each row in rows_ as fixed-layout data bytes, a row id and
 * BLOB strings; the base dataset moves rows to and from ring buffers through GetRecord, Load and
 * the Internal overrides. A buffer holds one slot per column (a null-flag byte and the field
 * data), then a 4-byte row id used as the bookmark, a bookmark-flag byte, then calculated fields.
 * Load checks master and filter text in a temporary dsFilter state, so a detail sees only rows
 * whose detail fields equal the master values captured on each master change. Log journals hooks
 * and can make chosen ones throw.
 */
#include "platform/db/tests/vector_dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/db/blob_field.h"
#include "platform/db/data_source.h"
#include "platform/db/database_error.h"
#include "platform/db/index_defs.h"
#include "platform/rtl/code_page.h"
#include "platform/rtl/exception.h"

namespace platform::testing {

// A BLOB value being read or written; a written value reaches the record
// buffer when the stream is destroyed.
class TVectorDataSet::TBlobStream : public TBytesStream {
 public:
  // A write-mode stream counts as modified from the start, so destroying it stores the value even
  // if nothing was written, clearing the BLOB.
  TBlobStream(TVectorDataSet& dataSet, TField& field, TBlobStreamMode mode, TRecordBuffer buffer, std::string value)
      : TBytesStream(std::vector<std::uint8_t>(value.begin(), value.end())),
        dataSet_(dataSet),
        field_(field),
        mode_(mode),
        buffer_(buffer),
        modified_(mode == bmWrite) {}

  // Read streams, unmodified streams and streams with no record buffer store nothing. Otherwise
  // the bytes go into blobs_ and the slot flag marks an empty value as null. The field-change
  // event's exceptions go to the dataset's handler, since a destructor must not throw.
  ~TBlobStream() override {
    if (mode_ == bmRead || !modified_ || buffer_ == nullptr) return;
    const std::size_t column = static_cast<std::size_t>(field_.FieldNo() - 1);
    std::vector<std::string>& values = dataSet_.blobs_[buffer_];
    // The buffer may have no BLOB entry yet, so the list is sized to the columns before indexing.
    values.resize(dataSet_.columns_.size());
    values[column].assign(Bytes().begin(), Bytes().end());
    buffer_[dataSet_.offsets_[column]] = Bytes().empty() ? 0 : 1;
    if (auto* blob = dynamic_cast<TBlobField*>(&field_)) blob->SetModified(true);
    try {
      dataSet_.DataEvent(deFieldChange, {&field_, 0});
    } catch (...) {
      dataSet_.InternalHandleException();
    }
  }

  std::int64_t Write(const void* buffer, std::int64_t count) override {
    const std::int64_t written = TBytesStream::Write(buffer, count);
    if (written > 0) modified_ = true;
    return written;
  }
  void SetSize(std::int64_t newSize) override {
    TBytesStream::SetSize(newSize);
    modified_ = true;
  }

 private:
  TVectorDataSet& dataSet_;
  TField& field_;
  TBlobStreamMode mode_;
  TRecordBuffer buffer_;  // not owned: a ring buffer of the dataset
  bool modified_;
};

// Both handlers keep masterActive_ and masterValues_ in step with the master. On change, a pending
// detail edit is posted before First refetches under the new values. On disable, matching is
// switched off and First shows every row.
TVectorDataSet::TVectorDataSet(std::vector<TColumn> columns)
    : columns_(std::move(columns)), masterLink_(std::make_unique<TMasterDataLink>(*this)) {
  masterLink_->OnMasterChange = [this](TMasterDataLink& link) {
    Log("MasterChange");
    masterValues_.clear();
    for (const TField* field : link.Fields()) masterValues_.push_back(field->AsVariant());
    masterActive_ = true;
    if (Active()) {
      CheckBrowseMode();
      First();
    }
  };
  masterLink_->OnMasterDisable = [this](TMasterDataLink&) {
    Log("MasterDisable");
    masterActive_ = false;
    if (Active()) First();
  };
}

// Close runs here, where virtual calls still reach this class's InternalClose.
TVectorDataSet::~TVectorDataSet() {
  Destroying();
  Close();
}

// Each hook is journaled before the failure check. A positive count in failures_ is decremented
// and the hook throws. For example, a count of 2 fails the next two calls and lets the third
// through.
void TVectorDataSet::Log(const std::string& hook) {
  if (hookJournal != nullptr) hookJournal->push_back(hook);
  const auto failure = failures_.find(hook);
  if (failure != failures_.end() && failure->second > 0) {
    --failure->second;
    DatabaseError(hook + " refused", this);
  }
}

// --- Layout and buffers ----------------------------------------------------------

void TVectorDataSet::InternalInitFieldDefs() {
  Log("InternalInitFieldDefs");
  FieldDefs().Clear();
  for (const TColumn& column : columns_) FieldDefs().Add(column.name, column.type, column.size, column.required);
}

// Slots are packed one after another, each one flag byte plus the field's DataSize. For columns
// with data sizes 4 and 11, offsets are 0 and 5 and dataSize_ is 17.
void TVectorDataSet::InternalOpen() {
  Log("InternalOpen");
  open_ = true;
  FieldDefs().Update();
  offsets_.clear();
  dataSize_ = 0;
  for (const TColumn& column : columns_) {
    offsets_.push_back(dataSize_);
    // A field of the column's type is built only to learn its DataSize.
    std::unique_ptr<TField> probe = CreateFieldOfType(column.type, column.name);
    if (column.size != 0) probe->SetSize(column.size);
    dataSize_ += 1 + probe->DataSize();
  }
  // Four row-id bytes and one bookmark-flag byte follow the field data.
  recordSize_ = dataSize_ + 5;
  if (DefaultFields()) CreateFields();
  BindFields(true);
  bufferSize_ = recordSize_ + CalcFieldsSize();
  scratch_ = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(bufferSize_));
  SetBookmarkSize(4);
  masterActive_ = false;
  // A master already active when the detail opens has its values captured now, so the first fetch
  // is filtered.
  if (masterLink_->Active() && !masterLink_->Fields().empty()) {
    masterValues_.clear();
    for (const TField* field : masterLink_->Fields()) masterValues_.push_back(field->AsVariant());
    masterActive_ = true;
  }
  InternalFirst();
}

void TVectorDataSet::InternalClose() {
  Log("InternalClose");
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  open_ = false;
  scratch_.reset();
  editSnapshot_.clear();
}

// A positive failAllocationAfter_ counts down successful allocations; at 0 the next allocation
// throws once and the counter becomes -1, switching failure off. From 1, one allocation succeeds
// and the next throws.
TRecordBuffer TVectorDataSet::AllocRecordBuffer() {
  if (failAllocationAfter_ == 0) {
    failAllocationAfter_ = -1;
    throw EOutOfMemory("record buffer refused");
  }
  if (failAllocationAfter_ > 0) --failAllocationAfter_;
  ++allocations_;
  buffers_.push_back(std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(bufferSize_)));
  return buffers_.back().get();
}

// The BLOB entry and the owned storage are dropped, and the caller's pointer is nulled.
void TVectorDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  blobs_.erase(buffer);
  std::erase_if(buffers_, [buffer](const std::unique_ptr<std::uint8_t[]>& held) { return held.get() == buffer; });
  buffer = nullptr;
}

// Zeroing marks every column null. Each ftAutoInc column takes the next number here, so a record
// that is started and cancelled still uses one up.
void TVectorDataSet::InternalInitRecord(TRecordBuffer buffer) {
  std::memset(buffer, 0, static_cast<std::size_t>(recordSize_));
  blobs_[buffer].assign(columns_.size(), std::string());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (columns_[c].type != ftAutoInc) continue;
    buffer[offsets_[c]] = 1;
    const std::int32_t value = nextAutoInc_++;
    std::memcpy(buffer + offsets_[c] + 1, &value, sizeof value);
  }
}

void TVectorDataSet::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + recordSize_, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

std::int32_t TVectorDataSet::IdOf(TRecordBuffer buffer) const {
  std::int32_t id;
  std::memcpy(&id, buffer + dataSize_, sizeof id);
  return id;
}

void TVectorDataSet::SetId(TRecordBuffer buffer, std::int32_t id) { std::memcpy(buffer + dataSize_, &id, sizeof id); }

std::int32_t TVectorDataSet::RingId(std::int32_t index) const { return IdOf(Buffers(index)); }

// A linear search; -1 means no row has this id, for example after a delete.
std::int32_t TVectorDataSet::IndexOfId(std::int32_t id) const {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].id == id) return static_cast<std::int32_t>(i);
  return -1;
}

// --- Reading -----------------------------------------------------------------------

bool TVectorDataSet::Load(std::size_t index, TRecordBuffer buffer) {
  const TRow& row = rows_[index];
  std::memcpy(buffer, row.data.data(), static_cast<std::size_t>(dataSize_));
  SetId(buffer, row.id);
  SetBookmarkFlag(buffer, bfCurrent);
  blobs_[buffer] = row.blobs;
  GetCalcFields(buffer);
  const TDataSetState saved = SetTempState(dsFilter);
  candidate_ = buffer;
  bool accepted;
  try {
    accepted = MatchesMaster() && MatchesFilterText();
  } catch (...) {
    candidate_ = nullptr;
    RestoreState(saved);
    throw;
  }
  candidate_ = nullptr;
  RestoreState(saved);
  return accepted && FilterRecord(buffer);
}

// Values are compared by their string form, and null matches only null. Only as many pairs as the
// shorter list are checked. Master ID 2 therefore accepts orders with PERSON 2.
bool TVectorDataSet::MatchesMaster() {
  if (!masterActive_) return true;
  const std::vector<TField*> fields = GetFieldList(detailFields_);
  for (std::size_t i = 0; i < fields.size() && i < masterValues_.size(); ++i) {
    const TVariant value = fields[i]->AsVariant();
    if (value.IsNull() != masterValues_[i].IsNull()) return false;
    if (!value.IsNull() && value.ToString() != masterValues_[i].ToString()) return false;
  }
  return true;
}

// "NAME=Ann*" accepts names starting with "Ann". With foNoPartialCompare the star stays literal.
// foCaseInsensitive upper-cases both sides.
bool TVectorDataSet::MatchesFilterText() {
  if (!Filtered() || filterField_.empty()) return true;
  const std::string value = FieldByName(filterField_).AsString();
  std::string wanted = filterValue_;
  bool partial = false;
  if (!wanted.empty() && wanted.back() == '*' && !FilterOptions().Contains(foNoPartialCompare)) {
    wanted.pop_back();
    partial = true;
  }
  std::string candidate = partial ? value.substr(0, wanted.size()) : value;
  if (FilterOptions().Contains(foCaseInsensitive)) {
    candidate = AnsiUpperCase(candidate);
    wanted = AnsiUpperCase(wanted);
  }
  return candidate == wanted;
}

// position_ is a row index, with -1 before the first row and size past the last. Next and Prior
// skip rows that Load rejects. Meeting a row whose id is brokenId_, or a rejected current row,
// gives grError, which throws only when doCheck is set.
TGetResult TVectorDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  const auto size = static_cast<std::int64_t>(rows_.size());
  TGetResult result = grError;
  switch (mode) {
    case gmCurrent:
      if (position_ >= 0 && position_ < size && rows_[static_cast<std::size_t>(position_)].id != brokenId_ &&
          Load(static_cast<std::size_t>(position_), buffer))
        result = grOK;
      break;
    case gmNext:
      for (;;) {
        position_ = std::min(position_ + 1, size);
        if (position_ == size) {
          result = grEOF;
          break;
        }
        if (rows_[static_cast<std::size_t>(position_)].id == brokenId_) break;
        if (Load(static_cast<std::size_t>(position_), buffer)) {
          result = grOK;
          break;
        }
      }
      break;
    case gmPrior:
      for (;;) {
        position_ = std::max<std::int64_t>(position_ - 1, -1);
        if (position_ == -1) {
          result = grBOF;
          break;
        }
        if (rows_[static_cast<std::size_t>(position_)].id == brokenId_) break;
        if (Load(static_cast<std::size_t>(position_), buffer)) {
          result = grOK;
          break;
        }
      }
      break;
  }
  if (result == grError && doCheck) DatabaseError("The record cannot be read", this);
  return result;
}

// The position sits outside the rows so the next forward fetch returns the first accepted row.
void TVectorDataSet::InternalFirst() { position_ = -1; }

void TVectorDataSet::InternalLast() { position_ = static_cast<std::int64_t>(rows_.size()); }

// The bookmark holds the row id rather than an index, so it still finds the row after inserts and
// deletes shift the indexes.
void TVectorDataSet::InternalGotoBookmark(const std::uint8_t* bookmark) {
  std::int32_t id;
  std::memcpy(&id, bookmark, sizeof id);
  const std::int32_t index = IndexOfId(id);
  if (index < 0) DatabaseError(db_msg::BookmarkNotFound, this);
  position_ = index;
}

// If the buffer's row no longer exists, the position is left unchanged.
void TVectorDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  const std::int32_t index = IndexOfId(IdOf(buffer));
  if (index >= 0) position_ = index;
}

void TVectorDataSet::GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) {
  std::memcpy(data, buffer + dataSize_, 4);
}

void TVectorDataSet::SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) {
  std::memcpy(buffer + dataSize_, data, 4);
}

TBookmarkFlag TVectorDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[dataSize_ + 4]);
}

void TVectorDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) { buffer[dataSize_ + 4] = flag; }

// A bookmark is valid only if it has 4 bytes and its row still exists.
bool TVectorDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (bookmark.size() != 4) return false;
  std::int32_t id;
  std::memcpy(&id, bookmark.data(), sizeof id);
  return IndexOfId(id) >= 0;
}

// Empty bookmarks sort after non-empty ones; others compare by current row index, so two vanished
// ids (both -1) compare equal.
std::int32_t TVectorDataSet::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) {
  if (bookmark1.empty() && bookmark2.empty()) return 0;
  if (bookmark2.empty()) return -1;
  if (bookmark1.empty()) return 1;
  std::int32_t id1, id2;
  std::memcpy(&id1, bookmark1.data(), sizeof id1);
  std::memcpy(&id2, bookmark2.data(), sizeof id2);
  const std::int32_t a = IndexOfId(id1);
  const std::int32_t b = IndexOfId(id2);
  return a == b ? 0 : (a > b ? 1 : -1);
}

// Only rows passing the master and filter checks are counted, each one loaded into scratch_ rather
// than the ring.
std::int32_t TVectorDataSet::GetRecordCount() {
  if (!open_) return 0;
  std::int32_t count = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (Load(i, scratch_.get())) ++count;
  return count;
}

// The 1-based count of accepted rows up to and including the active row.
std::int32_t TVectorDataSet::GetRecNo() {
  if (State() == dsInsert || IsEmpty()) return -1;
  const std::int32_t index = IndexOfId(IdOf(ActiveBuffer()));
  std::int32_t number = 0;
  for (std::int32_t i = 0; i <= index; ++i)
    if (Load(static_cast<std::size_t>(i), scratch_.get())) ++number;
  return number;
}

// A value past the last accepted row leaves position_ unchanged before the resync.
void TVectorDataSet::SetRecNo(std::int32_t value) {
  if (value <= 0) DatabaseErrorFmt("Invalid value = %d for SetRecNo", {value}, this);
  CheckBrowseMode();
  DoBeforeScroll();
  std::int32_t seen = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (Load(i, scratch_.get()) && ++seen == value) {
      position_ = static_cast<std::int64_t>(i);
      break;
    }
  }
  CursorPosChanged();
  Resync({rmCenter});
  DoAfterScroll();
}

bool TVectorDataSet::GetIsIndexField(const TField& field) {
  for (const std::string& name : SplitFieldNames(indexFields_))
    if (SameFieldName(name, field.FieldName())) return true;
  return false;
}

// --- Field data ------------------------------------------------------------------------

TRecordBuffer TVectorDataSet::FieldBuffer() const {
  switch (State()) {
    case dsFilter:
      return candidate_ != nullptr ? candidate_ : FilterBuffer();
    case dsNewValue:
      return ActiveBuffer();
    default:
      return StateRecordBuffer();
  }
}

// Data fields read their slot; dsOldValue reads the snapshot from InternalEdit and reports null
// when there is none. BLOB columns report only whether a value is present. Fields with FieldNo 0
// or less are calculated fields stored after recordSize_.
bool TVectorDataSet::GetFieldData(TField& field, void* buffer) {
  if (field.FieldNo() > 0) {
    const auto column = static_cast<std::size_t>(field.FieldNo() - 1);
    const std::uint8_t* record =
        State() == dsOldValue ? (editSnapshot_.empty() ? nullptr : editSnapshot_.data()) : FieldBuffer();
    if (record == nullptr || record[offsets_[column]] == 0) return false;
    if (buffer != nullptr && !IsBlobType(columns_[column].type))
      std::memcpy(buffer, record + offsets_[column] + 1, static_cast<std::size_t>(field.DataSize()));
    return true;
  }
  const TRecordBuffer record = FieldBuffer();
  return record != nullptr && ReadCalcField(record + recordSize_, field, buffer);
}

// A null write clears the flag and zeroes the data. No field-change event is sent in the
// calc-field, filter and new-value states.
void TVectorDataSet::SetFieldData(TField& field, const void* buffer) {
  const TDataSetState state = State();
  if (!IsWriteState(state)) DatabaseError(db_msg::NotEditing, this);
  const TRecordBuffer record = FieldBuffer();
  if (field.FieldNo() > 0) {
    field.Validate(buffer);
    std::uint8_t* slot = record + offsets_[static_cast<std::size_t>(field.FieldNo() - 1)];
    slot[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr)
      std::memcpy(slot + 1, buffer, static_cast<std::size_t>(field.DataSize()));
    else
      std::memset(slot + 1, 0, static_cast<std::size_t>(field.DataSize()));
  } else {
    WriteCalcField(record + recordSize_, field, buffer);
  }
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) DataEvent(deFieldChange, {&field, 0});
}

// Write modes require edit or insert. bmWrite starts empty; the other modes start with the stored
// value when the slot is non-null.
std::unique_ptr<TStream> TVectorDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  if (mode != bmRead) {
    CheckCanModify();
    if (State() != dsEdit && State() != dsInsert) DatabaseError(db_msg::NotEditing, this);
  }
  const TRecordBuffer record = FieldBuffer();
  std::string value;
  const auto column = static_cast<std::size_t>(field.FieldNo() - 1);
  if (record != nullptr && mode != bmWrite && record[offsets_[column]] != 0) value = blobs_[record][column];
  return std::make_unique<TBlobStream>(*this, field, mode, record, std::move(value));
}

// --- Changes ---------------------------------------------------------------------------

void TVectorDataSet::StoreBuffer(TRow& row, TRecordBuffer buffer) {
  row.data.assign(buffer, buffer + dataSize_);
  row.blobs = blobs_[buffer];
  row.blobs.resize(columns_.size());
}

// The row gets a fresh id, which is written back into the buffer so the buffer bookmarks the new
// row. The cursor moves onto it.
void TVectorDataSet::InsertRow(TRecordBuffer buffer, std::size_t at) {
  TRow row{nextId_++, {}, {}};
  StoreBuffer(row, buffer);
  SetId(buffer, row.id);
  SetBookmarkFlag(buffer, bfCurrent);
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
  position_ = static_cast<std::int64_t>(at);
}

// The snapshot serves dsOldValue reads until post or cancel.
void TVectorDataSet::InternalEdit() {
  Log("InternalEdit");
  editSnapshot_.assign(ActiveBuffer(), ActiveBuffer() + dataSize_);
}

void TVectorDataSet::InternalInsert() { Log("InternalInsert"); }

// An edit writes back into the row found by id. An insert is placed at the end for bfEOF and at
// the start for bfBOF. Otherwise it goes before the row whose id is in the buffer, or at the end
// when no row has that id.
void TVectorDataSet::InternalPost() {
  Log("InternalPost");
  TDataSet::InternalPost();
  const TRecordBuffer buffer = ActiveBuffer();
  if (State() == dsEdit) {
    const std::int32_t index = IndexOfId(IdOf(buffer));
    StoreBuffer(rows_[static_cast<std::size_t>(index)], buffer);
    position_ = index;
    editSnapshot_.clear();
    return;
  }
  std::size_t at;
  switch (GetBookmarkFlag(buffer)) {
    case bfEOF:
      at = rows_.size();
      break;
    case bfBOF:
      at = 0;
      break;
    default: {
      const std::int32_t before = IndexOfId(IdOf(buffer));
      at = before >= 0 ? static_cast<std::size_t>(before) : rows_.size();
      break;
    }
  }
  InsertRow(buffer, at);
}

// Append goes to the end; insert goes at position_, clamped into 0..size.
void TVectorDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
  Log(append ? "InternalAddRecord append" : "InternalAddRecord insert");
  const auto size = static_cast<std::int64_t>(rows_.size());
  InsertRow(buffer, append ? rows_.size() : static_cast<std::size_t>(std::clamp<std::int64_t>(position_, 0, size)));
}

void TVectorDataSet::InternalCancel() {
  Log("InternalCancel");
  editSnapshot_.clear();
}

void TVectorDataSet::InternalDelete() {
  Log("InternalDelete");
  rows_.erase(rows_.begin() + position_);
}

void TVectorDataSet::InternalRefresh() { Log("InternalRefresh"); }

// Master values are copied into the detail fields before the base OnNewRecord handling runs.
void TVectorDataSet::DoOnNewRecord() {
  if (masterActive_) {
    const std::vector<TField*> fields = GetFieldList(detailFields_);
    for (std::size_t i = 0; i < fields.size() && i < masterValues_.size(); ++i)
      fields[i]->SetAsVariant(masterValues_[i]);
  }
  TDataSet::DoOnNewRecord();
}

// --- Filters and the master ----------------------------------------------------------

void TVectorDataSet::SetFilterText(const std::string& text) {
  if (Active()) CheckBrowseMode();
  TDataSet::SetFilterText(text);
  const std::size_t equals = text.find('=');
  filterField_ = equals == std::string::npos ? std::string() : text.substr(0, equals);
  filterValue_ = equals == std::string::npos ? std::string() : text.substr(equals + 1);
  Reapply();
}

void TVectorDataSet::SetFiltered(bool value) {
  if (Active()) CheckBrowseMode();
  TDataSet::SetFiltered(value);
  if (Active()) First();
}

void TVectorDataSet::SetFilterOptions(TFilterOptions value) {
  if (Active()) CheckBrowseMode();
  TDataSet::SetFilterOptions(value);
  Reapply();
}

void TVectorDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (Active()) CheckBrowseMode();
  TDataSet::SetOnFilterRecord(std::move(handler));
  Reapply();
}

// Refetches only while open and filtered.
void TVectorDataSet::Reapply() {
  if (Active() && Filtered()) First();
}

TDataSource* TVectorDataSet::MasterSource() const { return masterLink_->DataSource(); }

// The loop check runs before the link changes, so a refused source leaves the old master in place.
void TVectorDataSet::SetMasterSource(TDataSource* source) {
  if (source != nullptr && IsLinkedTo(source)) DatabaseError(db_msg::CircularDataLink, this);
  masterLink_->SetDataSource(source);
}

// Detail names are stored first so they are already set if assigning the master names leads to a
// refetch.
void TVectorDataSet::SetMasterFields(std::string masterFields, std::string detailFields) {
  detailFields_ = std::move(detailFields);
  masterLink_->SetFieldNames(std::move(masterFields));
}

}  // namespace platform::testing
