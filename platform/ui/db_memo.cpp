/*
 * Shows one field of a data source's current record as plain text. The data link's activation and
 * record events, and changes of the source or field name, each call ShowField, which clears the
 * box when no field is bound.
 */
#include "platform/ui/db_memo.h"

#include "platform/db/data_link.h"
#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/ui/ansi_text.h"

namespace platform::ui {

class TDBMemo::TLink final : public platform::TDataLink {
 public:
  explicit TLink(TDBMemo& memo) : memo_(memo) {}

 protected:
  void ActiveChanged() override { memo_.ShowField(); }
  void RecordChanged(platform::TField* field) override {
    // A null field stands for the whole record, so the text is reloaded in that case too.
    if (field == nullptr || field == memo_.Field()) memo_.ShowField();
  }

 private:
  TDBMemo& memo_;
};

TDBMemo::TDBMemo(QWidget* parent) : QPlainTextEdit(parent), link_(std::make_unique<TLink>(*this)) {}

TDBMemo::~TDBMemo() = default;

platform::TDataSource* TDBMemo::DataSource() const noexcept { return link_->DataSource(); }

void TDBMemo::SetDataSource(platform::TDataSource* source) {
  link_->SetDataSource(source);
  ShowField();
}

void TDBMemo::SetFieldName(std::string name) {
  fieldName_ = std::move(name);
  ShowField();
}

platform::TField* TDBMemo::Field() const {
  platform::TDataSet* dataSet = link_->DataSet();
  return link_->Active() && dataSet != nullptr && !fieldName_.empty() ? dataSet->FindField(fieldName_) : nullptr;
}

void TDBMemo::ShowField() {
  platform::TField* field = Field();
  if (field == nullptr) {
    clear();
    return;
  }
  // Text written on other systems breaks lines with CR LF.
  QString text = AnsiToQString(field->AsString());
  // A field holding A, CR LF, B therefore shows as two lines rather than with a stray CR.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  setPlainText(text);
}

}  // namespace platform::ui
