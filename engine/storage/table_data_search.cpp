// Searches over a table: the per-record test of a cursor's restrictions,
// searches by conditions (record lists, locate, key search) and the record
// list of a restricted cursor.

#include <algorithm>
#include <limits>
#include <optional>
#include <typeinfo>
#include <vector>

#include "engine/access/bits_array.h"
#include "engine/access/btree_index.h"
#include "engine/access/cursor.h"
#include "engine/access/growable_array.h"
#include "engine/access/record_bitmap.h"
#include "engine/access/record_buffer_cache.h"
#include "engine/access/scan_condition.h"
#include "engine/expr/expression.h"
#include "engine/expr/index_conditions.h"
#include "engine/storage/exception.h"
#include "engine/storage/record_manager.h"
#include "engine/storage/session_context.h"
#include "engine/storage/table_data.h"
#include "engine/storage/table_managers.h"

namespace halvex {

namespace {

// A record buffer from the table's cache (or engine memory without one),
// given back when the scope ends.
class TSearchRecord {
 public:
  TSearchRecord(THalvexRecordBufferCache* cache, std::int32_t size)
      : cache_(cache), data_(cache ? cache->Acquire() : MemoryManager().GetMem(std::max(size, 1))) {}
  ~TSearchRecord() {
    if (cache_)
      cache_->Release(data_);
    else
      MemoryManager().FreeAndNil(data_);
  }
  TSearchRecord(const TSearchRecord&) = delete;
  TSearchRecord& operator=(const TSearchRecord&) = delete;
  std::uint8_t* Get() const noexcept { return static_cast<std::uint8_t*>(data_); }

 private:
  THalvexRecordBufferCache* cache_;
  void* data_;
};

// Points the cursor and the search's expressions at the candidate buffer
// for the search, and back when it ends, also by an exception.
class TCandidateBuffer {
 public:
  TCandidateBuffer(THalvexCursor& cursor, const THalvexScanSearchConditionArray& conditions, std::uint8_t* buffer)
      : cursor_(cursor), conditions_(conditions), saved_(cursor.RecordBuffer) {
    cursor_.RecordBuffer = buffer;
    Point(buffer);
  }
  ~TCandidateBuffer() {
    cursor_.RecordBuffer = saved_;
    Point(saved_);
  }
  TCandidateBuffer(const TCandidateBuffer&) = delete;
  TCandidateBuffer& operator=(const TCandidateBuffer&) = delete;

 private:
  void Point(std::uint8_t* buffer) noexcept {
    for (std::int32_t i = 0; i < conditions_.Count(); ++i)
      if (THalvexExpression* e = conditions_.Item(i).Expression) e->SetRecordBuffer(buffer);
  }
  THalvexCursor& cursor_;
  const THalvexScanSearchConditionArray& conditions_;
  std::uint8_t* saved_;
};

// A descent to a record's entry costs about as much as this many entries of
// a walk over the leaves (measured on integer keys of a table of 1 000 000
// records): past this share of the table a list is ordered by one walk.
constexpr std::int64_t kDescentsPerLeafWalk = 64;

bool Holds(std::uint8_t type, int c) noexcept {
  switch (type) {
    case kConditionEqual: return c == 0;
    case kConditionLess: return c < 0;
    case kConditionGreater: return c > 0;
    case kConditionLessOrEqual: return c <= 0;
    case kConditionGreaterOrEqual: return c >= 0;
  }
  return false;
}

}  // namespace

bool THalvexTableData::PassesRestrictions(THalvexCursor& cursor, bool withExternal) {
  std::uint8_t* record = cursor.RecordBuffer;
  if (!record) RaiseHalvex(10018, THalvexMessage::NilPointer);
  if ((cursor.RangeStart || cursor.RangeEnd) && cursor.IndexID != -1) {
    THalvexBTreeIndex& index = IndexForCursor(cursor);
    if (cursor.RangeStart) {
      const int c = index.CompareRecordKeys(record, cursor.RangeStart, cursor.RangeStartFieldCount);
      if (cursor.RangeStartExclusive ? c <= 0 : c < 0) return false;
    }
    if (cursor.RangeEnd) {
      const int c = index.CompareRecordKeys(record, cursor.RangeEnd, cursor.RangeEndFieldCount);
      if (cursor.RangeEndExclusive ? c >= 0 : c > 0) return false;
    }
  }
  if (cursor.HasFilter && cursor.FilterExpression) {
    cursor.FilterExpression->SetRecordBuffer(record);
    if (!cursor.FilterExpression->IsTrue()) return false;
  }
  if (withExternal && cursor.ExternalFilter) {
    auto* external = static_cast<THalvexExpression*>(cursor.ExternalFilter);
    external->SetRecordBuffer(record);
    if (!external->IsTrue()) return false;
  }
  if (cursor.OnFilterRecord) return cursor.OnFilterRecord(record);
  return true;
}

std::int64_t THalvexTableData::ActiveIndexPosition(THalvexCursor& cursor, const TRecordID& id,
                                                   const std::uint8_t* record) {
  const std::int32_t session = SessionIDOf(cursor.SessionContext());
  if (record) return IndexForCursor(cursor).GetRecordPosition(session, id, nullptr, record);
  TSearchRecord scratch(bufferCache_.get(), FieldDefs().RecordSize() + kRecordIDSize + 1);
  if (!ReadRecord(id, scratch.Get(), cursor.SessionContext())) return -1;
  return IndexForCursor(cursor).GetRecordPosition(session, id, nullptr, scratch.Get());
}

THalvexBTreeIndex& THalvexTableData::SearchIndex(std::int32_t indexID, std::int32_t code) {
  SettleBulkLoad();
  if (!GetPageManager() || indexManager_->IndexDefs().IndexOfObjectID(indexID) < 0)
    RaiseHalvex(code, THalvexMessage::PointerIsNil);
  return indexManager_->Index(indexID);
}

namespace {

// The condition that closes the range opened by condition i on the same
// index, or -1. An equality bounds both sides itself: walking from it to a
// looser bound beside it would hand out keys the equality excludes.
std::int32_t BoundPartner(THalvexScanSearchConditionArray& conditions, std::int32_t i) {
  if (i + 1 >= conditions.Count()) return -1;
  const THalvexScanSearchCondition& a = conditions.Item(i);
  const THalvexScanSearchCondition& b = conditions.Item(i + 1);
  if (!b.IsIndexCondition() || b.IndexID != a.IndexID) return -1;
  if (a.ConditionType == kConditionEqual || b.ConditionType == kConditionEqual) return -1;
  return i + 1;
}

}  // namespace

bool THalvexTableData::Search(THalvexCursor& cursor, THalvexSearchRequest& request) {
  SettleBulkLoad();
  THalvexSyncHold hold = HoldTableLock();
  if (!recordManager_) RaiseHalvex(10009, THalvexMessage::NilPointer);
  request.Examined = 0;
  request.OrderedByLeafWalk = false;
  THalvexSessionContext* session = cursor.SessionContext();
  const std::int32_t sessionID = SessionIDOf(session);

  // The conditions, in their order: the caller's key condition, the
  // caller's expression, the filters, the range.
  THalvexScanSearchConditionArray conditions;
  bool continued = false;
  if (request.Condition) conditions.Add(*request.Condition);
  if (request.Expression) conditions.AddExpression(request.Expression);
  if (request.Restrictions) {
    if (cursor.HasFilter && cursor.FilterExpression) conditions.AddExpression(cursor.FilterExpression.get());
    if (cursor.ExternalFilter) conditions.AddExpression(static_cast<THalvexExpression*>(cursor.ExternalFilter));
    auto onActiveIndex = [&conditions, &cursor](std::uint8_t type, const std::uint8_t* key, std::int32_t columns) {
      THalvexScanSearchCondition condition;
      condition.ConditionType = type;
      condition.Key = key;
      condition.KeyFieldCount = columns;
      condition.IndexID = cursor.IndexID;
      conditions.Add(condition);
    };
    if (cursor.IndexID != -1 && cursor.RangeStart)
      onActiveIndex(cursor.RangeStartExclusive ? kConditionGreater : kConditionGreaterOrEqual, cursor.RangeStart,
                    cursor.RangeStartFieldCount);
    if (cursor.IndexID != -1 && cursor.RangeEnd)
      onActiveIndex(cursor.RangeEndExclusive ? kConditionLess : kConditionLessOrEqual, cursor.RangeEnd,
                    cursor.RangeEndFieldCount);
    // A scan that goes on from the record it stopped at: past the key of
    // that record (kept in the scratch record) in the search's direction.
    continued = cursor.ScanConditionCount > 0 && cursor.ScratchBuffer && !cursor.BOF && !cursor.EOF_ &&
                cursor.IndexID != -1;
    if (continued)
      onActiveIndex(request.Forward ? kConditionGreater : kConditionLess, cursor.ScratchBuffer,
                    cursor.ScanConditionCount);
  }
  // What the expressions imply over the indexes. The derived keys live in
  // derived until the search ends.
  THalvexDerivedConditions derived;
  const std::int32_t given = conditions.Count();
  for (std::int32_t i = 0; i < given; ++i) {
    THalvexScanSearchCondition& condition = conditions.Item(i);
    if (!condition.Expression) continue;
    THalvexDerivedConditions one;
    DeriveIndexConditions(*condition.Expression, cursor, one);
    if (one.NeverTrue) return false;
    condition.Covered = one.Covered;
    for (THalvexDerivedCondition& d : one.Conditions) derived.Conditions.push_back(std::move(d));
  }
  for (const THalvexDerivedCondition& d : derived.Conditions) {
    THalvexScanSearchCondition condition;
    condition.ConditionType = d.Type;
    condition.Key = d.Key.Bytes();
    condition.KeyFieldCount = d.FieldCount;
    condition.IndexID = d.IndexID;
    conditions.Add(condition);
  }
  // Derived conditions follow the given ones; they name the indexes of the
  // cursor's copy of the definitions, which may be older than the table's.
  for (std::int32_t i = 0; i < conditions.Count(); ++i)
    if (conditions.Item(i).IsIndexCondition()) SearchIndex(conditions.Item(i).IndexID, i < given ? 20058 : 20059);
  const bool possible = conditions.Simplify(
      [this](const THalvexScanSearchCondition& a, const THalvexScanSearchCondition& b, std::int32_t columns) {
        return SearchIndex(a.IndexID).CompareRecordKeys(a.Key, b.Key, columns);
      });
  if (!possible) return false;

  // A search for one record goes on from the cursor's record; a list is
  // always built from the start, and a continued scan says where it goes on
  // by its condition.
  THalvexRecordBitmap* list = request.List;
  const bool fromPosition = !list && !cursor.BOF && !cursor.EOF_ && !continued;

  // The execution: a start condition and an optional end condition.
  const std::int64_t recordCount = recordManager_->GetRecordCount();
  std::int32_t start = -1, end = -1, indexConditions = 0;
  for (std::int32_t i = 0; i < conditions.Count(); ++i) {
    const THalvexScanSearchCondition& c = conditions.Item(i);
    if (!c.IsIndexCondition()) continue;
    ++indexConditions;
    if (start < 0 && c.ConditionType == kConditionEqual) {
      const THalvexIndexDef* def = static_cast<const THalvexIndexDef*>(
          indexManager_->IndexDefs().FindByObjectID(c.IndexID));
      if (def && !def->Columns.empty()) {
        const std::int32_t field = FieldDefs().IndexOfName(def->Columns[0].FieldName);
        if (field >= 0 && IsAutoIncFieldType(FieldDefs().Items(field)->FieldType())) start = i;
      }
    }
  }
  if (start < 0 && indexConditions == 1) {
    for (std::int32_t i = 0; i < conditions.Count(); ++i)
      if (conditions.Item(i).IsIndexCondition() && conditions.Item(i).IndexID == cursor.IndexID) start = i;
  }
  // With one index condition the estimate cannot change the choice: the
  // threshold failing leaves that condition as the first one anyway.
  if (start < 0 && indexConditions > 1) {
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    std::int32_t bestStart = -1, bestEnd = -1;
    for (std::int32_t i = 0; i < conditions.Count(); ++i) {
      const THalvexScanSearchCondition& a = conditions.Item(i);
      if (!a.IsIndexCondition()) continue;
      THalvexBTreeIndex& index = SearchIndex(a.IndexID);
      TSearchKey ka(index, a);
      const std::int32_t j = BoundPartner(conditions, i);
      std::int64_t estimate;
      if (j >= 0) {
        TSearchKey kb(index, conditions.Item(j));
        estimate = index.EstimateRangeCount(sessionID, &ka.Condition, &kb.Condition, recordCount);
      } else {
        estimate = index.EstimateRangeCount(sessionID, &ka.Condition, &ka.Condition, recordCount);
      }
      if (estimate < best) {
        best = estimate;
        bestStart = i;
        bestEnd = j;
      }
    }
    // Without an index a scan reads only what lies past the cursor's record.
    std::int64_t physical = 0;
    if (fromPosition && cursor.IndexID == -1)
      physical = std::max<std::int64_t>(recordManager_->GetApproximateRecNo(cursor.CurrentRecordID, session), 0);
    const std::int64_t threshold = cursor.IndexID != -1 ? recordCount : (recordCount - physical) / 5;
    if (bestStart >= 0 && static_cast<double>(best) * static_cast<double>(best) <= static_cast<double>(threshold)) {
      start = bestStart;
      end = bestEnd;
    }
  }
  if (start < 0 && indexConditions > 0) {
    for (std::int32_t i = 0; i < conditions.Count() && start < 0; ++i)
      if (conditions.Item(i).IsIndexCondition()) start = i;
    // With its partner on the same index, as the estimates pair them: the
    // walk then stops at the far bound instead of reading every record
    // beyond it only to reject it.
    end = BoundPartner(conditions, start);
  }
  if (start >= conditions.Count())
    RaiseHalvex(10382, THalvexMessage::InvalidConditionNumber, {start, conditions.Count()});
  request.UsedIndexID = start >= 0 ? conditions.Item(start).IndexID : -1;

  // The remaining conditions, evaluated on every candidate.
  TSearchRecord candidate(bufferCache_.get(), FieldDefs().RecordSize() + kRecordIDSize + 1);
  TCandidateBuffer pointed(cursor, conditions, candidate.Get());
  const bool useCallback = request.Restrictions && static_cast<bool>(cursor.OnFilterRecord);
  bool needRecord = useCallback;
  for (std::int32_t i = 0; i < conditions.Count(); ++i) {
    if (i == start || i == end) continue;
    const THalvexScanSearchCondition& c = conditions.Item(i);
    if (c.IsIndexCondition() || (c.Expression && !c.Covered)) needRecord = true;
  }
  auto passes = [&](std::uint8_t* record) {
    for (std::int32_t i = 0; i < conditions.Count(); ++i) {
      if (i == start || i == end) continue;
      const THalvexScanSearchCondition& c = conditions.Item(i);
      if (c.IsIndexCondition()) {
        if (!Holds(c.ConditionType, SearchIndex(c.IndexID).CompareRecordKeys(record, c.Key, c.KeyFieldCount)))
          return false;
      } else if (c.Expression && !c.Covered) {
        if (!c.Expression->IsTrue()) return false;
      }
    }
    return !useCallback || cursor.OnFilterRecord(record);
  };

  const bool forward = request.Forward;
  const std::int64_t slots = recordManager_->SlotLimit();
  if (start < 0 && list && cursor.IndexID != -1 && forward && !fromPosition && needRecord && slots > 0 &&
      slots <= std::numeric_limits<std::int32_t>::max()) {
    // Every record is tested: read them where they lie, marking those that
    // pass, then let the active index give the list its order. A walk in
    // index order would reach each record and its BLOB blocks out of the
    // order they lie in memory.
    THalvexBitsArray passing;
    passing.SetBitCount(static_cast<std::int32_t>(slots));
    THalvexGetRecordRequest step;
    step.Session = session;
    step.Mode = kNavNext;
    step.Buffer = candidate.Get();
    step.BOF = true;
    for (;;) {
      recordManager_->GetRecord(step);
      if (step.Result != kGetFound) break;
      step.BOF = false;
      ++request.Examined;
      MarkBlobsNotOwned(candidate.Get());
      if (!passes(candidate.Get())) continue;
      // A record callback may add records through another cursor: the map
      // grows with the store.
      const std::int64_t slot = recordManager_->SlotOf(step.RecordID);
      if (slot >= passing.BitCount() && slot < std::numeric_limits<std::int32_t>::max())
        passing.SetBitCount(static_cast<std::int32_t>(slot) + 1);
      passing.SetBit(static_cast<std::int32_t>(slot), true);
    }
    // The index gives only ids, no record is read; the walk stops at the
    // last passing one.
    struct TOrder {
      const THalvexBaseRecordManager& records;
      const std::uint8_t* bits;
      std::int64_t bitCount;
      THalvexRecordBitmap& list;
      std::int32_t left;
    } order{*recordManager_, passing.Bits(), passing.BitCount(), *list, passing.SetCount()};
    if (order.left > 0)
      IndexForCursor(cursor).VisitRecordIDs(sessionID, [](void* context, const TRecordID& id) {
        auto& o = *static_cast<TOrder*>(context);
        const std::int64_t slot = o.records.SlotOf(id);
        if (slot < 0 || slot >= o.bitCount || (o.bits[slot >> 3] & (1u << (slot & 7))) == 0) return true;
        o.list.Append(id);
        return --o.left > 0;
      }, &order);
    return list->Count() > 0;
  }
  if (start < 0) {
    // Scan in the cursor's order.
    THalvexGetRecordRequest step;
    step.Session = session;
    step.Mode = forward ? kNavNext : kNavPrior;
    step.IndexID = cursor.IndexID;
    step.Buffer = candidate.Get();
    step.BOF = forward && !fromPosition;
    step.EOF_ = !forward && !fromPosition;
    if (fromPosition) step.RecordID = cursor.CurrentRecordID;
    if (recordCount == 0) return false;
    for (;;) {
      if (cursor.IndexID != -1)
        IndexForCursor(cursor).GetRecord(sessionID, step);
      else
        recordManager_->GetRecord(step);
      if (step.Result != kGetFound) break;
      step.BOF = step.EOF_ = false;
      ++request.Examined;
      MarkBlobsNotOwned(candidate.Get());
      if (!passes(candidate.Get())) continue;
      if (!list) {
        request.Found = step.RecordID;
        return true;
      }
      list->Append(step.RecordID);
    }
    return list && list->Count() > 0;
  }

  // Walk the start condition's index.
  THalvexScanSearchCondition& first = conditions.Item(start);
  THalvexBTreeIndex& index = SearchIndex(first.IndexID);
  TSearchKey startKey(index, first);
  const THalvexIndexCondition* startCondition = &startKey.Condition;
  const THalvexIndexCondition* endCondition = nullptr;
  std::unique_ptr<TSearchKey> endKey;
  if (end >= 0) {
    endKey = std::make_unique<TSearchKey>(index, conditions.Item(end));
    endCondition = &endKey->Condition;
    // Lower bound first; a backward search starts from the upper one.
    if (index.GetConditionBoundKind(startCondition) > 0) std::swap(startCondition, endCondition);
    if (!forward) std::swap(startCondition, endCondition);
  }
  const bool activeOrder = first.IndexID == cursor.IndexID;
  const bool idOrder = cursor.IndexID == -1;
  // The cursor's own record: on the active index the walk goes on from it,
  // otherwise the candidates are measured against its place.
  const TRecordID own = cursor.CurrentRecordID;
  std::optional<TSearchRecord> ownRecord;
  std::int64_t ownPosition = 0;
  if (fromPosition && !idOrder) {
    ownRecord.emplace(bufferCache_.get(), FieldDefs().RecordSize() + kRecordIDSize + 1);
    const bool read = ReadRecord(own, ownRecord->Get(), session);
    if (!activeOrder) {
      ownPosition = read ? IndexForCursor(cursor).GetRecordPosition(sessionID, own, nullptr, ownRecord->Get()) : -1;
      if (ownPosition < 0)
        RaiseHalvex(forward ? 10386 : 10387, THalvexMessage::CannotFindRecordPosition,
                    {cursor.IndexID, own.PageNo, own.PageItemNo});
    } else if (!read) {
      ownRecord.reset();
    }
  }
  // A B-tree walk keeps its state in the plain structure: no allocation.
  THalvexRangeScanState state;
  THalvexGrowableArray<std::int64_t, std::int32_t> positions(0, 1 << 16, 64);
  // A list for another index's order takes each candidate's position there
  // (a descent each) while it is short; once it holds more than a share of
  // the table, one walk over that index's leaves orders it instead, when
  // the records have slots to mark.
  // (The ordered ids, 8 bytes each, must fit one block.)
  const bool canWalk = list && !activeOrder && !idOrder && slots > 0 &&
                       slots <= std::numeric_limits<std::int32_t>::max() / static_cast<std::int64_t>(sizeof(TRecordID));
  bool walkOrder = false;
  bool haveBest = false;
  TRecordID bestID;
  std::int64_t bestPosition = 0;
  TRecordID id;
  // On the active index the first step starts past the cursor's record when
  // that lies in the range.
  const std::uint8_t* from = activeOrder && ownRecord ? ownRecord->Get() : nullptr;
  bool reposition = from == nullptr;
  if (from) id = own;
  while (index.RangeScanNext(sessionID, reposition, &state, id, from, endCondition, startCondition, forward)) {
    reposition = false;
    ++request.Examined;
    const bool needPosition = !activeOrder && !idOrder;
    if (needRecord || needPosition) {
      if (!ReadRecord(id, candidate.Get(), session)) continue;
      if (!passes(candidate.Get())) continue;
    }
    if (activeOrder) {
      if (!list) {
        request.Found = id;
        return true;
      }
      list->Append(id);
    } else if (idOrder) {
      if (list) {
        list->Append(id);
      } else if ((!fromPosition || CompareRecordIDs(id, own) * (forward ? 1 : -1) > 0) &&
                 (!haveBest || CompareRecordIDs(id, bestID) * (forward ? 1 : -1) < 0)) {
        haveBest = true;
        bestID = id;
      }
    } else if (walkOrder) {
      list->Append(id);
    } else {
      const std::int64_t position =
          IndexForCursor(cursor).GetRecordPosition(sessionID, id, nullptr, candidate.Get());
      if (position < 0)
        RaiseHalvex(list ? 11331 : 10432, THalvexMessage::CannotFindRecordPosition,
                    {cursor.IndexID, id.PageNo, id.PageItemNo});
      if (list) {
        list->Append(id);
        positions.Add(position);
        walkOrder = canWalk && list->Count() * kDescentsPerLeafWalk > recordCount;
      } else if ((!fromPosition || (forward ? position > ownPosition : position < ownPosition)) &&
                 (!haveBest || (forward ? position < bestPosition : position > bestPosition))) {
        haveBest = true;
        bestID = id;
        bestPosition = position;
      }
    }
  }
  if (!list) {
    if (haveBest) request.Found = bestID;
    return haveBest;
  }
  if (!activeOrder && idOrder) list->SortByID();
  request.OrderedByLeafWalk = walkOrder;
  if (walkOrder)
    OrderByLeafWalk(cursor, *list);
  else if (!activeOrder && !idOrder && list->Count() > 0)
    list->SortByKeys(positions.Data());
  return list->Count() > 0;
}

void THalvexTableData::OrderByLeafWalk(THalvexCursor& cursor, THalvexRecordBitmap& list) {
  const std::int32_t count = static_cast<std::int32_t>(list.Count());
  const std::int64_t slots = recordManager_->SlotLimit();
  // The listed records' slots, marked; the walk takes each mark off again.
  THalvexMemoryBlock marked(static_cast<std::int32_t>((slots + 7) / 8), true);
  std::uint8_t* bits = marked.Bytes();
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int64_t slot = recordManager_->SlotOf(list.Item(i));
    if (slot < 0 || slot >= slots) {
      const TRecordID id = list.Item(i);
      RaiseHalvex(11331, THalvexMessage::CannotFindRecordPosition, {cursor.IndexID, id.PageNo, id.PageItemNo});
    }
    bits[slot >> 3] = static_cast<std::uint8_t>(bits[slot >> 3] | (1u << (slot & 7)));
  }
  THalvexMemoryBlock ordered(std::max<std::int32_t>(1, count * static_cast<std::int32_t>(sizeof(TRecordID))));
  struct TOrder {
    const THalvexBaseRecordManager& records;
    std::uint8_t* bits;
    std::int64_t bitCount;
    TRecordID* ordered;
    std::int32_t taken;
    std::int32_t count;
  } order{*recordManager_, bits, slots, reinterpret_cast<TRecordID*>(ordered.Bytes()), 0, count};
  IndexForCursor(cursor).VisitRecordIDs(SessionIDOf(cursor.SessionContext()), [](void* context, const TRecordID& id) {
    auto& o = *static_cast<TOrder*>(context);
    const std::int64_t slot = o.records.SlotOf(id);
    if (slot < 0 || slot >= o.bitCount) return true;
    std::uint8_t& byte = o.bits[slot >> 3];
    const auto bit = static_cast<std::uint8_t>(1u << (slot & 7));
    if ((byte & bit) == 0) return true;
    byte = static_cast<std::uint8_t>(byte & ~bit);
    o.ordered[o.taken++] = id;
    return o.taken < o.count;
  }, &order);
  // A listed record the index does not hold keeps its mark.
  if (order.taken < count) {
    for (std::int32_t i = 0; i < count; ++i) {
      const TRecordID id = list.Item(i);
      const std::int64_t slot = recordManager_->SlotOf(id);
      if ((bits[slot >> 3] & (1u << (slot & 7))) != 0)
        RaiseHalvex(11331, THalvexMessage::CannotFindRecordPosition, {cursor.IndexID, id.PageNo, id.PageItemNo});
    }
  }
  if (order.taken != count) {
    const TRecordID id = list.Item(0);
    RaiseHalvex(11331, THalvexMessage::CannotFindRecordPosition, {cursor.IndexID, id.PageNo, id.PageItemNo});
  }
  // Emptied, the list keeps its room and built flag for the new order.
  const bool built = list.Built();
  list.Empty();
  for (std::int32_t i = 0; i < count; ++i) list.Append(order.ordered[i]);
  if (built) list.Reset(true);
}

namespace {
// The cursor's list when it is a bitmap, else null. The bitmap class is
// final: comparing the type is exact and, unlike a cast through the
// hierarchy, cheap enough for a lookup per joined row.
THalvexRecordBitmap* BitmapOf(THalvexCursor& cursor) noexcept {
  THalvexRecordList* list = cursor.RecordList.get();
  return list != nullptr && typeid(*list) == typeid(THalvexRecordBitmap) ? static_cast<THalvexRecordBitmap*>(list)
                                                                          : nullptr;
}
}  // namespace

THalvexRecordBitmap* THalvexTableData::EnsureRecordList(THalvexCursor& cursor) {
  if (cursor.RecordList) return BitmapOf(cursor);
  if (!cursor.IsFiltered()) return nullptr;
  THalvexSyncHold hold = HoldTableLock();
  if (!recordManager_) RaiseHalvex(10009, THalvexMessage::NilPointer);
  auto list = std::make_unique<THalvexRecordBitmap>(this, cursor);
  list->Reset(false, recordManager_->GetRecordCount());
  list->SetIndexOrder(cursor.IndexID != -1);
  THalvexSearchRequest request;
  request.List = list.get();
  Search(cursor, request);
  cursor.LastSearchIndexID = request.UsedIndexID;
  list->Reset(true);
  cursor.RecordList = std::move(list);
  return static_cast<THalvexRecordBitmap*>(cursor.RecordList.get());
}

bool THalvexTableData::ListRecordsByKey(THalvexCursor& cursor, std::int32_t indexID, const std::uint8_t* keyRecord,
                                        bool keyDecidesExternal) {
  SettleBulkLoad();
  THalvexSyncHold hold = HoldTableLock();
  if (!recordManager_) RaiseHalvex(10009, THalvexMessage::NilPointer);
  if (!cursor.IsFiltered() || (cursor.IndexID != -1 && cursor.IndexID != indexID)) return false;
  if (!GetPageManager() || indexManager_->IndexDefs().IndexOfObjectID(indexID) < 0) return false;
  THalvexBTreeIndex& index = indexManager_->Index(indexID);
  if (index.KeyRef().ColumnCount() < 1) return false;
  THalvexRecordBitmap* list = BitmapOf(cursor);
  if (cursor.RecordList && !list) return false;
  if (!list) {
    auto fresh = std::make_unique<THalvexRecordBitmap>(this, cursor);
    fresh->Reset(false, recordManager_->GetRecordCount());
    list = fresh.get();
    cursor.RecordList = std::move(fresh);
  } else {
    list->Empty();
  }
  list->SetIndexOrder(cursor.IndexID != -1);
  // A list left half filled by an error must not pass for the result.
  struct TDropUnfinished {
    THalvexCursor& cursor;
    bool done = false;
    ~TDropUnfinished() {
      if (!done) cursor.RecordList.reset();
    }
  } drop{cursor};

  // The key: on the stack when it is short, as most keys are.
  const std::int32_t keySize = std::max(index.KeyRef().KeySize(), 1);
  std::uint8_t shortKey[256];
  THalvexMemoryBlock longKey;
  std::uint8_t* key = shortKey;
  if (keySize > static_cast<std::int32_t>(sizeof shortKey)) {
    longKey = THalvexMemoryBlock(keySize);
    key = longKey.Bytes();
  }
  index.KeyRef().BuildKey(keyRecord, key);
  THalvexIndexCondition equal;
  equal.Type = kConditionEqual;
  equal.Key = key;
  equal.ColumnCount = 1;

  THalvexSessionContext* session = cursor.SessionContext();
  const std::int32_t sessionID = SessionIDOf(session);
  const bool ranged = (cursor.RangeStart || cursor.RangeEnd) && cursor.IndexID != -1;
  const bool filtered = cursor.HasFilter && cursor.FilterExpression;
  if (keyDecidesExternal && !ranged && !filtered && !cursor.OnFilterRecord) {
    // Nothing left to test on the record: the cursor reads it once, later.
    struct TExisting {
      THalvexBaseRecordManager& records;
      THalvexSessionContext* session;
      THalvexRecordBitmap& list;
    } existing{*recordManager_, session, *list};
    index.VisitEqualRecordIDs(
        sessionID, equal,
        [](void* context, const TRecordID& id) {
          auto& state = *static_cast<TExisting*>(context);
          if (state.records.IsRecordValid(id, state.session)) state.list.Append(id);
          return true;
        },
        &existing);
  } else {
    TSearchRecord candidate(bufferCache_.get(), FieldDefs().RecordSize() + kRecordIDSize + 1);
    // The restrictions read the candidate; afterwards the cursor's own
    // buffer again, also after an error.
    struct TPointed {
      THalvexCursor& cursor;
      std::uint8_t* saved;
      ~TPointed() {
        cursor.RecordBuffer = saved;
        if (cursor.FilterExpression) cursor.FilterExpression->SetRecordBuffer(saved);
        if (cursor.ExternalFilter) static_cast<THalvexExpression*>(cursor.ExternalFilter)->SetRecordBuffer(saved);
      }
    } pointed{cursor, cursor.RecordBuffer};
    cursor.RecordBuffer = candidate.Get();
    struct TTested {
      THalvexTableData& table;
      THalvexCursor& cursor;
      THalvexSessionContext* session;
      THalvexRecordBitmap& list;
      bool withExternal;
    } tested{*this, cursor, session, *list, !keyDecidesExternal};
    index.VisitEqualRecordIDs(
        sessionID, equal,
        [](void* context, const TRecordID& id) {
          auto& state = *static_cast<TTested*>(context);
          if (state.table.ReadRecord(id, state.cursor.RecordBuffer, state.session) &&
              state.table.PassesRestrictions(state.cursor, state.withExternal))
            state.list.Append(id);
          return true;
        },
        &tested);
  }
  // Equal keys need not stand in id order in the index.
  if (cursor.IndexID == -1 && !list->InIDOrder()) list->SortByID();
  list->Reset(true);
  drop.done = true;
  cursor.LastSearchIndexID = indexID;
  return true;
}

THalvexTableData::TSearchKey::TSearchKey(THalvexBTreeIndex& index, const THalvexScanSearchCondition& condition)
    : key_(std::max(index.KeyRef().KeySize(), 1)) {
  index.KeyRef().BuildKey(condition.Key, key_.Bytes());
  Condition.Type = condition.ConditionType;
  Condition.Key = key_.Bytes();
  Condition.ColumnCount = std::clamp(condition.KeyFieldCount, 1, std::max(index.KeyRef().ColumnCount(), 1));
}

}  // namespace halvex
