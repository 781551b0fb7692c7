#pragma once
// TDataLink: what a data-aware control holds to follow a data source. It
// sees a window of BufferCount records of the dataset's ring, kept around
// the active record as the ring scrolls, and hears the dataset's
// notifications through the virtual functions below.
//
// Owns nothing. The data source it is attached to lists it (not owned);
// the link leaves that list when it is destroyed.
//
// Notifications (none arrive while the link is inactive, except the
// activation itself):
//   ActiveChanged     the dataset opened or closed, or the source was
//                     enabled, disabled or attached to another dataset
//   EditingChanged    the dataset entered or left edit, insert or set-key
//                     state (never while ReadOnly)
//   DataSetChanged    the buffered records changed as a whole
//   DataSetScrolled   the window moved by Distance records
//   RecordChanged     the active record (Field null) or one field changed
//   LayoutChanged     fields were added, removed or rearranged
//   CheckBrowseMode   the dataset is about to leave the record
//   UpdateData        write pending edits into the fields now
//   FocusControl      the control showing the field should take the focus
// The base passes DataSetScrolled and LayoutChanged to DataSetChanged and
// DataSetChanged to RecordChanged(null).

#include <cstdint>

#include "platform/db/dataset_state.h"
#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {

class TDataSet;
class TDataSource;
class TField;

// Connects a control or a detail dataset to a data source and receives its notifications.
class TDataLink {
 public:
  TDataLink() = default;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;
  virtual ~TDataLink();

  TDataSource* DataSource() const noexcept { return dataSource_; }
  // Leaves the old source's list and joins the new one; the dataset's ring
  // is resized for the link's BufferCount.
  void SetDataSource(TDataSource* dataSource);
  TDataSet* DataSet() const noexcept;

  // The source is enabled and its dataset is open.
  bool Active() const noexcept { return active_; }
  // Active, not ReadOnly and the dataset is in edit, insert or set-key state.
  bool Editing() const noexcept { return editing_; }
  bool ReadOnly() const noexcept { return readOnly_; }
  void SetReadOnly(bool value);

  // Records the link shows at a time (at least 1).
  std::int32_t BufferCount() const noexcept { return bufferCount_; }
  void SetBufferCount(std::int32_t value);
  // Row of the dataset's active record in the window, 0 .. RecordCount-1.
  // Setting it makes another row the dataset's active record for reading
  // (a grid drawing its rows); it sends no notification.
  std::int32_t ActiveRecord() const noexcept;
  void SetActiveRecord(std::int32_t value);
  // Records in the window (1 in set-key state).
  std::int32_t RecordCount() const noexcept;
  // Ring index of the window's first row.
  std::int32_t FirstRecord() const noexcept { return firstRecord_; }

  // Puts the dataset into edit state through the source's AutoEdit; says
  // whether the link is editing afterwards.
  bool Edit();
  // Writes pending edits (UpdateData) without hearing them back as changes.
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged();
  virtual void DataSetScrolled(std::int32_t distance);
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* field);
  virtual void LayoutChanged();
  virtual void RecordChanged(TField* field);
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  friend class TDataSet;

  void DataEvent(TDataEvent event, const TDataEventInfo& info);
  void UpdateState();
  void SetActive(bool value);
  void SetEditing(bool value);
  // Keeps the window inside the ring and around the active record.
  void UpdateRange() noexcept;

  TDataSource* dataSource_ = nullptr;  // not owned; it lists this link
  std::int32_t firstRecord_ = 0;
  std::int32_t bufferCount_ = 1;
  bool active_ = false;
  bool editing_ = false;
  bool readOnly_ = false;
  bool updating_ = false;
};

}  // namespace platform
