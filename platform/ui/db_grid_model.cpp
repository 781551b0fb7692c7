/*
 * Serves a one-column Qt table model from a data link. The private TLink turns the link's events
 * into calls to Reload, Scrolled and RecordChanged. Reload resets the model and grows the link's
 * buffer ring to hold every record, so data and ReadRow can read any row by pointing the active
 * record at it briefly. SetCurrentRow moves the dataset, and the resulting scroll event comes back
 * through Scrolled as CurrentRowChanged.
 */
#include "platform/ui/db_grid_model.h"

#include <algorithm>

#include "platform/db/data_link.h"
#include "platform/db/data_source.h"
#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/ui/ansi_text.h"

namespace platform::ui {

class TDBGridModel::TLink final : public platform::TDataLink {
 public:
  explicit TLink(TDBGridModel& model) : model_(model) {}

  // Points the link at `row` for reading and back again, even on error.
  template <typename F>
  auto ReadRow(int row, F&& read) {
    // The destructor puts back the saved active record, whether `read` returns or raises.
    struct Restore {
      TLink& link;
      std::int32_t active;
      ~Restore() { link.SetActiveRecord(active); }
    } restore{*this, ActiveRecord()};
    SetActiveRecord(row);
    return read();
  }

 protected:
  void ActiveChanged() override { model_.Reload(); }
  void DataSetChanged() override { model_.Reload(); }
  void DataSetScrolled(std::int32_t distance) override { model_.Scrolled(distance); }
  void RecordChanged(platform::TField* field) override { model_.RecordChanged(field); }

 private:
  TDBGridModel& model_;
};

TDBGridModel::TDBGridModel(QObject* parent) : QAbstractTableModel(parent), link_(std::make_unique<TLink>(*this)) {}

TDBGridModel::~TDBGridModel() = default;

platform::TDataSource* TDBGridModel::DataSource() const noexcept { return link_->DataSource(); }

void TDBGridModel::SetDataSource(platform::TDataSource* source) {
  link_->SetDataSource(source);
  Reload();
}

void TDBGridModel::SetFieldName(std::string name) {
  fieldName_ = std::move(name);
  Reload();
}

platform::TField* TDBGridModel::Field() const {
  platform::TDataSet* dataSet = link_->DataSet();
  if (!link_->Active() || dataSet == nullptr || fieldName_.empty()) return nullptr;
  return dataSet->FindField(fieldName_);
}

int TDBGridModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !link_->Active()) return 0;
  return link_->RecordCount();
}

int TDBGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid) || role != Qt::DisplayRole) return {};
  platform::TField* field = Field();
  // Rows past the link's record count give an empty value instead of moving the active record out
  // of range.
  if (field == nullptr || index.row() >= link_->RecordCount()) return {};
  return link_->ReadRow(index.row(), [field] { return AnsiToQString(field->DisplayText()); });
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole) return caption_;
  return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

int TDBGridModel::CurrentRow() const {
  platform::TDataSet* dataSet = link_->DataSet();
  if (!link_->Active() || dataSet == nullptr || link_->RecordCount() == 0) return -1;
  // An empty dataset in insert state still has the record being inserted, and that record counts
  // as a row.
  if (dataSet->IsEmpty() && dataSet->State() != platform::dsInsert) return -1;
  return link_->ActiveRecord();
}

void TDBGridModel::SetCurrentRow(int row) {
  platform::TDataSet* dataSet = link_->DataSet();
  if (!link_->Active() || dataSet == nullptr) return;
  const int current = link_->ActiveRecord();
  // Moves by the difference: going from row 3 to row 7 is MoveBy(4).
  if (row != current) dataSet->MoveBy(row - current);
}

void TDBGridModel::ReadRow(int row, const std::function<void()>& read) const { link_->ReadRow(row, read); }

void TDBGridModel::Reload() {
  // A Reload requested while one is running is dropped, and Done clears the flag on every exit.
  if (reloading_) return;
  reloading_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{reloading_};
  beginResetModel();
  platform::TDataSet* dataSet = link_->DataSet();
  if (link_->Active() && dataSet != nullptr) {
    // Room for every record and one being inserted.
    const std::int32_t records = std::max(dataSet->RecordCount(), 0) + 1;
    if (link_->BufferCount() < records) {
      const std::int32_t steps = (records + kRingStep - 1) / kRingStep;
      link_->SetBufferCount(steps * kRingStep);
    }
  }
  endResetModel();
  // Emitted after the reset, which cleared the view's selection, so that the view selects the
  // current row again.
  emit CurrentRowChanged(CurrentRow());
}

void TDBGridModel::RecordChanged(platform::TField* field) {
  // A null field means the whole record changed, while a change to another field leaves the shown
  // text alone; only the current row is repainted.
  if (field != nullptr && field != Field()) return;
  const int row = CurrentRow();
  if (row < 0) return;
  emit dataChanged(index(row, 0), index(row, 0), {Qt::DisplayRole});
}

void TDBGridModel::Scrolled(int distance) {
  if (distance != 0) {
    // The window shows other records now.
    Reload();
    return;
  }
  // A zero distance leaves the same records in the window, so only the current row is reported.
  emit CurrentRowChanged(CurrentRow());
}

}  // namespace platform::ui
