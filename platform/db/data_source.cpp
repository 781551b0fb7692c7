/*
 * Sits between one dataset and the data links of its controls. SetDataSet moves the source from
 * one dataset's list of sources to another's and recomputes the state it shows. UpdateState
 * derives that state from Enabled and the dataset's own state, and SetState passes each change to
 * every link as deUpdateState. DataEvent hands the dataset's other notifications to all links
 * first and only then fires the source's own handlers. Links join and leave the list through
 * AddDataLink and RemoveDataLink, which the link side calls.
 */
#include "platform/db/data_source.h"

#include <algorithm>

#include "platform/db/data_link.h"
#include "platform/db/database_error.h"
#include "platform/db/dataset.h"

namespace platform {

TDataSource::~TDataSource() {
  Destroying();
  // Clearing the handlers first keeps the detach below from calling them on a source that is going
  // away.
  OnStateChange = nullptr;
  OnDataChange = nullptr;
  SetDataSet(nullptr);
  while (!dataLinks_.empty()) dataLinks_.back()->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  // The check runs before either list is touched, so a refused dataset leaves the source attached
  // as it was.
  if (dataSet != nullptr && IsLinkedTo(dataSet)) DatabaseError(db_msg::CircularDataLink, this);
  if (dataSet_ != nullptr) {
    TDataSet* old = dataSet_;
    old->RemoveDataSource(*this);
    dataSet_ = nullptr;
    // dataSet_ is cleared before UpdateState so the links are shown dsInactive. The old dataset
    // then recomputes its buffer count without this source's links.
    UpdateState();
    old->UpdateBufferCount();
  }
  if (dataSet != nullptr) {
    dataSet_ = dataSet;
    dataSet->AddDataSource(*this);
    UpdateState();
  }
}

void TDataSource::SetEnabled(bool value) {
  enabled_ = value;
  UpdateState();
}

void TDataSource::Edit() {
  if (autoEdit_ && state_ == dsBrowse && dataSet_ != nullptr) dataSet_->Edit();
}

bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
  // Bounded: a chain that loops elsewhere must not hang the check.
  for (int steps = 0; dataSet != nullptr && steps < 1000; ++steps) {
    const TDataSource* source = dataSet->GetDataSource();
    if (source == nullptr) return false;
    if (source == this) return true;
    dataSet = source->DataSet();
  }
  return false;
}

void TDataSource::DataEvent(TDataEvent event, const TDataEventInfo& info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  // Only deUpdateState gets past a source that shows dsInactive. A disabled source, or one without
  // an open dataset, passes nothing else to its links or handlers.
  if (state_ == dsInactive) return;
  NotifyDataLinks(event, info);
  switch (event) {
    case deFieldChange:
      if (OnDataChange) OnDataChange(*this, info.Field);
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

void TDataSource::NotifyDataLinks(TDataEvent event, const TDataEventInfo& info) {
  // A link may leave the list while it is notified.
  for (std::size_t i = 0; i < dataLinks_.size();) {
    TDataLink* link = dataLinks_[i];
    link->DataEvent(event, info);
    // Advance only if slot i still holds the same link. If the link removed itself, the next link
    // has moved down into slot i.
    if (i < dataLinks_.size() && dataLinks_[i] == link) ++i;
  }
}

void TDataSource::UpdateState() { SetState(enabled_ && dataSet_ != nullptr ? dataSet_->State() : dsInactive); }

void TDataSource::SetState(TDataSetState value) {
  if (state_ == value) return;
  const TDataSetState prior = state_;
  state_ = value;
  // Links hear the new state before OnStateChange. Once destruction has begun, the application
  // handlers are skipped.
  NotifyDataLinks(deUpdateState, {});
  if (InState(csDestroying)) return;
  if (OnStateChange) OnStateChange(*this);
  // Leaving dsInactive also reports a whole-record data change, because there are now records to
  // show.
  if (prior == dsInactive && OnDataChange) OnDataChange(*this, nullptr);
}

void TDataSource::AddDataLink(TDataLink& link) { dataLinks_.push_back(&link); }

void TDataSource::RemoveDataLink(TDataLink& link) noexcept { std::erase(dataLinks_, &link); }

}  // namespace platform
