#pragma once
// TDataSource: the meeting point of one dataset and the data links of the
// controls that show it. It follows the dataset's state, passes the
// dataset's notifications on to its links (while Enabled), and offers
// AutoEdit: a control that starts editing puts the dataset into edit state.
//
// Owns nothing: it lists its links and is listed by its dataset; each side
// leaves the other's list when destroyed.
// Notifies: OnStateChange when the state it shows changes; OnDataChange
// when a field (Field) or the record (null) changed; OnUpdateData when
// controls should write their edits.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/db/dataset_state.h"
#include "platform/rtl/component.h"
#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {

class TDataLink;
class TDataSet;
class TDataSource;
class TField;

using TDataChangeEvent = std::function<void(TDataSource& sender, TField* field)>;

// Connects data links to one dataset.
class TDataSource : public TComponent {
 public:
  TDataSource() = default;
  ~TDataSource() override;

  TDataSet* DataSet() const noexcept { return dataSet_; }
  // Joins the dataset's list of sources. A dataset that is linked back to
  // this source (a detail of it) raises "Circular datalinks are not allowed".
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const noexcept { return enabled_; }
  // A disabled source shows its links an inactive dataset.
  void SetEnabled(bool value);
  bool AutoEdit() const noexcept { return autoEdit_; }
  void SetAutoEdit(bool value) noexcept { autoEdit_ = value; }
  // The dataset's state while enabled, dsInactive otherwise.
  TDataSetState State() const noexcept { return state_; }
  // Edit on the dataset when AutoEdit and the state is browse.
  void Edit();
  // True when `dataSet`'s chain of master sources leads back here.
  bool IsLinkedTo(const TDataSet* dataSet) const;
  std::int32_t DataLinkCount() const noexcept { return static_cast<std::int32_t>(dataLinks_.size()); }

  TNotifyEvent OnStateChange;
  TDataChangeEvent OnDataChange;
  TNotifyEvent OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;

  void DataEvent(TDataEvent event, const TDataEventInfo& info);
  void NotifyDataLinks(TDataEvent event, const TDataEventInfo& info);
  void UpdateState();
  void SetState(TDataSetState value);
  void AddDataLink(TDataLink& link);
  void RemoveDataLink(TDataLink& link) noexcept;

  TDataSet* dataSet_ = nullptr;        // not owned; it lists this source
  std::vector<TDataLink*> dataLinks_;  // not owned; each leaves on destruction
  bool enabled_ = true;
  bool autoEdit_ = true;
  TDataSetState state_ = dsInactive;
};

}  // namespace platform
