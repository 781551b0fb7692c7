/*
 * Turns field definitions into field objects and keeps the definition list of a dataset.
 * CreateFieldOfType maps a data type to a concrete field class, recording the exact type where one
 * class serves several. TFieldDef::CreateField builds on that and copies the definition's name,
 * size, required flag and read-only attribute. TFieldDefs owns its definitions through unique_ptr
 * and rejects empty and case-insensitively duplicate names on add or rename. Every mutation,
 * including each TFieldDef setter, reaches TFieldDefs::Changed and its OnChange handler.
 */
#include "platform/db/field_defs.h"

#include "platform/db/binary_field.h"
#include "platform/db/blob_field.h"
#include "platform/db/boolean_field.h"
#include "platform/db/database_error.h"
#include "platform/db/dataset.h"
#include "platform/db/date_time_field.h"
#include "platform/db/numeric_field.h"
#include "platform/db/string_field.h"

namespace platform {

// Unknown types raise UnsupportedFieldType with the definition name. For memo and blob types,
// SetBlobType records which of several types the one class stands for.
std::unique_ptr<TField> CreateFieldOfType(TFieldType type, std::string_view name) {
  switch (type) {
    case ftString:
      return std::make_unique<TStringField>();
    case ftFixedChar: {
      auto field = std::make_unique<TStringField>();
      field->SetFixedChar(true);
      return field;
    }
    case ftWideString:
      return std::make_unique<TWideStringField>();
    case ftFixedWideChar: {
      auto field = std::make_unique<TWideStringField>();
      field->SetFixedChar(true);
      return field;
    }
    case ftSmallint:
      return std::make_unique<TSmallintField>();
    case ftInteger:
      return std::make_unique<TIntegerField>();
    case ftWord:
      return std::make_unique<TWordField>();
    case ftAutoInc:
      return std::make_unique<TAutoIncField>();
    case ftLargeint:
      return std::make_unique<TLargeintField>();
    case ftBoolean:
      return std::make_unique<TBooleanField>();
    case ftFloat:
      return std::make_unique<TFloatField>();
    case ftCurrency:
      return std::make_unique<TCurrencyField>();
    case ftDate:
      return std::make_unique<TDateField>();
    case ftTime:
      return std::make_unique<TTimeField>();
    case ftDateTime:
      return std::make_unique<TDateTimeField>();
    case ftTimeStamp:
      return std::make_unique<TSQLTimeStampField>();
    case ftBytes:
      return std::make_unique<TBytesField>();
    case ftVarBytes:
      return std::make_unique<TVarBytesField>();
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob: {
      auto field = std::make_unique<TMemoField>();
      field->SetBlobType(type);
      return field;
    }
    case ftWideMemo:
      return std::make_unique<TWideMemoField>();
    case ftGraphic:
      return std::make_unique<TGraphicField>();
    case ftBlob:
    case ftTypedBinary:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftOraBlob: {
      auto field = std::make_unique<TBlobField>();
      field->SetBlobType(type);
      return field;
    }
    default:
      DatabaseErrorFmt(db_msg::UnsupportedFieldType, {name});
  }
}

// --- TFieldDef ----------------------------------------------------------------

TFieldDef::TFieldDef(TFieldDefs& owner, std::string name, TFieldType dataType, std::int32_t size, bool required,
                     std::int32_t fieldNo)
    : owner_(owner), name_(std::move(name)), dataType_(dataType), size_(size), fieldNo_(fieldNo) {
  // Required is kept only as the faRequired attribute, which Required() and SetRequired read and
  // write.
  if (required) attributes_.Include(faRequired);
}

void TFieldDef::SetName(std::string name) {
  // Passing this lets a definition keep its own name or change its case. A clash raises before the
  // name changes.
  owner_.CheckName(name, this);
  name_ = std::move(name);
  Changed();
}

void TFieldDef::SetDataType(TFieldType type) {
  dataType_ = type;
  Changed();
}

void TFieldDef::SetSize(std::int32_t size) {
  size_ = size;
  Changed();
}

void TFieldDef::SetPrecision(std::int32_t precision) {
  precision_ = precision;
  Changed();
}

void TFieldDef::SetRequired(bool required) {
  if (required)
    attributes_.Include(faRequired);
  else
    attributes_.Exclude(faRequired);
  Changed();
}

void TFieldDef::SetAttributes(TFieldAttributes attributes) {
  attributes_ = attributes;
  Changed();
}

void TFieldDef::SetFieldNo(std::int32_t fieldNo) {
  fieldNo_ = fieldNo;
  Changed();
}

void TFieldDef::SetInternalCalcField(bool value) {
  internalCalcField_ = value;
  Changed();
}

std::int32_t TFieldDef::Index() const {
  // The definition is found by address, and -1 means the owner no longer holds it.
  for (std::int32_t i = 0; i < owner_.Count(); ++i)
    if (&owner_.Items(i) == this) return i;
  return -1;
}

std::unique_ptr<TField> TFieldDef::CreateField() const {
  // The new field has no dataset yet, so SetFieldName's duplicate check does not run here.
  std::unique_ptr<TField> field = CreateFieldOfType(dataType_, name_);
  field->SetFieldName(name_);
  // Sizeless kinds keep the 0 their class starts with.
  if (size_ != 0 || field->Size() != 0) field->SetSize(size_);
  field->SetRequired(Required());
  // The read-only attribute can only turn read-only on; the field's own default stays otherwise.
  if (attributes_.Contains(faReadonly)) field->SetReadOnly(true);
  return field;
}

void TFieldDef::Assign(const TFieldDef& source) {
  // Everything but owner_ is copied, and OnChange fires once at the end rather than once per
  // member.
  name_ = source.name_;
  dataType_ = source.dataType_;
  size_ = source.size_;
  precision_ = source.precision_;
  fieldNo_ = source.fieldNo_;
  attributes_ = source.attributes_;
  internalCalcField_ = source.internalCalcField_;
  Changed();
}

void TFieldDef::Changed() { owner_.Changed(); }

// --- TFieldDefs ----------------------------------------------------------------

TFieldDef& TFieldDefs::Items(std::int32_t index) const {
  if (index < 0 || index >= Count()) DatabaseErrorFmt(db_msg::DefIndexRange, {index}, dataSet_);
  return *items_[static_cast<std::size_t>(index)];
}

void TFieldDefs::CheckName(std::string_view name, const TFieldDef* renamed) const {
  // An empty name is refused before any lookup.
  if (name.empty()) DatabaseError(db_msg::FieldNameMissing, dataSet_);
  const TFieldDef* other = FindDef(name);
  if (other != nullptr && other != renamed) DatabaseErrorFmt(db_msg::DuplicateFieldName, {name}, dataSet_);
}

TFieldDef& TFieldDefs::Add(std::string name, TFieldType dataType, std::int32_t size, bool required) {
  CheckName(name, nullptr);
  // Count() + 1 is taken before push_back, so the number is 1-based: the third definition added to
  // an empty list gets 3.
  items_.push_back(std::make_unique<TFieldDef>(*this, std::move(name), dataType, size, required, Count() + 1));
  Changed();
  return *items_.back();
}

TFieldDef* TFieldDefs::FindDef(std::string_view name) const {
  for (const auto& def : items_)
    if (SameFieldName(def->Name(), name)) return def.get();
  return nullptr;
}

TFieldDef& TFieldDefs::Find(std::string_view name) const {
  TFieldDef* def = FindDef(name);
  if (def == nullptr) DatabaseErrorFmt(db_msg::FieldNotFound, {name}, dataSet_);
  return *def;
}

std::int32_t TFieldDefs::IndexOf(std::string_view name) const {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (SameFieldName(items_[static_cast<std::size_t>(i)]->Name(), name)) return i;
  return -1;
}

void TFieldDefs::Delete(std::int32_t index) {
  // The Items call raises DefIndexRange before erase can be reached with a bad index.
  Items(index);
  items_.erase(items_.begin() + index);
  Changed();
}

void TFieldDefs::Clear() {
  // Clearing an already empty list does not fire OnChange.
  if (items_.empty()) return;
  items_.clear();
  Changed();
}

void TFieldDefs::Assign(const TFieldDefs& source) {
  // Without this test, clearing items_ would also empty the source.
  if (&source == this) return;
  items_.clear();
  for (const auto& def : source.items_) {
    // The copies are built as not required, but copying attributes_ afterwards brings faRequired
    // back. FieldNo is kept rather than renumbered.
    items_.push_back(
        std::make_unique<TFieldDef>(*this, def->Name(), def->DataType(), def->Size(), false, def->FieldNo()));
    items_.back()->precision_ = def->precision_;
    items_.back()->attributes_ = def->attributes_;
    items_.back()->internalCalcField_ = def->internalCalcField_;
  }
  Changed();
}

void TFieldDefs::Update() {
  if (dataSet_ != nullptr) dataSet_->InitFieldDefs();
  // The list is marked updated even when there is no dataset to fill it.
  updated_ = true;
}

void TFieldDefs::Changed() {
  if (OnChange) OnChange(*this);
}

}  // namespace platform
