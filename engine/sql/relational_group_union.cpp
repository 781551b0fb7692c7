// The grouping operator (streaming groups over a sorted input) and the
// union operator (UNION, INTERSECT, EXCEPT).

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/access/local_cursor.h"
#include "engine/client/names.h"
#include "engine/expr/expr_arith.h"
#include "engine/expr/expr_functions.h"
#include "engine/sql/relational_operator.h"
#include "engine/sql/sql_fields.h"
#include "engine/storage/data_types.h"
#include "engine/storage/field_def.h"
#include "engine/storage/field_values.h"
#include "engine/storage/exception.h"
#include "engine/storage/temporary_limits.h"
#include "platform/rtl/exception.h"

namespace halvex {

// --- grouping -------------------------------------------------------------------------------

THalvexAOGroupBy::THalvexAOGroupBy(std::unique_ptr<THalvexAO> input,
                                   const std::vector<std::pair<std::string, std::string>>& groupFields) {
  // The grouping result exposes the input's columns; the projection starts as all of them in input
  // order.
  left_ = std::move(input);
  AddInputColumns(*left_, true);
  for (std::size_t i = 0; i < columns_.size(); ++i) projection_.push_back(static_cast<std::int32_t>(i));
  std::vector<std::int32_t> matches;
  for (std::size_t i = 0; i < groupFields.size(); ++i) {
    // Each GROUP BY name must match exactly one column. The raised error's last argument is 1 when
    // the name matched several columns and 0 when it matched none.
    const std::int32_t found = FindColumns(groupFields[i].first, groupFields[i].second, matches);
    if (found != 1)
      RaiseHalvex(10343, THalvexMessage::InvalidJoinField,
                  {groupFields[i].first, groupFields[i].second, static_cast<std::int64_t>(i), found > 0 ? 1 : 0});
    groupColumns_.push_back(matches.back());
  }
  // Without GROUP BY the whole input is one group, and no order is requested from the input.
  noGroupFields_ = groupColumns_.empty();
  // Equal keys must be adjacent: the input delivers its rows sorted by them.
  if (!noGroupFields_) left_->RequestOrder(groupColumns_);
}

THalvexAOGroupBy::~THalvexAOGroupBy() = default;

void THalvexAOGroupBy::SetProjection(std::vector<THalvexSelectListItem>& items, bool selectAll, bool distinct) {
  std::vector<std::int32_t> matches;
  for (const THalvexSelectListItem& item : items) {
    // Expressions, table.* and * are left to the base projection. Every other select-list column
    // must be one of the group columns.
    if (item.IsExpression || item.AllFieldsOfTable || item.FieldName == "*") continue;
    if (FindColumns(item.TableName, item.FieldName, matches) == 0)
      RaiseHalvex(10341, THalvexMessage::CannotFindFieldInTable, {item.FieldName, item.TableName});
    bool grouped = false;
    // Only the first column matching the name is checked against the group columns.
    for (std::int32_t column : groupColumns_) grouped = grouped || column == matches.front();
    if (!grouped)
      RaiseHalvex(10342, THalvexMessage::FieldNotInGroupBy,
                  {item.TableName, item.FieldName, matches.front(), columns_[static_cast<std::size_t>(matches.front())].Name});
  }
  // After the base projection, the expression columns decide whether there are aggregates. They
  // also decide whether the only expressions are bare COUNT(*). Example: SELECT COUNT(*) without
  // GROUP BY sets countAllOnly_. SELECT COUNT(*), 1 does not, because the non-aggregate expression
  // clears onlyCountAll.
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

// Select-list aggregates get action(expression, n). Aggregate condition conjuncts are reset when n
// is negative and otherwise accumulate n rows.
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

// An aggregate in the condition also counts as an aggregate. Any condition rules out the COUNT(*)
// shortcut, which reads no rows.
void THalvexAOGroupBy::Materialize() {
  if (!condition_.empty() && !hasAggregates_) {
    for (const THalvexExprNodePtr& conjunct : condition_) hasAggregates_ = hasAggregates_ || conjunct->HasAggregate();
  }
  countAllOnly_ = countAllOnly_ && condition_.empty();
  // An input read from sorted record ids, or gathered by key, is read
  // once: it goes when the groups are made, or fail to be (the next
  // execution makes it anew).
  struct TDrop {
    // The destructor runs when Materialize returns or throws. byKey is a reference to hashed_, so
    // the drop matches the path in use at that moment, even after SortInputAfterAll has cleared
    // hashed_.
    THalvexAO& input;
    const bool& byKey;
    ~TDrop() {
      if (byKey)
        input.DropResultTable();
      else
        input.DropSortedResult();
    }
  } drop{*left_, hashed_};
  // The groups gathered by key are read once into the result.
  struct TFreeGroups {
    // The group table is freed on the way out either way, since LoadGroup has copied each group
    // out of it while the rows were read.
    THalvexGroupTable& groups;
    ~TFreeGroups() { groups.Free(); }
  } freeGroups{groups_};
  THalvexAO::Materialize();
}

namespace {

// Marks the columns of op that field nodes under node read; false when a
// field bound to op has no column yet (then every column counts as read).
bool MarkFieldsRead(const THalvexExprNode& node, const THalvexRelationalOperatorBinding& op,
                    std::vector<bool>& read) {
  // Fields bound to another operator are ignored. A field of op with no valid column makes the
  // caller assume every column is read.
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

// NarrowInput renumbers the links' source columns before ChooseHashing records them, so the hashed
// path sees the narrowed input. Both run only once, before the result is materialized.
void THalvexAOGroupBy::Open(bool isRoot) {
  if (!materialized_) {
    BindOwnExpressions();
    NarrowInput();
    ChooseHashing();
  }
  THalvexAO::Open(isRoot);
}

// --- grouping by key in one pass --------------------------------------------------------

namespace {

// A base type counts as a whole number when it lies between hbtInt8 and hbtUInt32 in the type
// numbering.
bool IsWholeNumberType(std::uint8_t base) noexcept { return base >= hbtInt8 && base <= hbtUInt32; }

// The byte width of each whole-number base type; 32-bit types fall to the default of 4.
std::int32_t WholeNumberSize(std::uint8_t base) noexcept {
  switch (base) {
    case hbtInt8:
    case hbtUInt8:
      return 1;
    case hbtInt16:
    case hbtUInt16:
      return 2;
    case hbtInt64:
      return 8;
    default:
      return 4;
  }
}

// memcpy reads values at any alignment. Signed types are sign-extended and unsigned ones
// zero-extended, so a byte of all ones reads as -1 for hbtInt8 and 255 for hbtUInt8.
std::int64_t LoadWholeNumber(const std::uint8_t* p, std::uint8_t base) noexcept {
  switch (base) {
    case hbtInt8: {
      std::int8_t v;
      std::memcpy(&v, p, 1);
      return v;
    }
    case hbtInt16: {
      std::int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case hbtInt32: {
      std::int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case hbtInt64: {
      std::int64_t v;
      std::memcpy(&v, p, 8);
      return v;
    }
    case hbtUInt8:
      return *p;
    case hbtUInt16: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

}  // namespace

// Result columns that read the same input column share one entry. The returned index is that
// entry's place in list. The type comes from the link until PlaceHashColumns or ReadHashColumn
// finds the stored one.
std::int32_t THalvexAOGroupBy::HashColumnFor(std::vector<THashColumn>& list, std::int32_t column) {
  const THalvexFieldLink& link = columns_[static_cast<std::size_t>(column)];
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].ResultColumn == link.SourceColumn) return static_cast<std::int32_t>(i);
  THashColumn read;
  read.ResultColumn = link.SourceColumn;
  read.BaseType = static_cast<std::uint8_t>(FieldTypeToBaseType(link.DataType));
  read.Size = WholeNumberSize(read.BaseType);
  list.push_back(read);
  return static_cast<std::int32_t>(list.size()) - 1;
}

bool THalvexAOGroupBy::HashableAggregate(THalvexExprNodeAggregated& node) {
  // A DISTINCT aggregate needs the values themselves, which the group table does not keep.
  if (node.Distinct) return false;
  // COUNT(*) keeps -1 and is answered from the group's row count alone.
  std::int32_t argument = -1;
  switch (node.Operator) {
    case THalvexExprOp::CountAll:
      break;
    case THalvexExprOp::Count:
    case THalvexExprOp::Sum:
    case THalvexExprOp::Min:
    case THalvexExprOp::Max: {
      if (node.ChildCount() < 1) return false;
      const auto* field = dynamic_cast<const THalvexExprNodeField*>(&node.Child(0));
      // The argument must be a field of this operator that reads a whole-number input column
      // directly; an expression argument keeps the sorted path.
      if (field == nullptr || field->BoundOperator() != this) return false;
      const std::int32_t column = field->FieldNo();
      if (column < 0 || static_cast<std::size_t>(column) >= columns_.size()) return false;
      const THalvexFieldLink& link = columns_[static_cast<std::size_t>(column)];
      if (link.IsExpression || link.SourceOperator != left_.get() || link.SourceColumn < 0 ||
          !IsWholeNumberType(static_cast<std::uint8_t>(FieldTypeToBaseType(link.DataType))))
        return false;
      argument = HashColumnFor(hashArguments_, column);
      break;
    }
    default:
      return false;
  }
  // The aggregate's index in hashAggregates_ becomes its slot in the group table, so the table's
  // slot limit caps the count.
  if (hashAggregates_.size() >= static_cast<std::size_t>(THalvexGroupTable::kMaxAggregates)) return false;
  hashAggregates_.push_back({&node, argument});
  return true;
}

// A node is hashable when every field of this operator under it shows a key, since LoadGroup
// restores only key columns. Every aggregate under it must also be hashable.
bool THalvexAOGroupBy::HashableNode(THalvexExprNode& node) {
  // A sub-query may read this operator's columns from inside its own tree.
  if (dynamic_cast<THalvexExprNodeSubQuery*>(&node) != nullptr) return false;
  if (auto* aggregate = dynamic_cast<THalvexExprNodeAggregated*>(&node)) return HashableAggregate(*aggregate);
  if (const auto* field = dynamic_cast<const THalvexExprNodeField*>(&node)) {
    // Fields of other operators (outer references) do not depend on the group's rows.
    if (field->BoundOperator() != this) return true;
    const std::int32_t column = field->FieldNo();
    return column >= 0 && static_cast<std::size_t>(column) < keyOfColumn_.size() &&
           keyOfColumn_[static_cast<std::size_t>(column)] >= 0;
  }
  for (THalvexExprNodePtr& child : node.Children)
    if (child != nullptr && !HashableNode(*child)) return false;
  return true;
}

void THalvexAOGroupBy::ChooseHashing() {
  // Decided once per operator. After a fallback (SortInputAfterAll) the sorted path stays chosen
  // for later executions.
  if (hashDecided_) return;
  hashDecided_ = true;
  hashed_ = false;
  hashKeys_.clear();
  hashArguments_.clear();
  hashAggregates_.clear();
  // -1 marks a column that shows no key. HashableNode and LoadGroup read this map.
  keyOfColumn_.assign(columns_.size(), -1);
  // Grouping by key needs GROUP BY columns. The COUNT(*) shortcut needs no grouping at all.
  THalvexAO& input = *left_;
  // The input's rows are taken as it delivers them: one that decides its
  // rows by their order (TOP) or by all its columns (DISTINCT) keeps the
  // sorted path, as does one opened already.
  if (noGroupFields_ || countAllOnly_ || input.HasTop() || input.UsesRowHashes() || input.Materialized()) return;
  // More keys than the group table holds keep the sorted path.
  if (groupColumns_.size() > static_cast<std::size_t>(THalvexGroupTable::kMaxKeys)) return;
  // Every key must be a plain whole-number column of the input; one text or expression key keeps
  // the sorted path.
  for (std::int32_t column : groupColumns_) {
    const THalvexFieldLink& link = columns_[static_cast<std::size_t>(column)];
    if (link.IsExpression || link.SourceOperator != &input || link.SourceColumn < 0 ||
        !IsWholeNumberType(static_cast<std::uint8_t>(FieldTypeToBaseType(link.DataType))))
      return;
    HashColumnFor(hashKeys_, column);
  }
  // Every plain column of the key's source columns (an aliased copy too)
  // shows that key; any other plain column would show a row of the group.
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    // Example: with keys on input column 2, result columns c0 and c3 both reading input column 2
    // map to key 0.
    const THalvexFieldLink& link = columns_[c];
    if (link.IsExpression || link.SourceOperator != &input) continue;
    for (std::size_t k = 0; k < hashKeys_.size(); ++k)
      if (hashKeys_[k].ResultColumn == link.SourceColumn) keyOfColumn_[c] = static_cast<std::int32_t>(k);
  }
  auto shown = [&](std::int32_t column) {
    const THalvexFieldLink& link = columns_[static_cast<std::size_t>(column)];
    return link.IsExpression || keyOfColumn_[static_cast<std::size_t>(column)] >= 0;
  };
  // Every projected or extra column must be an expression or a key: other plain columns would need
  // a row of the group, which is not kept.
  for (std::int32_t column : projection_)
    if (!shown(column)) return;
  for (std::int32_t column : extraColumns_)
    if (!shown(column)) return;
  for (THalvexFieldLink& link : columns_)
    if (link.IsExpression && (link.Expression == nullptr || link.Expression->Root() == nullptr ||
                              !HashableNode(*link.Expression->Root())))
      return;
  for (THalvexExprNodePtr& conjunct : condition_)
    if (!HashableNode(*conjunct)) return;
  // The groups come out in the group table's sorted order, so the input need not sort its rows.
  hashed_ = true;
  input.DropRequestedOrder();
}

// FieldNo and Offset of -1 make ReadHashColumn read the column as a value through ResultValue.
void THalvexAOGroupBy::PlaceHashColumns() {
  // Where the input's result holds each column, read from its cursor's
  // record buffer; a column not held there as a whole number is read as a
  // value.
  const THalvexLocalCursor* cursor = left_->ResultCursor();
  const bool bytes = cursor != nullptr && left_->ResultBuffer() != nullptr;
  auto place = [&](THashColumn& column) {
    column.FieldNo = -1;
    column.Offset = -1;
    if (!bytes) return;
    const std::int32_t field = left_->ResultFieldNo(column.ResultColumn);
    if (field < 0 || field >= cursor->FieldDefs.Count()) return;
    const THalvexFieldDef& def = *cursor->FieldDefs.Items(field);
    // The raw bytes are used only when the stored width is exactly the whole-number width, so
    // LoadWholeNumber reads the right bytes.
    if (!IsWholeNumberType(def.BaseType()) || def.MemoryOffset < 0 || def.DataSize() != WholeNumberSize(def.BaseType()))
      return;
    column.FieldNo = field;
    column.Offset = def.MemoryOffset;
    column.BaseType = def.BaseType();
    column.Size = def.DataSize();
  };
  for (THashColumn& column : hashKeys_) place(column);
  for (THashColumn& column : hashArguments_) place(column);
}

bool THalvexAOGroupBy::ReadHashColumn(THashColumn& column, std::int64_t& value) {
  // Example of the bit test: field 10 is bit 2 of byte 1. A NULL reports false and leaves value
  // unchanged.
  if (column.FieldNo >= 0) {
    const std::uint8_t* record = left_->ResultBuffer();
    // The NULL bit of the field, as FieldIsNull reads it, without a call per row.
    if ((record[column.FieldNo / 8] >> (column.FieldNo % 8) & 1) != 0) return false;
    value = LoadWholeNumber(record + column.Offset, column.BaseType);
    return true;
  }
  // Value path, for columns PlaceHashColumns could not place in the record buffer.
  left_->ResultValue(column.ResultColumn, scratch_);
  if (scratch_.IsNull()) return false;
  // The value's own type is what the sorted path would show.
  if (IsWholeNumberType(scratch_.DataType())) {
    // A whole-number value's own type replaces the column's, so LoadGroup shows keys and MIN/MAX
    // with the type the sorted path would show.
    column.BaseType = scratch_.DataType();
    column.Size = WholeNumberSize(column.BaseType);
  }
  value = scratch_.AsInt64();
  return true;
}

bool THalvexAOGroupBy::GatherGroups() {
  THalvexAO& input = *left_;
  const auto keys = static_cast<std::int32_t>(hashKeys_.size());
  // The groups may take the memory that one sort run of the sorted path
  // may take; more go that way after all.
  groups_.Reset(keys, static_cast<std::int32_t>(hashAggregates_.size()), TemporaryAvailableMemory() / 10);
  // One word per key plus a last word for the NULL mask.
  rowKey_.assign(static_cast<std::size_t>(keys) + 1, 0);
  // Placed on each gather, because the input's cursor and buffer may differ between executions.
  PlaceHashColumns();
  const std::int32_t rowsWord = groups_.RowsWord();
  const std::int32_t overflowWord = groups_.OverflowWord();
  for (input.First(); !input.Eof(); input.Next()) {
    std::uint64_t nulls = 0;
    for (std::int32_t k = 0; k < keys; ++k) {
      std::int64_t value = 0;
      // A NULL key stores 0 and sets bit k of the mask, so all NULLs of a column form one group
      // apart from a real 0. Example: keys (5, NULL) give the words {5, 0, 2}.
      if (!ReadHashColumn(hashKeys_[static_cast<std::size_t>(k)], value)) nulls |= std::uint64_t{1} << k;
      rowKey_[static_cast<std::size_t>(k)] = value;
    }
    rowKey_[static_cast<std::size_t>(keys)] = static_cast<std::int64_t>(nulls);
    // Find creates the group when it is new. Null means the table has reached its memory, and the
    // caller falls back to sorting.
    std::int64_t* entry = groups_.Find(rowKey_.data());
    if (entry == nullptr) return false;
    // The group's row count answers COUNT(*) and is passed to every aggregate in LoadGroup.
    ++entry[rowsWord];
    for (std::size_t a = 0; a < hashAggregates_.size(); ++a) {
      const THashAggregate& aggregate = hashAggregates_[a];
      // COUNT(*) needs no argument. A NULL argument is skipped, so seen counts only non-NULL
      // values.
      if (aggregate.Argument < 0) continue;
      std::int64_t value;
      if (!ReadHashColumn(hashArguments_[static_cast<std::size_t>(aggregate.Argument)], value)) continue;
      const auto slot = static_cast<std::int32_t>(a);
      // seen is the number of non-NULL values so far and answers COUNT(column). total holds the
      // running SUM, MIN or MAX.
      std::int64_t& seen = entry[groups_.CountWord(slot)];
      std::int64_t& total = entry[groups_.ValueWord(slot)];
      switch (aggregate.Node->Operator) {
        case THalvexExprOp::Sum:
          // Raised when the group comes out, where the sorted path
          // raises it: after the groups before it.
          if (__builtin_add_overflow(total, value, &total)) entry[overflowWord] |= std::int64_t{1} << a;
          break;
        // seen of 0 means this is the group's first value, which becomes the minimum (or maximum)
        // as it stands.
        case THalvexExprOp::Min:
          if (seen == 0 || value < total) total = value;
          break;
        case THalvexExprOp::Max:
          if (seen == 0 || value > total) total = value;
          break;
        default:
          break;
      }
      ++seen;
    }
  }
  // LoadGroup reads the groups through Sorted(i) in the order this prepares.
  groups_.Sort();
  return true;
}

void THalvexAOGroupBy::SortInputAfterAll() {
  // With hashed_ cleared, RawFirst continues on the sorted path, and the Materialize guard drops
  // the input as a sorted result.
  hashed_ = false;
  groups_.Free();
  // The input is made again, sorted by the key as the sorted path asks
  // for it; later executions take that path from the start.
  std::vector<std::int32_t> order;
  // The order is given in the input's own column numbers, read from the key links' source columns.
  for (std::int32_t column : groupColumns_) order.push_back(columns_[static_cast<std::size_t>(column)].SourceColumn);
  THalvexAO& input = *left_;
  input.ReOpen();
  input.RequestOrder(order);
  input.Open(false);
}

void THalvexAOGroupBy::LoadGroup(std::int32_t i) {
  const std::int64_t* entry = groups_.Sorted(i);
  // A SUM that overflowed in this group raises only when this group is loaded.
  if (entry[groups_.OverflowWord()] != 0) throw platform::EIntOverflow("Integer overflow");
  // The mask word follows the key words, as GatherGroups wrote it.
  const std::uint64_t nulls = static_cast<std::uint64_t>(entry[hashKeys_.size()]);
  firstRow_.resize(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (columns_[c].IsExpression) continue;
    const std::int32_t key = keyOfColumn_[c];
    // ChooseHashing admits only key columns among shown plain columns, so the others can be NULL.
    if (key < 0) {
      firstRow_[c].SetNull();
      continue;
    }
    const THashColumn& column = hashKeys_[static_cast<std::size_t>(key)];
    // A NULL key is cleared with the key's type, so it keeps the type the sorted path would give
    // it.
    if ((nulls >> key & 1) != 0) {
      firstRow_[c].Clear(column.BaseType);
    } else {
      // Whole numbers are stored little-endian: the value's low bytes.
      firstRow_[c].SetData(&entry[key], column.Size, false, 1, column.BaseType);
    }
  }
  // The group's row count, narrowed to 32 bits for the aggregate nodes.
  const auto rows = static_cast<std::int32_t>(entry[groups_.RowsWord()]);
  for (std::size_t a = 0; a < hashAggregates_.size(); ++a) {
    const THashAggregate& aggregate = hashAggregates_[a];
    THalvexExprNodeAggregated& node = *aggregate.Node;
    // COUNT(*): the row count alone is the result.
    if (aggregate.Argument < 0) {
      node.LoadGroupResult(rows, nullptr, 0, hbtInt32);
      continue;
    }
    const auto slot = static_cast<std::int32_t>(a);
    const std::int64_t seen = entry[groups_.CountWord(slot)];
    const std::int64_t& total = entry[groups_.ValueWord(slot)];
    const THashColumn& column = hashArguments_[static_cast<std::size_t>(aggregate.Argument)];
    switch (node.Operator) {
      case THalvexExprOp::Sum:
        // A group of NULLs only sums to 0, as the accumulated sum does.
        node.LoadGroupResult(rows, &total, 8, hbtInt64);
        break;
      case THalvexExprOp::Min:
      case THalvexExprOp::Max:
        // MIN or MAX over NULLs only gives a NULL of the argument's type.
        if (seen == 0)
          node.LoadGroupResult(rows, nullptr, 0, column.BaseType);
        else
          node.LoadGroupResult(rows, &total, column.Size, column.BaseType);
        break;
      default:  // COUNT
        node.LoadGroupResult(static_cast<std::int32_t>(seen), nullptr, 0, column.BaseType);
        break;
    }
  }
}

// Drops from a table or join input the columns that nothing here reads, so that fewer values are
// stored and read per row.
void THalvexAOGroupBy::NarrowInput() {
  if (narrowed_) return;
  narrowed_ = true;
  // Only plain inputs: a DISTINCT or TOP input decides its rows by all its
  // columns.
  THalvexAO& input = *left_;
  // An input that is already materialized keeps its columns.
  if (input.UsesRowHashes() || input.HasTop() || input.Materialized()) return;
  if (dynamic_cast<THalvexAOTable*>(&input) == nullptr && dynamic_cast<THalvexAOJoin*>(&input) == nullptr) return;
  // Indexed by this operator's columns: group, projected and extra columns, and every column read
  // by expressions or conditions.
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
    // A link outside the input's columns leaves the input as it is.
    if (link.SourceColumn < 0 || static_cast<std::size_t>(link.SourceColumn) >= inputColumns) return;
    keep[static_cast<std::size_t>(link.SourceColumn)] = true;
  }
  // A result table needs a field even when only rows are counted.
  if (inputColumns > 0 && std::find(keep.begin(), keep.end(), true) == keep.end()) keep[0] = true;
  // Example: 5 input columns with 1 and 3 kept give renumbered {-1, 0, -1, 1, -1}. The links to 1
  // and 3 become 0 and 1, and the others become -1.
  std::vector<std::int32_t> renumbered(inputColumns, -1);
  std::int32_t kept = 0;
  for (std::size_t i = 0; i < inputColumns; ++i)
    if (keep[i]) renumbered[i] = kept++;
  // Nothing to drop: the input and the links stay as they are.
  if (static_cast<std::size_t>(kept) == inputColumns) return;
  input.KeepResultColumns(keep);
  // Links to a dropped column stay unread; -1 marks them.
  for (THalvexFieldLink& link : columns_)
    if (!link.IsExpression && link.SourceOperator == &input && link.SourceColumn >= 0)
      link.SourceColumn = renumbered[static_cast<std::size_t>(link.SourceColumn)];
}

// Reads one group, starting at the input's current row. It stops at the first row of the next
// group, which is left current for the following call, or at the end of the input.
void THalvexAOGroupBy::ReadGroup() {
  THalvexAO& input = *left_;
  const auto reset = [](THalvexExpression& e, std::int32_t) { e.ResetAggregate(); };
  const auto accumulate = [](THalvexExpression& e, std::int32_t n) { e.Accumulate(n); };
  // While set, GetColumnValue reads plain columns from the input's current row, which is where
  // aggregate arguments come from.
  accumulating_ = true;
  ForEachAggregate(reset, -1);
  if (countAllOnly_) {
    // The row count alone answers COUNT(*): the rows need not be read.
    ForEachAggregate(accumulate, static_cast<std::int32_t>(input.RecordCount()));
    inputDone_ = true;
    accumulating_ = false;
    return;
  }
  // The first row's plain values are kept for the columns shown after the group has been read
  // past.
  firstRow_.resize(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (columns_[c].IsExpression) continue;
    // A column NarrowInput dropped has no source and shows NULL.
    if (columns_[c].SourceColumn < 0) {
      firstRow_[c].SetNull();
    } else {
      input.ResultValue(columns_[c].SourceColumn, firstRow_[c]);
    }
  }
  groupValues_.resize(groupColumns_.size());
  for (std::size_t g = 0; g < groupColumns_.size(); ++g) groupValues_[g] = firstRow_[static_cast<std::size_t>(groupColumns_[g])];
  // Byte comparison when every key field allows it (PrepareKeyBytes). Otherwise the key values are
  // compared.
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
  // A break leaves the next group's first row current. Eof here means that this group was the last
  // one.
  inputDone_ = input.Eof();
  accumulating_ = false;
}

// Prepares the byte comparison of group keys. Each key field takes one NULL-flag byte plus its
// data bytes: an Int32 key and an Int16 key need 1 + 4 + 1 + 2 = 8 bytes. Any key whose bytes
// cannot stand for its value disables the byte path altogether.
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
    // The NULL flag byte comes first, so a NULL and a stored value never compare equal.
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
    // A row continues the group only when its NULL flag matches the saved one. The data bytes are
    // then compared only for non-NULL keys.
    if ((*saved++ != 0) != null) return false;
    if (!null && std::memcmp(saved, record + def.MemoryOffset, static_cast<std::size_t>(def.DataSize())) != 0)
      return false;
    saved += def.DataSize();
  }
  return true;
}

// Each first read starts a new execution over the input. The hashed path loads the first group at
// once and serves every group from the group table.
void THalvexAOGroupBy::RawFirst() {
  eof_ = false;
  inputDone_ = false;
  if (hashed_) {
    accumulating_ = false;
    if (GatherGroups()) {
      CountAO(&THalvexAOStatistics::HashedGroupings);
      groupAt_ = 0;
      // An empty input gives no groups on the hashed path. ChooseHashing requires GROUP BY
      // columns, so no row of empty aggregates is needed.
      eof_ = groups_.Count() == 0;
      if (!eof_) LoadGroup(0);
      return;
    }
    // The groups did not fit: the input is made again, sorted, and read on the sorted path below.
    SortInputAfterAll();
  }
  // Prepared on every first read, since the input's buffer and fields may differ after a reopen.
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
    // No input row is left to show, so plain columns read as empty values.
    firstRow_.assign(columns_.size(), THalvexVariant());
    accumulating_ = false;
    inputDone_ = true;
    return;
  }
  eof_ = true;
}

void THalvexAOGroupBy::RawNext() {
  if (hashed_) {
    if (eof_) return;
    // Stays at eof once every group has been read.
    eof_ = ++groupAt_ >= groups_.Count();
    if (!eof_) LoadGroup(groupAt_);
    return;
  }
  // The previous ReadGroup reached the input's end, so no row of a next group is pending.
  if (inputDone_) {
    eof_ = true;
    return;
  }
  ReadGroup();
}

bool THalvexAOGroupBy::RawEof() { return eof_; }

// The input's row count, taken as the grouping's count.
std::int64_t THalvexAOGroupBy::RawRecordCount() { return left_->RecordCount(); }

void THalvexAOGroupBy::GetColumnValue(THalvexVariant& value, std::int32_t column) {
  if (column < 0 || column >= static_cast<std::int32_t>(columns_.size()))
    RaiseHalvex(10376, THalvexMessage::InvalidFieldNumber, {column, static_cast<std::int64_t>(columns_.size())});
  const THalvexFieldLink& link = columns_[static_cast<std::size_t>(column)];
  if (link.IsExpression) {
    THalvexAO::GetColumnValue(value, column);
    return;
  }
  // Only columns that nothing reads lose their source, so reaching here raises.
  if (link.SourceColumn < 0) {
    // A column the input left out: nothing reads it (NarrowInput).
    RaiseHalvex(10377, THalvexMessage::InvalidFieldNumber, {column, static_cast<std::int64_t>(columns_.size())});
  }
  if (accumulating_) {
    left_->ResultValue(link.SourceColumn, value);
    return;
  }
  // Between groups, plain columns show the group's first row; a column beyond the snapshot shows
  // NULL.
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
  // kind_ 0 is UNION, 1 INTERSECT and any other value EXCEPT, as Settle reads it.
  left_ = std::move(left);
  right_ = std::move(right);
  const std::int32_t nl = left_->ResultColumnCount();
  const std::int32_t nr = right_->ResultColumnCount();
  // A column's name for matching and display is its display name, or its name when that is empty.
  auto nameOf = [](const THalvexFieldLink& link) { return link.DisplayName.empty() ? link.Name : link.DisplayName; };
  auto isBlob = [](const THalvexFieldLink& link) { return link.DataType >= 31 && link.DataType <= 35; };
  if (corresponding) {
    for (std::int32_t i = 0; i < nl; ++i) {
      const std::string name = nameOf(left_->ResultColumn(i));
      // With a BY list only the listed names take part; without one, every left column looks for a
      // right column of the same name.
      if (!correspondingBy.empty()) {
        bool listed = false;
        for (const std::string& by : correspondingBy) listed = listed || SameName(by, name);
        if (!listed) continue;
      }
      // A left column pairs with the first right column of its name. Pairs where either side
      // passes isBlob are left out.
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
    // Without CORRESPONDING, both sides need the same column count and pair by position.
    if (nl != nr) RaiseHalvex(10330, THalvexMessage::DifferentListsLength, {nl, nr});
    for (std::int32_t i = 0; i < nl; ++i) {
      leftColumns_.push_back(i);
      rightColumns_.push_back(i);
    }
  }
  // Result column k takes its name, type and place from the left column of pair k. It is a plain
  // column whose value GetColumnValue reads from the side in use.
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
  // Without ALL, repeated result rows are dropped by the distinct mode.
  SetDistinctMode(!all);
}

THalvexAOUnion::~THalvexAOUnion() = default;

void THalvexAOUnion::Materialize() {
  other_.Clear();
  // For INTERSECT and EXCEPT, the right side is read whole into a hash set of its paired values
  // before the left rows are read.
  if (kind_ != 0) {
    row_.resize(rightColumns_.size());
    for (right_->First(); !right_->Eof(); right_->Next()) {
      for (std::size_t k = 0; k < rightColumns_.size(); ++k) right_->ResultValue(rightColumns_[k], row_[k]);
      other_.Add(RowHash(row_), row_);
    }
  }
  THalvexAO::Materialize();
  // The right rows are needed only while the result is made.
  other_.Clear();
}

void THalvexAOUnion::Settle() {
  // UNION reads the left side, then switches to the right once when the left is at its end.
  if (kind_ == 0) {
    if (!onRight_ && left_->Eof()) {
      onRight_ = true;
      right_->First();
    }
    return;
  }
  // INTERSECT keeps the left rows found on the right, EXCEPT those not found,
  // each left row on its own: with ALL a right row answers for every equal
  // left row (without ALL the projection's DISTINCT drops the repeats).
  row_.resize(leftColumns_.size());
  // Skips left rows until one that is kept. Example: EXCEPT with left {1, 2, 3} and right {2}
  // stops at 1, then at 3, then at the end.
  for (; !left_->Eof(); left_->Next()) {
    for (std::size_t k = 0; k < leftColumns_.size(); ++k) left_->ResultValue(leftColumns_[k], row_[k]);
    if (other_.Contains(RowHash(row_), row_) == (kind_ == 1)) return;
  }
}

// Every first read starts again on the left side.
void THalvexAOUnion::RawFirst() {
  onRight_ = false;
  left_->First();
  Settle();
}

void THalvexAOUnion::RawNext() {
  // On the right side rows come as they are: only left rows are filtered.
  if (onRight_) {
    right_->Next();
    return;
  }
  left_->Next();
  Settle();
}

// Eof follows the side being read; after the switch only the right side's end counts.
bool THalvexAOUnion::RawEof() { return onRight_ ? right_->Eof() : left_->Eof(); }

// The two sides' counts added, whatever the kind.
std::int64_t THalvexAOUnion::RawRecordCount() { return left_->RecordCount() + right_->RecordCount(); }

void THalvexAOUnion::GetColumnValue(THalvexVariant& value, std::int32_t column) {
  if (column < 0 || column >= static_cast<std::int32_t>(columns_.size()))
    RaiseHalvex(10376, THalvexMessage::InvalidFieldNumber, {column, static_cast<std::int64_t>(columns_.size())});
  if (columns_[static_cast<std::size_t>(column)].IsExpression) {
    THalvexAO::GetColumnValue(value, column);
    return;
  }
  // Result column k reads pair k from whichever side is being read.
  if (onRight_) {
    right_->ResultValue(rightColumns_[static_cast<std::size_t>(column)], value);
  } else {
    left_->ResultValue(leftColumns_[static_cast<std::size_t>(column)], value);
  }
}

}  // namespace halvex
