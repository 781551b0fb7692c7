#pragma once
// TFieldDefs / TFieldDef: the description of a dataset's columns (name,
// field type, size, required, attributes), from which default fields are
// made and to which persistent fields are bound by name.
//
// Owns: TFieldDefs owns its definitions. Notifies: OnChange after any
// definition was added, removed or changed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/field_type.h"
#include "platform/rtl/set.h"
#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {

class TDataSet;
class TField;
class TFieldDefs;

enum TFieldAttribute : std::uint8_t { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = TSet<TFieldAttribute>;

// The definition of one field: name, type, size and whether it is required.
class TFieldDef {
 public:
  TFieldDef(TFieldDefs& owner, std::string name, TFieldType dataType, std::int32_t size, bool required,
            std::int32_t fieldNo);
  TFieldDef(const TFieldDef&) = delete;
  TFieldDef& operator=(const TFieldDef&) = delete;

  const std::string& Name() const noexcept { return name_; }
  // REQUIRES: no other definition of the list has the name (ignoring case).
  void SetName(std::string name);
  TFieldType DataType() const noexcept { return dataType_; }
  void SetDataType(TFieldType type);
  std::int32_t Size() const noexcept { return size_; }
  void SetSize(std::int32_t size);
  std::int32_t Precision() const noexcept { return precision_; }
  void SetPrecision(std::int32_t precision);
  bool Required() const noexcept { return attributes_.Contains(faRequired); }
  void SetRequired(bool required);
  TFieldAttributes Attributes() const noexcept { return attributes_; }
  void SetAttributes(TFieldAttributes attributes);
  // 1-based number the dataset reads the column by; Add numbers in order.
  std::int32_t FieldNo() const noexcept { return fieldNo_; }
  void SetFieldNo(std::int32_t fieldNo);
  // Held by the dataset in the record although it is computed.
  bool InternalCalcField() const noexcept { return internalCalcField_; }
  void SetInternalCalcField(bool value);
  std::int32_t Index() const;

  // A new field of the class for DataType, with this definition's name,
  // size and required flag; the caller owns it.
  std::unique_ptr<TField> CreateField() const;

  void Assign(const TFieldDef& source);

 private:
  friend class TFieldDefs;
  void Changed();

  TFieldDefs& owner_;
  std::string name_;
  TFieldType dataType_;
  std::int32_t size_;
  std::int32_t precision_ = 0;
  std::int32_t fieldNo_;
  TFieldAttributes attributes_;
  bool internalCalcField_ = false;
};

// The field definitions of a dataset.
class TFieldDefs {
 public:
  // `dataSet` (not owned) is asked to refresh the list by Update; may be null.
  explicit TFieldDefs(TDataSet* dataSet) : dataSet_(dataSet) {}
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  TDataSet* DataSet() const noexcept { return dataSet_; }
  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(items_.size()); }
  // REQUIRES: 0 <= index < Count() ("Definition index %d out of range").
  TFieldDef& Items(std::int32_t index) const;
  TFieldDef& operator[](std::int32_t index) const { return Items(index); }

  // Appends a definition numbered Count() + 1. An empty name raises "Field
  // name missing", a name in use "Duplicate field name '%s'".
  TFieldDef& Add(std::string name, TFieldType dataType, std::int32_t size = 0, bool required = false);
  // Names compare ignoring case; Find raises "Field '%s' not found".
  TFieldDef* FindDef(std::string_view name) const;
  TFieldDef& Find(std::string_view name) const;
  std::int32_t IndexOf(std::string_view name) const;
  void Delete(std::int32_t index);
  void Clear();
  // Copies every definition of `source`.
  void Assign(const TFieldDefs& source);

  // Reads the definitions again from the dataset.
  void Update();
  // False after a property the definitions depend on changed.
  bool Updated() const noexcept { return updated_; }
  void SetUpdated(bool value) noexcept { updated_ = value; }

  std::function<void(TFieldDefs&)> OnChange;

  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.end(); }

 private:
  friend class TFieldDef;
  void Changed();
  void CheckName(std::string_view name, const TFieldDef* renamed) const;

  TDataSet* dataSet_;  // not owned
  std::vector<std::unique_ptr<TFieldDef>> items_;
  bool updated_ = false;
};

// A new field object of the class that holds `type` (TStringField for
// ftString, ...); "Field '%s' is of an unsupported type" for kinds without
// one, with `name` in the message.
std::unique_ptr<TField> CreateFieldOfType(TFieldType type, std::string_view name);

}  // namespace platform
