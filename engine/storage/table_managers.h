#pragma once
// The managers a table owns: its field definitions, index definitions,
// sequences and constraints. Each owns its definition list; the table
// (table_data.h) owns the managers and guards them with its locks.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/storage/constraint_def.h"
#include "engine/storage/field_def.h"
#include "engine/storage/index_def.h"
#include "engine/storage/page_section.h"
#include "engine/storage/record_id.h"
#include "engine/storage/sequence_def.h"

namespace halvex {

class THalvexBaseSequenceManager;
class THalvexDatabaseData;
class THalvexPageManager;
class THalvexSessionContext;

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

// A live index of a table: keeps its keys in step with the records. The
// B-tree layer provides the implementation and registers a factory; until
// an index object exists for a definition, the table has nothing to maintain
// for it and navigates in storage order.
class THalvexIndex {
 public:
  virtual ~THalvexIndex() = default;
  virtual std::int32_t ObjectID() const noexcept = 0;
  virtual void InsertRecord(THalvexSessionContext* session, const std::uint8_t* record, const TRecordID& id) = 0;
  virtual void UpdateRecord(THalvexSessionContext* session, const std::uint8_t* oldRecord,
                            const std::uint8_t* newRecord, const TRecordID& id) = 0;
  virtual void DeleteRecord(THalvexSessionContext* session, const std::uint8_t* record, const TRecordID& id) = 0;
  // Frees every key (and page) of the index.
  virtual void Clear(THalvexSessionContext* session) = 0;
};

class THalvexBaseIndexManager {
 public:
  THalvexBaseIndexManager() = default;
  virtual ~THalvexBaseIndexManager() = default;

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

  // Key maintenance over the live indexes, in definition order.
  void InsertRecord(THalvexSessionContext* session, const std::uint8_t* record, const TRecordID& id);
  void UpdateRecord(THalvexSessionContext* session, const std::uint8_t* oldRecord, const std::uint8_t* newRecord,
                    const TRecordID& id);
  void DeleteRecord(THalvexSessionContext* session, const std::uint8_t* record, const TRecordID& id);
  void ClearAll(THalvexSessionContext* session);
  // Live index objects, for the B-tree layer. Owned.
  std::vector<std::unique_ptr<THalvexIndex>>& Indexes() noexcept { return indexes_; }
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
  THalvexIndexDefs indexDefs_;
  std::vector<std::unique_ptr<THalvexIndex>> indexes_;
  THalvexPageManager* pageManager_ = nullptr;  // not owned
  THalvexPageSection pageSection_;
};

class THalvexBaseConstraintManager {
 public:
  virtual ~THalvexBaseConstraintManager() = default;
  THalvexConstraintDefs& ConstraintDefs() noexcept { return constraintDefs_; }
  const THalvexConstraintDefs& ConstraintDefs() const noexcept { return constraintDefs_; }
  // True while the list is empty: the constraint check is skipped entirely.
  bool NoConstraints() const noexcept { return constraintDefs_.Count() == 0; }
  // True when some mirror of a foreign key has a delete (update) action.
  bool HasDeleteActions() const;
  bool HasUpdateActions() const;
  // True when the table has foreign keys or mirrors of them.
  bool HasForeignKeys() const;

 private:
  THalvexConstraintDefs constraintDefs_;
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
