/*
 * Keeps a dataset's index definitions in an owned list and answers which index serves a column
 * list. Each setter of a TIndexDef reports through Changed to its owning TIndexDefs, which fires
 * OnChange, so editing one definition notifies the list's listener. Column lists are parsed on
 * demand by SplitFieldNames, both for the per-column descending and case rules and for
 * GetIndexForFields, which prefers an exact column match to a leading one. Update asks the dataset
 * to refill the list and then marks it updated.
 */
#include "platform/db/index_defs.h"

#include <algorithm>

#include "platform/db/database_error.h"
#include "platform/db/dataset.h"

namespace platform {
namespace {

bool Contains(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [name](const std::string& n) { return SameFieldName(n, name); });
}

}  // namespace

// Walks from separator to separator. The loop runs while pos <= size so the text after the last
// separator is still taken, and pos = end + 1 ends it once end reaches size. Example: "A; ,B"
// gives the pieces "A", " " and "B"; the blank one is dropped, leaving {A, B}. Empty input gives
// an empty list.
std::vector<std::string> SplitFieldNames(std::string_view names) {
  std::vector<std::string> result;
  std::size_t pos = 0;
  while (pos <= names.size()) {
    std::size_t end = names.find_first_of(";,", pos);
    if (end == std::string_view::npos) end = names.size();
    std::string_view name = names.substr(pos, end - pos);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) result.emplace_back(name);
    pos = end + 1;
  }
  return result;
}

// --- TIndexDef ----------------------------------------------------------------

TIndexDef::TIndexDef(TIndexDefs& owner, std::string name, std::string fields, TIndexOptions options)
    : owner_(owner), name_(std::move(name)), fields_(std::move(fields)), options_(options) {}

void TIndexDef::SetName(std::string name) {
  // Passing this lets the definition keep its own name, or change only its case, without counting
  // as a duplicate. CheckName raises before the name is replaced, so a rejected name leaves the
  // definition unchanged.
  owner_.CheckName(name, this);
  name_ = std::move(name);
  Changed();
}

void TIndexDef::SetFields(std::string fields) {
  fields_ = std::move(fields);
  Changed();
}

void TIndexDef::SetExpression(std::string expression) {
  // The expression shares fields_ with the column list, so FieldNames of an expression index
  // parses the expression text. GetIndexForFields skips such indexes by their option.
  fields_ = std::move(expression);
  options_.Include(ixExpression);
  Changed();
}

void TIndexDef::SetDescFields(std::string fields) {
  descFields_ = std::move(fields);
  Changed();
}

void TIndexDef::SetCaseInsFields(std::string fields) {
  caseInsFields_ = std::move(fields);
  Changed();
}

void TIndexDef::SetOptions(TIndexOptions options) {
  options_ = options;
  Changed();
}

void TIndexDef::SetSource(std::string source) {
  source_ = std::move(source);
  Changed();
}

std::int32_t TIndexDef::Index() const {
  // Finds the position by comparing addresses in the owner's list; -1 when no entry is this
  // object.
  for (std::int32_t i = 0; i < owner_.Count(); ++i)
    if (&owner_.Items(i) == this) return i;
  return -1;
}

bool TIndexDef::IsDescending(std::string_view column) const {
  const std::vector<std::string> listed = SplitFieldNames(descFields_);
  // An empty DescFields lets the option decide for every column. A non-empty one decides alone, so
  // ixDescending is then ignored: DescFields "B" with ixDescending set leaves column A ascending.
  return listed.empty() ? options_.Contains(ixDescending) : Contains(listed, column);
}

bool TIndexDef::IsCaseInsensitive(std::string_view column) const {
  const std::vector<std::string> listed = SplitFieldNames(caseInsFields_);
  return listed.empty() ? options_.Contains(ixCaseInsensitive) : Contains(listed, column);
}

void TIndexDef::Assign(const TIndexDef& source) {
  // Copies every value, the name included, and fires OnChange once at the end.
  name_ = source.name_;
  fields_ = source.fields_;
  descFields_ = source.descFields_;
  caseInsFields_ = source.caseInsFields_;
  source_ = source.source_;
  options_ = source.options_;
  Changed();
}

void TIndexDef::Changed() { owner_.Changed(); }

// --- TIndexDefs ----------------------------------------------------------------

TIndexDef& TIndexDefs::Items(std::int32_t index) const {
  // An out-of-range index raises before items_ is indexed.
  if (index < 0 || index >= Count()) DatabaseErrorFmt(db_msg::DefIndexRange, {index}, dataSet_);
  return *items_[static_cast<std::size_t>(index)];
}

void TIndexDefs::CheckName(std::string_view name, const TIndexDef* renamed) const {
  if (name.empty()) DatabaseError(db_msg::IndexNameMissing, dataSet_);
  // renamed is the definition being renamed, or null for Add; finding that definition itself is
  // allowed.
  const TIndexDef* other = FindDef(name);
  if (other != nullptr && other != renamed) DatabaseErrorFmt(db_msg::DuplicateIndexName, {name}, dataSet_);
}

TIndexDef& TIndexDefs::Add(std::string name, std::string fields, TIndexOptions options) {
  CheckName(name, nullptr);
  items_.push_back(std::make_unique<TIndexDef>(*this, std::move(name), std::move(fields), options));
  Changed();
  return *items_.back();
}

TIndexDef* TIndexDefs::FindDef(std::string_view name) const {
  for (const auto& def : items_)
    if (SameFieldName(def->Name(), name)) return def.get();
  return nullptr;
}

TIndexDef& TIndexDefs::Find(std::string_view name) const {
  TIndexDef* def = FindDef(name);
  if (def == nullptr) DatabaseErrorFmt(db_msg::IndexNotFound, {name}, dataSet_);
  return *def;
}

std::int32_t TIndexDefs::IndexOf(std::string_view name) const {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (SameFieldName(items_[static_cast<std::size_t>(i)]->Name(), name)) return i;
  return -1;
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) const {
  const std::vector<std::string> wanted = SplitFieldNames(fields);
  // An empty or blank list matches no index; without this, leads would accept every usable index.
  if (wanted.empty()) return nullptr;
  const auto usable = [caseInsensitive](const TIndexDef& def) {
    return !def.Options().Contains(ixDescending) && !def.Options().Contains(ixExpression) &&
           (!caseInsensitive || def.Options().Contains(ixCaseInsensitive));
  };
  const auto leads = [&wanted](const std::vector<std::string>& columns, bool exact) {
    if (columns.size() < wanted.size() || (exact && columns.size() != wanted.size())) return false;
    for (std::size_t i = 0; i < wanted.size(); ++i)
      if (!SameFieldName(columns[i], wanted[i])) return false;
    return true;
  };
  // Two passes over the whole list, so an exact match anywhere beats a longer index earlier in the
  // list. Example: for "A;B", with X on "A;B;C" listed before Y on "a;b", Y is returned. With only
  // X present, X is found in the second pass. An index with fewer columns than asked for never
  // matches.
  for (const bool exact : {true, false})
    for (const auto& def : items_)
      if (usable(*def) && leads(def->FieldNames(), exact)) return def.get();
  return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(std::string_view fields) const {
  TIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) DatabaseErrorFmt(db_msg::NoIndexForFields, {fields}, dataSet_);
  return *def;
}

void TIndexDefs::Delete(std::int32_t index) {
  // Called only for its range check, which raises before erase.
  Items(index);
  items_.erase(items_.begin() + index);
  Changed();
}

void TIndexDefs::Clear() {
  if (items_.empty()) return;
  items_.clear();
  Changed();
}

void TIndexDefs::Assign(const TIndexDefs& source) {
  // Assigning to itself would clear the source before copying from it.
  if (&source == this) return;
  items_.clear();
  for (const auto& def : source.items_) {
    // Each copy is built empty and then filled through friend access, which skips the setters and
    // their per-item notifications. A single OnChange follows the loop, even when the source is
    // empty.
    items_.push_back(std::make_unique<TIndexDef>(*this, std::string(), std::string(), TIndexOptions{}));
    TIndexDef& copy = *items_.back();
    copy.name_ = def->name_;
    copy.fields_ = def->fields_;
    copy.descFields_ = def->descFields_;
    copy.caseInsFields_ = def->caseInsFields_;
    copy.source_ = def->source_;
    copy.options_ = def->options_;
  }
  Changed();
}

void TIndexDefs::Update() {
  // With a null dataset the list stays as it is but is still marked updated.
  if (dataSet_ != nullptr) dataSet_->UpdateIndexDefs();
  updated_ = true;
}

void TIndexDefs::Changed() {
  if (OnChange) OnChange(*this);
}

}  // namespace platform
