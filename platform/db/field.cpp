/*
 * Implements the field base class and the ordered field list of a dataset. A field keeps no value:
 * GetData and SetData pass reads and writes to the dataset's ReadFieldData and WriteFieldData.
 * While Validate runs OnValidate, reads see the pending buffer instead. Most definition setters
 * first call CheckInactive on the owning dataset, and presentation setters send deLayoutChange
 * while it is open. The typed accessors of the base raise an access error for subclasses to
 * override, and SetAsVariantValue sends a variant to the typed setter that fits. TFields holds
 * non-owning pointers in order, and only its friends TDataSet and TField change it.
 */
#include "platform/db/field.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/db/database_error.h"
#include "platform/db/dataset.h"
#include "platform/rtl/code_page.h"

namespace platform {

// Unequal lengths never match. Pure ASCII is compared by folding A–Z to lower case, so "Name" and
// "NAME" match without touching the code page.
bool SameFieldName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  bool ascii = true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    // At the first byte of 0x80 or more the loop stops, and both whole strings are compared again
    // in upper case through the code page.
    if (ca >= 0x80 || cb >= 0x80) {
      ascii = false;
      break;
    }
    const auto la = static_cast<unsigned char>(ca >= 'A' && ca <= 'Z' ? ca + 32 : ca);
    const auto lb = static_cast<unsigned char>(cb >= 'A' && cb <= 'Z' ? cb + 32 : cb);
    if (la != lb) return false;
  }
  // Accented names need the code page's case mapping.
  return ascii || AnsiUpperCase(a) == AnsiUpperCase(b);
}

// --- TField -------------------------------------------------------------------

TField::TField(TFieldType dataType, std::int32_t size) : dataType_(dataType), size_(size) {}

TField::~TField() {
  Destroying();
  if (dataSet_ != nullptr) {
    // The layout of an open dataset goes with the field: close it first.
    if (dataSet_->Active() && !dataSet_->InState(csDestroying)) {
      // Close can raise, and a destructor must not let an exception out, so any error is handed to
      // the application handler.
      try {
        dataSet_->Close();
      } catch (...) {
        // A destructor cannot raise: the application's handler shows it.
        HandleApplicationException(std::current_exception());
      }
    }
    // Close runs dataset code that has friend access to this field, so the pointer is tested again
    // before the field leaves the list.
    if (dataSet_ != nullptr) dataSet_->RemoveField(*this);
  }
  // Dropping the free-notification link keeps the lookup dataset from notifying a field that no
  // longer exists.
  if (lookupDataSet_ != nullptr) RemoveFreeNotification(*lookupDataSet_);
}

// Both datasets are checked, and so is the name, before anything changes, so a refusal leaves the
// field in its old list.
void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  if (dataSet != nullptr) {
    dataSet->CheckInactive();
    // An empty name skips the duplicate check, so any number of unnamed fields can join one
    // dataset.
    if (!fieldName_.empty() && dataSet->FindField(fieldName_) != nullptr)
      DatabaseErrorFmt(db_msg::DuplicateFieldName, {fieldName_}, dataSet);
  }
  if (dataSet_ != nullptr) dataSet_->RemoveField(*this);
  if (dataSet != nullptr) dataSet->AddField(*this);
}

void TField::SetFieldName(std::string name) {
  if (dataSet_ != nullptr) {
    dataSet_->CheckInactive();
    const TField* other = dataSet_->FindField(name);
    // Excluding this field lets a field keep its own name or change only its case.
    if (!name.empty() && other != nullptr && other != this)
      DatabaseErrorFmt(db_msg::DuplicateFieldName, {name}, dataSet_);
  }
  fieldName_ = std::move(name);
}

void TField::SetFieldKind(TFieldKind kind) {
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  fieldKind_ = kind;
}

void TField::SetSize(std::int32_t size) {
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  CheckTypeSize(size);
  size_ = size;
}

// The base accepts only 0, so SetSize(5) raises InvalidFieldSize with 5 and the display name.
// SetSize checks the dataset first, so the closed-dataset error comes before this one.
void TField::CheckTypeSize(std::int32_t size) const {
  if (size != 0) DatabaseErrorFmt(db_msg::InvalidFieldSize, {size, DisplayName()}, this);
}

// This is a linear search, and it also gives -1 when the dataset does not list the field.
std::int32_t TField::Index() const { return dataSet_ != nullptr ? dataSet_->fields_.IndexOf(this) : -1; }

void TField::SetIndex(std::int32_t index) {
  if (dataSet_ == nullptr) return;
  // Move clamps the index, so an out-of-range position puts the field at one end of the list.
  dataSet_->fields_.Move(*this, index);
  if (dataSet_->Active()) dataSet_->DataEvent(deLayoutChange);
}

void TField::SetDisplayLabel(std::string label) {
  displayLabel_ = std::move(label);
  if (dataSet_ != nullptr && dataSet_->Active()) dataSet_->DataEvent(deLayoutChange);
}

void TField::SetDisplayWidth(std::int32_t width) {
  displayWidth_ = width;
  if (dataSet_ != nullptr && dataSet_->Active()) dataSet_->DataEvent(deLayoutChange);
}

void TField::SetVisible(bool visible) {
  visible_ = visible;
  if (dataSet_ != nullptr && dataSet_->Active()) dataSet_->DataEvent(deLayoutChange);
}

// Unlike the other presentation setters, this one sends no layout event.
void TField::SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

bool TField::IsIndexField() const { return dataSet_ != nullptr && dataSet_->GetIsIndexField(*this); }

bool TField::CanModify() const {
  // FieldNo 0 means unbound and -1 means calculated or lookup, so neither kind is modifiable.
  if (dataSet_ == nullptr || fieldNo_ <= 0) return false;
  // In set-key state only the fields of the key are written.
  if (dataSet_->State() == dsSetKey) return IsIndexField();
  return !readOnly_ && dataSet_->CanModify();
}

void TField::SetLookupDataSet(TDataSet* dataSet) {
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  if (lookupDataSet_ == dataSet) return;
  if (lookupDataSet_ != nullptr) RemoveFreeNotification(*lookupDataSet_);
  lookupDataSet_ = dataSet;
  if (lookupDataSet_ != nullptr) FreeNotification(*lookupDataSet_);
}

void TField::SetKeyFields(std::string names) {
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  keyFields_ = std::move(names);
}

void TField::SetLookupKeyFields(std::string names) {
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  lookupKeyFields_ = std::move(names);
}

void TField::SetLookupResultField(std::string name) {
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  lookupResultField_ = std::move(name);
}

void TField::Notification(TComponent& component, TOperation operation) {
  if (operation == opRemove && &component == lookupDataSet_) lookupDataSet_ = nullptr;
  TComponent::Notification(component, operation);
}

// --- Values ---------------------------------------------------------------------

bool TField::GetData(void* buffer, bool nativeFormat) const {
  // During OnValidate the pending buffer stands in for the record. A null validateBuffer_ reads as
  // null, and a null buffer argument only asks whether there is a value.
  if (validating_) {
    if (validateBuffer_ == nullptr) return false;
    if (buffer != nullptr) {
      // The native form is copied as DataSize bytes. The field form goes through the dataset's
      // DataConvert.
      if (nativeFormat)
        std::memcpy(buffer, validateBuffer_, static_cast<std::size_t>(DataSize()));
      else
        dataSet_->DataConvert(const_cast<TField&>(*this), validateBuffer_, buffer, false);
    }
    return true;
  }
  if (dataSet_ == nullptr) DatabaseErrorFmt(db_msg::FieldHasNoDataSet, {DisplayName()}, this);
  return dataSet_->ReadFieldData(const_cast<TField&>(*this), buffer, nativeFormat);
}

void TField::SetData(const void* buffer, bool nativeFormat) {
  if (dataSet_ == nullptr) DatabaseErrorFmt(db_msg::FieldHasNoDataSet, {DisplayName()}, this);
  const TDataSetState state = dataSet_->State();
  // Only data fields in edit or insert state are refused, so calculated and lookup fields can
  // still be written, for example while their values are computed.
  if (readOnly_ && fieldKind_ == fkData && (state == dsEdit || state == dsInsert))
    DatabaseErrorFmt(db_msg::FieldReadOnly, {DisplayName()}, dataSet_);
  dataSet_->WriteFieldData(*this, buffer, nativeFormat);
}

void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  // The guard clears the validation state when the handler returns or throws, so later reads go
  // back to the record.
  struct Reset {
    TField& field;
    ~Reset() {
      field.validating_ = false;
      field.validateBuffer_ = nullptr;
    }
  } reset{*this};
  validating_ = true;
  validateBuffer_ = buffer;
  OnValidate(*this);
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

void TField::FocusControl() {
  if (dataSet_ != nullptr) dataSet_->DataEvent(deFocusControl, {this, 0});
}

// A null buffer only tests for a value, so a false result from GetData means the field is null.
bool TField::IsNull() const { return !GetData(nullptr); }

void TField::Clear() { SetData(nullptr); }

TVariant TField::StateValue(TDataSetState state) const {
  if (dataSet_ == nullptr) DatabaseErrorFmt(db_msg::FieldHasNoDataSet, {DisplayName()}, this);
  // Values are read in another state, such as dsOldValue, and the saved state is restored on both
  // the normal and the exceptional path.
  const TDataSetState saved = dataSet_->SetTempState(state);
  TVariant value;
  try {
    value = AsVariant();
  } catch (...) {
    dataSet_->RestoreState(saved);
    throw;
  }
  dataSet_->RestoreState(saved);
  return value;
}

std::string TField::Text() const {
  std::string text;
  // The handler receives false for edit text and true for display text. Text starts empty, so a
  // handler that leaves it alone yields "".
  if (OnGetText)
    OnGetText(const_cast<TField&>(*this), text, false);
  else
    GetText(text, false);
  return text;
}

std::string TField::DisplayText() const {
  std::string text;
  if (OnGetText)
    OnGetText(const_cast<TField&>(*this), text, true);
  else
    GetText(text, true);
  return text;
}

void TField::SetText(const std::string& text) {
  if (OnSetText)
    OnSetText(*this, text);
  else
    SetAsString(text);
}

// A null value gives "" without calling GetAsString, so a base field reads as empty text rather
// than raising. The display flag is ignored here.
void TField::GetText(std::string& text, bool) const { text = IsNull() ? std::string() : GetAsString(); }

void TField::AccessError(std::string_view typeName) const {
  DatabaseErrorFmt(db_msg::FieldAccessError, {DisplayName(), typeName}, dataSet_);
}

void TField::ValueError(std::string_view message, std::string_view text) const {
  DatabaseErrorFmt(message, {text, DisplayName()}, dataSet_);
}

// The buffer only grows, so a pointer from an earlier call is invalid after a larger request.
std::uint8_t* TField::Scratch(std::size_t size) const {
  if (scratch_.size() < size) scratch_.resize(size);
  return scratch_.data();
}

// Each refusing accessor names the requested type in the message. Wide-string access converts
// through ANSI, so any class that supports strings supports wide strings too.
std::string TField::GetAsString() const { AccessError("String"); }
void TField::SetAsStringValue(const std::string&) { AccessError("String"); }
std::u16string TField::GetAsWideString() const { return AnsiToWide(GetAsString()); }
void TField::SetAsWideStringValue(const std::u16string& value) { SetAsStringValue(WideToAnsi(value)); }
std::int32_t TField::GetAsInteger() const { AccessError("Integer"); }
void TField::SetAsIntegerValue(std::int32_t) { AccessError("Integer"); }
std::int64_t TField::GetAsLargeInt() const { AccessError("LargeInt"); }
void TField::SetAsLargeIntValue(std::int64_t) { AccessError("LargeInt"); }
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::SetAsFloatValue(double) { AccessError("Float"); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBooleanValue(bool) { AccessError("Boolean"); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTimeValue(TDateTime) { AccessError("DateTime"); }
TVariant TField::GetAsVariant() const { AccessError("Variant"); }

void TField::SetAsVariantValue(const TVariant& value) {
  switch (value.VarType()) {
    case varEmpty:
    case varNull:
      Clear();
      return;
    // Every integer kind widens to int64 and goes through SetAsLargeInt.
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      SetAsLargeInt(value.AsInt64());
      return;
    case varUInt64:
      // A value above INT64_MAX, such as 9223372036854775808, would wrap when cast, so it is
      // passed as text for the field's own parsing.
      if (value.AsUInt64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        SetAsString(value.ToString());
      else
        SetAsLargeInt(static_cast<std::int64_t>(value.AsUInt64()));
      return;
    case varSingle:
    case varDouble:
      SetAsFloat(value.AsDouble());
      return;
    case varCurrency:
      SetAsCurrency(value.AsDouble());
      return;
    // A date variant's double is taken as a TDateTime.
    case varDate:
      SetAsDateTime(value.AsDouble());
      return;
    case varBoolean:
      SetAsBoolean(value.AsBoolean());
      return;
    case varString:
      SetAsString(value.AsString());
      return;
    case varOleStr:
      SetAsWideString(value.AsOleStr());
      return;
    default:
      // Byte arrays are reported as "Bytes", and every other unhandled kind as "Variant".
      AccessError(value.VarType() == varByteArray ? "Bytes" : "Variant");
  }
}

// --- TFields ---------------------------------------------------------------------

TField& TFields::Fields(std::int32_t index) const {
  if (index < 0 || index >= Count()) DatabaseErrorFmt(db_msg::FieldIndexRange, {index}, &dataSet_);
  return *fields_[static_cast<std::size_t>(index)];
}

TField* TFields::FindField(std::string_view name) const {
  // The first match in list order wins. An empty name matches the first unnamed field.
  for (TField* field : fields_)
    if (SameFieldName(field->FieldName(), name)) return field;
  return nullptr;
}

TField& TFields::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (field == nullptr) DatabaseErrorFmt(db_msg::FieldNotFound, {name}, &dataSet_);
  return *field;
}

TField* TFields::FieldByNumber(std::int32_t fieldNo) const {
  for (TField* field : fields_)
    if (field->FieldNo() == fieldNo && fieldNo > 0) return field;
  return nullptr;
}

std::int32_t TFields::IndexOf(const TField* field) const noexcept {
  const auto it = std::find(fields_.begin(), fields_.end(), field);
  return it == fields_.end() ? -1 : static_cast<std::int32_t>(it - fields_.begin());
}

void TFields::Add(TField& field) { fields_.push_back(&field); }

// This removes every occurrence of the field and does nothing when it is absent.
void TFields::Remove(TField& field) noexcept { std::erase(fields_, &field); }

void TFields::Move(TField& field, std::int32_t index) {
  const std::int32_t from = IndexOf(&field);
  if (from < 0) return;
  // The field is listed here, so Count() is at least 1 and the clamp range is valid: -5 becomes 0,
  // and 99 in a three-field list becomes 2.
  index = std::clamp(index, 0, Count() - 1);
  // The index counts positions in the final list. Moving A to 2 in [A,B,C] erases to [B,C] and
  // then inserts to give [B,C,A].
  fields_.erase(fields_.begin() + from);
  fields_.insert(fields_.begin() + index, &field);
}

}  // namespace platform
