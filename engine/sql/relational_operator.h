#pragma once
// Relational operators: the tree a SELECT runs as. THalvexAO is the base;
// THalvexAOTable reads one table or derived table, THalvexAOJoin joins two
// inputs, THalvexAOUnion combines two query results, THalvexAOGroupBy groups
// a sorted input. Each operator produces raw rows (Raw*) and, as a rule,
// materialises the projected columns of the rows that pass its own
// condition into a temporary table that its parent reads; a table operator
// whose result needs only a filter, a projection and an order an index gives
// hands out its source instead (direct use, live when asked for).
//
// Columns: every operator has output columns (THalvexFieldLink); the
// projection lists those that its result shows. A parent's plain column
// names a column of its input's result.
//
// Owns: its inputs, its own condition's conjuncts, the output columns'
// expressions that it made, its result table, the source dataset of a table
// operator. Holds, without owning: select-list expressions (the statement's)
// and the parameter constants it lists.
// Not thread-safe: a tree runs in the thread of its query.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/access/variant.h"
#include "engine/expr/expr_node.h"
#include "engine/expr/expression.h"
#include "engine/sql/group_table.h"
#include "engine/sql/lookup_memo.h"
#include "engine/storage/memory_manager.h"

namespace halvex {

class THalvexAOTable;
class THalvexDataSet;
class THalvexExprNodeAggregated;
class THalvexFieldDef;
class THalvexLocalCursor;
class THalvexSQLParams;
class THalvexSortedLoad;
class THalvexTable;
class THalvexTableData;
struct THalvexPlanNode;
struct THalvexSelectListItem;

struct THalvexFieldLink {
  std::string Name;
  std::string DisplayName;
  std::string TableName;
  std::string TableAlias;
  std::uint8_t DataType = 0;
  std::int32_t SecondarySize = 0;
  std::int32_t Size = 0;
  std::uint8_t BlobCompressionAlgorithm = 0;
  std::uint8_t BlobCompressionMode = 0;
  std::int32_t BlobBlockSize = 102400;
  class THalvexAO* SourceOperator = nullptr;  // not owned: an input of the operator
  std::int32_t SourceColumn = -1;             // in the input's result, or the table field number
  bool Hidden = true;
  bool IsExpression = false;
  bool IsAggregate = false;
  THalvexExpression* Expression = nullptr;  // not owned (see OwnedExpression)
  std::shared_ptr<THalvexExpression> OwnedExpression;
};

// One row's values, compared exactly after a hash match.
struct THalvexRowKey {
  std::vector<THalvexVariant> Values;
};

// A set of rows by value: 32-bit row hashes with an exact comparison of the
// values behind a hash match, so rows that only share a hash stay apart.
class THalvexRowSet {
 public:
  void Clear() {
    buckets_.clear();
    rows_.clear();
  }
  // True when the row was not in the set (it is added then).
  bool Add(std::uint32_t hash, const std::vector<THalvexVariant>& row);
  bool Contains(std::uint32_t hash, const std::vector<THalvexVariant>& row) const;
  std::int64_t Size() const noexcept { return static_cast<std::int64_t>(rows_.size()); }

 private:
  std::int64_t Find(std::uint32_t hash, const std::vector<THalvexVariant>& row) const;
  std::unordered_multimap<std::uint32_t, std::int64_t> buckets_;
  std::vector<std::vector<THalvexVariant>> rows_;
};

std::uint32_t RowHash(const std::vector<THalvexVariant>& row) noexcept;
bool RowsEqual(const std::vector<THalvexVariant>& a, const std::vector<THalvexVariant>& b);

// Counters for tests and plans: what the executions did. A snapshot; the
// counting itself is per thread (CountAO), so that sessions on several
// threads never share a counter: the row copy counts once per row.
struct THalvexAOStatistics {
  std::int64_t RowsCopied = 0;       // rows appended into result tables
  std::int64_t DirectResults = 0;    // table operators that handed out their source
  std::int64_t TemporaryTables = 0;  // result tables created
  std::int64_t ResultTablesRefilled = 0;  // kept result tables emptied and filled again
  std::int64_t SortedWithoutIndex = 0;  // results read in key order without building a sort index
  std::int64_t SortedLoads = 0;  // results stored in key order, their sort index laid out from that one sort
  std::int64_t HashedGroupings = 0;     // groupings that gathered their groups by key in one pass
  std::int64_t JoinLookupsRemembered = 0;  // join lookups answered from the rows of an earlier equal key
};
// Adds n to one counter of the calling thread. Only that thread writes its
// counters, so this is a plain load and store, never a contended atomic.
void CountAO(std::int64_t THalvexAOStatistics::*counter, std::int64_t n = 1) noexcept;
// The sum over every thread, ended ones included.
THalvexAOStatistics AOStatistics();
// The calling thread's own counts.
THalvexAOStatistics AOThreadStatistics() noexcept;

// Runs every sub-query under node that did not run yet (Prefetch).
void RunSubQueriesOf(THalvexExprNode* node);

class THalvexAO : public THalvexRelationalOperatorBinding {
 public:
  THalvexAO();
  THalvexAO(const THalvexAO&) = delete;
  THalvexAO& operator=(const THalvexAO&) = delete;
  ~THalvexAO() override;

  // --- virtual operations, in slot order -------------------------------------
  virtual void RawFirst() = 0;
  virtual void RawNext() = 0;
  virtual bool RawEof() = 0;
  virtual std::int64_t RawRecordCount() = 0;
  virtual void First();
  virtual void Next();
  virtual bool Eof();
  virtual std::int64_t RecordCount();
  virtual void CreateResultTable();
  virtual bool RowPassesCondition();
  virtual bool HasTop() const;
  virtual void PrepareOutput();
  virtual void Materialize();
  virtual void ReleaseScratch();
  virtual void OnRootOpen() {}
  virtual bool UsesRowHashes() const;
  virtual void SetDistinctMode(bool distinct);
  // Evaluates the projected values of the current raw row into the scratch
  // array; true when no equal row was offered before.
  virtual bool IsNewDistinctRow();
  // Two row tests that no statement reaches.
  virtual bool RowTestA() { return false; }
  virtual bool RowTestB() { return false; }
  virtual void Open(bool isRoot);
  // Raises "Cannot find field %s" (10305) for a plain item no column matches.
  virtual void SetProjection(std::vector<THalvexSelectListItem>& items, bool selectAll, bool distinct);
  // Columns whose name (and qualifier, when given) match; out receives them.
  virtual std::int32_t FindColumns(std::string_view qualifier, std::string_view name,
                                   std::vector<std::int32_t>& out) const;
  // The current raw row's value of an output column.
  virtual void GetColumnValue(THalvexVariant& value, std::int32_t column);
  // Runs the sub-queries of the tree's expressions that did not run yet,
  // then takes the read locks of the tree's source tables in one order for
  // every statement (by the table's address): a statement never waits for a
  // table while it holds another that a statement reading them the other
  // way round holds, nor runs a sub-query, which locks tables of its own,
  // under them. Called on the root only.
  void BeginExecution();
  virtual void EndExecution() noexcept;
  // The tree's table operators whose source an execution read-locks.
  virtual void CollectReadLocks(std::vector<THalvexAOTable*>& tables);
  // Runs the sub-queries of this operator's expressions and its inputs'.
  virtual void RunSubQueries();
  virtual void CollectParameters(std::vector<THalvexExprNodeConst*>& list);
  virtual void SaveForReExecution();
  virtual void ReOpen();

  // --- THalvexRelationalOperatorBinding ------------------------------------------
  std::int32_t FindField(std::string_view qualifier, std::string_view name, std::int32_t& column) const override;
  std::uint8_t ColumnDataType(std::int32_t column) const override;
  std::uint8_t ColumnBaseType(std::int32_t column) const override;
  std::int32_t ColumnSize(std::int32_t column) const override;
  void GetColumnValue(std::int32_t column, THalvexVariant& value) override { GetColumnValue(value, column); }
  bool TableHasField(std::string_view name) const override;

  // --- building (the SELECT's interface) ---------------------------------------------
  // TOP count rows starting with the start-th (1-based; -1 for the first).
  void ApplyTop(std::int64_t start, std::int64_t count);
  struct TSort {
    std::string TableName, FieldName;
    std::int32_t ColumnNumber = -1;
    bool Descending = false, CaseInsensitive = false;
  };
  void ApplyOrderBy(const std::vector<TSort>& sorts, const std::string& indexName);
  void SetIntoTarget(bool inMemory, const std::string& table, const std::string& database);
  // Moves every conjunct that this operator (and, unless stop, its inputs)
  // can evaluate out of conjuncts into the lowest operator that sees all its
  // fields.
  virtual void DistributeCondition(std::vector<THalvexExprNodePtr>& conjuncts, bool stop);
  void AddCondition(THalvexExprNodePtr conjunct) { condition_.push_back(std::move(conjunct)); }
  // Sorting asked for by a parent (grouping): result ordered by these columns.
  void RequestOrder(const std::vector<std::int32_t>& columns);
  // Takes back an order asked for by RequestOrder. REQUIRES: not opened.
  void DropRequestedOrder() noexcept {
    if (requestedOrder_.empty()) return;
    orderBy_.clear();
    requestedOrder_.clear();
  }
  // Drops the result columns that the parent never reads (keep[i] false for
  // result column i), so that they are not copied. REQUIRES: not opened;
  // the parent renumbers its links.
  void KeepResultColumns(const std::vector<bool>& keep);

  // --- the result --------------------------------------------------------------------
  // The result's visible columns: their number, links (in the parent's
  // terms: name, types) and the current row's value.
  std::int32_t ResultColumnCount() const noexcept { return static_cast<std::int32_t>(projection_.size()); }
  const THalvexFieldLink& ResultColumn(std::int32_t i) const { return columns_[static_cast<std::size_t>(projection_[static_cast<std::size_t>(i)])]; }
  virtual void ResultValue(std::int32_t i, THalvexVariant& value);
  // The cursor the result is read through; owned by the operator.
  virtual THalvexLocalCursor* ResultCursor() const;
  THalvexDataSet* ResultDataSet() const noexcept { return resultDataSet_; }
  bool Materialized() const noexcept { return materialized_; }
  bool HasParameters() const noexcept { return hasParameters_; }
  // Installs an extra filter over the result cursor (a join's inner lookup),
  // together with what this operator filters there already. Null removes it.
  virtual void SetLookupFilter(THalvexExprNodePtr lookup);
  // Re-reads the result after the lookup's placeholder values changed.
  void RefreshLookup();
  // A lookup on one result column: when the result cursor has an index
  // whose first column is that column, later lookups of a value list the
  // matching rows through a descent of that index instead of a search.
  void PrepareKeyLookup(std::int32_t resultColumn);
  // Re-reads the result for a lookup of value in the prepared column (the
  // placeholder already holds it); RefreshLookup when no index serves.
  void LookupKey(const THalvexVariant& value);
  void DropKeyLookup() noexcept;
  // True when the result cursor's external filter is the installed lookup
  // and nothing else, so that an index lookup of its key decides it.
  virtual bool ExternalFilterIsLookupOnly() const;
  // The table field number behind result column i.
  virtual std::int32_t ResultFieldNo(std::int32_t i) const { return i; }
  // Writes result column i of the current result row into field of record
  // as bytes, when both hold it alike (same base type and size, no BLOB);
  // false when it must go through a value.
  bool CopyResultBytes(std::int32_t i, const THalvexFieldDef& target, std::uint8_t* record, std::int32_t field);
  // The same two for a copy of a result row's buffer (row), which must
  // hold no BLOB value.
  void ResultValueFrom(const std::uint8_t* row, std::int32_t i, THalvexVariant& value);
  bool CopyResultBytesFrom(const std::uint8_t* row, std::int32_t i, const THalvexFieldDef& target,
                           std::uint8_t* record, std::int32_t field);
  // The result cursor's record buffer, holding the current result row.
  virtual std::uint8_t* ResultBuffer() const noexcept { return resultBuffer_; }
  // Frees the result (temporary tables go with it).
  void FreeResult() noexcept;
  // Frees a result read from sorted record ids (a grouping's input, once
  // its parent has read it); others stay.
  void DropSortedResult() noexcept {
    if (sortedCount_ >= 0) FreeResult();
  }
  // Frees a result table the operator made (a grouping's input, once its
  // groups are gathered); a source in direct use stays.
  void DropResultTable() noexcept {
    if (resultTable_ != nullptr) FreeResult();
  }
  // For a re-execution: keeps a plain temporary result table (no index, no
  // INTO, no hidden columns) to be emptied and refilled by the next
  // CreateResultTable, and frees any other result.
  void KeepResultForRefill() noexcept;

  const std::vector<THalvexFieldLink>& Columns() const noexcept { return columns_; }
  std::vector<THalvexFieldLink>& MutableColumns() noexcept { return columns_; }
  const std::vector<std::int32_t>& Projection() const noexcept { return projection_; }
  THalvexAO* Left() const noexcept { return left_.get(); }
  THalvexAO* Right() const noexcept { return right_.get(); }
  bool IsRoot() const noexcept { return isRoot_; }
  void SetLiveRequested(bool live) noexcept { liveRequested_ = live; }
  // Conjuncts this operator evaluates itself (for plans and tests).
  const std::vector<THalvexExprNodePtr>& Condition() const noexcept { return condition_; }
  // What this operator and its inputs decided, for a plan. REQUIRES: the
  // tree was opened. Changes nothing.
  virtual void Describe(THalvexPlanNode& node);

 protected:
  // Adds the visible columns of input as output columns linked to it.
  void AddInputColumns(THalvexAO& input, bool hidden);
  // Opens the materialised result table for reading.
  void OpenResultCursor();
  void CopyResultWithTop();
  void OfferRow();
  void AppendProjectedRow(const std::vector<THalvexVariant>* values);
  // Writes value into field of the result record; BLOB fields through the
  // result table's BLOB storage.
  void SetResultValue(THalvexLocalCursor& cursor, std::uint8_t* record, const THalvexVariant& value,
                      std::int32_t field);
  // Writes column's value of the current raw row into field of the result
  // record straight from the source record, when both hold it alike; false
  // when it must go through a value.
  virtual bool CopyColumnBytes(std::int32_t, const THalvexFieldDef&, std::uint8_t*, std::int32_t) { return false; }
  bool ColumnMatches(const THalvexFieldLink& link, std::string_view qualifier, std::string_view name) const;
  void FinishResult();
  // Posts record (the result's record size) into the result table.
  void PostResultRecord(const std::uint8_t* record);
  // Posts the rows held back so far as they came, and posts later rows so.
  void GiveUpSortedLoad();
  // Stores the rows held back in key order and builds the sort index from
  // that same sort.
  void FinishSortedLoad();
  // Adds the ORDER BY index that CreateResultTable described to the filled
  // result table.
  void BuildSortIndex();
  void BindOwnExpressions();
  // Empties a kept result table of the shape CreateResultTable would make
  // and makes it the result again; false (the kept table freed) otherwise.
  bool RefillKeptResult(bool into);

  std::unique_ptr<THalvexAO> left_;
  std::unique_ptr<THalvexAO> right_;
  std::vector<THalvexExprNodePtr> condition_;
  std::vector<THalvexFieldLink> columns_;
  std::vector<std::int32_t> projection_;
  bool projectionSet_ = false;
  // Result columns kept only for ordering, after the projected ones.
  std::vector<std::int32_t> extraColumns_;
  std::unique_ptr<THalvexTable> resultTable_;
  THalvexDataSet* resultDataSet_ = nullptr;  // resultTable_, or a source in direct use
  std::uint8_t* resultBuffer_ = nullptr;     // engine memory of the result cursor
  bool materialized_ = false;
  std::int64_t topCount_ = -1;
  std::int64_t topStart_ = -1;
  bool topWhileStreaming_ = true;
  bool distinct_ = false;
  THalvexRowSet rowHashes_;
  std::vector<TSort> orderBy_;
  // The result table's sort index, described before the rows go in and
  // built after them.
  struct TSortIndex {
    std::string Name, Fields, Descending, CaseInsensitive;
  } sortIndex_;
  // The result's rows on their way in, kept back until all are there and
  // then stored in the sort index's order (SortedLoadFits); null when they
  // are posted as they come.
  std::unique_ptr<THalvexSortedLoad> sortedLoad_;
  std::string orderIndex_;
  // ORDER BY INDEX as given (a table operator consumes orderIndex_).
  std::string planOrderIndex_;
  std::vector<std::int32_t> requestedOrder_;
  std::string intoTable_;
  std::string intoDatabase_;
  bool intoInMemory_ = false;
  std::vector<THalvexExprNodeConst*> parameters_;  // not owned
  bool parametersCollected_ = false;
  bool hasParameters_ = false;
  bool prepared_ = false;
  std::vector<THalvexFieldLink> savedColumns_;
  THalvexVariant scratch_;
  std::vector<THalvexVariant> scratchValues_;
  std::int64_t rowsOffered_ = 0;
  std::int64_t rowsAppended_ = 0;
  bool isRoot_ = false;
  bool liveRequested_ = false;
  bool negated_ = false;
  bool conditionBound_ = false;
  std::int32_t expressionCounter_ = 0;
  // BeginExecution's list of the tables to lock, kept so that a re-execution
  // allocates nothing.
  std::vector<THalvexAOTable*> readLockOrder_;
  // Lookup filter of a parent join over the result cursor.
  std::unique_ptr<THalvexExpression> resultFilter_;
  THalvexExprNodePtr lookup_;  // a parent join's lookup over the result
  // The index a key lookup descends (-1 none), the result field it keys
  // and the record buffer the looked-up value is written into.
  std::int32_t lookupIndexID_ = -1;
  std::int32_t lookupFieldNo_ = -1;
  THalvexMemoryBlock lookupRecord_;
  bool resultEof_ = true;
  // An input sorted only for its parent's grouping is read once in key
  // order from its record ids sorted without building the sort index:
  // sortedCount_ rows (-1 when the result is read through its cursor),
  // sortedAt_ the current one.
  THalvexMemoryBlock sortedIds_;
  std::int64_t sortedCount_ = -1;
  std::int64_t sortedAt_ = 0;
  bool SortsWithoutIndex() const;
  void ReadSortedRow();
};

class THalvexAOTable final : public THalvexAO {
 public:
  // A table (subQuery empty) or a derived table. Raises 11655 for a derived
  // table without alias, 11505 for a missing in-memory table, 10303 when the
  // source cannot be opened.
  THalvexAOTable(const std::string& sessionName, const std::string& databaseName, const std::string& tableName,
                 const std::string& alias, bool inMemory, const std::string& subQuery, const THalvexSQLParams* params);
  ~THalvexAOTable() override;

  void RawFirst() override;
  void RawNext() override;
  bool RawEof() override;
  std::int64_t RawRecordCount() override;
  void First() override;
  void Next() override;
  bool Eof() override;
  std::int64_t RecordCount() override;
  void Materialize() override;
  void GetColumnValue(THalvexVariant& value, std::int32_t column) override;
  void ReOpen() override;
  bool CopyColumnBytes(std::int32_t column, const THalvexFieldDef& target, std::uint8_t* record,
                       std::int32_t field) override;
  // The source table's read lock, unless the table is temporary or the
  // source a query.
  void CollectReadLocks(std::vector<THalvexAOTable*>& tables) override;
  void RunSubQueries() override;
  // The table whose read lock an execution takes; null for none.
  THalvexTableData* ReadLockTarget() const;
  // REQUIRES: called by the tree's BeginExecution, in its order.
  void TakeReadLock();
  void EndExecution() noexcept override;
  void ResultValue(std::int32_t i, THalvexVariant& value) override;
  THalvexLocalCursor* ResultCursor() const override;
  void SetLookupFilter(THalvexExprNodePtr lookup) override;
  bool ExternalFilterIsLookupOnly() const override;
  std::int32_t ResultFieldNo(std::int32_t i) const override;

  bool UsedDirectly() const noexcept { return direct_; }
  THalvexDataSet& Source() const noexcept { return *source_; }
  // The filter installed on the source cursor (for plans and tests).
  const THalvexExpression* SourceFilter() const noexcept { return sourceFilter_.get(); }
  void Describe(THalvexPlanNode& node) override;

 private:
  bool MustCopy();
  void InstallSourceFilter();
  // The same, but leaves the source's record list alone when the filter is
  // installed already (the caller refills or drops the list).
  void InstallSourceFilterKeepingList();
  // Lists the source's rows through an index when the pushed filter is one
  // equality of an indexed field with a constant; false when it did not.
  bool ListByPushedEquality();
  THalvexLocalCursor& SourceCursor() const;

  std::unique_ptr<THalvexDataSet> source_;
  std::string tableName_;
  std::string alias_;
  std::string subQuery_;
  bool isQuery_ = false;
  bool direct_ = false;
  // The source cursor shows the projection of a direct root result.
  bool sourceProjected_ = false;
  // Whether two projected columns share a display name: -1 not yet known.
  std::int8_t duplicateNames_ = -1;
  bool eof_ = true;
  std::uint8_t* buffer_ = nullptr;  // engine memory of the source cursor
  std::uint8_t* ResultBuffer() const noexcept override { return direct_ ? buffer_ : resultBuffer_; }
  std::unique_ptr<THalvexExpression> sourceFilter_;
  // How many conjuncts lead the source filter's AND (a join's lookup follows).
  std::int32_t pushedCount_ = 0;
  THalvexMemoryBlock pointKey_;  // the record buffer the equality's key is built from
  // The source table while its read lock is held (between BeginExecution
  // and EndExecution); not owned.
  THalvexTableData* readLocked_ = nullptr;
};

class THalvexAOJoin final : public THalvexAO {
 public:
  // Takes both inputs. leftFields/rightFields name the join columns pair by
  // pair (empty for a cross join; natural pairs columns of equal name).
  THalvexAOJoin(std::unique_ptr<THalvexAO> left, std::unique_ptr<THalvexAO> right, std::uint8_t joinType,
                bool natural, const std::vector<std::pair<std::string, std::string>>& leftFields,
                const std::vector<std::pair<std::string, std::string>>& rightFields);
  ~THalvexAOJoin() override;

  void RawFirst() override;
  void RawNext() override;
  bool RawEof() override;
  std::int64_t RawRecordCount() override;
  void Materialize() override;
  void GetColumnValue(THalvexVariant& value, std::int32_t column) override;
  bool CopyColumnBytes(std::int32_t column, const THalvexFieldDef& target, std::uint8_t* record,
                       std::int32_t field) override;
  void DistributeCondition(std::vector<THalvexExprNodePtr>& conjuncts, bool stop) override;
  // ON conjuncts: of an outer join, those that only the null-supplying side
  // sees go into it, the others decide whether an inner row matches.
  void DistributeOnCondition(std::vector<THalvexExprNodePtr>& conjuncts);
  // Takes equalities between a column of each input out of conjuncts as
  // further join fields; returns how many.
  std::int32_t ExtractJoinFields(std::vector<THalvexExprNodePtr>& conjuncts);
  void SetJoinType(std::uint8_t type) noexcept { joinType_ = type; }
  std::int32_t JoinFieldCount() const noexcept { return static_cast<std::int32_t>(leftColumns_.size()); }
  // Raises "Empty field list, item count = %d" (10333) for a join other
  // than cross without join fields.
  void CheckJoinFields() const;
  std::uint8_t JoinType() const noexcept { return joinType_; }
  bool LeftIsOuter() const noexcept { return leftOuter_; }
  void Describe(THalvexPlanNode& node) override;

 private:
  void ResolveJoinFields(const std::vector<std::pair<std::string, std::string>>& leftFields,
                         const std::vector<std::pair<std::string, std::string>>& rightFields);
  void ChooseOuter();
  void BuildLookup();
  // Moves to the next inner match of the current outer row, or on.
  void Advance(bool fresh);
  bool InnerMatches();
  // Lists the inner rows of the current outer row's key: from the memo when
  // the key came before, else through the inner's lookup (remembering them
  // when the memo takes them).
  void LookupInner();
  bool InnerEof() { return fromMemo_ ? memoAt_ >= memoEnd_ : Inner().Eof(); }
  void InnerNext();
  // Reads the current outer row's inner rows from the memo's rows first to
  // first + count.
  void ReadFromMemo(std::int64_t first, std::int64_t count);
  // Whether the inner's rows may be remembered by key for this pass.
  bool MemoAllowed() const;
  // Full join's tail: moves to the next inner row that matched nothing.
  void SkipMatchedInner();
  THalvexAO& Outer() const { return leftOuter_ ? *left_ : *right_; }
  THalvexAO& Inner() const { return leftOuter_ ? *right_ : *left_; }

  std::uint8_t joinType_;
  std::vector<std::int32_t> leftColumns_;   // in the left result
  std::vector<std::int32_t> rightColumns_;  // in the right result
  bool leftOuter_ = true;
  std::vector<THalvexExprNodeConst*> placeholders_;  // in the inner's lookup filter
  std::vector<THalvexExprNodePtr> matchCondition_;   // residual ON of outer joins
  bool outerNull_ = false;  // producing an unmatched inner row (full join's tail)
  bool innerNull_ = false;  // producing an outer row without match
  bool outerMatched_ = false;
  bool eof_ = true;
  bool inTail_ = false;
  std::unordered_set<std::uint64_t> matchedIds_;  // full join: inner rows that matched
  std::int32_t leftCount_ = 0;
  // The inner lookups of the last materialisation: whether any ran, and the
  // index the last one walked (-1 for a scan).
  bool lookupRan_ = false;
  std::string lookupIndex_;
  // The inner rows of the keys met in this pass (one whole-number key);
  // memoRow_ is the current inner row while they are read from it.
  THalvexLookupMemo memo_;
  bool fromMemo_ = false;
  std::int64_t memoAt_ = 0;
  std::int64_t memoEnd_ = 0;
  const std::uint8_t* memoRow_ = nullptr;
  std::int64_t memoLookups_ = 0;
  std::int64_t memoHits_ = 0;
  bool memoFull_ = false;  // a key's rows did not fit: no more are taken
};

class THalvexAOUnion final : public THalvexAO {
 public:
  // kind 0 UNION, 1 INTERSECT, 2 EXCEPT.
  THalvexAOUnion(std::unique_ptr<THalvexAO> left, std::unique_ptr<THalvexAO> right, std::uint8_t kind, bool all,
                 bool corresponding, const std::vector<std::string>& correspondingBy);
  ~THalvexAOUnion() override;

  void RawFirst() override;
  void RawNext() override;
  bool RawEof() override;
  std::int64_t RawRecordCount() override;
  void Materialize() override;
  void GetColumnValue(THalvexVariant& value, std::int32_t column) override;
  void Describe(THalvexPlanNode& node) override;

 private:
  void Settle();
  bool onRight_ = false;
  std::uint8_t kind_;
  bool all_;
  std::vector<std::int32_t> leftColumns_;
  std::vector<std::int32_t> rightColumns_;
  THalvexRowSet other_;
  std::vector<THalvexVariant> row_;
};

class THalvexAOGroupBy final : public THalvexAO {
 public:
  // Takes the input; groupFields name its columns. Raises 10343 for a name
  // that matches not exactly one column.
  THalvexAOGroupBy(std::unique_ptr<THalvexAO> input, const std::vector<std::pair<std::string, std::string>>& groupFields);
  ~THalvexAOGroupBy() override;

  void RawFirst() override;
  void RawNext() override;
  bool RawEof() override;
  std::int64_t RawRecordCount() override;
  void GetColumnValue(THalvexVariant& value, std::int32_t column) override;
  // Raises 10342 for a plain column outside GROUP BY, 10341 for an unknown one.
  void SetProjection(std::vector<THalvexSelectListItem>& items, bool selectAll, bool distinct) override;
  void Materialize() override;
  void Open(bool isRoot) override;
  void Describe(THalvexPlanNode& node) override;

 private:
  // Asks the input to leave out the columns that neither the grouping, the
  // select list, HAVING nor ORDER BY reads.
  void NarrowInput();
  void ReadGroup();
  void ForEachAggregate(void (*action)(THalvexExpression&, std::int32_t), std::int32_t n);

  // Gathering the groups by key in one pass over the input, read in its
  // own order, instead of having it sorted by the key: where every key is a
  // whole number and every aggregate is COUNT(*), or COUNT, SUM, MIN or MAX
  // of a column of whole numbers, and nothing else reads a column outside
  // the key. The groups then come out sorted by key as the sorted input
  // gives them, each accumulated in input order. Decided once, before the
  // input opens.
  struct THashColumn {
    std::int32_t ResultColumn = -1;  // in the input's result
    std::int32_t FieldNo = -1;       // of the input's result cursor; -1 read as a value
    std::int32_t Offset = -1;
    std::uint8_t BaseType = 0;
    std::int32_t Size = 0;
  };
  struct THashAggregate {
    THalvexExprNodeAggregated* Node = nullptr;  // not owned
    std::int32_t Argument = -1;                 // in hashArguments_; -1 for COUNT(*)
  };
  void ChooseHashing();
  bool HashableAggregate(THalvexExprNodeAggregated& node);
  bool HashableNode(THalvexExprNode& node);
  std::int32_t HashColumnFor(std::vector<THashColumn>& list, std::int32_t column);
  void PlaceHashColumns();
  // Reads an integer column of the input's current row; false for NULL.
  bool ReadHashColumn(THashColumn& column, std::int64_t& value);
  // False when the groups need more memory than one sort run may take.
  bool GatherGroups();
  // Takes the sorted path after all: the input made again in key order.
  void SortInputAfterAll();
  void LoadGroup(std::int32_t i);
  bool hashDecided_ = false;
  bool hashed_ = false;
  std::vector<THashColumn> hashKeys_;
  std::vector<THashColumn> hashArguments_;
  std::vector<THashAggregate> hashAggregates_;
  // For each output column, the key it shows (-1 none).
  std::vector<std::int32_t> keyOfColumn_;
  std::vector<std::int64_t> rowKey_;
  THalvexGroupTable groups_;
  std::int32_t groupAt_ = 0;

  std::vector<std::int32_t> groupColumns_;
  std::vector<THalvexVariant> groupValues_;   // the group's key values
  std::vector<THalvexVariant> firstRow_;      // the group's first row, all input columns
  // Group keys compared as the input's record bytes, where every key field
  // is an integer, date or time (equal bytes are equal values there): the
  // fields' numbers in the input's result and the group's key bytes (a
  // null flag and the data per field). Empty when values are compared.
  std::vector<std::int32_t> keyFields_;
  std::vector<std::uint8_t> keyBytes_;
  void PrepareKeyBytes();
  void SaveKeyBytes();
  bool SameKeyBytes();
  bool accumulating_ = true;
  bool noGroupFields_ = false;
  bool countAllOnly_ = false;
  bool eof_ = true;
  bool inputDone_ = false;
  bool emptyRowPending_ = false;
  bool hasAggregates_ = false;
  bool narrowed_ = false;
};

}  // namespace halvex
