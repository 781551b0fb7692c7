/*
 * Materializes a relational operator's rows into a result table and serves them back, and keeps
 * per-thread operator statistics. Each thread's counters sit in a thread-local record that is
 * linked into a mutex-guarded registry, which AOStatistics sums. Open binds the operator's
 * condition, collects parameters, opens its inputs and then calls Materialize. Materialize streams
 * the input through RawFirst/RawNext, filters it by the conjuncts and applies DISTINCT (through a
 * row set) and streaming TOP before appending projected rows. FinishResult then orders the table
 * by a record-ID list, a sorted load or an index, and opens the cursor that First/Next/ResultValue
 * read. ReOpen keeps a plain temporary table so that a re-execution can refill it instead of
 * building a new one.
 */
#include "engine/sql/relational_operator.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

#include "engine/access/btree_index.h"
#include "engine/access/local_cursor.h"
#include "engine/client/names.h"
#include "engine/client/table.h"
#include "engine/expr/expr_functions.h"
#include "engine/expr/expr_logic.h"
#include "engine/sql/sql_fields.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "engine/storage/field_def.h"
#include "engine/storage/field_values.h"
#include "engine/storage/object_names.h"
#include "engine/storage/record_manager.h"
#include "engine/storage/table_managers.h"
#include "engine/storage/table_data.h"
#include "engine/storage/temporary_record_manager.h"
#include "engine/storage/temporary_table_data.h"
#include "platform/db/database_error.h"

namespace halvex {

// --- operator counters -------------------------------------------------------------------

namespace {

// Pointer-to-member list of every statistics counter; AddCounters walks it, so summing needs no
// per-field code.
constexpr std::int64_t THalvexAOStatistics::*kAOCounters[] = {
    &THalvexAOStatistics::RowsCopied,         &THalvexAOStatistics::DirectResults,
    &THalvexAOStatistics::TemporaryTables,    &THalvexAOStatistics::ResultTablesRefilled,
    &THalvexAOStatistics::SortedWithoutIndex, &THalvexAOStatistics::SortedLoads,
    &THalvexAOStatistics::HashedGroupings,    &THalvexAOStatistics::JoinLookupsRemembered,
};
// Ties the list's length to the struct's size, so a counter added to THalvexAOStatistics without
// being listed here stops the build.
static_assert(sizeof(kAOCounters) / sizeof(kAOCounters[0]) * sizeof(std::int64_t) == sizeof(THalvexAOStatistics),
              "every counter is summed");

// Another thread may read a counter while its own thread adds to it.
std::int64_t LoadCounter(std::int64_t& counter) noexcept {
  // Relaxed atomic load: it imposes no ordering and only guarantees that a value another thread is
  // writing is never read torn.
  return std::atomic_ref<std::int64_t>(counter).load(std::memory_order_relaxed);
}

// from is taken non-const because atomic_ref needs a mutable reference even to load.
void AddCounters(THalvexAOStatistics& into, THalvexAOStatistics& from) noexcept {
  for (const auto counter : kAOCounters) into.*counter += LoadCounter(from.*counter);
}

// Declared ahead because the registry links records of this type by pointer.
struct TThreadAOCounters;

// The counters of the living threads, in a list that needs no allocation,
// and what the ended threads counted.
struct TAOCounterRegistry {
  std::mutex lock;
  // Head of a doubly linked list of live thread records; each new record is put at the front.
  TThreadAOCounters* first = nullptr;  // guarded by lock
  // Holds the totals of threads that have exited, so the process-wide sums do not drop when a
  // thread ends.
  THalvexAOStatistics ended;           // guarded by lock
};

// A function-local static is built on first call with thread-safe initialization, so a thread
// record constructed at any time finds the registry in place.
TAOCounterRegistry& AOCounterRegistry() noexcept {
  static TAOCounterRegistry registry;
  return registry;
}

// One thread's counters: listed while the thread lives, added to the ended
// threads' counts when it ends.
struct TThreadAOCounters {
  // Other threads read these only through atomic_ref, so the owner's plain writes must also go
  // through atomic_ref (see CountAO).
  THalvexAOStatistics counts;  // written by this thread only
  TThreadAOCounters* previous = nullptr;
  TThreadAOCounters* next = nullptr;

  // Links this record at the head of the list under the registry lock.
  TThreadAOCounters() noexcept {
    TAOCounterRegistry& registry = AOCounterRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    next = registry.first;
    if (next != nullptr) next->previous = this;
    registry.first = this;
  }
  // Folds the counts into ended and unlinks under one lock hold, so AOStatistics never counts an
  // ending thread twice or misses it.
  ~TThreadAOCounters() {
    TAOCounterRegistry& registry = AOCounterRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    AddCounters(registry.ended, counts);
    (previous != nullptr ? previous->next : registry.first) = next;
    if (next != nullptr) next->previous = previous;
  }
  // A copy would carry the same list links and corrupt the list when destroyed.
  TThreadAOCounters(const TThreadAOCounters&) = delete;
  TThreadAOCounters& operator=(const TThreadAOCounters&) = delete;
};

// Each thread gets its own record, registered on construction in that thread and folded into the
// ended totals when the thread exits.
thread_local TThreadAOCounters tAOCounters;

}  // namespace

// Only the owning thread writes its counters, so a separate load and store needs no atomic
// read-modify-write; the atomic store only keeps concurrent readers from seeing a torn value.
void CountAO(std::int64_t THalvexAOStatistics::*counter, std::int64_t n) noexcept {
  std::atomic_ref<std::int64_t> value(tAOCounters.counts.*counter);
  value.store(value.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// Sums the ended totals and every live thread's counters under the lock. Each counter is read
// atomically, but counters still being updated are not a single snapshot across fields.
THalvexAOStatistics AOStatistics() {
  TAOCounterRegistry& registry = AOCounterRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  THalvexAOStatistics sum = registry.ended;
  for (TThreadAOCounters* thread = registry.first; thread != nullptr; thread = thread->next)
    AddCounters(sum, thread->counts);
  return sum;
}

// Reads the calling thread's own counters only, so no lock is taken; the totals of other threads
// are not included.
THalvexAOStatistics AOThreadStatistics() noexcept {
  THalvexAOStatistics mine;
  AddCounters(mine, tAOCounters.counts);
  return mine;
}

// --- row sets ---------------------------------------------------------------------------

std::uint32_t RowHash(const std::vector<THalvexVariant>& row) noexcept {
  // Starts from a fixed basis; each value below is folded in by xor and then multiplication by a
  // fixed constant.
  std::uint32_t hash = 2166136261u;
  // NULL contributes a fixed constant in place of a value hash, so all NULLs hash alike. The
  // mixing is order-sensitive: rows (1,2) and (2,1) generally hash differently.
  for (const THalvexVariant& value : row) hash = (hash ^ (value.IsNull() ? 0x9e3779b9u : value.Hash())) * 16777619u;
  return hash;
}

// Equality for duplicate detection: unlike SQL comparison, two NULLs in the same position count as
// equal, and a NULL never equals a non-NULL.
bool RowsEqual(const std::vector<THalvexVariant>& a, const std::vector<THalvexVariant>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const bool nullA = a[i].IsNull();
    const bool nullB = b[i].IsNull();
    if (nullA || nullB) {
      if (nullA != nullB) return false;
      continue;
    }
    if (a[i].Compare(b[i], false, false, false) != 0) return false;
  }
  return true;
}

// buckets_ maps a hash to indexes into rows_. Every row sharing the hash is compared in full, so
// collisions cannot merge distinct rows. Returns the row's index, or -1.
std::int64_t THalvexRowSet::Find(std::uint32_t hash, const std::vector<THalvexVariant>& row) const {
  auto [first, last] = buckets_.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (RowsEqual(rows_[static_cast<std::size_t>(it->second)], row)) return it->second;
  return -1;
}

// Returns false and stores nothing for a duplicate. Otherwise it stores a copy of the row and
// records its index: after the first Add the index is 0.
bool THalvexRowSet::Add(std::uint32_t hash, const std::vector<THalvexVariant>& row) {
  if (Find(hash, row) >= 0) return false;
  rows_.push_back(row);
  buckets_.emplace(hash, static_cast<std::int64_t>(rows_.size()) - 1);
  return true;
}

// The caller supplies the hash, which must be RowHash of the same row or lookups miss.
bool THalvexRowSet::Contains(std::uint32_t hash, const std::vector<THalvexVariant>& row) const {
  return Find(hash, row) >= 0;
}

// --- base operator ---------------------------------------------------------------------------

namespace {

// A result row's BLOB blocks are its buffer's own until the post stores
// them; a row abandoned on the way frees them.
class TOwnedBlobsGuard {
 public:
  // Guards buffer between InsertRecord and the post; without Stored() the destructor frees the
  // BLOB blocks the buffer still owns.
  TOwnedBlobsGuard(THalvexLocalCursor& cursor, std::uint8_t* buffer) : cursor_(cursor), buffer_(buffer) {}
  TOwnedBlobsGuard(const TOwnedBlobsGuard&) = delete;
  TOwnedBlobsGuard& operator=(const TOwnedBlobsGuard&) = delete;
  // Runs on any early exit, including an exception while setting values or posting, so BLOB blocks
  // of an abandoned row are released.
  ~TOwnedBlobsGuard() {
    if (buffer_ != nullptr && cursor_.TableData() != nullptr) cursor_.TableData()->ReleaseOwnedBlobs(buffer_);
  }
  // Called once the row is posted or handed to the sorted load; the table then owns the blocks.
  void Stored() noexcept { buffer_ = nullptr; }

 private:
  THalvexLocalCursor& cursor_;
  std::uint8_t* buffer_;
};

// Result columns hold copied values, so each auto-increment type is mapped to its plain
// counterpart; all other types pass through unchanged.
std::uint8_t PlainFieldType(std::uint8_t type) noexcept {
  switch (type) {
    case hftAutoInc:
    case hftAutoIncInteger:
      return hftInteger;
    case hftAutoIncShortInt:
      return hftShortInt;
    case hftAutoIncSmallInt:
      return hftSmallInt;
    case hftAutoIncLargeInt:
      return hftLargeInt;
    case hftAutoIncByte:
      return hftByte;
    case hftAutoIncWord:
      return hftWord;
    case hftAutoIncCardinal:
      return hftCardinal;
    case hftUnknown:
      return hftInteger;  // an untyped NULL column
    default:
      return type;
  }
}


// Joins with ';' and no trailing separator: {"A","B"} gives "A;B", and an empty list gives an
// empty string.
std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ';';
    text += name;
  }
  return text;
}

}  // namespace

THalvexAO::THalvexAO() = default;

// Releases the result table and its buffer through FreeResult.
THalvexAO::~THalvexAO() { FreeResult(); }

// Dismantles the materialized result; afterwards ResultCursor returns null and navigation falls
// back to the Raw* methods.
void THalvexAO::FreeResult() noexcept {
  if (resultTable_ != nullptr) {
    // The buffer came from the cursor and is freed through it; the external filter is detached
    // first because it points at resultFilter_, which is reset below.
    if (THalvexLocalCursor* cursor = resultTable_->Cursor(); cursor != nullptr && resultBuffer_ != nullptr) {
      cursor->SetExternalFilter(nullptr);
      cursor->FreeRecordBuffer(resultBuffer_);
    }
    resultTable_.reset();
  }
  resultBuffer_ = nullptr;
  sortedLoad_.reset();
  sortedIds_ = THalvexMemoryBlock();
  // -1 marks that no record-ID list is in use (see First/Next).
  sortedCount_ = -1;
  DropKeyLookup();
  resultFilter_.reset();
  // resultTable_ is null by this point, so any result dataset pointer is dropped with it.
  if (resultDataSet_ != nullptr && resultTable_ == nullptr) resultDataSet_ = nullptr;
  materialized_ = false;
}

// Keeps the result table and buffer for a re-execution only when the table is a plain temporary
// one this operator can refill; any other kind is freed.
void THalvexAO::KeepResultForRefill() noexcept {
  // An ordered result's table carries its sort index, and an INTO or
  // projected one is the user's or renamed: those are made anew.
  THalvexLocalCursor* cursor = resultTable_ != nullptr ? resultTable_->Cursor() : nullptr;
  // INTO tables, projected (extra-column) results, results with a pending or built index, and
  // ID-list results are all rebuilt.
  if (cursor == nullptr || resultBuffer_ == nullptr || !intoTable_.empty() || !extraColumns_.empty() ||
      !sortIndex_.Name.empty() || cursor->IndexDefs.Count() != 0 || sortedCount_ >= 0 ||
      dynamic_cast<THalvexTemporaryTableData*>(cursor->TableData()) == nullptr) {
    FreeResult();
    return;
  }
  // Only lookup state goes; the table and buffer remain, and materialized_ = false makes the next
  // Open run Materialize again into this table.
  cursor->SetExternalFilter(nullptr);
  DropKeyLookup();
  resultFilter_.reset();
  materialized_ = false;
}

// Refills only when into is false and no ordering is needed; any mismatch frees the table and
// returns false, so CreateResultTable builds a new one.
bool THalvexAO::RefillKeptResult(bool into) {
  if (resultTable_ == nullptr) return false;
  THalvexLocalCursor& cursor = *resultTable_->Cursor();
  auto* data = dynamic_cast<THalvexTemporaryTableData*>(cursor.TableData());
  // The same operator makes the same columns each time; checked all the
  // same, so that a table of another shape is never refilled.
  bool same = !into && orderBy_.empty() && data != nullptr &&
              cursor.FieldDefs.Count() == static_cast<std::int32_t>(projection_.size() + extraColumns_.size());
  // Shared by the lambda across both loops below, so the extra columns are checked against the
  // fields that follow the projected ones.
  std::int32_t field = 0;
  auto matches = [&](std::int32_t column) {
    const THalvexFieldLink& link = columns_[static_cast<std::size_t>(column)];
    const THalvexFieldDef& def = *cursor.FieldDefs.Items(field++);
    std::int32_t size = link.Size;
    // Mirrors CreateResultTable, which stores a string of size 0 or less with size 1, so that such
    // a column still compares equal.
    if (IsStringFieldType(PlainFieldType(link.DataType)) && size <= 0) size = 1;
    return def.FieldType() == PlainFieldType(link.DataType) && def.Size() == size;
  };
  for (std::size_t i = 0; same && i < projection_.size(); ++i) same = matches(projection_[i]);
  for (std::size_t i = 0; same && i < extraColumns_.size(); ++i) same = matches(extraColumns_[i]);
  // If the kept table cannot be rewound it is freed, and the caller makes a new one.
  if (!same || !data->Rewind(cursor)) {
    FreeResult();
    return false;
  }
  // Puts the cursor back in a writable state with no record list, positioned before the first
  // record, using the kept buffer.
  cursor.ReadOnly = false;
  cursor.ResetRecordList();
  cursor.RecordBuffer = resultBuffer_;
  cursor.SetBOF();
  resultDataSet_ = resultTable_.get();
  CountAO(&THalvexAOStatistics::ResultTablesRefilled);
  return true;
}

// Navigates one of three sources: the input itself when nothing is materialized, the record-ID
// list when sortedCount_ >= 0, or else the result cursor.
void THalvexAO::First() {
  THalvexLocalCursor* cursor = ResultCursor();
  if (cursor == nullptr) {
    RawFirst();
    return;
  }
  if (sortedCount_ >= 0) {
    sortedAt_ = 0;
    ReadSortedRow();
    return;
  }
  cursor->RecordBuffer = ResultBuffer();
  cursor->SetBOF();
  // resultEof_ records whether the first read found a row; an empty table leaves it true.
  resultEof_ = cursor->GetRecord(kNavNext) != kGetFound;
}

void THalvexAO::Next() {
  THalvexLocalCursor* cursor = ResultCursor();
  if (cursor == nullptr) {
    RawNext();
    return;
  }
  if (sortedCount_ >= 0) {
    // sortedAt_ stops at sortedCount_, so Next past the end keeps reporting EOF instead of reading
    // beyond the list.
    if (sortedAt_ < sortedCount_) ++sortedAt_;
    ReadSortedRow();
    return;
  }
  cursor->RecordBuffer = ResultBuffer();
  resultEof_ = cursor->GetRecord(kNavNext) != kGetFound;
}

// Reads the row at sortedAt_ from the packed ID list: row k's ID starts at byte k*kRecordIDSize,
// so row 3 starts at 3*kRecordIDSize.
void THalvexAO::ReadSortedRow() {
  THalvexLocalCursor& cursor = *resultTable_->Cursor();
  cursor.RecordBuffer = resultBuffer_;
  resultEof_ = sortedAt_ >= sortedCount_;
  if (resultEof_) {
    cursor.SetEOF();
    return;
  }
  THalvexTableData& data = *cursor.TableData();
  const std::uint8_t* ids = sortedIds_.Bytes();
  const TRecordID id = LoadRecordID(ids + sortedAt_ * kRecordIDSize);
  // Key order is not storage order: the record a few rows on is asked for
  // ahead, so that its read does not wait.
  constexpr std::int64_t kAhead = 8;
  // The prefetch is skipped within the last 8 rows, where no row lies that far ahead.
  if (sortedAt_ + kAhead < sortedCount_)
    data.RecordManager()->PrefetchRecord(LoadRecordID(ids + (sortedAt_ + kAhead) * kRecordIDSize));
  // The table is this operator's own: a listed record that cannot be read
  // is damage, not the end of the rows.
  if (!data.ReadRecordForAction(id, resultBuffer_, cursor.SessionContext()))
    RaiseHalvex(11466, THalvexMessage::CannotLoadRecord, {id.PageNo, id.PageItemNo, data.TableName()});
  // Sets the cursor's position as a navigation would, and writes the record ID and
  // current-bookmark flag into the buffer right after the data, so that bookmarks and field reads
  // on this row work.
  cursor.CurrentRecordID = id;
  cursor.BOF = cursor.EOF_ = false;
  StoreRecordID(resultBuffer_ + cursor.RecordIDOffset, id);
  resultBuffer_[cursor.RecordIDOffset + kRecordIDSize] = kBookmarkCurrent;
}

// resultEof_ is meaningful only after First on a materialized result.
bool THalvexAO::Eof() { return ResultCursor() == nullptr ? RawEof() : resultEof_; }

// In ID-list mode the count still comes from the table cursor, which holds every row of the list.
std::int64_t THalvexAO::RecordCount() {
  THalvexLocalCursor* cursor = ResultCursor();
  return cursor == nullptr ? RawRecordCount() : cursor->GetRecordCount();
}

// Non-null only after Materialize has opened the result; that is the switch every navigation and
// value method tests.
THalvexLocalCursor* THalvexAO::ResultCursor() const {
  return materialized_ && resultTable_ != nullptr ? resultTable_->Cursor() : nullptr;
}

// i counts result columns. Before materialization it reads the live projected column from the
// input's current row.
void THalvexAO::ResultValue(std::int32_t i, THalvexVariant& value) {
  THalvexLocalCursor* cursor = ResultCursor();
  if (cursor == nullptr) {
    GetColumnValue(value, projection_[static_cast<std::size_t>(i)]);
    return;
  }
  cursor->RecordBuffer = ResultBuffer();
  cursor->GetFieldValue(value, ResultFieldNo(i), false);
}

// Returns false when the byte copy does not apply; the caller then goes through the value path.
bool THalvexAO::CopyResultBytes(std::int32_t i, const THalvexFieldDef& target, std::uint8_t* record,
                                std::int32_t field) {
  return CopyResultBytesFrom(ResultBuffer(), i, target, record, field);
}

// Reads field i of another buffer holding a result row by making it the cursor's record buffer
// through TRecordBufferSwap; raises if nothing is materialized.
void THalvexAO::ResultValueFrom(const std::uint8_t* row, std::int32_t i, THalvexVariant& value) {
  THalvexLocalCursor* cursor = ResultCursor();
  if (cursor == nullptr) RaiseHalvex(11300, THalvexMessage::NilPointer);
  const TRecordBufferSwap swap(*cursor, const_cast<std::uint8_t*>(row));
  cursor->GetFieldValue(value, ResultFieldNo(i), false);
}

// Fast path: copies the null flag and raw bytes when source and target share base type and data
// size. Two 4-byte integers, for example, copy 4 bytes with no variant conversion.
bool THalvexAO::CopyResultBytesFrom(const std::uint8_t* buffer, std::int32_t i, const THalvexFieldDef& target,
                                    std::uint8_t* record, std::int32_t field) {
  THalvexLocalCursor* cursor = ResultCursor();
  if (cursor == nullptr || buffer == nullptr || i < 0 || i >= ResultColumnCount()) return false;
  const std::int32_t fieldNo = ResultFieldNo(i);
  if (fieldNo < 0 || fieldNo >= cursor->FieldDefs.Count()) return false;
  const THalvexFieldDef& source = *cursor->FieldDefs.Items(fieldNo);
  // BLOB slots refer to the source's own storage: those take the value path.
  if (source.BaseType() != target.BaseType() || source.DataSize() != target.DataSize() ||
      IsBlobBaseType(source.BaseType()) || source.MemoryOffset < 0)
    return false;
  // The null state is set even for a NULL, so a stale value in record is never shown; its bytes
  // are then left untouched.
  const bool null = FieldIsNull(buffer, fieldNo);
  SetFieldNull(record, field, null);
  if (!null)
    std::memcpy(record + target.MemoryOffset, buffer + source.MemoryOffset, static_cast<std::size_t>(source.DataSize()));
  return true;
}

// Replaces any earlier lookup. The cursor holds a raw pointer to the filter, so it is detached
// before the old filter is destroyed. A null lookup leaves the cursor unfiltered.
void THalvexAO::SetLookupFilter(THalvexExprNodePtr lookup) {
  THalvexLocalCursor* cursor = ResultCursor();
  if (cursor == nullptr) RaiseHalvex(11300, THalvexMessage::NilPointer);
  cursor->SetExternalFilter(nullptr);
  DropKeyLookup();
  lookup_ = std::move(lookup);
  resultFilter_.reset();
  if (lookup_ == nullptr) return;
  resultFilter_ = std::make_unique<THalvexExpression>();
  // Ownership of the node moves into the expression, so lookup_ holds nothing after this call.
  resultFilter_->SetRoot(std::move(lookup_));
  resultFilter_->SetCursor(cursor);
  cursor->SetExternalFilter(resultFilter_.get());
}

// True only while the cursor's external filter is exactly the lookup built by SetLookupFilter.
bool THalvexAO::ExternalFilterIsLookupOnly() const {
  const THalvexLocalCursor* cursor = ResultCursor();
  return cursor != nullptr && resultFilter_ != nullptr && cursor->ExternalFilter == resultFilter_.get();
}

// Discards the cursor's record list; a no-op when nothing is materialized.
void THalvexAO::RefreshLookup() {
  if (THalvexLocalCursor* cursor = ResultCursor()) cursor->ResetRecordList();
}

// Arms LookupKey only when an index of the result table has this column as its first key column.
// Otherwise the lookup stays off, and LookupKey always falls back to RefreshLookup.
void THalvexAO::PrepareKeyLookup(std::int32_t resultColumn) {
  DropKeyLookup();
  THalvexLocalCursor* cursor = ResultCursor();
  if (cursor == nullptr || cursor->TableData() == nullptr) return;
  const std::int32_t fieldNo = ResultFieldNo(resultColumn);
  if (fieldNo < 0 || fieldNo >= cursor->FieldDefs.Count()) return;
  const THalvexFieldDef& field = *cursor->FieldDefs.Items(fieldNo);
  if (IsBlobBaseType(field.BaseType())) return;
  for (std::int32_t i = 0; i < cursor->IndexDefs.Count(); ++i) {
    const THalvexIndexDef& index = *cursor->IndexDefs.Items(i);
    if (index.Columns.empty() || !SameName(index.Columns.front().FieldName, field.Name())) continue;
    // A key record the size of a full row (at least 1 byte), into which LookupKey writes the
    // searched value.
    lookupRecord_ = THalvexMemoryBlock(std::max(cursor->RecordSize, 1), true);
    lookupIndexID_ = index.ObjectID;
    lookupFieldNo_ = fieldNo;
    return;
  }
}

void THalvexAO::DropKeyLookup() noexcept {
  lookupIndexID_ = -1;
  lookupFieldNo_ = -1;
  lookupRecord_ = THalvexMemoryBlock();
}

// Lists the rows with the value through the key index when it can; otherwise it only discards the
// record list, so the filter decides on the rows.
void THalvexAO::LookupKey(const THalvexVariant& value) {
  THalvexLocalCursor* cursor = ResultCursor();
  // Only a value of the field's own type is written into the key as it
  // is; any other goes through the search, which converts as it compares.
  if (cursor != nullptr && lookupIndexID_ >= 0 && !value.IsNull() &&
      value.DataType() == cursor->FieldDefs.Items(lookupFieldNo_)->BaseType()) {
    cursor->SetFieldValue(lookupRecord_.Bytes(), value, lookupFieldNo_, false);
    // The lookup filter is that one equality; on whole numbers the index's
    // equality of keys is exactly it, so it need not run again per row.
    const std::uint8_t type = value.DataType();
    // Relies on the base types from hbtInt8 to hbtUInt32 being contiguous. Other types, and
    // filters holding more than the lookup, have each row checked again.
    const bool decided = type >= hbtInt8 && type <= hbtUInt32 && ExternalFilterIsLookupOnly();
    // A refused key listing falls through to the filter path below.
    if (cursor->TableData()->ListRecordsByKey(*cursor, lookupIndexID_, lookupRecord_.Bytes(), decided)) return;
  }
  RefreshLookup();
}

// Every conjunct must be True: a False or Unknown one fails the row. negated_ inverts the result,
// so with it such a row passes. An empty condition passes every row unless negated_ is set.
bool THalvexAO::RowPassesCondition() {
  for (const THalvexExprNodePtr& conjunct : condition_)
    if (conjunct->EvaluateTruth() != THalvexTruth::True) return negated_;
  return !negated_;
}

// topCount_ below 0 means no TOP.
bool THalvexAO::HasTop() const { return topCount_ >= 0; }

// Rows are hashed and checked for duplicates only under DISTINCT.
bool THalvexAO::UsesRowHashes() const { return distinct_; }

void THalvexAO::SetDistinctMode(bool distinct) { distinct_ = distinct; }

// start is a 1-based first row; OfferRow and CopyResultWithTop skip the rows before it.
void THalvexAO::ApplyTop(std::int64_t start, std::int64_t count) {
  topCount_ = count;
  topStart_ = start;
}

// Resolves each sort to a column index. A number is a 1-based position in the projection: with
// projection [5,7], ORDER BY 2 gives column 7. A name searches visible columns first, then all
// columns, and a hidden match is added to extraColumns_ to be stored.
void THalvexAO::ApplyOrderBy(const std::vector<TSort>& sorts, const std::string& indexName) {
  orderBy_.clear();
  orderIndex_ = indexName;
  planOrderIndex_ = indexName;
  for (const TSort& sort : sorts) {
    TSort resolved = sort;
    if (sort.ColumnNumber >= 0) {
      const auto count = static_cast<std::int32_t>(projection_.size());
      if (sort.ColumnNumber < 1 || sort.ColumnNumber > count)
        RaiseHalvex(11666, THalvexMessage::OrderByInvalidFieldNumber, {sort.ColumnNumber, count});
      resolved.ColumnNumber = projection_[static_cast<std::size_t>(sort.ColumnNumber - 1)];
    } else {
      std::int32_t found = -1;
      // Visible columns by display name first, then by name; then any column.
      for (std::int32_t column : projection_) {
        const THalvexFieldLink& link = columns_[static_cast<std::size_t>(column)];
        if (SameName(link.DisplayName, sort.FieldName) &&
            (sort.TableName.empty() || ColumnMatches(link, sort.TableName, sort.FieldName))) {
          found = column;
          break;
        }
      }
      if (found < 0) {
        std::vector<std::int32_t> matches;
        // Of several matches the last one is taken, as in FindField.
        if (FindColumns(sort.TableName, sort.FieldName, matches) > 0) found = matches.back();
      }
      if (found < 0) RaiseHalvex(30195, THalvexMessage::OrderByColumnNotFound, {sort.FieldName});
      resolved.ColumnNumber = found;
      bool visible = false;
      for (std::int32_t column : projection_) visible = visible || column == found;
      bool extra = false;
      for (std::int32_t column : extraColumns_) extra = extra || column == found;
      // Extra columns are stored after the projected ones and hidden again by FinishResult's
      // SetProjection.
      if (!visible && !extra) extraColumns_.push_back(found);
    }
    orderBy_.push_back(resolved);
  }
}

// Unlike ApplyOrderBy, columns are 0-based indexes into the projection. Setting requestedOrder_
// lets SortsWithoutIndex choose an ID list instead of an index.
void THalvexAO::RequestOrder(const std::vector<std::int32_t>& columns) {
  orderBy_.clear();
  for (std::int32_t column : columns) {
    TSort sort;
    sort.ColumnNumber = projection_[static_cast<std::size_t>(column)];
    orderBy_.push_back(sort);
  }
  requestedOrder_ = columns;
}

// Positions beyond keep's length count as not kept; dropped columns are marked hidden, not
// removed, so column indexes stay valid.
void THalvexAO::KeepResultColumns(const std::vector<bool>& keep) {
  std::vector<std::int32_t> kept;
  for (std::size_t i = 0; i < projection_.size(); ++i) {
    if (i < keep.size() && keep[i])
      kept.push_back(projection_[i]);
    else
      columns_[static_cast<std::size_t>(projection_[i])].Hidden = true;
  }
  projection_ = std::move(kept);
}

void THalvexAO::SetIntoTarget(bool inMemory, const std::string& table, const std::string& database) {
  intoInMemory_ = inMemory;
  intoTable_ = table;
  intoDatabase_ = database;
}

// An expression matches by display name. A qualifier matches the alias, or the table name only
// when the column has no alias.
bool THalvexAO::ColumnMatches(const THalvexFieldLink& link, std::string_view qualifier, std::string_view name) const {
  if (!SameName(link.Name, name) && !(link.IsExpression && SameName(link.DisplayName, name))) return false;
  if (qualifier.empty()) return true;
  return SameName(link.TableAlias, qualifier) || (link.TableAlias.empty() && SameName(link.TableName, qualifier));
}

namespace {

// Whether two output columns show the same value: a select item repeated,
// or shown again under another alias, is a second link to one column.
bool SameColumn(const THalvexFieldLink& a, const THalvexFieldLink& b) noexcept {
  // Two expressions are the same column only when both links point to one expression object.
  if (a.IsExpression || b.IsExpression)
    return a.IsExpression && b.IsExpression && a.Expression != nullptr && a.Expression == b.Expression;
  // Plain columns are the same when they read the same source column of the same operator.
  return a.SourceColumn >= 0 && a.SourceOperator == b.SourceOperator && a.SourceColumn == b.SourceColumn;
}

}  // namespace

// Real columns come first. Expression columns are searched by display name only when the name is
// unqualified and no real column matched. Returns the count; out keeps one link per distinct
// column.
std::int32_t THalvexAO::FindColumns(std::string_view qualifier, std::string_view name,
                                    std::vector<std::int32_t>& out) const {
  out.clear();
  // Each column counts once however often the select list shows it, so that
  // a condition or an ORDER BY on a repeated item is not ambiguous; the
  // first link found (the column itself) stands for it.
  auto add = [&](std::size_t i) {
    for (const std::int32_t found : out)
      if (SameColumn(columns_[static_cast<std::size_t>(found)], columns_[i])) return;
    out.push_back(static_cast<std::int32_t>(i));
  };
  for (std::size_t i = 0; i < columns_.size(); ++i)
    if (!columns_[i].IsExpression && ColumnMatches(columns_[i], qualifier, name)) add(i);
  if (out.empty() && qualifier.empty())
    for (std::size_t i = 0; i < columns_.size(); ++i)
      if (columns_[i].IsExpression && SameName(columns_[i].DisplayName, name)) add(i);
  return static_cast<std::int32_t>(out.size());
}

// column is left unchanged when nothing matches; of several matches the last one is taken.
std::int32_t THalvexAO::FindField(std::string_view qualifier, std::string_view name, std::int32_t& column) const {
  std::vector<std::int32_t> matches;
  const std::int32_t count = FindColumns(qualifier, name, matches);
  if (count > 0) column = matches.back();
  return count;
}

std::uint8_t THalvexAO::ColumnDataType(std::int32_t column) const {
  return columns_[static_cast<std::size_t>(column)].DataType;
}

std::uint8_t THalvexAO::ColumnBaseType(std::int32_t column) const {
  return static_cast<std::uint8_t>(FieldTypeToBaseType(ColumnDataType(column)));
}

std::int32_t THalvexAO::ColumnSize(std::int32_t column) const { return columns_[static_cast<std::size_t>(column)].Size; }

bool THalvexAO::TableHasField(std::string_view name) const {
  for (const THalvexFieldLink& link : columns_)
    if (!link.IsExpression && SameName(link.Name, name)) return true;
  return false;
}

// An expression is evaluated against the current row; a plain column is read from its source
// operator, which answers from its materialized result or from its own input.
void THalvexAO::GetColumnValue(THalvexVariant& value, std::int32_t column) {
  if (column < 0 || column >= static_cast<std::int32_t>(columns_.size()))
    RaiseHalvex(10306, THalvexMessage::InvalidFieldNumber, {column, static_cast<std::int64_t>(columns_.size())});
  THalvexFieldLink& link = columns_[static_cast<std::size_t>(column)];
  if (link.IsExpression) {
    if (link.Expression == nullptr || link.Expression->Root() == nullptr)
      RaiseHalvex(10376, THalvexMessage::InvalidFieldLink, {link.TableName, column});
    value.Assign(link.Expression->Root()->GetValue());
    return;
  }
  if (link.SourceOperator == nullptr)
    RaiseHalvex(10377, THalvexMessage::InvalidFieldNumber, {column, static_cast<std::int64_t>(columns_.size())});
  link.SourceOperator->ResultValue(link.SourceColumn, value);
}

// Exposes every result column of input as a plain column of this operator reading it by position.
// The expression fields are cleared because the expression stays with input.
void THalvexAO::AddInputColumns(THalvexAO& input, bool hidden) {
  for (std::int32_t i = 0; i < input.ResultColumnCount(); ++i) {
    THalvexFieldLink link = input.ResultColumn(i);
    // The input's display name becomes the name here, so an alias given below keeps its name one
    // level up.
    link.Name = link.DisplayName.empty() ? link.Name : link.DisplayName;
    link.DisplayName.clear();
    link.SourceOperator = &input;
    link.SourceColumn = i;
    link.Hidden = hidden;
    link.IsExpression = false;
    link.IsAggregate = false;
    link.Expression = nullptr;
    link.OwnedExpression.reset();
    columns_.push_back(std::move(link));
  }
}

// Builds projection_ from the select list. SELECT * or an empty list shows every non-expression
// column once. Expressions become new columns, and repeated or re-aliased columns become copied
// links, so each projection entry is a distinct column index.
void THalvexAO::SetProjection(std::vector<THalvexSelectListItem>& items, bool selectAll, bool distinct) {
  projection_.clear();
  projectionSet_ = true;
  // Skips a column that is already shown, so the same index never appears twice in the projection.
  auto show = [&](std::int32_t column) {
    for (std::int32_t shown : projection_)
      if (shown == column) return;
    columns_[static_cast<std::size_t>(column)].Hidden = false;
    projection_.push_back(column);
  };
  if (selectAll || items.empty()) {
    for (std::size_t i = 0; i < columns_.size(); ++i)
      if (!columns_[i].IsExpression) show(static_cast<std::int32_t>(i));
  }
  std::vector<std::int32_t> matches;
  for (THalvexSelectListItem& item : items) {
    if (item.IsExpression) {
      THalvexFieldLink link;
      link.IsExpression = true;
      link.Expression = item.Expression.get();
      link.Expression->BindToOperator(this);
      link.Expression->Root()->Prepare();
      link.IsAggregate = link.Expression->HasAggregate();
      link.DataType = PlainFieldType(link.Expression->GetDataType());
      link.Size = link.Expression->GetDataSize();
      // A string expression of unknown size gets 255; later columns are named Expr1, Expr2, and so
      // on from expressionCounter_.
      if (IsStringFieldType(link.DataType) && link.Size <= 0) link.Size = 255;
      link.Name = item.Alias.empty() ? "Expr" + std::to_string(++expressionCounter_) : item.Alias;
      link.DisplayName = link.Name;
      link.Hidden = false;
      columns_.push_back(std::move(link));
      projection_.push_back(static_cast<std::int32_t>(columns_.size()) - 1);
      continue;
    }
    if (item.AllFieldsOfTable || item.FieldName == "*") {
      for (std::size_t i = 0; i < columns_.size(); ++i)
        if (!columns_[i].IsExpression && (item.TableName.empty() || ColumnMatches(columns_[i], item.TableName, columns_[i].Name)))
          show(static_cast<std::int32_t>(i));
      continue;
    }
    if (FindColumns(item.TableName, item.FieldName, matches) == 0)
      RaiseHalvex(10305, THalvexMessage::CannotFindField,
                  {item.TableName.empty() ? item.FieldName : item.TableName + "." + item.FieldName});
    const std::int32_t column = matches.front();
    // The first alias of a column not yet shown renames it in place; any later alias, or an alias
    // of a column already shown, becomes a separate copied link.
    if (!item.Alias.empty()) {
      // An aliased column is its own output, so that one source column may
      // be shown under two names.
      THalvexFieldLink link = columns_[static_cast<std::size_t>(column)];
      link.DisplayName = item.Alias;
      link.Hidden = false;
      bool shownAlready = false;
      for (std::int32_t shown : projection_) shownAlready = shownAlready || shown == column;
      if (!shownAlready && columns_[static_cast<std::size_t>(column)].DisplayName.empty()) {
        columns_[static_cast<std::size_t>(column)].DisplayName = item.Alias;
        show(column);
      } else {
        columns_.push_back(std::move(link));
        projection_.push_back(static_cast<std::int32_t>(columns_.size()) - 1);
      }
      continue;
    }
    // Under SELECT * every plain column is already shown, so a plain item adds nothing.
    if (selectAll) continue;
    bool shownAlready = false;
    for (std::int32_t shown : projection_) shownAlready = shownAlready || shown == column;
    // A plain column listed twice gets a copied link, so the second occurrence is its own output
    // column.
    if (shownAlready) {
      columns_.push_back(columns_[static_cast<std::size_t>(column)]);
      projection_.push_back(static_cast<std::int32_t>(columns_.size()) - 1);
    } else {
      show(column);
    }
  }
  // Every shown column gets a display name, defaulting to its name.
  for (std::int32_t column : projection_) {
    THalvexFieldLink& link = columns_[static_cast<std::size_t>(column)];
    if (link.DisplayName.empty()) link.DisplayName = link.Name;
  }
  SetDistinctMode(distinct);
}

// Inputs take their conjuncts first (unless stop), so each conjunct ends up in the lowest operator
// that can resolve it. Conjuncts no operator resolves stay in the caller's list.
void THalvexAO::DistributeCondition(std::vector<THalvexExprNodePtr>& conjuncts, bool stop) {
  if (!stop) {
    if (left_) left_->DistributeCondition(conjuncts, false);
    if (right_) right_->DistributeCondition(conjuncts, false);
  }
  for (auto it = conjuncts.begin(); it != conjuncts.end();) {
    if ((*it)->IsResolvableIn(*this)) {
      condition_.push_back(std::move(*it));
      it = conjuncts.erase(it);
    } else {
      ++it;
    }
  }
}

// Binding and preparing happen only once, even across re-executions.
void THalvexAO::BindOwnExpressions() {
  if (conditionBound_) return;
  for (THalvexExprNodePtr& conjunct : condition_) {
    conjunct->BindToOperator(this);
    conjunct->Prepare();
  }
  conditionBound_ = true;
}

void THalvexAO::CollectParameters(std::vector<THalvexExprNodeConst*>& list) {
  for (THalvexFieldLink& link : columns_)
    if (link.IsExpression && link.Expression != nullptr) link.Expression->CollectParameters(list);
  for (THalvexExprNodePtr& conjunct : condition_) conjunct->CollectParameters(list);
}

// Snapshots the columns so that ReOpen can undo links added during a run.
void THalvexAO::SaveForReExecution() {
  savedColumns_ = columns_;
  prepared_ = true;
}

// Restores the saved columns, keeps the result for a refill, and resets the whole input tree the
// same way.
void THalvexAO::ReOpen() {
  if (!savedColumns_.empty()) columns_ = savedColumns_;
  KeepResultForRefill();
  resultDataSet_ = nullptr;
  if (left_) left_->ReOpen();
  if (right_) right_->ReOpen();
}

// Subqueries run before any read lock is taken.
void THalvexAO::BeginExecution() {
  RunSubQueries();
  readLockOrder_.clear();
  CollectReadLocks(readLockOrder_);
  // Locks are taken in the order of their target address, so any two executions take the same
  // tables' locks in one order and never wait on each other crosswise.
  std::sort(readLockOrder_.begin(), readLockOrder_.end(), [](const THalvexAOTable* a, const THalvexAOTable* b) {
    return std::less<const THalvexTableData*>()(a->ReadLockTarget(), b->ReadLockTarget());
  });
  try {
    for (THalvexAOTable* table : readLockOrder_) table->TakeReadLock();
  } catch (...) {
    // On a failed lock, EndExecution runs through the operator tree before the error goes on.
    EndExecution();
    throw;
  }
}

// The base operator holds no table itself; it only gathers its inputs' tables.
void THalvexAO::CollectReadLocks(std::vector<THalvexAOTable*>& tables) {
  if (left_) left_->CollectReadLocks(tables);
  if (right_) right_->CollectReadLocks(tables);
}

// Depth-first: every subquery node in the tree is prefetched, including nested ones.
void RunSubQueriesOf(THalvexExprNode* node) {
  if (node == nullptr) return;
  if (auto* subQuery = dynamic_cast<THalvexExprNodeSubQuery*>(node)) subQuery->Prefetch();
  for (auto& child : node->Children) RunSubQueriesOf(child.get());
}

void THalvexAO::RunSubQueries() {
  for (THalvexFieldLink& link : columns_)
    if (link.IsExpression && link.Expression != nullptr) RunSubQueriesOf(link.Expression->Root());
  for (THalvexExprNodePtr& conjunct : condition_) RunSubQueriesOf(conjunct.get());
  if (resultFilter_) RunSubQueriesOf(resultFilter_->Root());
  if (left_) left_->RunSubQueries();
  if (right_) right_->RunSubQueries();
}

// Passes the end of execution to both inputs.
void THalvexAO::EndExecution() noexcept {
  if (left_) left_->EndExecution();
  if (right_) right_->EndExecution();
}

// An operator already materialized returns at once; otherwise it materializes after its inputs are
// open. Parameters are collected once, and hasParameters_ also becomes true if any input has
// parameters.
void THalvexAO::Open(bool isRoot) {
  isRoot_ = isRoot;
  if (materialized_) return;
  BindOwnExpressions();
  if (isRoot) OnRootOpen();
  if (!parametersCollected_) {
    CollectParameters(parameters_);
    parametersCollected_ = true;
    hasParameters_ = !parameters_.empty();
  }
  if (left_) left_->Open(false);
  if (right_) right_->Open(false);
  if ((left_ && left_->HasParameters()) || (right_ && right_->HasParameters())) hasParameters_ = true;
  Materialize();
}

// TOP is applied while streaming only without any ordering, because cutting rows before sorting
// would keep the wrong ones.
void THalvexAO::PrepareOutput() {
  scratchValues_.resize(projection_.size());
  rowHashes_.Clear();
  topWhileStreaming_ = orderBy_.empty() && orderIndex_.empty();
  rowsOffered_ = 0;
  rowsAppended_ = 0;
}

// Clears the duplicate set and frees the values' storage.
void THalvexAO::ReleaseScratch() {
  rowHashes_.Clear();
  // The values' storage goes; the slots stay for a re-execution.
  for (THalvexVariant& value : scratchValues_) value = THalvexVariant();
}

// Builds, or refills, the table the rows are written to. INTO writes directly only for an
// unordered result; an ordered INTO gets a temporary table first and is copied by
// CopyResultWithTop.
void THalvexAO::CreateResultTable() {
  sortIndex_ = {};
  const bool into = !intoTable_.empty() && topWhileStreaming_ && orderBy_.empty();
  // A re-execution refills the table of the last one.
  if (RefillKeptResult(into)) return;
  auto table = std::make_unique<THalvexTable>();
  if (into) {
    table->SetInMemory(intoInMemory_);
    if (!intoDatabase_.empty()) table->SetDatabaseName(intoDatabase_);
    table->SetTableName(intoTable_);
  } else {
    table->SetInMemory(false);
    table->SetTemporary(true);
    table->SetTableName("SQL_RESULT");
  }
  std::vector<std::string> names;
  auto addField = [&](std::int32_t column) {
    const THalvexFieldLink& link = columns_[static_cast<std::size_t>(column)];
    std::string base = link.DisplayName.empty() ? link.Name : link.DisplayName;
    std::string name = base;
    // Repeated names get a suffix: a second "ID" becomes "ID_1", a third "ID_2".
    for (std::int32_t n = 1; table->AdvFieldDefs().Find(name) != nullptr; ++n) name = base + "_" + std::to_string(n);
    THalvexAdvFieldDef& def = table->AdvFieldDefs().Add();
    def.Name = name;
    def.DataType = PlainFieldType(link.DataType);
    def.Size = link.Size;
    if (IsStringFieldType(def.DataType) && def.Size <= 0) def.Size = 1;
    def.BlobCompressionAlgorithm = link.BlobCompressionAlgorithm;
    def.BlobCompressionMode = link.BlobCompressionMode;
    def.BlobBlockSize = link.BlobBlockSize;
    names.push_back(name);
  };
  for (std::int32_t column : projection_) addField(column);
  for (std::int32_t column : extraColumns_) addField(column);
  if (!orderBy_.empty()) {
    std::vector<std::string> fields;
    std::vector<std::string> descending;
    std::vector<std::string> caseInsensitive;
    for (const TSort& sort : orderBy_) {
      // at is the sort column's position across projected then extra fields, the same order in
      // which addField created them.
      std::size_t at = 0;
      std::size_t i = 0;
      for (std::int32_t column : projection_) {
        if (column == sort.ColumnNumber) at = i;
        ++i;
      }
      for (std::int32_t column : extraColumns_) {
        if (column == sort.ColumnNumber) at = i;
        ++i;
      }
      bool found = false;
      for (std::size_t k = 0; k < projection_.size(); ++k) found = found || projection_[k] == sort.ColumnNumber;
      for (std::int32_t column : extraColumns_) found = found || column == sort.ColumnNumber;
      // A sort column that is neither projected nor extra is left out of the index.
      if (!found) continue;
      fields.push_back(names[at]);
      if (sort.Descending) descending.push_back(names[at]);
      if (sort.CaseInsensitive) caseInsensitive.push_back(names[at]);
    }
    if (!fields.empty()) {
      // Built once the rows are in (BuildSortIndex): sorting them all at
      // once is far cheaper than inserting every key into the tree.
      sortIndex_.Name = MakeUniqueName("TEMPORARY_TABLE_INDEX_");
      sortIndex_.Fields = JoinNames(fields);
      sortIndex_.Descending = JoinNames(descending);
      sortIndex_.CaseInsensitive = JoinNames(caseInsensitive);
    }
  }
  table->CreateTable();
  table->Open();
  CountAO(&THalvexAOStatistics::TemporaryTables);
  resultTable_ = std::move(table);
  resultDataSet_ = resultTable_.get();
  // One buffer, allocated by the result cursor, is reused for every row appended or read;
  // FreeResult releases it.
  resultBuffer_ = resultTable_->Cursor()->AllocRecordBuffer();
  // A sorted result's rows are held back and stored in key order, so that
  // reading them through the index reads them in storage order. BLOB slots
  // refer to blocks the buffer owns until the record is posted: those rows
  // go in as they come.
  sortedLoad_.reset();
  const THalvexTableData* data = resultTable_->Cursor()->TableData();
  // A sorted load is used only for an index that is really built (not an ID-list result) and for a
  // table without BLOB fields.
  if (!sortIndex_.Name.empty() && !SortsWithoutIndex() && data != nullptr && !data->HasBlobs())
    sortedLoad_ = resultTable_->BeginSortedLoad(sortIndex_.Fields, sortIndex_.Descending, sortIndex_.CaseInsensitive);
}

// field is the result table's field number; a BLOB field needs record as the cursor's buffer
// because its value goes through the table's BLOB storage.
void THalvexAO::SetResultValue(THalvexLocalCursor& cursor, std::uint8_t* record, const THalvexVariant& value,
                               std::int32_t field) {
  // BLOB and memo values go into the result's own BLOB storage: the block
  // belongs to the record buffer until the post stores it.
  if (IsBlobBaseType(cursor.FieldDefs.Items(field)->BaseType())) {
    cursor.RecordBuffer = record;
    cursor.TableData()->SetBlobFromValue(cursor, field, value);
    return;
  }
  cursor.SetFieldValue(record, value, field, false);
}

// values is given for DISTINCT rows, already read into the scratch values. Otherwise each column
// is byte-copied when possible and read as a value when not. Extra columns follow the projected
// fields, continuing the same field number.
void THalvexAO::AppendProjectedRow(const std::vector<THalvexVariant>* values) {
  // More rows than one sort takes: the ones held back go in as they came.
  if (sortedLoad_ != nullptr && sortedLoad_->Full()) GiveUpSortedLoad();
  THalvexLocalCursor& cursor = *resultTable_->Cursor();
  cursor.RecordBuffer = resultBuffer_;
  cursor.InitRecordBuffer(resultBuffer_, false);
  cursor.InsertRecord(true);
  TOwnedBlobsGuard blobs(cursor, resultBuffer_);
  std::int32_t field = 0;
  for (std::size_t i = 0; i < projection_.size(); ++i, ++field) {
    if (values != nullptr) {
      SetResultValue(cursor, resultBuffer_, (*values)[i], field);
    } else if (!CopyColumnBytes(projection_[i], *cursor.FieldDefs.Items(field), resultBuffer_, field)) {
      GetColumnValue(scratch_, projection_[i]);
      SetResultValue(cursor, resultBuffer_, scratch_, field);
    }
  }
  for (std::int32_t column : extraColumns_) {
    if (!CopyColumnBytes(column, *cursor.FieldDefs.Items(field), resultBuffer_, field)) {
      GetColumnValue(scratch_, column);
      SetResultValue(cursor, resultBuffer_, scratch_, field);
    }
    ++field;
  }
  // With a sorted load the row is handed to it and posted later; otherwise it is posted now, and a
  // refusal becomes an exception.
  if (sortedLoad_ != nullptr) {
    sortedLoad_->Add(resultBuffer_);
  } else {
    cursor.RecordBuffer = resultBuffer_;
    cursor.PostRecord(true);
    // Refused as the dataset layer refuses it (a temporary table reports a
    // failed enlargement this way).
    if (cursor.LastResult != kResultOK) throw platform::EDatabaseError(cursor.LastErrorText);
  }
  // Reached only after the row is stored, so the guard frees nothing on success.
  blobs.Stored();
  ++rowsAppended_;
  CountAO(&THalvexAOStatistics::RowsCopied);
}

// Copies a full row image into the result buffer and posts it as a new record; a refusal raises.
void THalvexAO::PostResultRecord(const std::uint8_t* record) {
  THalvexLocalCursor& cursor = *resultTable_->Cursor();
  std::memcpy(resultBuffer_, record, static_cast<std::size_t>(cursor.TableData()->FieldDefs().RecordSize()));
  cursor.RecordBuffer = resultBuffer_;
  cursor.InsertRecord(true);
  cursor.PostRecord(true);
  if (cursor.LastResult != kResultOK) throw platform::EDatabaseError(cursor.LastErrorText);
}

// sortedLoad_ is null before any row is posted, so later rows of AppendProjectedRow are posted
// directly; sortIndex_ stays set, so BuildSortIndex still makes the index.
void THalvexAO::GiveUpSortedLoad() {
  const std::unique_ptr<THalvexSortedLoad> load = std::move(sortedLoad_);
  load->VisitInOrder([this](const std::uint8_t* record) { PostResultRecord(record); });
}

// Stores the held-back rows in key order and builds the sort index from the record IDs the store
// returned; sortIndex_ is then cleared, so BuildSortIndex does nothing.
void THalvexAO::FinishSortedLoad() {
  const std::unique_ptr<THalvexSortedLoad> load = std::move(sortedLoad_);
  THalvexLocalCursor& cursor = *resultTable_->Cursor();
  THalvexTableData& data = *cursor.TableData();
  THalvexBaseRecordManager* records = data.RecordManager();
  THalvexSessionContext* session = cursor.SessionContext();
  // A fresh result table without index, constraint, BLOB or record list
  // takes each record straight into its store; the cursor's path reports
  // a refusal in its own words.
  const bool direct = records != nullptr && !data.IndexManager()->HasIndexes() && cursor.RecordList == nullptr;
  // The count is known: the store takes its room at once instead of growing
  // (and moving) its area step by step.
  if (auto* temporary = dynamic_cast<THalvexTemporaryRecordManager*>(records); direct && temporary != nullptr)
    temporary->ReserveMemoryRecords(load->Count());
  load->Append([&](const std::uint8_t* record) {
    TRecordID id;
    if (direct && records->InsertRecord(record, id, session)) return id;
    PostResultRecord(record);
    // After a cursor post, the cursor's current record ID is the new row's ID, which the load
    // needs for the index.
    return cursor.CurrentRecordID;
  });
  resultTable_->AddIndexFromSortedLoad(*load, sortIndex_.Name, sortIndex_.Fields, sortIndex_.Descending,
                                       sortIndex_.CaseInsensitive);
  sortIndex_ = {};
  resultTable_->UpdateIndexDefs();
  CountAO(&THalvexAOStatistics::SortedLoads);
}

// Reads every projected value into scratchValues_, which AppendProjectedRow then stores without
// reading the columns again.
bool THalvexAO::IsNewDistinctRow() {
  for (std::size_t i = 0; i < projection_.size(); ++i) GetColumnValue(scratchValues_[i], projection_[i]);
  // A hash match alone is not equality: the values are compared as well.
  return rowHashes_.Add(RowHash(scratchValues_), scratchValues_);
}

// TOP's start counts only rows that passed the condition and, under DISTINCT, were new. With
// topStart_ 3 the first two are skipped and the third appended; a start of 1 or less skips none.
void THalvexAO::OfferRow() {
  if (UsesRowHashes()) {
    if (!IsNewDistinctRow()) return;
    if (HasTop() && topWhileStreaming_ && ++rowsOffered_ < topStart_) return;
    AppendProjectedRow(&scratchValues_);
    return;
  }
  if (HasTop() && topWhileStreaming_ && ++rowsOffered_ < topStart_) return;
  AppendProjectedRow(nullptr);
}

// The TOP limit is checked before each input row: TOP 0 stops before the first, leaving an empty
// result.
void THalvexAO::Materialize() {
  PrepareOutput();
  CreateResultTable();
  for (RawFirst(); !RawEof(); RawNext()) {
    if (HasTop() && topWhileStreaming_ && rowsAppended_ >= topCount_) break;
    if (RowPassesCondition()) OfferRow();
  }
  // Columns are saved once, on the first run of a parameterized statement, so later ReOpens can
  // restore them.
  if (hasParameters_ && !prepared_) SaveForReExecution();
  FinishResult();
  ReleaseScratch();
}

// Sets materialized_, which switches navigation and values over to the result cursor.
void THalvexAO::OpenResultCursor() {
  THalvexLocalCursor& cursor = *resultTable_->Cursor();
  cursor.RecordBuffer = resultBuffer_;
  cursor.SetBOF();
  materialized_ = true;
}

// Does nothing when an ID list or a sorted load has already taken over the ordering and cleared
// sortIndex_.
void THalvexAO::BuildSortIndex() {
  if (sortIndex_.Name.empty()) return;
  resultTable_->AddIndex(sortIndex_.Name, sortIndex_.Fields, {}, sortIndex_.Descending, sortIndex_.CaseInsensitive);
  sortIndex_ = {};
  resultTable_->UpdateIndexDefs();
}

bool THalvexAO::SortsWithoutIndex() const {
  // Only a result no one else sees: a grouping's input, read once in order.
  // A user's ORDER BY result keeps its index (it can be navigated and
  // searched), and TOP or INTO copy the sorted rows through it.
  return !requestedOrder_.empty() && !isRoot_ && intoTable_.empty() && orderIndex_.empty() && !HasTop() &&
         extraColumns_.empty();
}

// Orders the result by an ID list when allowed, else by finishing the sorted load or building the
// index. It then selects the index, makes the TOP or INTO copy when needed, and hides the extra
// columns.
void THalvexAO::FinishResult() {
  sortedIds_ = THalvexMemoryBlock();
  sortedCount_ = -1;
  if (!sortIndex_.Name.empty() && SortsWithoutIndex()) {
    std::int64_t count = 0;
    if (resultTable_->SortedRecordIDs(sortIndex_.Fields, sortIndex_.Descending, sortIndex_.CaseInsensitive,
                                      sortedIds_, count)) {
      sortedCount_ = count;
      sortIndex_ = {};
      CountAO(&THalvexAOStatistics::SortedWithoutIndex);
    }
  }
  if (sortedLoad_ != nullptr) FinishSortedLoad();
  BuildSortIndex();
  // An ordered result that is not in ID-list mode must have exactly its one sort index, which is
  // made current so that reads follow it.
  if (!orderBy_.empty() && sortedCount_ < 0) {
    if (resultTable_->IndexDefs().Count() != 1)
      RaiseHalvex(11385, THalvexMessage::InvalidIndexCount, {resultTable_->IndexDefs().Count()});
    resultTable_->SetIndexName(resultTable_->IndexDefs()[0].Name());
  } else if (!orderIndex_.empty()) {
    resultTable_->SetIndexName(orderIndex_);
  }
  OpenResultCursor();
  const bool copyForTop = HasTop() && !topWhileStreaming_;
  const bool copyForInto = !intoTable_.empty() && !orderBy_.empty();
  if (copyForTop || copyForInto) CopyResultWithTop();
  // Extra columns stay stored but are projected out, so readers see only the projected fields.
  if (!extraColumns_.empty()) {
    std::vector<std::string> names;
    std::vector<std::string> aliases;
    THalvexLocalCursor& cursor = *resultTable_->Cursor();
    for (std::size_t i = 0; i < projection_.size(); ++i) {
      names.push_back(cursor.FieldDefs.Items(static_cast<std::int32_t>(i))->Name());
      aliases.emplace_back();
    }
    cursor.SetProjection(names, aliases);
  }
}

// Copies the sorted table into a new unordered table, applying TOP's start and count in sorted
// order, and then serves the copy. The sorted table and its buffer are released when this returns.
void THalvexAO::CopyResultWithTop() {
  std::unique_ptr<THalvexTable> sorted = std::move(resultTable_);
  std::uint8_t* sortedBuffer = resultBuffer_;
  resultBuffer_ = nullptr;
  struct TRelease {
    std::unique_ptr<THalvexTable>& table;
    std::uint8_t*& buffer;
    ~TRelease() {
      if (table && table->Cursor() && buffer) table->Cursor()->FreeRecordBuffer(buffer);
    }
  } release{sorted, sortedBuffer};
  // The copy keeps the rows in their sorted order without an index.
  std::vector<TSort> order = std::move(orderBy_);
  orderBy_.clear();
  const bool streaming = topWhileStreaming_;
  // With no ordering and streaming on, CreateResultTable builds a plain table, or the INTO table
  // when one is set.
  topWhileStreaming_ = true;
  struct TRestore {
    THalvexAO& op;
    std::vector<TSort>& order;
    bool streaming;
    ~TRestore() {
      op.orderBy_ = std::move(order);
      op.topWhileStreaming_ = streaming;
    }
  } restore{*this, order, streaming};
  CreateResultTable();
  THalvexLocalCursor& source = *sorted->Cursor();
  THalvexLocalCursor& target = *resultTable_->Cursor();
  source.RecordBuffer = sortedBuffer;
  source.SetBOF();
  // start is 1-based; a start of 0 or less means from the first row. With start 3 and TOP 2, rows
  // 3 and 4 are copied.
  const std::int64_t start = topStart_ > 0 ? topStart_ : 1;
  std::int64_t number = 0;
  std::int64_t copied = 0;
  const std::int32_t fields = target.FieldDefs.Count();
  while (source.GetRecord(kNavNext) == kGetFound) {
    if (HasTop() && copied >= topCount_) break;
    if (HasTop() && ++number < start) continue;
    target.RecordBuffer = resultBuffer_;
    target.InitRecordBuffer(resultBuffer_, false);
    target.InsertRecord(true);
    TOwnedBlobsGuard blobs(target, resultBuffer_);
    // Every field is copied, extra columns included, because the target has the same fields in the
    // same order.
    for (std::int32_t f = 0; f < fields; ++f) {
      source.RecordBuffer = sortedBuffer;
      source.GetFieldValue(scratch_, f, false);
      SetResultValue(target, resultBuffer_, scratch_, f);
    }
    target.RecordBuffer = resultBuffer_;
    target.PostRecord(true);
    if (target.LastResult != kResultOK) throw platform::EDatabaseError(target.LastErrorText);
    blobs.Stored();
    ++copied;
    source.RecordBuffer = sortedBuffer;
  }
  OpenResultCursor();
}

}  // namespace halvex
