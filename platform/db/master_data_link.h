#pragma once
// TDetailDataLink / TMasterDataLink: the link a detail dataset keeps to its
// master's data source. TMasterDataLink resolves FieldNames ("A;B") to the
// master's fields while the master is open and tells the detail, through
// OnMasterChange, whenever the master's record changes as a whole or in one
// of those fields, and through OnMasterDisable when the master closes or
// the link loses its fields. Before the master leaves its record, a detail
// in edit or insert state posts or cancels (its CheckBrowseMode).
//
// Owns nothing. The detail dataset (not owned) outlives the link: it owns
// it or holds it beside itself.

#include <functional>
#include <string>
#include <vector>

#include "platform/db/data_link.h"
#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {

class TDataSet;
class TField;
class TMasterDataLink;

// A data link that a detail dataset follows its master through.
class TDetailDataLink : public TDataLink {
 public:
  // The dataset that follows this link, null when none.
  virtual TDataSet* DetailDataSet() const { return nullptr; }
};

using TMasterLinkEvent = std::function<void(TMasterDataLink& link)>;

// The data link of a master-detail relation: the master's fields that restrict the detail.
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet& detail) : detail_(detail) {}
  ~TMasterDataLink() override;

  TDataSet* DetailDataSet() const override { return &detail_; }
  const std::string& FieldNames() const noexcept { return fieldNames_; }
  // Resolves the names again (an unknown name raises "Field '%s' not found"
  // while the master is open).
  void SetFieldNames(std::string names);
  // The master's fields, in FieldNames order; empty while inactive. Not owned.
  const std::vector<TField*>& Fields() const noexcept { return fields_; }

  TMasterLinkEvent OnMasterChange;
  TMasterLinkEvent OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;

 private:
  TDataSet& detail_;
  std::string fieldNames_;
  std::vector<TField*> fields_;
};

}  // namespace platform
