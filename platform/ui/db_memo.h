#pragma once
// TDBMemo: a text box that shows the text of one field of a data source's
// current record (memo fields hold narrow text of the ANSI code page). It
// only shows; whether the user may type is the box's ReadOnly setting, and
// nothing typed is written back.
//
// Owns: its data link. Not the data source.

#include <QPlainTextEdit>
#include <memory>
#include <string>

namespace platform {
class TDataSource;
class TField;
}  // namespace platform

namespace platform::ui {

class TDBMemo : public QPlainTextEdit {
  Q_OBJECT
  Q_PROPERTY(QString dataField READ DataField WRITE SetDataField)

 public:
  explicit TDBMemo(QWidget* parent = nullptr);
  ~TDBMemo() override;

  platform::TDataSource* DataSource() const noexcept;
  void SetDataSource(platform::TDataSource* source);
  const std::string& FieldName() const noexcept { return fieldName_; }
  void SetFieldName(std::string name);
  QString DataField() const { return QString::fromStdString(fieldName_); }
  void SetDataField(const QString& name) { SetFieldName(name.toStdString()); }
  // The bound field of the open dataset; null when closed or not found.
  platform::TField* Field() const;

 private:
  class TLink;
  void ShowField();

  std::unique_ptr<TLink> link_;
  std::string fieldName_;
};

}  // namespace platform::ui
