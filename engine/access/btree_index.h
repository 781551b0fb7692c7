#pragma once
// THalvexBTreeIndex: an index kept as a B+-tree of pages of the table's page
// manager (page layout in btree_page.h). Leaves hold one entry per record
// (key, record id), nodes one entry per child; every level is a chain of
// pages linked both ways, so scans move from page to page without going back
// up. The root page number never changes once set; the definition keeps it
// (-1 while the index has no page).
//
// Changes run in two steps so that a failure leaves the tree untouched:
// Prepare* descends, fetches every page the change will write or relink,
// allocates the new pages a split needs and frees the pages a merge empties;
// Apply* then changes the pages without allocating. After a failed prepare
// the table rolls the session's page work back (which returns the numbers
// allocated and forgets the frees), so nothing of it stays.
//
// Per session the index caches the position last reached (key path cache),
// so that next and prior step from there; every change empties the cache.
// It also keeps, in memory only, the entries before each leaf (made by one
// walk of the leaf chain at the first record number asked after a change),
// so that a record's number in key order costs a descent, not a walk.
//
// Owns: its key description, key buffers, the overflow buffer used while a
// page holds one entry too many, a scratch record buffer, the cache and the
// prepared change. Not owned: the definition, the manager, the table.
// Thread safety: none of its own; the table lock covers every call.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/btree_key.h"
#include "engine/access/btree_page.h"
#include "engine/access/index.h"
#include "engine/access/key_path.h"
#include "engine/access/leaf_starts.h"
#include "engine/storage/memory_manager.h"

namespace halvex {

class THalvexFieldDefs;
class THalvexIndexDef;
class THalvexPageManager;
class THalvexSessionContext;
class THalvexTableData;

// Counts gathered by CheckInvariants.
struct THalvexBTreeCheck {
  std::int32_t Pages = 0;
  std::int32_t LeafDepth = -1;
  std::vector<TRecordID> RecordIDs;  // in key order
};

// Lists the records of table in the order an index of key's description
// would give them (ties in storage order), as record ids written one after
// another (kRecordIDSize bytes each, StoreRecordID) into ids; count
// receives how many. For reading a result once in key order without
// building the tree. False, with ids left empty, when the records do not
// fit one sort run (then an index must be built). Raises what the key
// comparison and the engine memory raise. REQUIRES: cursor is open on table.
bool SortRecordIDs(THalvexTableData& table, THalvexCursor& cursor, const THalvexBTreeKeyRef& key,
                   THalvexMemoryBlock& ids, std::int64_t& count);

// Records for an empty table, gathered with the keys of an index to be
// built over them, sorted once (text by collation sort keys made once per
// record, equal keys in the order of adding) and then appended in key
// order: the table's storage order is the index's order, and the index is
// laid out from the (key, record id) pairs of that same sort, with no
// second sort and no key made twice (THalvexTableData::SetSortedLoad).
// Owns its engine memory; fields must outlive it. Not thread-safe.
class THalvexSortedLoad {
 public:
  // The key of definition over fields; records of recordSize bytes.
  THalvexSortedLoad(const THalvexFieldDefs* fields, const THalvexIndexDef& definition, std::int32_t recordSize);
  ~THalvexSortedLoad();
  THalvexSortedLoad(const THalvexSortedLoad&) = delete;
  THalvexSortedLoad& operator=(const THalvexSortedLoad&) = delete;

  // True when the load holds as many records as one sort run takes.
  bool Full() const noexcept;
  // Copies the first recordSize bytes of record in (raises what engine
  // memory raises). REQUIRES: !Full(), and Append has not run.
  void Add(const std::uint8_t* record);
  std::int64_t Count() const noexcept;
  // Calls visit for each record held, in the order of adding (for giving
  // the load up). REQUIRES: Append has not run.
  void VisitInOrder(const std::function<void(const std::uint8_t*)>& visit) const;
  // Sorts, then calls append for each record in key order; append stores it
  // and returns its record id. Raises what the key comparison, engine
  // memory and append raise. Runs at most once.
  void Append(const std::function<TRecordID(const std::uint8_t*)>& append);
  // True when Append has run and key is the key the load sorted by.
  bool Fits(const THalvexBTreeKeyRef& key) const noexcept;
  // The leaf entries (key, then record id) in key order. REQUIRES: Append ran.
  const std::uint8_t* LeafEntry(std::int64_t i) const noexcept;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

class THalvexBTreeIndex final : public THalvexIndex {
 public:
  // table: the table whose records are indexed and whose page manager holds
  // the pages.
  THalvexBTreeIndex(THalvexBaseIndexManager* manager, THalvexIndexDef* definition, THalvexTableData& table);
  ~THalvexBTreeIndex() override;

  // --- virtual operations, in slot order ---------------------------------
  // -1 drops every session's entry and the leaf starts as well.
  void ClearKeyPathCache(std::int32_t sessionID) override;
  // Builds the key description, makes an empty root leaf (its number goes
  // into definition and the index's own), then fills the tree from every
  // record of the cursor's table, walked in storage order by a cursor of its
  // own: the (key, record id) pairs are sorted in bounded runs; the first
  // run is laid out as full pages bottom-up, later runs are inserted in key
  // order. Equal keys of the first run keep storage order.
  void CreateIndex(THalvexCursor& cursor, THalvexIndexDef& definition) override;
  // Frees every page, children before parents; the root number stays for
  // the manager to reset.
  void DropIndex(std::int32_t sessionID) override;
  // Fills an index that has no page from every record of the table, as
  // CreateIndex does (sorted runs laid out as full pages). The pages it
  // takes are new to the session's page work: a rollback gives them back,
  // after which ForgetPages makes the index pageless again.
  void BuildFromTable(THalvexCursor& cursor);
  // Drops the cached positions and the root number, keeping the pages
  // untouched (REQUIRES: the page work that made them was rolled back).
  void ForgetPages() noexcept;
  // Builds the key description of an existing index.
  void OpenIndex(THalvexIndexDef& definition) override;
  // Next or prior in key order: result 0 with the record in request.Buffer,
  // 1 before the first, 2 after the last (also with no root), 3 when the
  // request's record is gone. Mode current raises 20053.
  void GetRecord(std::int32_t sessionID, THalvexGetRecordRequest& request) override;
  std::unique_ptr<THalvexKeyPath> CreateKeyPath() override;
  void FreeKeyPath(std::unique_ptr<THalvexKeyPath>& path) override;
  bool FindRecordEntry(std::int32_t sessionID, const TRecordID& id, THalvexKeyPath& path,
                       const std::uint8_t* record) override;
  int CompareKeyPaths(const THalvexKeyPath* a, const THalvexKeyPath* b) override;
  // Without a list: a descent to the entry, then the entries before its
  // leaf (LeafStarts). With a list: counts the listed entries of the leaves
  // before it, walking them. -1 when the entry is not in the index; 20070
  // for a leaf chain that loops or does not hold the leaf found.
  std::int64_t GetRecordPosition(std::int32_t sessionID, const TRecordID& id, const THalvexRecordList* list,
                                 const std::uint8_t* record) override;
  // 20074 for an index without entries, 20075 when position is past the
  // last (listed) entry, 20076 when useList is set and list is null.
  // Without a list the leaf is found through LeafStarts.
  void GetRecordAtPosition(std::int32_t sessionID, const THalvexRecordList* list, TRecordID& id,
                           std::int64_t position, bool useList) override;
  void KeepFirstOfEachKey(std::int32_t sessionID, THalvexRecordList* list) override;
  std::unique_ptr<THalvexRangeScanState> CreateRangeScanState() override;
  void FreeRangeScanState(std::unique_ptr<THalvexRangeScanState>& state) override;
  bool RangeScanNext(std::int32_t sessionID, bool reposition, THalvexRangeScanState* state, TRecordID& id,
                     const std::uint8_t* record, const THalvexIndexCondition* endCondition,
                     const THalvexIndexCondition* startCondition, bool forward) override;
  int CompareRecordKeys(const std::uint8_t* a, const std::uint8_t* b, std::int32_t columns) override;
  // Calls visit(context, id) for every entry in key order, fetching each
  // leaf page once for all its entries (a range walk fetches it per entry);
  // stops as soon as visit answers false. Allocates nothing; reads no record.
  using TRecordIDVisitor = bool (*)(void* context, const TRecordID& id);
  void VisitRecordIDs(std::int32_t sessionID, TRecordIDVisitor visit, void* context);
  // The entries whose key equals equal.Key in its first equal.ColumnCount
  // columns, one per call in key order: first descends to the first of
  // them, later calls step on and stop at the first other key. path keeps
  // the place between calls. False when no (further) entry matches.
  bool EqualScanNext(std::int32_t sessionID, bool first, const THalvexIndexCondition& equal, THalvexKeyPath& path,
                     TRecordID& id);
  // The same entries handed to visit(context, id) in key order: one descent,
  // then each leaf fetched once for all its entries, and the end found on
  // the leaf in hand instead of by a further step. Stops as soon as visit
  // answers false. Allocates nothing; reads no record. path is working
  // room: afterwards it leads to where the walk started looking.
  void VisitEqualRecordIDs(std::int32_t sessionID, const THalvexIndexCondition& equal, THalvexKeyPath& path,
                           TRecordIDVisitor visit, void* context);
  // The same with the index's working path as the room: a lookup per
  // joined row then sets up no path of its own. The path is written only
  // before the first visit, so a visit may use the index again.
  void VisitEqualRecordIDs(std::int32_t sessionID, const THalvexIndexCondition& equal, TRecordIDVisitor visit,
                           void* context) {
    VisitEqualRecordIDs(sessionID, equal, path_, visit, context);
  }
  int GetConditionBoundKind(const THalvexIndexCondition* condition) override;
  std::int64_t EstimateRangeCount(std::int32_t sessionID, const THalvexIndexCondition* a,
                                  const THalvexIndexCondition* b, std::int64_t recordCount) override;
  // True when some entry's key equals the key of record in its first
  // `columns` columns, whatever the index's unique flags say.
  bool HasKey(std::int32_t sessionID, const std::uint8_t* record, std::int32_t columns);
  bool IsKeyUnique(std::int32_t sessionID, const std::uint8_t* record) override;
  bool IsKeyUniqueForUpdate(std::int32_t sessionID, const std::uint8_t* oldRecord,
                            const std::uint8_t* newRecord) override;
  // The key of the cursor's RecordBuffer with its CurrentRecordID (update:
  // OldRecordBuffer to RecordBuffer).
  void InsertRecordKey(THalvexCursor& cursor) override;
  void DeleteRecordKey(THalvexCursor& cursor) override;
  void UpdateRecordKey(THalvexCursor& cursor) override;

  // --- changes in two steps (btree_change.cpp) ---------------------------
  // REQUIRES: no other change prepared. Raises without changing anything.
  void PrepareInsert(THalvexSessionContext* session, const std::uint8_t* record);
  // Inserts the prepared key with id; allocates nothing and cannot fail.
  void ApplyInsert(const TRecordID& id) noexcept;
  // Finds (record's key, id) and prepares its removal: 20027 when missing.
  // The pages a merge empties are freed here already (a rollback of the
  // session's page work forgets that).
  void PrepareDelete(THalvexSessionContext* session, const std::uint8_t* record, const TRecordID& id);
  void ApplyDelete() noexcept;
  // A delete of several entries that lie on one leaf, rebalancing once for
  // all of them: BeginDeleteRun descends to the entry (record's key, id) and
  // starts the run with it (20027 when missing); FindOnRunLeaf answers where
  // another entry stands on that leaf, or -1 when it is not there (it then
  // needs a run of its own), reading nothing but the leaf in hand;
  // JoinDeleteRun adds the entry at that position; PrepareDeleteRun plans
  // the removal of the whole run as PrepareDelete does for one entry (and
  // raises leaving the tree untouched); ApplyDelete then removes them.
  // REQUIRES: no other change prepared; each entry joins at most once.
  void BeginDeleteRun(THalvexSessionContext* session, const std::uint8_t* record, const TRecordID& id);
  std::int32_t FindOnRunLeaf(const std::uint8_t* record, const TRecordID& id);
  void JoinDeleteRun(std::int32_t position);
  void PrepareDeleteRun();
  // Releases what a prepared change holds (errors of the release reach the
  // caller); a change not applied is dropped. After an insert the index
  // remembers where the entry went, for RemoveLanded.
  void FinishChange();
  // Takes the entry the last applied insert added out again, without
  // merging: the tree stays valid, a page may be left underfull. Fetches
  // only the page the entry is on.
  void RemoveLanded(THalvexSessionContext* session);
  // Drops a prepared change while unwinding: releases without raising.
  void AbandonChange() noexcept;
  // Inserts (key, id) for a key already built (KeySize bytes).
  void InsertBuiltKey(THalvexSessionContext* session, const std::uint8_t* key, const TRecordID& id);
  // Insert, delete and update in one call each (prepare then apply).
  void InsertKey(THalvexSessionContext* session, const std::uint8_t* record, const TRecordID& id);
  void DeleteKey(THalvexSessionContext* session, const std::uint8_t* record, const TRecordID& id);
  void UpdateKey(THalvexSessionContext* session, const std::uint8_t* oldRecord, const std::uint8_t* newRecord,
                 const TRecordID& id);

  // Walks the whole tree and raises EHalvexException naming the first broken
  // invariant: levels chained both ways in key order with -1 at the ends,
  // keys ordered in and across pages, separators bounding their subtrees,
  // no page overflowing, no empty page but an empty root leaf, every leaf at
  // one depth. Returns the pages reached and the record ids in key order.
  THalvexBTreeCheck CheckInvariants(std::int32_t sessionID);

  // Whether the stored keys are in the order the key comparison gives now
  // (text columns follow the user's collation, which may differ from the
  // one the pages were written under). One walk from the root, each page
  // fetched once: every leaf key against the one before it (across pages
  // too) and each leaf's first and last key against its separators; no
  // allocation unless two equal keys are found. With findEqual, two
  // neighbouring keys without a null column that compare equal end the walk
  // with EqualKeys and their text in first and second. A tree whose pages
  // are damaged (a page of the wrong shape, a page reached twice) gives
  // Unreadable: the order of such a tree cannot be judged. Raises what the
  // comparison and the page fetches raise for memory.
  enum class TKeyOrder : std::uint8_t { InOrder, OutOfOrder, EqualKeys, Unreadable };
  TKeyOrder CheckKeyOrder(std::int32_t sessionID, bool findEqual, std::string& first, std::string& second);
  // The key's columns as text for messages: ('csiga', 3); NULL for a null.
  std::string KeyText(const std::uint8_t* key) const;

  // --- state ---------------------------------------------------------------
  std::int32_t ObjectID() const noexcept;
  std::int32_t RootPageNo() const noexcept;
  THalvexBTreeKeyRef& KeyRef() noexcept { return key_; }
  const THalvexBTreeKeyRef& KeyRef() const noexcept { return key_; }
  THalvexKeyPathCache& PathCache() noexcept { return cache_; }
  // The entries before each leaf, made anew by a walk of the leaf chain when
  // a change dropped them (20070 for a chain that is not a chain of leaves:
  // a loop, a node, an empty page but the root). Raises what engine memory
  // raises; the starts then stay to be made again.
  const THalvexLeafStarts& LeafStarts(std::int32_t sessionID);
  // The leaf starts as they stand, without making them.
  const THalvexLeafStarts& KeptLeafStarts() const noexcept { return leafStarts_; }
  THalvexPageManager& PageManager() const;
  THalvexTableData& Table() const noexcept { return table_; }

  // --- for pages and controllers -------------------------------------------
  // Fetches page pageNo for the session of the operation running.
  THalvexBTreePage Fetch(std::int32_t pageNo);
  // Frees a page of the index for the session of the operation running.
  void FreePage(std::int32_t pageNo);
  std::uint8_t* OverflowBuffer() noexcept { return overflow_.Bytes(); }
  THalvexBTreeCheck* Check() noexcept { return check_; }

 private:
  struct TPlan;
  friend class THalvexBTreeLeafController;
  friend class THalvexBTreeNodeController;

  // Builds the key description and the buffers sized by it.
  void Describe();
  // What every change of the tree calls: the cached paths and the leaf
  // starts no longer hold.
  void ForgetPositions() noexcept {
    cache_.Invalidate();
    leafStarts_.Invalidate();
  }
  // The session id every page access of this operation uses.
  void BeginOperation(std::int32_t sessionID) noexcept { sessionID_ = sessionID; }
  // Steps the path to the next (prior) entry: false at the end.
  bool StepForward(THalvexKeyPath& path);
  bool StepBackward(THalvexKeyPath& path);
  // The record id of the leaf entry the path ends at (20068 for no items).
  TRecordID RecordIDAt(const THalvexKeyPath& path);
  bool GoToFirst(THalvexKeyPath& path);
  bool GoToLast(THalvexKeyPath& path);
  bool SearchCondition(const THalvexIndexCondition& condition, bool last, THalvexKeyPath& path);
  bool FindEntry(const std::uint8_t* key, const TRecordID& id, THalvexKeyPath& path);
  // Reads record id into buffer through the record manager.
  bool ReadRecord(THalvexSessionContext* session, const TRecordID& id, std::uint8_t* buffer);
  // Fraction of the tree before the path's entry.
  static double PathFraction(const THalvexKeyPath& path) noexcept;
  // The prepare and apply steps (btree_change.cpp).
  // PrepareInsert for the key already in keyBuffer_.
  void PrepareInsertOfKey(THalvexSessionContext* session);
  // Fills the empty index from the records of table_ (btree_bulk.cpp).
  void BuildFromRecords(THalvexCursor& cursor);
  // The holds, merges and frees of a delete whose leaf loses `removed`
  // entries (the path is found and its pages held).
  // Starts a delete plan: descends to the entry (record's key, id) and
  // holds the pages of its path; raises 20027 when there is none.
  TPlan& LocateForDelete(THalvexSessionContext* session, const std::uint8_t* record, const TRecordID& id);
  void PlanRemoval(TPlan& plan, std::int32_t removed);
  void InsertIntoLeaf(TPlan& plan) noexcept;
  void SplitLevel(TPlan& plan, std::int32_t level) noexcept;
  void SplitRoot(TPlan& plan) noexcept;
  void MergeLevel(TPlan& plan, std::int32_t level) noexcept;
  void CollapseRoot(TPlan& plan) noexcept;
  THalvexBTreePage* Held(TPlan& plan, std::int32_t pageNo) noexcept;
  // One step of CheckKeyOrder: the subtree of pageNo within [lower, upper]
  // (null: open); false once the answer is known.
  struct TOrderWalk;
  bool WalkKeyOrder(std::int32_t pageNo, std::int32_t depth, const std::uint8_t* lower, const std::uint8_t* upper,
                    TOrderWalk& walk);
  void HoldPrivate(TPlan& plan, std::int32_t pageNo);
  void EnsureRoot(THalvexSessionContext* session);

  THalvexTableData& table_;
  THalvexBTreeKeyRef key_;
  std::int32_t sessionID_ = -2;
  THalvexMemoryBlock keyBuffer_;    // the key of the change or search
  THalvexMemoryBlock keyBuffer2_;   // a second key (separators, comparisons)
  THalvexMemoryBlock overflow_;     // one page and one entry more
  THalvexMemoryBlock record_;       // a record read by id
  THalvexKeyPathCache cache_;
  THalvexLeafStarts leafStarts_;     // valid until the next change
  THalvexKeyPath path_;             // working path of navigation
  std::unique_ptr<TPlan> plan_;     // the prepared change
  std::int32_t landedPage_ = -1;  // where the last applied insert put its entry
  std::int32_t landedEntry_ = -1;
  THalvexBTreeCheck* check_ = nullptr;  // while CheckInvariants runs
};

}  // namespace halvex
