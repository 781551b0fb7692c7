// The table operator: one table or derived table as the source of a SELECT.

#include <cstring>
#include <utility>

#include "engine/access/local_cursor.h"
#include "engine/client/names.h"
#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/expr/expr_logic.h"
#include "engine/sql/relational_operator.h"
#include "engine/sql/sql_params.h"
#include "engine/storage/exception.h"
#include "engine/storage/data_types.h"
#include "engine/storage/record_manager.h"
#include "engine/storage/table_data.h"
#include "engine/storage/field_def.h"
#include "engine/storage/field_values.h"
#include "platform/db/params.h"
#include "platform/rtl/exception.h"

namespace halvex {

// Builds the source from `subQuery`: a THalvexQuery when it is non-empty, otherwise a THalvexTable
// named `tableName`. It then opens the source and allocates one record buffer from the source
// cursor. Finally it makes one column link per visible field, in visible order, with `projection_`
// starting as the identity 0..n-1. Every later read goes through `buffer_` and these links.
THalvexAOTable::THalvexAOTable(const std::string& sessionName, const std::string& databaseName,
                               const std::string& tableName, const std::string& alias, bool inMemory,
                               const std::string& subQuery, const THalvexSQLParams* params)
    : tableName_(tableName), alias_(alias), subQuery_(subQuery), isQuery_(!subQuery.empty()) {
  if (isQuery_) {
    // The alias check comes before anything is built, so a missing alias fails without opening the
    // sub-query.
    if (alias.empty()) RaiseHalvex(11655, THalvexMessage::SubQueryNeedsAlias, {subQuery});
    auto query = std::make_unique<THalvexQuery>();
    query->SetInMemory(inMemory);
    if (!databaseName.empty()) query->SetDatabaseName(databaseName);
    if (!sessionName.empty()) query->SetSessionName(sessionName);
    query->SetSQL(subQuery);
    if (params != nullptr) {
      // Every item in `params` whose name matches a query parameter sets that parameter, and the
      // inner loop does not stop at the first match. With two items of one name, the later item's
      // value is the one that stays.
      for (const auto& param : query->Params()) {
        for (std::int32_t i = 0; i < params->Count(); ++i)
          if (SameName(params->Items(i).Name(), param->Name()))
            param->SetValue(params->Items(i).ToOleVariant());
      }
    }
    source_ = std::move(query);
  } else {
    auto table = std::make_unique<THalvexTable>();
    table->SetInMemory(inMemory);
    if (!databaseName.empty()) table->SetDatabaseName(databaseName);
    if (!sessionName.empty()) table->SetSessionName(sessionName);
    table->SetTableName(tableName);
    // Only in-memory tables are checked here. A missing disk table surfaces at Open below, wrapped
    // as error 10303.
    if (inMemory && !table->Exists()) RaiseHalvex(11505, THalvexMessage::TableDoesNotExist, {tableName});
    source_ = std::move(table);
  }
  // Errors from Open, other than the listed native errors and EOutOfMemory, are rethrown as 10303.
  // That error carries every construction argument and the original message.
  try {
    source_->Open();
  } catch (const EHalvexException& e) {
    // Running out of memory is no fault of the source: it is reported as it is.
    if (e.NativeError() == 30004 || e.NativeError() == 30014 || e.NativeError() == 30015) throw;
    RaiseHalvex(10303, THalvexMessage::CannotOpenTableOrSubQuery,
                {tableName, databaseName, sessionName, inMemory ? 1 : 0, subQuery, e.Message()});
  } catch (const platform::EOutOfMemory&) {
    throw;
  } catch (const platform::Exception& e) {
    RaiseHalvex(10303, THalvexMessage::CannotOpenTableOrSubQuery,
                {tableName, databaseName, sessionName, inMemory ? 1 : 0, subQuery, e.Message()});
  }
  THalvexLocalCursor& cursor = SourceCursor();
  buffer_ = cursor.AllocRecordBuffer();
  for (std::int32_t i = 0; i < cursor.VisibleFieldDefs.Count(); ++i) {
    const auto* visible = cursor.VisibleFieldDefs.Items(i);
    // An AuxID of 0 or more maps the visible field to its place in FieldDefs; otherwise the
    // visible position itself is used. For example, visible field 2 with AuxID 5 reads
    // FieldDefs[5] and gets SourceColumn 5, while AuxID -1 reads FieldDefs[2].
    const std::int32_t fieldNo = visible->AuxID >= 0 ? visible->AuxID : i;
    const THalvexFieldDef& def = *cursor.FieldDefs.Items(fieldNo);
    THalvexFieldLink link;
    // The name comes from the visible field, but type, size and BLOB settings come from the
    // underlying field definition.
    link.Name = visible->Name();
    link.TableName = tableName;
    link.TableAlias = alias;
    link.DataType = def.FieldType();
    link.Size = def.Size();
    link.BlobCompressionAlgorithm = def.BlobCompressionAlgorithm;
    link.BlobCompressionMode = def.BlobCompressionMode;
    link.BlobBlockSize = def.BlobBlockSize;
    link.SourceColumn = fieldNo;
    columns_.push_back(std::move(link));
    // `projection_` holds indexes into `columns_`, not into the cursor. SourceColumn is what
    // reaches the cursor.
    projection_.push_back(i);
  }
}

// The read lock is released first. The cursor's external filter is cleared before `sourceFilter_`
// is destroyed, so the cursor never keeps a pointer to a freed expression. The buffer goes back to
// the same cursor that allocated it.
THalvexAOTable::~THalvexAOTable() {
  EndExecution();
  if (source_ != nullptr && source_->Cursor() != nullptr) {
    THalvexLocalCursor& cursor = *source_->Cursor();
    cursor.SetExternalFilter(nullptr);
    if (buffer_ != nullptr) cursor.FreeRecordBuffer(buffer_);
  }
  sourceFilter_.reset();
  // The query component reads the cursor of the source: the source goes last.
  FreeResult();
}

// Every accessor goes through here, so a source without a cursor raises 11300 instead of being
// dereferenced.
THalvexLocalCursor& THalvexAOTable::SourceCursor() const {
  THalvexLocalCursor* cursor = source_->Cursor();
  if (cursor == nullptr) RaiseHalvex(11300, THalvexMessage::NilPointer);
  return *cursor;
}

void THalvexAOTable::RawFirst() {
  THalvexLocalCursor& cursor = SourceCursor();
  // The buffer is set again before each fetch, so the row always lands in `buffer_`.
  // GetColumnValue and CopyColumnBytes read it from there.
  cursor.RecordBuffer = buffer_;
  cursor.SetBOF();
  // SetBOF followed by one forward fetch yields the first row. Any result other than kGetFound,
  // such as an empty source, marks the end.
  eof_ = cursor.GetRecord(kNavNext) != kGetFound;
}

void THalvexAOTable::RawNext() {
  THalvexLocalCursor& cursor = SourceCursor();
  cursor.RecordBuffer = buffer_;
  eof_ = cursor.GetRecord(kNavNext) != kGetFound;
}

bool THalvexAOTable::RawEof() { return eof_; }

std::int64_t THalvexAOTable::RawRecordCount() { return SourceCursor().GetRecordCount(); }

// In direct mode the rows are read straight from the source cursor; otherwise navigation runs over
// the copied result of the base operator.
void THalvexAOTable::First() {
  if (direct_) {
    RawFirst();
    return;
  }
  THalvexAO::First();
}

void THalvexAOTable::Next() {
  if (direct_) {
    RawNext();
    return;
  }
  THalvexAO::Next();
}

bool THalvexAOTable::Eof() { return direct_ ? eof_ : THalvexAO::Eof(); }

std::int64_t THalvexAOTable::RecordCount() { return direct_ ? RawRecordCount() : THalvexAO::RecordCount(); }

THalvexLocalCursor* THalvexAOTable::ResultCursor() const {
  return direct_ ? source_->Cursor() : THalvexAO::ResultCursor();
}

// In direct mode, result column i goes through `projection_[i]` and then that link's SourceColumn.
// For example, with `projection_` {3,0} and `columns_[3]`.SourceColumn 7, ResultFieldNo(0) is 7. A
// copied result has its own layout, so there i is returned unchanged.
std::int32_t THalvexAOTable::ResultFieldNo(std::int32_t i) const {
  return direct_ ? columns_[static_cast<std::size_t>(projection_[static_cast<std::size_t>(i)])].SourceColumn : i;
}

void THalvexAOTable::ResultValue(std::int32_t i, THalvexVariant& value) {
  if (!direct_) {
    THalvexAO::ResultValue(i, value);
    return;
  }
  THalvexLocalCursor& cursor = SourceCursor();
  cursor.RecordBuffer = buffer_;
  cursor.GetFieldValue(value, ResultFieldNo(i), false);
}

// Column numbers here index `columns_` directly. A non-expression column in range is read from the
// current row in `buffer_`; expression columns and out-of-range numbers go to the base operator.
void THalvexAOTable::GetColumnValue(THalvexVariant& value, std::int32_t column) {
  if (column >= 0 && column < static_cast<std::int32_t>(columns_.size())) {
    const THalvexFieldLink& link = columns_[static_cast<std::size_t>(column)];
    if (!link.IsExpression) {
      THalvexLocalCursor& cursor = SourceCursor();
      cursor.RecordBuffer = buffer_;
      cursor.GetFieldValue(value, link.SourceColumn, false);
      return;
    }
  }
  THalvexAO::GetColumnValue(value, column);
}

// Copies the raw field bytes of the current row into `record` and returns true. It returns false,
// leaving the caller to convert by value, when any of these holds: the column is out of range or
// an expression, there is no buffer, the source field is missing, base types or data sizes differ,
// or the type is a BLOB. For example, a 4-byte integer at source offset 12 and target offset 40
// copies 4 bytes from `buffer_`+12 to `record`+40.
bool THalvexAOTable::CopyColumnBytes(std::int32_t column, const THalvexFieldDef& target, std::uint8_t* record,
                                     std::int32_t field) {
  if (column < 0 || column >= static_cast<std::int32_t>(columns_.size())) return false;
  const THalvexFieldLink& link = columns_[static_cast<std::size_t>(column)];
  if (link.IsExpression || buffer_ == nullptr) return false;
  THalvexLocalCursor& cursor = SourceCursor();
  if (link.SourceColumn < 0 || link.SourceColumn >= cursor.FieldDefs.Count()) return false;
  const THalvexFieldDef& source = *cursor.FieldDefs.Items(link.SourceColumn);
  // BLOB slots refer to the source's own storage: those take the value path.
  if (source.BaseType() != target.BaseType() || source.DataSize() != target.DataSize() ||
      IsBlobBaseType(source.BaseType()))
    return false;
  const bool null = FieldIsNull(buffer_, link.SourceColumn);
  // The null flag is always written; data bytes are copied only for a non-null value.
  SetFieldNull(record, field, null);
  if (!null)
    std::memcpy(record + target.MemoryOffset, buffer_ + source.MemoryOffset, static_cast<std::size_t>(source.DataSize()));
  return true;
}

void THalvexAOTable::InstallSourceFilter() {
  THalvexLocalCursor& cursor = SourceCursor();
  // Clearing through SetExternalFilter first defeats the early return below, so the filter is
  // always installed anew.
  cursor.SetExternalFilter(nullptr);
  InstallSourceFilterKeepingList();
}

void THalvexAOTable::InstallSourceFilterKeepingList() {
  THalvexLocalCursor& cursor = SourceCursor();
  // The filter is already installed, so nothing is done.
  if (cursor.ExternalFilter != nullptr && cursor.ExternalFilter == sourceFilter_.get()) return;
  cursor.ExternalFilter = nullptr;
  // A missing filter or an AND with no children leaves the cursor without an external filter.
  if (sourceFilter_ == nullptr || sourceFilter_->Root() == nullptr || sourceFilter_->Root()->ChildCount() == 0) return;
  sourceFilter_->SetCursor(&cursor);
  cursor.SetExternalFilter(sourceFilter_.get());
}

// In direct mode the lookup is merged into the source filter instead of the base operator's. The
// first `pushedCount_` children of the AND are the pushed conjuncts; resizing to that count
// removes the previous lookup's comparisons. For example, with 2 pushed and 1 earlier lookup
// child, 3 children shrink to 2 before the new ones are added. A null lookup only removes the old
// one.
void THalvexAOTable::SetLookupFilter(THalvexExprNodePtr lookup) {
  if (!direct_) {
    THalvexAO::SetLookupFilter(std::move(lookup));
    return;
  }
  if (sourceFilter_ == nullptr) {
    sourceFilter_ = std::make_unique<THalvexExpression>();
    sourceFilter_->SetRoot(std::make_unique<THalvexExprNodeBoolean>(THalvexExprOp::And));
  }
  DropKeyLookup();
  // The lookup's comparisons sit behind the pushed conjuncts as children of
  // the one AND, where the search sees each of them for an index.
  THalvexExprNode& root = *sourceFilter_->Root();
  root.Children.resize(static_cast<std::size_t>(pushedCount_));
  // An AND lookup is flattened, so each comparison becomes its own child of the root.
  if (lookup != nullptr && lookup->Operator == THalvexExprOp::And) {
    for (THalvexExprNodePtr& comparison : lookup->Children) root.AddChild(std::move(comparison));
  } else if (lookup != nullptr) {
    root.AddChild(std::move(lookup));
  }
  InstallSourceFilter();
}

bool THalvexAOTable::ExternalFilterIsLookupOnly() const {
  if (!direct_) return THalvexAO::ExternalFilterIsLookupOnly();
  // Used directly, the lookup's comparison shares the source filter with
  // the conjuncts pushed onto this table: only alone does the key decide it.
  const THalvexExpression* filter = sourceFilter_.get();
  // This is true only with no pushed conjuncts, exactly one child and this filter installed. A
  // lookup that was an AND of two comparisons leaves two children and gives false.
  return pushedCount_ == 0 && filter != nullptr && filter->Root() != nullptr && filter->Root()->ChildCount() == 1 &&
         SourceCursor().ExternalFilter == filter;
}

// Returns true when the base operator must copy the rows, or false when the source itself can be
// handed out as the result. Along the way it may choose the source's index, for an explicit order
// index or a matching ORDER BY.
bool THalvexAOTable::MustCopy() {
  if (!orderIndex_.empty()) {
    // The source's index orders the rows, whether they are copied or not.
    auto* table = dynamic_cast<THalvexTable*>(source_.get());
    // An order index is honoured only on a table source that has that index; otherwise 11667 is
    // raised.
    if (table == nullptr || SourceCursor().IndexDefs.IndexOfName(orderIndex_) < 0)
      RaiseHalvex(11667, THalvexMessage::IndexNotInTable, {orderIndex_, tableName_});
    table->SetIndexName(orderIndex_);
    // The index is set once; clearing the name keeps later executions from setting it again.
    orderIndex_.clear();
  }
  // A root operator always copies unless a live result was requested.
  if (isRoot_ && !liveRequested_) return true;
  // TOP, DISTINCT, an INTO target, or conditions left in `condition_` (those not pushed to the
  // source) all need the copy.
  if (HasTop() || distinct_ || !intoTable_.empty() || !condition_.empty()) return true;
  for (std::int32_t column : projection_)
    if (columns_[static_cast<std::size_t>(column)].IsExpression) return true;
  // The source's dataset cannot show two fields of one name; a copy makes
  // the names unique.
  if (isRoot_ && projectionSet_) {
    // The names do not change between executions: compared once.
    if (duplicateNames_ < 0) {
      // `duplicateNames_` is -1 until checked, then 0 for none or 1 for a clash. For example,
      // display names "A","B","A" match at i=2, j=0, which sets 1 and stops the outer loop.
      duplicateNames_ = 0;
      for (std::size_t i = 0; i < projection_.size() && duplicateNames_ == 0; ++i)
        for (std::size_t j = 0; j < i; ++j)
          if (SameName(columns_[static_cast<std::size_t>(projection_[i])].DisplayName,
                       columns_[static_cast<std::size_t>(projection_[j])].DisplayName)) {
            duplicateNames_ = 1;
            break;
          }
    }
    if (duplicateNames_ == 1) return true;
  }
  // ORDER BY is served directly only from a table source, with plain-field sort columns and an
  // index matching the names, directions and case options in that order. Otherwise the rows are
  // copied and sorted.
  if (!orderBy_.empty()) {
    auto* table = dynamic_cast<THalvexTable*>(source_.get());
    if (table == nullptr) return true;
    std::vector<std::string> names;
    std::vector<std::string> directions;
    std::vector<std::string> cases;
    for (const TSort& sort : orderBy_) {
      const THalvexFieldLink& link = columns_[static_cast<std::size_t>(sort.ColumnNumber)];
      if (link.IsExpression) return true;
      names.push_back(SourceCursor().FieldDefs.Items(link.SourceColumn)->Name());
      directions.emplace_back(sort.Descending ? "DESC" : "ASC");
      cases.emplace_back(sort.CaseInsensitive ? "NO_CASE" : "CASE");
    }
    const std::string index = SourceCursor().FindIndexByFields(names, directions, cases);
    if (index.empty()) return true;
    table->SetIndexName(index);
  }
  return false;
}

// Returns true only when it filled the cursor's record list through an index key; on false the
// caller resets the list.
bool THalvexAOTable::ListByPushedEquality() {
  // Only the filter "field = constant" alone: a parameterised point lookup
  // executed again and again, where deriving the index condition anew costs
  // more than the lookup itself.
  if (isQuery_ || pushedCount_ != 1 || sourceFilter_ == nullptr || sourceFilter_->Root() == nullptr) return false;
  THalvexExprNode& root = *sourceFilter_->Root();
  if (root.ChildCount() != 1) return false;
  auto* comparison = dynamic_cast<THalvexExprNodeComparison*>(&root.Child(0));
  if (comparison == nullptr || comparison->Operator != THalvexExprOp::Equal || comparison->ChildCount() != 2) return false;
  auto* field = dynamic_cast<THalvexExprNodeField*>(&comparison->Child(0));
  auto* constant = dynamic_cast<THalvexExprNodeConst*>(&comparison->Child(1));
  // Both operand orders are accepted, so "f = 5" and "5 = f" both qualify.
  if (field == nullptr || constant == nullptr) {
    field = dynamic_cast<THalvexExprNodeField*>(&comparison->Child(1));
    constant = dynamic_cast<THalvexExprNodeConst*>(&comparison->Child(0));
  }
  if (field == nullptr || constant == nullptr || constant->Value.IsNull()) return false;
  THalvexLocalCursor& cursor = SourceCursor();
  const std::int32_t fieldNo = field->FieldNo();
  if (cursor.TableData() == nullptr || fieldNo < 0 || fieldNo >= cursor.FieldDefs.Count()) return false;
  const THalvexFieldDef& def = *cursor.FieldDefs.Items(fieldNo);
  // Text compares by collation and its options; it takes the search.
  if (constant->Value.DataType() != def.BaseType() || IsTextBaseType(def.BaseType()) ||
      IsBlobBaseType(def.BaseType()))
    return false;
  // Only the first index whose leading column is the field is used; with no such index the method
  // returns false.
  for (std::int32_t i = 0; i < cursor.IndexDefs.Count(); ++i) {
    const THalvexIndexDef& index = *cursor.IndexDefs.Items(i);
    if (index.Columns.empty() || !SameName(index.Columns.front().FieldName, def.Name())) continue;
    // The key block is record-sized (at least 1 byte) and made once, then reused across
    // executions. Each time, only the field's slot is rewritten with the constant.
    if (!pointKey_) pointKey_ = THalvexMemoryBlock(std::max(cursor.RecordSize, 1), true);
    cursor.SetFieldValue(pointKey_.Bytes(), constant->Value, fieldNo, false);
    // On whole numbers the index's equality of keys is exactly the filter,
    // which then need not run again on each listed record.
    const std::uint8_t type = def.BaseType();
    // The index decides the filter only for base types hbtInt8 through hbtUInt32, and only when
    // this filter is the one installed.
    const bool decided = type >= hbtInt8 && type <= hbtUInt32 && cursor.ExternalFilter == sourceFilter_.get();
    return cursor.TableData()->ListRecordsByKey(cursor, index.ObjectID, pointKey_.Bytes(), decided);
  }
  return false;
}

// The first call moves each conjunct without an aggregate from `condition_` into `sourceFilter_`'s
// AND, counting it in `pushedCount_`. Later executions reuse that filter. Conjuncts with an
// aggregate stay in `condition_`, which makes MustCopy choose a copy.
void THalvexAOTable::Materialize() {
  THalvexLocalCursor& cursor = SourceCursor();
  if (sourceFilter_ == nullptr) {
    // The conjuncts that only this table's fields decide go to the source
    // cursor, where comparisons with constants become index conditions.
    sourceFilter_ = std::make_unique<THalvexExpression>();
    auto root = std::make_unique<THalvexExprNodeBoolean>(THalvexExprOp::And);
    for (auto it = condition_.begin(); it != condition_.end();) {
      if ((*it)->HasAggregate()) {
        ++it;
        continue;
      }
      (*it)->BindToCursor(&cursor);
      (*it)->Prepare();
      ++pushedCount_;
      root->AddChild(std::move(*it));
      it = condition_.erase(it);
    }
    sourceFilter_->SetRoot(std::move(root));
  }
  // The record list of the last execution is refilled by the indexed
  // lookup below, which keeps its room, or else dropped.
  InstallSourceFilterKeepingList();
  // Direct path: the result dataset is the source, and no rows are copied.
  if (!MustCopy()) {
    direct_ = true;
    materialized_ = true;
    resultDataSet_ = source_.get();
    CountAO(&THalvexAOStatistics::DirectResults);
    // A re-execution shows the same columns: the projection made by the
    // first stays on the source cursor.
    if (isRoot_ && projectionSet_ && !sourceProjected_) {
      std::vector<std::string> names;
      std::vector<std::string> aliases;
      for (std::int32_t column : projection_) {
        const THalvexFieldLink& link = columns_[static_cast<std::size_t>(column)];
        // A projected column without a display name raises 11500.
        if (link.DisplayName.empty())
          RaiseHalvex(11500, THalvexMessage::EmptyFieldDisplayName, {tableName_, link.Name, link.SourceColumn});
        names.push_back(cursor.FieldDefs.Items(link.SourceColumn)->Name());
        aliases.push_back(link.DisplayName);
      }
      cursor.SetProjection(names, aliases);
      sourceProjected_ = true;
    }
    // Unless an index lookup filled the record list, it is reset, so the cursor lists records anew
    // through the installed filter.
    if (!ListByPushedEquality()) cursor.ResetRecordList();
    return;
  }
  direct_ = false;
  // The copy path prepares the source's record list the same way before the base operator reads
  // it.
  if (!ListByPushedEquality()) cursor.ResetRecordList();
  THalvexAO::Materialize();
}

// Sub-queries and temporary cursors take no read lock; only a stored table's data does.
THalvexTableData* THalvexAOTable::ReadLockTarget() const {
  THalvexLocalCursor& cursor = SourceCursor();
  return isQuery_ || cursor.Temporary ? nullptr : cursor.TableData();
}

void THalvexAOTable::CollectReadLocks(std::vector<THalvexAOTable*>& tables) {
  // Only tables that can be locked and are not yet locked are collected.
  if (ReadLockTarget() != nullptr && readLocked_ == nullptr) tables.push_back(this);
}

void THalvexAOTable::RunSubQueries() {
  THalvexAO::RunSubQueries();
  // Conjuncts moved into the source filter are no longer in `condition_`, so their sub-queries are
  // run here.
  if (sourceFilter_) RunSubQueriesOf(sourceFilter_->Root());
}

void THalvexAOTable::TakeReadLock() {
  THalvexTableData* table = ReadLockTarget();
  // A second call while locked does nothing, so each lock taken is matched by one Unlock in
  // EndExecution.
  if (table == nullptr || readLocked_ != nullptr) return;
  table->Lock(false);
  readLocked_ = table;
}

// This is safe to call when nothing is locked. The destructor calls it first.
void THalvexAOTable::EndExecution() noexcept {
  if (readLocked_ == nullptr) return;
  readLocked_->Unlock();
  readLocked_ = nullptr;
}

void THalvexAOTable::ReOpen() {
  // Navigation goes through the base operator until Materialize decides again between direct and
  // copied.
  direct_ = false;
  THalvexAO::ReOpen();
  // The source's record list stays: Materialize refills or drops it before
  // anything reads the source again.
}

}  // namespace halvex
