/*
 * Configures a QTableView over a TDBGridModel and keeps its selection and the dataset's current
 * record in step in both directions. The model's CurrentRowChanged drives FollowDataSet, and a
 * user's selection drives RowSelected, which moves the dataset. The following_ flag keeps the
 * selection changes that FollowDataSet makes from being sent back to the dataset.
 */
#include "platform/ui/db_grid.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPalette>

#include "platform/ui/db_grid_model.h"
#include "platform/ui/message_box.h"

namespace platform::ui {

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent), model_(new TDBGridModel(this)) {
  setModel(model_);
  horizontalHeader()->hide();
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setShowGrid(true);
  setWordWrap(false);
  // The selection looks the same with and without the focus.
  QPalette colours = palette();
  for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
    colours.setColor(QPalette::Inactive, role, colours.color(QPalette::Active, role));
  setPalette(colours);

  connect(model_, &TDBGridModel::CurrentRowChanged, this, &TDBGrid::FollowDataSet);
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) { RowSelected(current); });
}

platform::TDataSource* TDBGrid::DataSource() const noexcept { return model_->DataSource(); }

void TDBGrid::SetDataSource(platform::TDataSource* source) { model_->SetDataSource(source); }

// The caption is set first because SetFieldName resets the model, and that reset then sees both.
void TDBGrid::SetColumnField(const std::string& fieldName, const QString& caption) {
  model_->SetCaption(caption);
  model_->SetFieldName(fieldName);
}

QString TDBGrid::DataField() const { return QString::fromStdString(model_->FieldName()); }

void TDBGrid::SetDataField(const QString& fieldName) { model_->SetFieldName(fieldName.toStdString()); }

QString TDBGrid::ColumnCaption() const { return model_->headerData(0, Qt::Horizontal).toString(); }

void TDBGrid::SetColumnCaption(const QString& caption) { model_->SetCaption(caption); }

QColor TDBGrid::Color() const { return palette().color(QPalette::Base); }

void TDBGrid::SetColor(const QColor& color) {
  QPalette colours = palette();
  colours.setColor(QPalette::All, QPalette::Base, color);
  setPalette(colours);
}

void TDBGrid::FollowDataSet(int row) {
  following_ = true;
  // Clears following_ on every exit, including the early return and an exception from the
  // selection model.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{following_};
  // A row of -1 means there is no current record, so nothing stays selected.
  if (row < 0) {
    selectionModel()->clear();
    return;
  }
  const QModelIndex target = model_->index(row, 0);
  selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(target);
}

void TDBGrid::RowSelected(const QModelIndex& current) {
  if (following_ || !current.isValid()) return;
  // If the guarded move fails, the selection is put back on the row of the dataset's actual
  // current record.
  if (!RunGuarded(this, [&] { model_->SetCurrentRow(current.row()); })) FollowDataSet(model_->CurrentRow());
}

// Red is the low byte: 0x00336699 gives red 0x99, green 0x66 and blue 0x33.
QColor ColorFromBgr(unsigned int bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

}  // namespace platform::ui
