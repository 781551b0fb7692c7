/*
 * Keeps a detail dataset's view of its master's link fields current and passes master events on to
 * it. ActiveChanged resolves FieldNames again whenever the link opens, closes or the layout
 * changes. It then fires OnMasterChange when fields were found, or OnMasterDisable otherwise, but
 * only while the detail is active and not being destroyed.
 */
#include "platform/db/master_data_link.h"

#include <algorithm>

#include "platform/db/data_source.h"
#include "platform/db/dataset.h"

namespace platform {

TMasterDataLink::~TMasterDataLink() {
  // Leave while the overrides still exist, so the detail hears it.
  if (!detail_.InState(csDestroying)) SetDataSource(nullptr);
}

void TMasterDataLink::SetFieldNames(std::string names) {
  if (fieldNames_ == names) return;
  fieldNames_ = std::move(names);
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  fields_.clear();
  if (Active()) {
    try {
      fields_ = DataSet()->GetFieldList(fieldNames_);
    } catch (...) {
      fields_.clear();
      throw;
    }
  }
  if (!detail_.Active() || detail_.InState(csDestroying)) return;
  if (Active() && !fields_.empty()) {
    if (OnMasterChange) OnMasterChange(*this);
  } else if (OnMasterDisable) {
    OnMasterDisable(*this);
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (detail_.Active()) detail_.CheckBrowseMode();
}

void TMasterDataLink::LayoutChanged() { ActiveChanged(); }

void TMasterDataLink::RecordChanged(TField* field) {
  // Changes made while the master edits a search key, and changes to fields outside the link,
  // leave the detail alone. A null field means the whole record changed.
  if (DataSource()->State() == dsSetKey || !detail_.Active() || fields_.empty() || !OnMasterChange) return;
  if (field != nullptr && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  OnMasterChange(*this);
}

}  // namespace platform
