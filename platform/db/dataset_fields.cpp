// TDataSet: fields and their record data: binding, default fields, the
// calculated-field area and calculation, the native and field forms.

#include <cmath>
#include <cstring>

#include "platform/db/database_error.h"
#include "platform/db/dataset.h"
#include "platform/rtl/date_time.h"

namespace platform {
namespace {

// Data types that fields read and write through DataConvert. Wide text
// and time stamps have one form here, but a concrete dataset may keep
// another natively.
bool HasFieldForm(TFieldType type) noexcept {
  return type == ftDate || type == ftTime || type == ftDateTime || type == ftWideString || type == ftFixedWideChar ||
         type == ftTimeStamp;
}

}  // namespace

// --- Calculated fields ----------------------------------------------------------------

void TDataSet::UpdateCalcFields() {
  if (state_ != dsSetKey && (calcFieldsSize_ != 0 || internalCalcFields_) && autoCalcFields_ &&
      ActiveBuffer() != nullptr && (state_ == dsEdit || state_ == dsInsert))
    GetCalcFields(ActiveBuffer());
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calcFieldsSize_ == 0 && !internalCalcFields_) return;
  // SetTempState switches to dsCalcFields, so StateRecordBuffer hands field reads and writes the
  // calc buffer rather than the active record; the old state is returned for RestoreState.
  const TDataSetState saved = SetTempState(dsCalcFields);
  // The previous calc buffer is saved because a calculation can nest inside another. It is put
  // back, together with the state, on both the normal and the exception path.
  TRecordBuffer savedCalc = calcBuffer_;
  try {
    CalculateFields(buffer);
  } catch (...) {
    calcBuffer_ = savedCalc;
    RestoreState(saved);
    throw;
  }
  calcBuffer_ = savedCalc;
  RestoreState(saved);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  calcBuffer_ = buffer;
  // In dsInternalCalc state the area is not cleared and lookups are not run; only OnCalcFields
  // fires. In every other state the area is cleared first, then lookup fields are filled before
  // the handler runs, so the handler can read them.
  if (state_ != dsInternalCalc) {
    ClearCalcFields(buffer);
    for (TField* field : fields_)
      if (field->FieldKind() == fkLookup) CalcLookupValue(*field);
  }
  Fire(OnCalcFields);
}

void TDataSet::CalcLookupValue(TField& field) {
  TDataSet* lookup = field.LookupDataSet();
  // A lookup field stays null when there is no lookup dataset or it is closed.
  if (lookup == nullptr || !lookup->Active()) return;
  const TVariant keys = FieldValues(field.KeyFields());
  // A null key, or any null element of a multi-field key, leaves the field null instead of
  // searching for a null.
  if (keys.IsNull()) return;
  if (keys.IsArray())
    for (const TVariant& key : keys.AsArray())
      if (key.IsNull()) return;
  field.SetAsVariant(lookup->Lookup(field.LookupKeyFields(), keys, field.LookupResultField()));
}

bool TDataSet::ReadCalcField(const std::uint8_t* area, const TField& field, void* dest) {
  const std::uint8_t* slot = area + field.Offset();
  // Slot layout: one has-value byte at Offset, then DataSize bytes of data. A zero flag means
  // null. A null dest only reports whether a value is present.
  if (slot[0] == 0) return false;
  if (dest != nullptr) std::memcpy(dest, slot + 1, static_cast<std::size_t>(field.DataSize()));
  return true;
}

void TDataSet::WriteCalcField(std::uint8_t* area, const TField& field, const void* source) {
  std::uint8_t* slot = area + field.Offset();
  // Writing null clears the flag and zeroes the data bytes, so a cleared slot never keeps stale
  // bytes.
  slot[0] = source != nullptr ? 1 : 0;
  if (source != nullptr)
    std::memcpy(slot + 1, source, static_cast<std::size_t>(field.DataSize()));
  else
    std::memset(slot + 1, 0, static_cast<std::size_t>(field.DataSize()));
}

TRecordBuffer TDataSet::StateRecordBuffer() const noexcept {
  switch (state_) {
    case dsBrowse:
    case dsBlockRead:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
      return ActiveBuffer();
    case dsCalcFields:
      return calcBuffer_;
    case dsFilter:
      return filterBuffer_;
    default:
      return nullptr;
  }
}

// --- Fields ---------------------------------------------------------------------------

void TDataSet::AddField(TField& field) {
  // The field points back at this dataset before it joins the list, so deFieldListChange listeners
  // see it already bound.
  field.dataSet_ = this;
  fields_.Add(field);
  DataEvent(deFieldListChange);
}

void TDataSet::RemoveField(TField& field) noexcept {
  field.dataSet_ = nullptr;
  fields_.Remove(field);
}

void TDataSet::CreateFields() {
  for (const auto& def : fieldDefs_) {
    // Definitions with faHiddenCol get no default field. Fields made from internal-calc
    // definitions become fkInternalCalc, which BindFields later records in internalCalcFields_.
    if (def->Attributes().Contains(faHiddenCol)) continue;
    std::unique_ptr<TField> field = def->CreateField();
    if (def->InternalCalcField()) field->SetFieldKind(fkInternalCalc);
    field->SetDataSet(this);
    defaultFieldStore_.push_back(std::move(field));
  }
}

void TDataSet::DestroyFields() {
  // Last first, as a component tree frees them.
  while (!defaultFieldStore_.empty()) defaultFieldStore_.pop_back();
}

namespace {

// Families of types that may bind to each other's definitions.
int TypeFamily(TFieldType type) noexcept {
  // Types in the same family count as compatible when a field binds to a definition, for example
  // ftString with ftFixedChar. Any type not listed gets 100 plus its own value, so it matches only
  // itself.
  switch (type) {
    case ftString:
    case ftFixedChar:
      return 1;
    case ftWideString:
    case ftFixedWideChar:
      return 2;
    case ftInteger:
    case ftAutoInc:
      return 3;
    case ftMemo:
    case ftFmtMemo:
      return 4;
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
    case ftParadoxOle:
    case ftDBaseOle:
      return 5;
    default:
      return 100 + type;
  }
}

bool IsSizedType(TFieldType type) noexcept {
  // Only string, wide-string, bytes and varbytes types must agree on Size with their definition.
  return TypeFamily(type) == 1 || TypeFamily(type) == 2 || type == ftBytes || type == ftVarBytes;
}

}  // namespace

void TDataSet::BindFields(bool binding) {
  // Both counters restart on every call, so binding again rebuilds the calculated-field layout
  // from scratch. Unbinding also leaves them at zero.
  calcFieldsSize_ = 0;
  internalCalcFields_ = false;
  for (TField* field : fields_) {
    if (!binding) {
      field->fieldNo_ = 0;
      field->offset_ = 0;
      continue;
    }
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
      if (field->FieldKind() == fkLookup && (field->LookupDataSet() == nullptr || field->KeyFields().empty() ||
                                             field->LookupKeyFields().empty() || field->LookupResultField().empty()))
        DatabaseErrorFmt(db_msg::LookupInfoError, {field->DisplayName()}, this);
      field->fieldNo_ = -1;
      // Calculated and lookup slots are packed in field order. Example: two calc fields of
      // DataSize 8 and 4 get offsets 0 and 9, and calcFieldsSize_ becomes 14. fieldNo_ -1 marks a
      // field with no column in the record.
      field->offset_ = calcFieldsSize_;
      calcFieldsSize_ += field->DataSize() + 1;
      continue;
    }
    const TFieldDef& def = fieldDefs_.Find(field->FieldName());
    // Raises when the field's type family differs from its definition's, naming both types.
    if (TypeFamily(def.DataType()) != TypeFamily(field->DataType()))
      DatabaseErrorFmt(db_msg::FieldTypeMismatch,
                       {field->DisplayName(), FieldTypeName(field->DataType()), FieldTypeName(def.DataType())}, this);
    if (IsSizedType(def.DataType()) && def.Size() != field->Size())
      DatabaseErrorFmt(db_msg::FieldSizeMismatch, {field->DisplayName(), field->Size(), def.Size()}, this);
    field->fieldNo_ = def.FieldNo();
    // Internal calc fields bind to a definition like data fields, but they also mark the dataset
    // as needing a calculation pass.
    if (field->FieldKind() == fkInternalCalc) internalCalcFields_ = true;
  }
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
  std::vector<TField*> list;
  std::size_t pos = 0;
  // The <= lets the last name, after the final ';', be read. Spaces around each name are trimmed
  // and empty names are skipped. So "A; ;B" yields A and B, "A;" yields A, and an empty string
  // yields an empty list.
  while (pos <= names.size()) {
    std::size_t end = names.find(';', pos);
    if (end == std::string_view::npos) end = names.size();
    std::string_view name = names.substr(pos, end - pos);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) list.push_back(&fields_.FieldByName(name));
    pos = end + 1;
  }
  return list;
}

std::vector<std::string> TDataSet::GetFieldNames() const {
  std::vector<std::string> names;
  for (const TField* field : fields_) names.push_back(field->FieldName());
  return names;
}

TVariant TDataSet::FieldValues(std::string_view names) const {
  const std::vector<TField*> list = GetFieldList(names);
  // Exactly one name yields a plain value. Any other count, including zero, yields an array.
  if (list.size() == 1) return list[0]->AsVariant();
  std::vector<TVariant> values;
  values.reserve(list.size());
  for (const TField* field : list) values.push_back(field->AsVariant());
  return TVariant::Array(std::move(values));
}

void TDataSet::CheckRequiredFields() {
  for (TField* field : fields_) {
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData && field->IsNull()) {
      // The field's control gets focus before the error is raised, so the user lands on the
      // missing value.
      field->FocusControl();
      DatabaseErrorFmt(db_msg::FieldRequired, {field->DisplayName()}, this);
    }
  }
}

// --- Field data in the two forms ------------------------------------------------------

bool TDataSet::ReadFieldData(TField& field, void* buffer, bool nativeFormat) {
  // The native form goes straight through; so do a null buffer (a null test only) and types with a
  // single form.
  if (nativeFormat || buffer == nullptr || !HasFieldForm(field.DataType())) return GetFieldData(field, buffer);
  // convertBuffer_ only grows. It holds the native value between GetFieldData and DataConvert, so
  // no allocation happens per read.
  if (convertBuffer_.size() < static_cast<std::size_t>(field.DataSize()))
    convertBuffer_.resize(static_cast<std::size_t>(field.DataSize()));
  if (!GetFieldData(field, convertBuffer_.data())) return false;
  DataConvert(field, convertBuffer_.data(), buffer, false);
  return true;
}

void TDataSet::WriteFieldData(TField& field, const void* buffer, bool nativeFormat) {
  if (nativeFormat || buffer == nullptr || !HasFieldForm(field.DataType())) {
    SetFieldData(field, buffer);
    return;
  }
  // Writing converts first and then hands the native bytes to SetFieldData, mirroring
  // ReadFieldData.
  if (convertBuffer_.size() < static_cast<std::size_t>(field.DataSize()))
    convertBuffer_.resize(static_cast<std::size_t>(field.DataSize()));
  DataConvert(field, buffer, convertBuffer_.data(), true);
  SetFieldData(field, convertBuffer_.data());
}

void TDataSet::DataConvert(TField& field, const void* source, void* dest, bool toNative) {
  switch (field.DataType()) {
    case ftDate:
    case ftTime: {
      if (toNative) {
        TDateTime value;
        std::memcpy(&value, source, sizeof value);
        const TTimeStamp stamp = DateTimeToTimeStamp(value);
        // The native form of a date is the time stamp's day number, and of a time its millisecond
        // count, each stored as an int32.
        const std::int32_t native = field.DataType() == ftDate ? stamp.Date : stamp.Time;
        std::memcpy(dest, &native, sizeof native);
      } else {
        std::int32_t native;
        std::memcpy(&native, source, sizeof native);
        // The reverse conversion subtracts kDateDelta from a day number, and divides a millisecond
        // count by kMSecsPerDay to get a fraction of a day.
        const TDateTime value = field.DataType() == ftDate ? static_cast<TDateTime>(native) - kDateDelta
                                                           : static_cast<TDateTime>(native) / kMSecsPerDay;
        std::memcpy(dest, &value, sizeof value);
      }
      return;
    }
    case ftDateTime: {
      if (toNative) {
        TDateTime value;
        std::memcpy(&value, source, sizeof value);
        const TTimeStamp stamp = DateTimeToTimeStamp(value);
        // A date-time is stored natively as a double count of milliseconds: days times
        // kMSecsPerDay plus the time of day.
        const double native = static_cast<double>(stamp.Date) * kMSecsPerDay + stamp.Time;
        std::memcpy(dest, &native, sizeof native);
      } else {
        double native;
        std::memcpy(&native, source, sizeof native);
        // The stored double comes from a file: one that no millisecond count
        // can hold is a damaged value, not a number to convert.
        if (!(std::fabs(native) < 9.0e18)) DatabaseErrorFmt(db_msg::InvalidFieldValue, {field.DisplayName()}, this);
        const auto msecs = static_cast<std::int64_t>(native);
        // Braces fill Time first, then Date. Example: 3 days and 5000 ms is 3*86400000+5000
        // native, which splits into Time 5000 and Date 3.
        TTimeStamp stamp{static_cast<std::int32_t>(msecs % kMSecsPerDay),
                         static_cast<std::int32_t>(msecs / kMSecsPerDay)};
        const TDateTime value = TimeStampToDateTime(stamp);
        std::memcpy(dest, &value, sizeof value);
      }
      return;
    }
    case ftWideString:
    case ftFixedWideChar: {
      // Up to the zero unit, which may come before Size.
      const auto* from = static_cast<const std::uint8_t*>(source);
      auto* to = static_cast<std::uint8_t*>(dest);
      std::size_t units = 0;
      // At most Size two-byte units are copied, stopping at the first zero unit. A zero unit is
      // then always written after them, so dest needs room for Size+1 units.
      for (; units < static_cast<std::size_t>(field.Size()); ++units) {
        char16_t unit;
        std::memcpy(&unit, from + units * 2, 2);
        if (unit == 0) break;
      }
      std::memcpy(to, from, units * 2);
      std::memset(to + units * 2, 0, 2);
      return;
    }
    default:
      // Every other type has the same bytes in both forms, and DataSize bytes are copied
      // unchanged.
      std::memcpy(dest, source, static_cast<std::size_t>(field.DataSize()));
      return;
  }
}

}  // namespace platform
