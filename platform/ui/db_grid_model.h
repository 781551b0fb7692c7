#pragma once
// TDBGridModel: a one-column table model over a data source. Row i is the
// i-th record of the dataset in its current order, column 0 the display
// text of one field.
//
// A data link drives the model. It asks the dataset to keep every record in
// its ring of buffers (the catalogues shown this way hold hundreds of
// entries, not millions), so that any row can be read by pointing the
// link's active record at it for a moment. The ring grows in steps of
// kRingStep records, never per record.
//
// Current row and current record stay in step: SetCurrentRow moves the
// dataset (MoveBy, with its scroll events), and a move of the dataset emits
// CurrentRowChanged.
//
// Owns: its data link. Does not own the data source or the dataset; both
// must outlive the model or be detached first (SetDataSource(nullptr)).
// User-interface thread only.

#include <QAbstractTableModel>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class TDataSource;
class TDataSet;
class TField;
}  // namespace platform

namespace platform::ui {

class TDBGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kRingStep = 64;

  explicit TDBGridModel(QObject* parent = nullptr);
  ~TDBGridModel() override;

  platform::TDataSource* DataSource() const noexcept;
  void SetDataSource(platform::TDataSource* source);
  const std::string& FieldName() const noexcept { return fieldName_; }
  void SetFieldName(std::string name);
  // The bound field of the open dataset; null when closed or not found.
  platform::TField* Field() const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Row of the dataset's current record; -1 when the dataset is closed or
  // empty.
  int CurrentRow() const;
  // Makes `row` the current record. Raises what the dataset's move raises.
  // REQUIRES: 0 <= row < rowCount().
  void SetCurrentRow(int row);

  // Runs `read` with the dataset's active record pointed at `row` (its
  // fields and BLOB streams read that record), and back again, also when
  // `read` raises. REQUIRES: 0 <= row < rowCount().
  void ReadRow(int row, const std::function<void()>& read) const;

  // The column caption (no title row is shown, but views may ask).
  void SetCaption(const QString& caption) { caption_ = caption; }

 signals:
  // The dataset's current record moved to `row` (-1: none).
  void CurrentRowChanged(int row);

 private:
  class TLink;
  friend class TLink;

  void Reload();
  void RecordChanged(platform::TField* field);
  void Scrolled(int distance);

  std::unique_ptr<TLink> link_;
  std::string fieldName_;
  QString caption_;
  bool reloading_ = false;
};

}  // namespace platform::ui
