// The grouping operator (streaming groups over a sorted input) and the
// union operator (UNION, INTERSECT, EXCEPT).

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/access/local_cursor.h"
#include "engine/client/names.h"
#include "engine/sql/relational_operator.h"
#include "engine/sql/sql_fields.h"
#include "engine/storage/data_types.h"
#include "engine/storage/field_def.h"
#include "engine/storage/field_values.h"
#include "engine/storage/exception.h"

namespace halvex {

// --- grouping -------------------------------------------------------------------------------

THalvexAOGroupBy::THalvexAOGroupBy(std::unique_ptr<THalvexAO> input,
                                   const std::vector<std::pair<std::string, std::string>>& groupFields) {
  left_ = std::move(input);
  AddInputColumns(*left_, true);
  for (std::size_t i = 0; i < columns_.size(); ++i) projection_.push_back(static_cast<std::int32_t>(i));
  std::vector<std::int32_t> matches;
  for (std::size_t i = 0; i < groupFields.size(); ++i) {
    const std::int32_t found = FindColumns(groupFields[i].first, groupFields[i].second, matches);
    if (found != 1)
      RaiseHalvex(10343, THalvexMessage::InvalidJoinField,
                  {groupFields[i].first, groupFields[i].second, static_cast<std::int64_t>(i), found > 0 ? 1 : 0});
    groupColumns_.push_back(matches.back());
  }
  noGroupFields_ = groupColumns_.empty();
  // Equal keys must be adjacent: the input delivers its rows sorted by them.
  if (!noGroupFields_) left_->RequestOrder(groupColumns_);
}

THalvexAOGroupBy::~THalvexAOGroupBy() = default;

void THalvexAOGroupBy::SetProjection(std::vector<THalvexSelectListItem>& items, bool selectAll, bool distinct) {
  std::vector<std::int32_t> matches;
  for (const THalvexSelectListItem& item : items) {
    if (item.IsExpression || item.AllFieldsOfTable || item.FieldName == "*") continue;
    if (FindColumns(item.TableName, item.FieldName, matches) == 0)
      RaiseHalvex(10341, THalvexMessage::CannotFindFieldInTable, {item.FieldName, item.TableName});
    bool grouped = false;
    for (std::int32_t column : groupColumns_) grouped = grouped || column == matches.front();
    if (!grouped)
      RaiseHalvex(10342, THalvexMessage::FieldNotInGroupBy,
                  {item.TableName, item.FieldName, matches.front(), columns_[static_cast<std::size_t>(matches.front())].Name});
  }
  THalvexAO::SetProjection(items, selectAll, distinct);
  hasAggregates_ = false;
  bool onlyCountAll = true;
  for (const THalvexFieldLink& link : columns_) {
    if (!link.IsExpression || link.Expression == nullptr) continue;
    if (link.Expression->HasAggregate()) {
      hasAggregates_ = true;
      const THalvexExprNode* root = link.Expression->Root();
      onlyCountAll = onlyCountAll && root != nullptr && root->HasCountAll() && root->ChildCount() == 0;
    } else {
      onlyCountAll = false;
    }
  }
  countAllOnly_ = noGroupFields_ && hasAggregates_ && onlyCountAll;
}

void THalvexAOGroupBy::ForEachAggregate(void (*action)(THalvexExpression&, std::int32_t), std::int32_t n) {
  for (THalvexFieldLink& link : columns_)
    if (link.IsExpression && link.Expression != nullptr && link.IsAggregate) action(*link.Expression, n);
  for (THalvexExprNodePtr& conjunct : condition_) {
    if (!conjunct->HasAggregate()) continue;
    if (n < 0) {
      conjunct->ResetAggregate();
    } else {
      conjunct->Accumulate(n);
    }
  }
}

void THalvexAOGroupBy::Materialize() {
  if (!condition_.empty() && !hasAggregates_) {
    for (const THalvexExprNodePtr& conjunct : condition_) hasAggregates_ = hasAggregates_ || conjunct->HasAggregate();
  }
  countAllOnly_ = countAllOnly_ && condition_.empty();
  // An input read from sorted record ids is read once: it goes when the
  // groups are made, or fail to be (the next execution makes it anew).
  struct TDrop {
    THalvexAO& input;
    ~TDrop() { input.DropSortedResult(); }
  } drop{*left_};
  THalvexAO::Materialize();
}

namespace {

// Marks the columns of op that field nodes under node read; false when a
// field bound to op has no column yet (then every column counts as read).
bool MarkFieldsRead(const THalvexExprNode& node, const THalvexRelationalOperatorBinding& op,
                    std::vector<bool>& read) {
  if (const auto* field = dynamic_cast<const THalvexExprNodeField*>(&node)) {
    if (field->BoundOperator() != &op) return true;
    const std::int32_t column = field->FieldNo();
    if (column < 0 || static_cast<std::size_t>(column) >= read.size()) return false;
    read[static_cast<std::size_t>(column)] = true;
    return true;
  }
  for (const THalvexExprNodePtr& child : node.Children)
    if (child != nullptr && !MarkFieldsRead(*child, op, read)) return false;
  return true;
}

}  // namespace

void THalvexAOGroupBy::Open(bool isRoot) {
  if (!materialized_) {
    BindOwnExpressions();
    NarrowInput();
  }
  THalvexAO::Open(isRoot);
}

void THalvexAOGroupBy::NarrowInput() {
  if (narrowed_) return;
  narrowed_ = true;
  // Only plain inputs: a DISTINCT or TOP input decides its rows by all its
  // columns.
  THalvexAO& input = *left_;
  if (input.UsesRowHashes() || input.HasTop() || input.Materialized()) return;
  if (dynamic_cast<THalvexAOTable*>(&input) == nullptr && dynamic_cast<THalvexAOJoin*>(&input) == nullptr) return;
  std::vector<bool> read(columns_.size(), false);
  for (std::int32_t column : groupColumns_) read[static_cast<std::size_t>(column)] = true;
  for (std::int32_t column : projection_) read[static_cast<std::size_t>(column)] = true;
  for (std::int32_t column : extraColumns_) read[static_cast<std::size_t>(column)] = true;
  for (const THalvexFieldLink& link : columns_)
    if (link.IsExpression && link.Expression != nullptr && link.Expression->Root() != nullptr &&
        !MarkFieldsRead(*link.Expression->Root(), *this, read))
      return;
  for (const THalvexExprNodePtr& conjunct : condition_)
    if (!MarkFieldsRead(*conjunct, *this, read)) return;
  const auto inputColumns = static_cast<std::size_t>(input.ResultColumnCount());
  std::vector<bool> keep(inputColumns, false);
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const THalvexFieldLink& link = columns_[c];
    if (!read[c] || link.IsExpression || link.SourceOperator != &input) continue;
    if (link.SourceColumn < 0 || static_cast<std::size_t>(link.SourceColumn) >= inputColumns) return;
    keep[static_cast<std::size_t>(link.SourceColumn)] = true;
  }
  // A result table needs a field even when only rows are counted.
  if (inputColumns > 0 && std::find(keep.begin(), keep.end(), true) == keep.end()) keep[0] = true;
  std::vector<std::int32_t> renumbered(inputColumns, -1);
  std::int32_t kept = 0;
  for (std::size_t i = 0; i < inputColumns; ++i)
    if (keep[i]) renumbered[i] = kept++;
  if (static_cast<std::size_t>(kept) == inputColumns) return;
  input.KeepResultColumns(keep);
  // Links to a dropped column stay unread; -1 marks them.
  for (THalvexFieldLink& link : columns_)
    if (!link.IsExpression && link.SourceOperator == &input && link.SourceColumn >= 0)
      link.SourceColumn = renumbered[static_cast<std::size_t>(link.SourceColumn)];
}

void THalvexAOGroupBy::ReadGroup() {
  THalvexAO& input = *left_;
  const auto reset = [](THalvexExpression& e, std::int32_t) { e.ResetAggregate(); };
  const auto accumulate = [](THalvexExpression& e, std::int32_t n) { e.Accumulate(n); };
  accumulating_ = true;
  ForEachAggregate(reset, -1);
  if (countAllOnly_) {
    // The row count alone answers COUNT(*): the rows need not be read.
    ForEachAggregate(accumulate, static_cast<std::int32_t>(input.RecordCount()));
    inputDone_ = true;
    accumulating_ = false;
    return;
  }
  firstRow_.resize(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (columns_[c].IsExpression) continue;
    if (columns_[c].SourceColumn < 0) {
      firstRow_[c].SetNull();
    } else {
      input.ResultValue(columns_[c].SourceColumn, firstRow_[c]);
    }
  }
  groupValues_.resize(groupColumns_.size());
  for (std::size_t g = 0; g < groupColumns_.size(); ++g) groupValues_[g] = firstRow_[static_cast<std::size_t>(groupColumns_[g])];
  const bool bytes = !keyFields_.empty();
  if (bytes) SaveKeyBytes();
  ForEachAggregate(accumulate, 1);
  for (input.Next(); !input.Eof(); input.Next()) {
    if (bytes) {
      if (!SameKeyBytes()) break;
      ForEachAggregate(accumulate, 1);
      continue;
    }
    bool same = true;
    for (std::size_t g = 0; g < groupColumns_.size() && same; ++g) {
      input.ResultValue(columns_[static_cast<std::size_t>(groupColumns_[g])].SourceColumn, scratch_);
      // NULL keys compare equal here, so that they form one group.
      same = scratch_.Compare(groupValues_[g], false, false, false) == 0;
    }
    if (!same) break;
    ForEachAggregate(accumulate, 1);
  }
  inputDone_ = input.Eof();
  accumulating_ = false;
}

void THalvexAOGroupBy::PrepareKeyBytes() {
  keyFields_.clear();
  THalvexAO& input = *left_;
  const THalvexLocalCursor* cursor = input.ResultCursor();
  if (noGroupFields_ || countAllOnly_ || cursor == nullptr || input.ResultBuffer() == nullptr) return;
  std::size_t size = 0;
  for (std::int32_t column : groupColumns_) {
    const std::int32_t source = columns_[static_cast<std::size_t>(column)].SourceColumn;
    const std::int32_t field = source < 0 ? -1 : input.ResultFieldNo(source);
    if (field < 0 || field >= cursor->FieldDefs.Count()) {
      keyFields_.clear();
      return;
    }
    const THalvexFieldDef& def = *cursor->FieldDefs.Items(field);
    const std::uint8_t type = def.BaseType();
    // Text compares by collation, floating point has two zeros: values.
    const bool exact = (type >= hbtInt8 && type <= hbtUInt32) || type == hbtDate || type == hbtTime;
    if (!exact || def.MemoryOffset < 0) {
      keyFields_.clear();
      return;
    }
    keyFields_.push_back(field);
    size += 1 + static_cast<std::size_t>(def.DataSize());
  }
  keyBytes_.resize(size);
}

void THalvexAOGroupBy::SaveKeyBytes() {
  const THalvexLocalCursor& cursor = *left_->ResultCursor();
  const std::uint8_t* record = left_->ResultBuffer();
  std::uint8_t* out = keyBytes_.data();
  for (std::int32_t field : keyFields_) {
    const THalvexFieldDef& def = *cursor.FieldDefs.Items(field);
    const bool null = FieldIsNull(record, field);
    *out++ = null ? 1 : 0;
    // A NULL's data bytes are not compared: all NULL keys form one group.
    if (null)
      std::memset(out, 0, static_cast<std::size_t>(def.DataSize()));
    else
      std::memcpy(out, record + def.MemoryOffset, static_cast<std::size_t>(def.DataSize()));
    out += def.DataSize();
  }
}

bool THalvexAOGroupBy::SameKeyBytes() {
  const THalvexLocalCursor& cursor = *left_->ResultCursor();
  const std::uint8_t* record = left_->ResultBuffer();
  const std::uint8_t* saved = keyBytes_.data();
  for (std::int32_t field : keyFields_) {
    const THalvexFieldDef& def = *cursor.FieldDefs.Items(field);
    const bool null = FieldIsNull(record, field);
    if ((*saved++ != 0) != null) return false;
    if (!null && std::memcmp(saved, record + def.MemoryOffset, static_cast<std::size_t>(def.DataSize())) != 0)
      return false;
    saved += def.DataSize();
  }
  return true;
}

void THalvexAOGroupBy::RawFirst() {
  eof_ = false;
  inputDone_ = false;
  PrepareKeyBytes();
  if (!countAllOnly_) left_->First();
  if (countAllOnly_ || !left_->Eof()) {
    ReadGroup();
    return;
  }
  // An empty input: one row of empty aggregates for a select list that has
  // them (COUNT 0, the others NULL) without GROUP BY, none otherwise.
  if (noGroupFields_ && hasAggregates_) {
    const auto reset = [](THalvexExpression& e, std::int32_t) { e.ResetAggregate(); };
    ForEachAggregate(reset, -1);
    firstRow_.assign(columns_.size(), THalvexVariant());
    accumulating_ = false;
    inputDone_ = true;
    return;
  }
  eof_ = true;
}

void THalvexAOGroupBy::RawNext() {
  if (inputDone_) {
    eof_ = true;
    return;
  }
  ReadGroup();
}

bool THalvexAOGroupBy::RawEof() { return eof_; }

std::int64_t THalvexAOGroupBy::RawRecordCount() { return left_->RecordCount(); }

void THalvexAOGroupBy::GetColumnValue(THalvexVariant& value, std::int32_t column) {
  if (column < 0 || column >= static_cast<std::int32_t>(columns_.size()))
    RaiseHalvex(10376, THalvexMessage::InvalidFieldNumber, {column, static_cast<std::int64_t>(columns_.size())});
  const THalvexFieldLink& link = columns_[static_cast<std::size_t>(column)];
  if (link.IsExpression) {
    THalvexAO::GetColumnValue(value, column);
    return;
  }
  if (link.SourceColumn < 0) {
    // A column the input left out: nothing reads it (NarrowInput).
    RaiseHalvex(10377, THalvexMessage::InvalidFieldLink, {link.TableName, column});
  }
  if (accumulating_) {
    left_->ResultValue(link.SourceColumn, value);
    return;
  }
  if (static_cast<std::size_t>(column) < firstRow_.size()) {
    value = firstRow_[static_cast<std::size_t>(column)];
  } else {
    value.SetNull();
  }
}

// --- union ------------------------------------------------------------------------------------

THalvexAOUnion::THalvexAOUnion(std::unique_ptr<THalvexAO> left, std::unique_ptr<THalvexAO> right, std::uint8_t kind,
                               bool all, bool corresponding, const std::vector<std::string>& correspondingBy)
    : kind_(kind), all_(all) {
  left_ = std::move(left);
  right_ = std::move(right);
  const std::int32_t nl = left_->ResultColumnCount();
  const std::int32_t nr = right_->ResultColumnCount();
  auto nameOf = [](const THalvexFieldLink& link) { return link.DisplayName.empty() ? link.Name : link.DisplayName; };
  auto isBlob = [](const THalvexFieldLink& link) { return link.DataType >= 31 && link.DataType <= 35; };
  if (corresponding) {
    for (std::int32_t i = 0; i < nl; ++i) {
      const std::string name = nameOf(left_->ResultColumn(i));
      if (!correspondingBy.empty()) {
        bool listed = false;
        for (const std::string& by : correspondingBy) listed = listed || SameName(by, name);
        if (!listed) continue;
      }
      for (std::int32_t j = 0; j < nr; ++j)
        if (SameName(nameOf(right_->ResultColumn(j)), name) && !isBlob(left_->ResultColumn(i)) &&
            !isBlob(right_->ResultColumn(j))) {
          leftColumns_.push_back(i);
          rightColumns_.push_back(j);
          break;
        }
    }
    if (leftColumns_.empty()) RaiseHalvex(10333, THalvexMessage::EmptyFieldListCount, {0});
  } else {
    if (nl != nr) RaiseHalvex(10330, THalvexMessage::DifferentListsLength, {nl, nr});
    for (std::int32_t i = 0; i < nl; ++i) {
      leftColumns_.push_back(i);
      rightColumns_.push_back(i);
    }
  }
  for (std::size_t k = 0; k < leftColumns_.size(); ++k) {
    THalvexFieldLink link = left_->ResultColumn(leftColumns_[k]);
    const THalvexFieldLink& other = right_->ResultColumn(rightColumns_[k]);
    link.Name = nameOf(link);
    link.DisplayName = link.Name;
    link.SourceOperator = left_.get();
    link.SourceColumn = leftColumns_[k];
    link.Hidden = false;
    link.IsExpression = false;
    link.IsAggregate = false;
    link.Expression = nullptr;
    link.OwnedExpression.reset();
    // Text of both sides fits the wider one.
    if (other.Size > link.Size) link.Size = other.Size;
    if (link.DataType != other.DataType && link.DataType >= 5 && link.DataType <= 11 && other.DataType >= 5 &&
        other.DataType <= 11)
      link.DataType = 8;  // hftLargeInt holds every integer width
    columns_.push_back(std::move(link));
    projection_.push_back(static_cast<std::int32_t>(k));
  }
  SetDistinctMode(!all);
}

THalvexAOUnion::~THalvexAOUnion() = default;

void THalvexAOUnion::Materialize() {
  other_.Clear();
  if (kind_ != 0) {
    row_.resize(rightColumns_.size());
    for (right_->First(); !right_->Eof(); right_->Next()) {
      for (std::size_t k = 0; k < rightColumns_.size(); ++k) right_->ResultValue(rightColumns_[k], row_[k]);
      other_.AddCounted(RowHash(row_), row_);
    }
  }
  THalvexAO::Materialize();
  other_.Clear();
}

void THalvexAOUnion::Settle() {
  if (kind_ == 0) {
    if (!onRight_ && left_->Eof()) {
      onRight_ = true;
      right_->First();
    }
    return;
  }
  // INTERSECT keeps the left rows found on the right, EXCEPT those not found;
  // with ALL each right row answers for one left row.
  row_.resize(leftColumns_.size());
  for (; !left_->Eof(); left_->Next()) {
    for (std::size_t k = 0; k < leftColumns_.size(); ++k) left_->ResultValue(leftColumns_[k], row_[k]);
    const std::uint32_t hash = RowHash(row_);
    const bool found = all_ ? other_.Take(hash, row_) > 0 : other_.Contains(hash, row_);
    if (found == (kind_ == 1)) return;
  }
}

void THalvexAOUnion::RawFirst() {
  onRight_ = false;
  left_->First();
  Settle();
}

void THalvexAOUnion::RawNext() {
  if (onRight_) {
    right_->Next();
    return;
  }
  left_->Next();
  Settle();
}

bool THalvexAOUnion::RawEof() { return onRight_ ? right_->Eof() : left_->Eof(); }

std::int64_t THalvexAOUnion::RawRecordCount() { return left_->RecordCount() + right_->RecordCount(); }

void THalvexAOUnion::GetColumnValue(THalvexVariant& value, std::int32_t column) {
  if (column < 0 || column >= static_cast<std::int32_t>(columns_.size()))
    RaiseHalvex(10376, THalvexMessage::InvalidFieldNumber, {column, static_cast<std::int64_t>(columns_.size())});
  if (columns_[static_cast<std::size_t>(column)].IsExpression) {
    THalvexAO::GetColumnValue(value, column);
    return;
  }
  if (onRight_) {
    right_->ResultValue(rightColumns_[static_cast<std::size_t>(column)], value);
  } else {
    left_->ResultValue(leftColumns_[static_cast<std::size_t>(column)], value);
  }
}

}  // namespace halvex
