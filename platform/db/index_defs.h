#pragma once
// TIndexDefs / TIndexDef: the indexes of a dataset that has them: a name,
// the columns ("A;B", ',' also separates), the columns ordered descending
// and compared ignoring case, and the options. For an ixExpression index
// the expression stands in place of the column list.
//
// A column is descending when DescFields names it, or when ixDescending is
// set and DescFields is empty; case-insensitive likewise with CaseInsFields
// and ixCaseInsensitive.
//
// Owns: TIndexDefs owns its definitions. Notifies: OnChange after any
// definition was added, removed or changed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/set.h"
#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {

class TDataSet;
class TIndexDefs;

enum TIndexOption : std::uint8_t {
  ixPrimary,
  ixUnique,
  ixDescending,
  ixCaseInsensitive,
  ixExpression,
  ixNonMaintained
};
using TIndexOptions = TSet<TIndexOption>;

// The names of a column list, blanks trimmed, empty names dropped.
std::vector<std::string> SplitFieldNames(std::string_view names);

// The definition of one index: name, columns and options.
class TIndexDef {
 public:
  TIndexDef(TIndexDefs& owner, std::string name, std::string fields, TIndexOptions options);
  TIndexDef(const TIndexDef&) = delete;
  TIndexDef& operator=(const TIndexDef&) = delete;

  const std::string& Name() const noexcept { return name_; }
  // REQUIRES: no other index of the list has the name (ignoring case).
  void SetName(std::string name);
  const std::string& Fields() const noexcept { return fields_; }
  void SetFields(std::string fields);
  // The expression of an ixExpression index; empty for others.
  std::string Expression() const { return options_.Contains(ixExpression) ? fields_ : std::string(); }
  // Sets the text and the ixExpression option.
  void SetExpression(std::string expression);
  const std::string& DescFields() const noexcept { return descFields_; }
  void SetDescFields(std::string fields);
  const std::string& CaseInsFields() const noexcept { return caseInsFields_; }
  void SetCaseInsFields(std::string fields);
  TIndexOptions Options() const noexcept { return options_; }
  void SetOptions(TIndexOptions options);
  // Where the index comes from, for datasets that keep it elsewhere.
  const std::string& Source() const noexcept { return source_; }
  void SetSource(std::string source);
  std::int32_t Index() const;

  std::vector<std::string> FieldNames() const { return SplitFieldNames(fields_); }
  // The rules above, for one column of the index.
  bool IsDescending(std::string_view column) const;
  bool IsCaseInsensitive(std::string_view column) const;

  void Assign(const TIndexDef& source);

 private:
  friend class TIndexDefs;
  void Changed();

  TIndexDefs& owner_;
  std::string name_;
  std::string fields_;
  std::string descFields_;
  std::string caseInsFields_;
  std::string source_;
  TIndexOptions options_;
};

// The index definitions of a dataset.
class TIndexDefs {
 public:
  // `dataSet` (not owned) refreshes the list on Update; may be null.
  explicit TIndexDefs(TDataSet* dataSet) : dataSet_(dataSet) {}
  TIndexDefs(const TIndexDefs&) = delete;
  TIndexDefs& operator=(const TIndexDefs&) = delete;

  TDataSet* DataSet() const noexcept { return dataSet_; }
  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(items_.size()); }
  // REQUIRES: 0 <= index < Count() ("Definition index %d out of range").
  TIndexDef& Items(std::int32_t index) const;
  TIndexDef& operator[](std::int32_t index) const { return Items(index); }

  // An empty name raises "Index name missing", a name in use "Duplicate
  // index name '%s'".
  TIndexDef& Add(std::string name, std::string fields, TIndexOptions options = {});
  // Names compare ignoring case; Find raises "Index '%s' not found".
  TIndexDef* FindDef(std::string_view name) const;
  TIndexDef& Find(std::string_view name) const;
  std::int32_t IndexOf(std::string_view name) const;
  // The first index, neither descending nor on an expression (and
  // case-insensitive when asked), whose columns are exactly `fields`, else
  // one whose columns start with them; null when none.
  TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive) const;
  // The same, raising "No index for fields '%s'".
  TIndexDef& FindIndexForFields(std::string_view fields) const;
  void Delete(std::int32_t index);
  void Clear();
  void Assign(const TIndexDefs& source);

  // Reads the definitions again from the dataset.
  void Update();
  bool Updated() const noexcept { return updated_; }
  void SetUpdated(bool value) noexcept { updated_ = value; }

  std::function<void(TIndexDefs&)> OnChange;

  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.end(); }

 private:
  friend class TIndexDef;
  void Changed();
  void CheckName(std::string_view name, const TIndexDef* renamed) const;

  TDataSet* dataSet_;  // not owned
  std::vector<std::unique_ptr<TIndexDef>> items_;
  bool updated_ = false;
};

}  // namespace platform
