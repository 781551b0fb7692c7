#pragma once
// THalvexRecordComparison: tells DISTINCT and UNION whether a record was seen
// before. The caller sets every field of a record, then asks IsDuplicate.
//
// A record hash (the fields' value hashes, mixed by position) finds the
// records seen with the same hash; the record is a duplicate only when the
// field values of one of them are exactly equal, so two different records
// whose hashes collide both count. Values are equal when both are null, or
// when both are of one kind and equal in the form the value hash reads:
//   narrow text (1, 3, 19)   the characters up to the terminator (a text
//                            BLOB: its whole content), case and accents kept
//   wide text (2, 4, 20)     the same in UTF-16
//   floating and currency    the same number (-0 equals 0)
//   logical                  the same truth value (1 and -1 are both true)
//   integers (5 .. 11)       the same number (-1 and 255 differ)
//   any other type           the same type and the same data bytes
//
// Owns a copy of the current record's values and of every distinct record
// seen, in engine memory: memory grows with the distinct records.
// Not thread-safe: one statement uses it from one thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/memory_manager.h"

namespace halvex {

class THalvexHashArray;
class THalvexInt64Array;
class THalvexVariant;

class THalvexRecordComparison {
 public:
  THalvexRecordComparison();
  ~THalvexRecordComparison();
  THalvexRecordComparison(const THalvexRecordComparison&) = delete;
  THalvexRecordComparison& operator=(const THalvexRecordComparison&) = delete;

  // Starts afresh for records of fieldCount fields (negative counts as 0);
  // expectedRecords sizes the hash set. Forgets every record seen.
  void Create(std::int32_t fieldCount, std::int32_t expectedRecords);
  std::int32_t FieldCount() const noexcept { return static_cast<std::int32_t>(fields_.size()); }

  // Takes field n of the current record: its hash and a copy of the value.
  // n outside 0 .. FieldCount - 1 raises "Invalid item number - ItemNo = %d,
  // ItemCount = %d" (11661). A field not set keeps its previous value (null
  // before the first).
  void SetFieldValue(const THalvexVariant& value, std::int32_t n);

  // The hash of the current record: field 0's hash with each further field's
  // hash mixed in by position. 0 for a record without fields.
  std::uint32_t ComputeRecordHash() noexcept;

  // True when a record with exactly the current field values was seen
  // before; otherwise remembers the current record and returns false.
  bool IsDuplicate();

  // Distinct records remembered so far.
  std::int64_t RecordCount() const noexcept { return recordCount_; }

 private:
  struct TField {
    std::uint32_t Hash = 0;
    std::vector<std::uint8_t> Form;  // kind byte, then the compared bytes
  };

  std::int64_t Store(std::int64_t next);
  bool SameAsCurrent(const std::uint8_t* stored) const noexcept;
  const std::uint8_t* StoredAt(std::int64_t ref) const noexcept;
  std::int32_t CurrentSize() const noexcept;

  std::vector<TField> fields_;
  std::uint32_t recordHash_ = 0;
  bool hashValid_ = false;
  std::unique_ptr<THalvexHashArray> hashes_;
  // Per hash-set entry: the newest record stored with that hash; each stored
  // record links to the previous one with the same hash.
  std::unique_ptr<THalvexInt64Array> chainHeads_;
  // Stored records, packed into chunks; a record too big for a chunk gets a
  // block of its own.
  std::vector<THalvexMemoryBlock> chunks_;
  std::int32_t chunkUsed_ = 0;
  std::int32_t chunkSize_ = 0;
  std::int64_t recordCount_ = 0;
};

}  // namespace halvex
