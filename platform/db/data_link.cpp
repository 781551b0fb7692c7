/*
 * Connects a consumer to a dataset through a data source and keeps a window of up to BufferCount
 * records over the dataset's record buffers. DataEvent updates the link's active and editing state
 * and its window position before calling the virtual hooks such as RecordChanged, DataSetScrolled
 * and LayoutChanged. firstRecord_ is the window's first buffer index; ActiveRecord, RecordCount
 * and SetActiveRecord translate between window and dataset positions. Attaching, detaching and
 * changing BufferCount ask the dataset to recompute its buffer count.
 */
#include "platform/db/data_link.h"

#include <algorithm>

#include "platform/db/data_source.h"
#include "platform/db/database_error.h"
#include "platform/db/dataset.h"

namespace platform {

TDataLink::~TDataLink() {
  // The subclass is gone: leave without notifying it.
  if (dataSource_ != nullptr) {
    TDataSource* source = dataSource_;
    source->RemoveDataLink(*this);
    dataSource_ = nullptr;
    // Recounted only after removal, so the dataset's recount no longer sees this link.
    if (TDataSet* dataSet = source->DataSet()) dataSet->UpdateBufferCount();
  }
}

void TDataLink::SetDataSource(TDataSource* dataSource) {
  // The same source again is a no-op: no state change and no recount.
  if (dataSource == dataSource_) return;
  if (dataSource_ != nullptr) {
    TDataSource* old = dataSource_;
    old->RemoveDataLink(*this);
    // Cleared before UpdateState, so the link goes inactive and stops editing against the old
    // source.
    dataSource_ = nullptr;
    UpdateState();
    if (TDataSet* dataSet = old->DataSet()) dataSet->UpdateBufferCount();
  }
  if (dataSource != nullptr) {
    dataSource->AddDataLink(*this);
    // Registered and stored before the recount and UpdateState, so both see the new source.
    dataSource_ = dataSource;
    if (TDataSet* dataSet = dataSource->DataSet()) dataSet->UpdateBufferCount();
    UpdateState();
  }
}

TDataSet* TDataLink::DataSet() const noexcept { return dataSource_ != nullptr ? dataSource_->DataSet() : nullptr; }

void TDataLink::SetReadOnly(bool value) {
  if (readOnly_ == value) return;
  readOnly_ = value;
  UpdateState();
}

void TDataLink::SetBufferCount(std::int32_t value) {
  // Values below 1 become 1, e.g. 0 gives a one-record window.
  value = std::max(value, 1);
  if (bufferCount_ == value) return;
  bufferCount_ = value;
  // Only an active link triggers the recount and re-clamps now; an inactive one clamps in
  // UpdateRange when it activates.
  if (active_) {
    DataSet()->UpdateBufferCount();
    UpdateRange();
  }
}

std::int32_t TDataLink::ActiveRecord() const noexcept {
  const TDataSet* dataSet = DataSet();
  // In dsSetKey the link sees one record at position 0.
  if (dataSet == nullptr || dataSource_->State() == dsSetKey) return 0;
  return dataSet->activeRecord_ - firstRecord_;
}

void TDataLink::SetActiveRecord(std::int32_t value) {
  TDataSet* dataSet = DataSet();
  if (dataSet == nullptr || dataSource_->State() == dsSetKey) return;
  // Positions are window-relative, so with firstRecord_ 3, setting 1 moves the dataset to buffer
  // 4.
  if (value < 0 || value >= RecordCount()) DatabaseErrorFmt(db_msg::LinkRecordRange, {value, RecordCount()}, dataSet);
  dataSet->activeRecord_ = value + firstRecord_;
}

std::int32_t TDataLink::RecordCount() const noexcept {
  const TDataSet* dataSet = DataSet();
  if (dataSet == nullptr) return 0;
  if (dataSource_->State() == dsSetKey) return 1;
  // Records from the window start, capped at BufferCount, never negative: 10 records, firstRecord_
  // 8, BufferCount 5 give 2.
  return std::clamp(dataSet->recordCount_ - firstRecord_, 0, bufferCount_);
}

bool TDataLink::Edit() {
  if (dataSource_ != nullptr) dataSource_->Edit();
  return editing_;
}

void TDataLink::UpdateRecord() {
  // The guard clears updating_ even if UpdateData throws, so later changes reach RecordChanged
  // again.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{updating_};
  updating_ = true;
  UpdateData();
}

void TDataLink::DataSetChanged() { RecordChanged(nullptr); }

void TDataLink::DataSetScrolled(std::int32_t) { DataSetChanged(); }

void TDataLink::LayoutChanged() { DataSetChanged(); }

void TDataLink::RecordChanged(TField*) {}

void TDataLink::FocusControl(TField*) {}

void TDataLink::DataEvent(TDataEvent event, const TDataEventInfo& info) {
  // Handled even while inactive, because this is the event that activates the link.
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      // Changes made while UpdateRecord writes data back are not echoed to RecordChanged.
      if (!updating_) RecordChanged(info.Field);
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      std::int32_t moved = 0;
      if (dataSource_->State() != dsSetKey) {
        // Where the window's first record went when the ring scrolled.
        const std::int32_t followed = firstRecord_ + (event == deDataSetScroll ? info.Distance : 0);
        firstRecord_ = followed;
        UpdateRange();
        moved = firstRecord_ - followed;
      }
      if (event == deDataSetScroll)
        DataSetScrolled(moved);
      else if (event == deLayoutChange)
        LayoutChanged();
      else
        DataSetChanged();
      break;
    }
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(info.Field);
      break;
    default:
      break;
  }
}

void TDataLink::UpdateState() {
  const bool active = dataSource_ != nullptr && dataSource_->State() != dsInactive;
  SetActive(active);
  // Editing needs an active link that is not read-only and a source in an edit state.
  SetEditing(active && !readOnly_ && IsEditState(dataSource_->State()));
}

void TDataLink::SetActive(bool value) {
  if (active_ == value) return;
  active_ = value;
  if (value)
    UpdateRange();
  else
    firstRecord_ = 0;
  ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
  if (editing_ == value) return;
  editing_ = value;
  EditingChanged();
}

void TDataLink::UpdateRange() noexcept {
  const TDataSet* dataSet = DataSet();
  if (dataSet == nullptr) return;
  const std::int32_t active = dataSet->activeRecord_;
  // The window must hold the active record and end within the records: BufferCount 5 with 20
  // records and active 18 gives low 14, high 15.
  const std::int32_t low = std::max(0, active - bufferCount_ + 1);
  const std::int32_t high = std::max(low, std::min(active, std::max(0, dataSet->recordCount_ - bufferCount_)));
  firstRecord_ = std::clamp(firstRecord_, low, high);
}

}  // namespace platform
