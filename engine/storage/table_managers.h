#pragma once
// The managers a table owns: its field definitions, index definitions,
// sequences and constraints. Each owns its definition list; the table
// (table_data.h) owns the managers and guards them with its locks.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/storage/constraint_def.h"
#include "engine/storage/constraint_manager.h"
#include "engine/storage/field_def.h"
#include "engine/storage/index_def.h"
#include "engine/storage/page_section.h"
#include "engine/storage/record_id.h"
#include "engine/storage/sequence_def.h"

namespace halvex {

class THalvexBaseSequenceManager;
class THalvexBTreeIndex;
class THalvexDatabaseData;
class THalvexPageManager;
class THalvexSessionContext;
class THalvexTableData;

class THalvexBaseFieldManager {
 public:
  static constexpr double kFormatVersion = 4.2;

  explicit THalvexBaseFieldManager(THalvexBaseSequenceManager* sequences) : sequences_(sequences) {}
  virtual ~THalvexBaseFieldManager() = default;

  // --- virtual operations, in slot order ---------------------------------
  // The field list's stream form (field_def.h); loading runs the layout pass.
  virtual void LoadFromStream(platform::TStream& stream);
  virtual void SaveToStream(platform::TStream& stream) const;

  THalvexFieldDefs& FieldDefs() noexcept { return fieldDefs_; }
  const THalvexFieldDefs& FieldDefs() const noexcept { return fieldDefs_; }
  THalvexBaseSequenceManager* Sequences() const noexcept { return sequences_; }
  double FormatVersion() const noexcept { return kFormatVersion; }

 private:
  THalvexFieldDefs fieldDefs_;
  THalvexBaseSequenceManager* sequences_;  // not owned; the table owns both
};

// The index definitions of a table and one live B-tree per definition
// (btree_index.h), made from its definition on first use and freed with
// the manager. Record changes reach every index through the two-step
// operations below, in definition order: all indexes prepare (fetching and
// allocating what they need) before any of them changes a page.
//
// REQUIRES for every operation: the caller holds the table lock.
class THalvexBaseIndexManager {
 public:
  // table: the owner, whose records and page manager the indexes use (may be
  // null for a manager that only keeps definitions).
  explicit THalvexBaseIndexManager(THalvexTableData* table = nullptr) noexcept;
  virtual ~THalvexBaseIndexManager();

  // --- virtual operations, in slot order ---------------------------------
  // The index definitions (index_def.h), then the page manager's section.
  // Without a page manager there is nowhere to put the pages: 11392.
  virtual void LoadFromStream(platform::TStream& stream);
  virtual void SaveToStream(platform::TStream& stream) const;
  // Replaces the definitions with copies of `definitions`.
  virtual void SetIndexDefs(const THalvexIndexDefs& definitions);

  THalvexIndexDefs& IndexDefs() noexcept { return indexDefs_; }
  const THalvexIndexDefs& IndexDefs() const noexcept { return indexDefs_; }
  bool HasIndexes() const noexcept { return indexDefs_.Count() > 0; }

  // --- live indexes ------------------------------------------------------
  // The live index of the definition with that ObjectID, opened on first
  // use; "Index not found" (20018) for an unknown id.
  THalvexBTreeIndex& Index(std::int32_t objectID);
  // Makes the live index of every definition that has none, in definition order.
  void OpenAll();
  // A live index for the definition just added last to this manager, not
  // built yet. REQUIRES: every other definition has its live index.
  THalvexBTreeIndex& AddIndex(THalvexIndexDef& definition);
  // Forgets the live index of that id (its pages are the caller's concern).
  void RemoveIndex(std::int32_t objectID) noexcept;
  // Live index objects in definition order. Owned.
  std::vector<std::unique_ptr<THalvexBTreeIndex>>& Indexes() noexcept { return indexes_; }

  // --- key maintenance over every index ---------------------------------
  // Prepare raises leaving every tree untouched (the caller then rolls the
  // session's page work back); apply cannot fail.
  void PrepareInsert(THalvexSessionContext* session, const std::uint8_t* record);
  void ApplyInsert(const TRecordID& id) noexcept;
  void PrepareDelete(THalvexSessionContext* session, const std::uint8_t* record, const TRecordID& id);
  void ApplyDelete() noexcept;
  // Releases the pages the applied changes held (errors reach the caller).
  void FinishChanges();
  // Drops prepared changes that are not applied.
  void AbandonChanges() noexcept;
  // Moves the keys of a changed record: the new keys go in first, then the
  // old ones go. A failure before the old keys go takes the new keys out
  // again, so every index still lists the old key. REQUIRES: the caller
  // commits the session's page work afterwards, also after a failure.
  // commitPoint, when given, runs once everything that can fail short of
  // it is done and before the old keys go (before returning when no key
  // changes): a raise there leaves every index as a failure above does.
  using TCommitPoint = void (*)(void* context);
  void UpdateRecord(THalvexSessionContext* session, const std::uint8_t* oldRecord, const std::uint8_t* newRecord,
                    const TRecordID& id, TCommitPoint commitPoint = nullptr, void* context = nullptr);
  // Frees the pages of every index (or of one); the definitions stay.
  void ClearAll(THalvexSessionContext* session);
  void ClearIndex(THalvexSessionContext* session, std::int32_t objectID);
  // Checks every tree (THalvexBTreeIndex::CheckInvariants), that each lists
  // exactly the table's records once, and that the pages in use in the page
  // manager are exactly those the trees reach. Raises EHalvexException
  // (20020) naming what is broken.
  void CheckInvariants(THalvexSessionContext* session);
  // Drops the session's cached positions in every index.
  void ClearKeyPathCaches(std::int32_t sessionID) noexcept;

  // The table's page manager, which the indexes keep their pages in; null
  // while the table has none. Not owned: the table owns both.
  THalvexPageManager* PageManager() const noexcept { return pageManager_; }
  void SetPageManager(THalvexPageManager* manager) noexcept {
    pageManager_ = manager;
    pageSection_.SetPageManager(manager);
  }
  // The index pages as the table stream carries them.
  const THalvexPageSection& PageSection() const noexcept { return pageSection_; }

 private:
  THalvexTableData* table_;  // not owned; owns this manager
  THalvexIndexDefs indexDefs_;
  std::vector<std::unique_ptr<THalvexBTreeIndex>> indexes_;
  std::vector<std::uint8_t> changed_;  // per index: its keys differ in an update
  THalvexPageManager* pageManager_ = nullptr;  // not owned
  THalvexPageSection pageSection_;
};

// The sequences of one table: auto-increment columns draw from them.
// REQUIRES for every operation: the caller holds the table lock.
class THalvexBaseSequenceManager {
 public:
  explicit THalvexBaseSequenceManager(THalvexDatabaseData* database) : database_(database) {}
  virtual ~THalvexBaseSequenceManager() = default;

  // --- virtual operations, in slot order ---------------------------------
  // Unknown ids raise "Sequence #%d not found" (30013).
  virtual THalvexSequenceDef& GetSequence(std::int32_t objectID);
  // Draws the next value and remembers it in the session under the sequence's
  // name; unknown ids raise 30010. A null session remembers nothing.
  virtual std::int64_t GetNextValue(THalvexSessionContext* session, std::int32_t objectID);
  // The value the session drew last; unknown ids raise 30011, no value drawn
  // in this session raises 30012.
  virtual std::int64_t GetLastValue(THalvexSessionContext* session, std::int32_t objectID);

  THalvexSequenceDefs& SequenceDefs() noexcept { return sequenceDefs_; }
  THalvexDatabaseData* Database() const noexcept { return database_; }

  // The sequence section of the table stream: the count of auto-increment
  // fields (10205), then each distinct sequence of those fields in field
  // order. A field whose sequence is missing raises 30013.
  void SaveToStream(platform::TStream& stream, const THalvexFieldDefs& fields);
  // Clears the sequences and reads the section.
  void LoadFromStream(platform::TStream& stream);

  // One sequence per auto-increment field of `fields`, in field order, named
  // by the engine's naming rule; the field's SequenceID becomes the new
  // sequence's ObjectID (drawn from the database).
  void CreateAutoIncSequences(std::string_view tableName, THalvexFieldDefs& fields);

 private:
  THalvexSequenceDef* Find(std::int32_t objectID) const;

  THalvexSequenceDefs sequenceDefs_;
  THalvexDatabaseData* database_;  // not owned; may be null for a table without database
};

}  // namespace halvex
