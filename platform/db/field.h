#pragma once
// TField: one column of a dataset, as seen through the dataset's current
// record. A field holds no value of its own: every read and write goes
// through its dataset's GetFieldData / SetFieldData hooks, against the
// record buffer of the dataset's current state (the active record in browse,
// edit and insert state, the calculation buffer while calculated fields are
// computed, the candidate record while a filter runs).
//
// Native forms. A field's bytes in a record buffer, as GetFieldData and
// SetFieldData exchange them (little-endian, the byte order of every
// platform this builds for):
//
//   ftString, ftFixedChar        Size ANSI characters and a zero byte (Size + 1)
//   ftWideString, ftFixedWideChar Size UTF-16 units and a zero unit ((Size + 1) * 2)
//   ftSmallint                   int16        ftWord     uint16
//   ftInteger, ftAutoInc         int32        ftLargeint int64
//   ftBoolean                    int16: 0 false, any other value true (written as -1)
//   ftFloat, ftCurrency          IEEE double
//   ftDate                       int32 day number, day 1 = 0001-01-01
//   ftTime                       int32 milliseconds since midnight
//   ftDateTime                   double, milliseconds since 0001-01-01 00:00
//   ftTimeStamp                  TSQLTimeStamp (below)
//   ftBytes                      Size bytes
//   ftVarBytes                   uint16 length, then Size bytes (Size + 2)
//   BLOB family                  values go through the dataset's
//                                CreateBlobStream; GetFieldData with a null
//                                buffer only says whether there is one
//
// Dates and times have a second, "field" form, in which the field classes
// work: a TDateTime double for ftDate, ftTime and ftDateTime. Wide text and
// time stamps have the same form in both. The field classes of these kinds
// read and write with nativeFormat false, and the dataset's DataConvert
// hook turns one form into the other (a dataset that keeps another native
// form converts there).
//
// Ownership: a persistent field belongs to whoever created it (usually the
// component that owns the dataset) and joins a dataset with SetDataSet; a
// default field is made and owned by its dataset while it is open. A field
// that is destroyed closes its dataset when it is open and leaves its field
// list; a dataset that is destroyed first detaches its persistent fields.
//
// Notifies: OnValidate before a value is written (reads during the handler
// see the new value), OnChange after it was written; OnGetText / OnSetText
// replace the text conversions.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/dataset_state.h"
#include "platform/db/field_type.h"
#include "platform/rtl/component.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/variant.h"
#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {

class TDataSet;
class TField;

enum TFieldKind : std::uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

// The native form of ftTimeStamp; Fractions are milliseconds.
struct TSQLTimeStamp {
  std::int16_t Year = 0;
  std::uint16_t Month = 0;
  std::uint16_t Day = 0;
  std::uint16_t Hour = 0;
  std::uint16_t Minute = 0;
  std::uint16_t Second = 0;
  std::uint32_t Fractions = 0;
  bool operator==(const TSQLTimeStamp&) const = default;
};

using TFieldNotifyEvent = std::function<void(TField& sender)>;
using TFieldGetTextEvent = std::function<void(TField& sender, std::string& text, bool displayText)>;
using TFieldSetTextEvent = std::function<void(TField& sender, const std::string& text)>;

// One field of a dataset's current record: its value as text, numbers, dates or bytes, and its definition.
class TField : public TComponent {
 public:
  ~TField() override;

  // --- Place in a dataset ---------------------------------------------------
  TDataSet* DataSet() const noexcept { return dataSet_; }
  // Moves the field to another dataset's field list (null: none). Both
  // datasets must be closed; the name must be free in the new one.
  void SetDataSet(TDataSet* dataSet);
  const std::string& FieldName() const noexcept { return fieldName_; }
  // REQUIRES: the dataset is closed; the name is free in it.
  void SetFieldName(std::string name);
  // 1-based number of the field definition a bound data field reads; -1 for
  // calculated and lookup fields; 0 while unbound.
  std::int32_t FieldNo() const noexcept { return fieldNo_; }
  TFieldKind FieldKind() const noexcept { return fieldKind_; }
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const noexcept { return fieldKind_ == fkCalculated; }
  bool Lookup() const noexcept { return fieldKind_ == fkLookup; }
  TFieldType DataType() const noexcept { return dataType_; }
  std::int32_t Size() const noexcept { return size_; }
  // REQUIRES: the dataset is closed; a size the type allows ("Invalid size").
  void SetSize(std::int32_t size);
  // Bytes of the native form.
  virtual std::int32_t DataSize() const { return 0; }
  // Offset of a calculated or lookup field's slot (has-value byte, then the
  // data) inside the dataset's calculated-field area.
  std::int32_t Offset() const noexcept { return offset_; }
  // Position in the dataset's field list, -1 without a dataset.
  std::int32_t Index() const;
  void SetIndex(std::int32_t index);

  // --- Presentation and rules ------------------------------------------------
  const std::string& DisplayLabel() const noexcept { return displayLabel_; }
  void SetDisplayLabel(std::string label);
  // DisplayLabel when set, else FieldName: the name messages use.
  const std::string& DisplayName() const noexcept { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  std::int32_t DisplayWidth() const { return displayWidth_ > 0 ? displayWidth_ : DefaultDisplayWidth(); }
  void SetDisplayWidth(std::int32_t width);
  bool Visible() const noexcept { return visible_; }
  void SetVisible(bool visible);
  bool ReadOnly() const noexcept { return readOnly_; }
  void SetReadOnly(bool readOnly);
  bool Required() const noexcept { return required_; }
  void SetRequired(bool required) { required_ = required; }
  // The dataset says whether the field belongs to its active index.
  bool IsIndexField() const;
  // Not read-only, a data field, and its dataset can be modified.
  bool CanModify() const;

  // --- Lookup fields ---------------------------------------------------------
  // The dataset searched; not owned (the link is dropped when it is freed).
  TDataSet* LookupDataSet() const noexcept { return lookupDataSet_; }
  void SetLookupDataSet(TDataSet* dataSet);
  // Fields of this dataset whose values are looked for ("A;B").
  const std::string& KeyFields() const noexcept { return keyFields_; }
  void SetKeyFields(std::string names);
  // Fields of the lookup dataset compared with them, and the field returned.
  const std::string& LookupKeyFields() const noexcept { return lookupKeyFields_; }
  void SetLookupKeyFields(std::string names);
  const std::string& LookupResultField() const noexcept { return lookupResultField_; }
  void SetLookupResultField(std::string name);

  // --- Values ----------------------------------------------------------------
  bool IsNull() const;
  // Writes null (an empty value for BLOB fields).
  virtual void Clear();
  // A type that the field cannot give or take raises "Cannot access field
  // '%s' as type %s"; text that does not parse raises the matching
  // "is not a valid ... value for field" message.
  std::string AsString() const { return GetAsString(); }
  void SetAsString(const std::string& value) { SetAsStringValue(value); }
  std::u16string AsWideString() const { return GetAsWideString(); }
  void SetAsWideString(const std::u16string& value) { SetAsWideStringValue(value); }
  std::int32_t AsInteger() const { return GetAsInteger(); }
  void SetAsInteger(std::int32_t value) { SetAsIntegerValue(value); }
  std::int64_t AsLargeInt() const { return GetAsLargeInt(); }
  void SetAsLargeInt(std::int64_t value) { SetAsLargeIntValue(value); }
  double AsFloat() const { return GetAsFloat(); }
  void SetAsFloat(double value) { SetAsFloatValue(value); }
  double AsCurrency() const { return GetAsCurrency(); }
  void SetAsCurrency(double value) { SetAsCurrencyValue(value); }
  bool AsBoolean() const { return GetAsBoolean(); }
  void SetAsBoolean(bool value) { SetAsBooleanValue(value); }
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  void SetAsDateTime(TDateTime value) { SetAsDateTimeValue(value); }
  // Null for a null field; an empty or null variant clears the field.
  TVariant AsVariant() const { return GetAsVariant(); }
  void SetAsVariant(const TVariant& value) { SetAsVariantValue(value); }
  TVariant Value() const { return GetAsVariant(); }
  void SetValue(const TVariant& value) { SetAsVariantValue(value); }
  // The value before the current edit and the value being written, read in
  // the dataset's old-value and new-value states.
  TVariant OldValue() const { return StateValue(dsOldValue); }
  TVariant NewValue() const { return StateValue(dsNewValue); }

  // Text for editing, and text for display (OnGetText decides when assigned).
  std::string Text() const;
  std::string DisplayText() const;
  // OnSetText when assigned, else AsString.
  void SetText(const std::string& text);

  // --- Raw access ------------------------------------------------------------
  // Reads the value into `buffer` (native form, or the field form when
  // nativeFormat is false); false when it is null. A null buffer only asks
  // whether there is a value.
  bool GetData(void* buffer, bool nativeFormat = true) const;
  // Writes the value from `buffer` (null: null) through the dataset, which
  // validates it, stores it and notifies.
  void SetData(const void* buffer, bool nativeFormat = true);
  // Runs OnValidate with `buffer` (native form, null for null) as the value
  // reads see meanwhile.
  void Validate(const void* buffer);
  // Runs OnChange.
  void Change();
  // Asks the data-aware control that shows the field to take the focus.
  void FocusControl();

  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

  void Notification(TComponent& component, TOperation operation) override;

 protected:
  TField(TFieldType dataType, std::int32_t size);

  // The value accessors of a field class; the base refuses them all.
  virtual std::string GetAsString() const;
  virtual void SetAsStringValue(const std::string& value);
  virtual std::u16string GetAsWideString() const;
  virtual void SetAsWideStringValue(const std::u16string& value);
  virtual std::int32_t GetAsInteger() const;
  virtual void SetAsIntegerValue(std::int32_t value);
  virtual std::int64_t GetAsLargeInt() const;
  virtual void SetAsLargeIntValue(std::int64_t value);
  virtual double GetAsFloat() const;
  virtual void SetAsFloatValue(double value);
  virtual double GetAsCurrency() const { return GetAsFloat(); }
  virtual void SetAsCurrencyValue(double value) { SetAsFloatValue(value); }
  virtual bool GetAsBoolean() const;
  virtual void SetAsBooleanValue(bool value);
  virtual TDateTime GetAsDateTime() const;
  virtual void SetAsDateTimeValue(TDateTime value);
  virtual TVariant GetAsVariant() const;
  // Null and empty clear; other kinds go to the typed setter that fits the
  // variant's type.
  virtual void SetAsVariantValue(const TVariant& value);
  // The edit text (displayText false) or display text of the value.
  virtual void GetText(std::string& text, bool displayText) const;
  virtual std::int32_t DefaultDisplayWidth() const { return 10; }
  // Refuses a size the type does not allow; the base allows only 0.
  virtual void CheckTypeSize(std::int32_t size) const;

  [[noreturn]] void AccessError(std::string_view typeName) const;
  [[noreturn]] void ValueError(std::string_view message, std::string_view text) const;
  // A buffer of at least `size` bytes, kept by the field so that reads do
  // not allocate per record.
  std::uint8_t* Scratch(std::size_t size) const;
  void SetDataType(TFieldType type) { dataType_ = type; }

 private:
  friend class TDataSet;

  TVariant StateValue(TDataSetState state) const;

  TDataSet* dataSet_ = nullptr;        // not owned; it lists this field
  TDataSet* lookupDataSet_ = nullptr;  // not owned; free-notification link
  std::string fieldName_;
  std::string displayLabel_;
  std::string keyFields_;
  std::string lookupKeyFields_;
  std::string lookupResultField_;
  TFieldType dataType_;
  TFieldKind fieldKind_ = fkData;
  std::int32_t size_;
  std::int32_t fieldNo_ = 0;
  std::int32_t offset_ = 0;
  std::int32_t displayWidth_ = 0;
  bool visible_ = true;
  bool readOnly_ = false;
  bool required_ = false;
  // While OnValidate runs, reads see this native value (null: null).
  bool validating_ = false;
  const void* validateBuffer_ = nullptr;
  mutable std::vector<std::uint8_t> scratch_;
};

// The fields of one dataset in order. The list does not own the fields.
class TFields {
 public:
  explicit TFields(TDataSet& dataSet) : dataSet_(dataSet) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(fields_.size()); }
  // REQUIRES: 0 <= index < Count() ("Field index %d out of range").
  TField& Fields(std::int32_t index) const;
  TField& operator[](std::int32_t index) const { return Fields(index); }
  // Names compare ignoring case; FindField gives null, FieldByName raises
  // "Field '%s' not found".
  TField* FindField(std::string_view name) const;
  TField& FieldByName(std::string_view name) const;
  // The data field bound to definition number fieldNo, or null.
  TField* FieldByNumber(std::int32_t fieldNo) const;
  std::int32_t IndexOf(const TField* field) const noexcept;

  auto begin() const noexcept { return fields_.begin(); }
  auto end() const noexcept { return fields_.end(); }

 private:
  friend class TDataSet;
  friend class TField;
  void Add(TField& field);
  void Remove(TField& field) noexcept;
  void Move(TField& field, std::int32_t index);

  TDataSet& dataSet_;
  std::vector<TField*> fields_;  // not owned
};

// Names compare ignoring case in the ANSI code page.
bool SameFieldName(std::string_view a, std::string_view b);

}  // namespace platform
