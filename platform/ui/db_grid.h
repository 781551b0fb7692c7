#pragma once
// TDBGrid: a read-only grid of one column bound to a field of a data
// source, as a catalogue's list of titles wants it: no title row, no
// indicator column, no editing in place, whole rows selected one at a time,
// the selection kept visible (same colours) when the grid loses the focus,
// and column and row lines drawn.
//
// The selected row follows the dataset's current record, and selecting a
// row moves the dataset there. An error raised by that move (a scroll
// handler that fails) is shown in an error box and the selection returns to
// the current record.
//
// Owns: its model (as Qt child). Not the data source.

#include <QColor>
#include <QTableView>
#include <string>

namespace platform {
class TDataSource;
}

namespace platform::ui {

class TDBGridModel;

class TDBGrid : public QTableView {
  Q_OBJECT
  // For forms: the field, caption and width of the only column.
  Q_PROPERTY(QString dataField READ DataField WRITE SetDataField)
  Q_PROPERTY(QString columnCaption READ ColumnCaption WRITE SetColumnCaption)
  Q_PROPERTY(int columnWidth READ ColumnWidth WRITE SetColumnWidth)

 public:
  explicit TDBGrid(QWidget* parent = nullptr);

  platform::TDataSource* DataSource() const noexcept;
  void SetDataSource(platform::TDataSource* source);
  // The field the only column shows and its caption.
  void SetColumnField(const std::string& fieldName, const QString& caption);
  TDBGridModel& Model() const noexcept { return *model_; }
  QString DataField() const;
  void SetDataField(const QString& fieldName);
  QString ColumnCaption() const;
  void SetColumnCaption(const QString& caption);
  int ColumnWidth() const { return columnWidth(0); }
  void SetColumnWidth(int width) { setColumnWidth(0, width); }

  // The background of the cells.
  QColor Color() const;
  void SetColor(const QColor& color);

 private:
  void FollowDataSet(int row);
  void RowSelected(const QModelIndex& current);

  TDBGridModel* model_;  // Qt child
  bool following_ = false;
};

// A colour in the platform's 0x00BBGGRR encoding.
QColor ColorFromBgr(unsigned int bgr);

}  // namespace platform::ui
