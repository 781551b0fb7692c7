/*
 * Decides whether the current record, set field by field, equals one stored earlier. Each field
 * keeps its value hash and a canonical form: a kind byte plus the compared bytes. The record hash
 * mixes the field hashes. A hash set maps each distinct record hash to an entry number, and
 * chainHeads_ at that number starts a chain through every stored record with that hash. Stored
 * records are packed into chunks and addressed by a 64-bit reference made of chunk number and
 * offset. Create resets all of this; IsDuplicate runs an empty Create itself if none came first.
 */
#include "engine/access/record_comparison.h"

#include <cstring>
#include <limits>
#include <utility>

#include "engine/access/growable_array.h"
#include "engine/access/hash_array.h"
#include "engine/access/value_convert.h"
#include "engine/access/variant.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"

namespace halvex {
namespace {

// The kinds of values that can be equal; within a kind the compared bytes decide.
enum : std::uint8_t { kKindNull = 0, kKindNarrowText = 1, kKindWideText = 2, kKindNumber = 3, kKindLogical = 4, kKindInteger = 5, kKindType = 16 };

constexpr std::int32_t kHashKeyWidth = 8;
// Records up to this size share a chunk; a larger record gets a chunk of exactly its own size.
constexpr std::int32_t kChunkSize = 64 * 1024;
// Stored record: next record with the same hash (int64), body size (int32),
// then per field its form size (int32) and form.
constexpr std::int32_t kRecordHeader = 12;

// The form is always 1 + size bytes. An empty value still keeps its kind byte, so values of
// different kinds never compare equal.
void SetForm(std::vector<std::uint8_t>& form, std::uint8_t kind, const std::uint8_t* bytes, std::int32_t size) {
  form.resize(1 + static_cast<std::size_t>(size));
  form[0] = kind;
  if (size > 0) std::memcpy(form.data() + 1, bytes, static_cast<std::size_t>(size));
}

// Widens to int64 by the type's signedness: an int8 byte of 0xFF gives -1, a uint8 byte of 0xFF
// gives 255. Any unlisted type is read as int64.
std::int64_t IntegerValue(std::uint8_t type, const std::uint8_t* data, std::int32_t size) noexcept {
  switch (type) {
    case hbtInt8:
      return LoadScalar<std::int8_t>(data, size);
    case hbtInt16:
      return LoadScalar<std::int16_t>(data, size);
    case hbtInt32:
      return LoadScalar<std::int32_t>(data, size);
    case hbtUInt8:
      return LoadScalar<std::uint8_t>(data, size);
    case hbtUInt16:
      return LoadScalar<std::uint16_t>(data, size);
    case hbtUInt32:
      return LoadScalar<std::uint32_t>(data, size);
    default:
      return LoadScalar<std::int64_t>(data, size);
  }
}

// The value in the form the value hash reads, behind its kind.
void CanonicalForm(const THalvexVariant& value, std::vector<std::uint8_t>& form) {
  // A null is the kind byte alone, so any two nulls compare equal.
  if (value.IsNull()) return SetForm(form, kKindNull, nullptr, 0);
  const std::uint8_t* data = value.Data();
  const std::int32_t size = value.DataSize();
  switch (value.DataType()) {
    case hbtFixedChar:
    case hbtVarChar:
      // Fixed and varying text compare only up to the text length, so bytes after the terminator
      // do not count; a text BLOB compares its whole data size.
      return SetForm(form, kKindNarrowText, data, NarrowTextLength(data, size));
    case hbtTextBlob:
      return SetForm(form, kKindNarrowText, data, size);
    case hbtFixedWideChar:
    case hbtVarWideChar:
      // The length is in characters of 2 bytes each: 3 characters compare 6 bytes.
      return SetForm(form, kKindWideText, data, WideTextLength(data, size) * 2);
    case hbtWideTextBlob:
      return SetForm(form, kKindWideText, data, size);
    case hbtSingle:
    case hbtDouble:
    case hbtExtended:
    case hbtCurrency: {
      // Every floating type and currency is widened to long double and stored as 10 extended
      // bytes, so a single 1.5 and a double 1.5 give the same form.
      long double number = value.DataType() == hbtSingle     ? LoadScalar<float>(data, size)
                           : value.DataType() == hbtExtended ? LoadExtended(data, size)
                                                             : LoadScalar<double>(data, size);
      if (number == 0) number = 0;  // -0 is 0
      std::uint8_t bytes[10];
      StoreExtended(number, bytes);
      return SetForm(form, kKindNumber, bytes, 10);
    }
    case hbtInt8:
    case hbtInt16:
    case hbtInt32:
    case hbtInt64:
    case hbtUInt8:
    case hbtUInt16:
    case hbtUInt32: {
      // By value: a signed and an unsigned integer of one width may share
      // their bytes (and so their hash) but not their value.
      const std::int64_t number = IntegerValue(value.DataType(), data, size);
      // The int64 is copied in host byte order, always 8 bytes.
      return SetForm(form, kKindInteger, reinterpret_cast<const std::uint8_t*>(&number), 8);
    }
    case hbtLogical: {
      // Any non-zero logical value becomes 1.
      const std::uint8_t truth = LoadScalar<std::int16_t>(data, size) != 0 ? 1 : 0;
      return SetForm(form, kKindLogical, &truth, 1);
    }
    default:
      // The kind carries the type, so equality needs the same type and the same raw bytes.
      return SetForm(form, static_cast<std::uint8_t>(kKindType + value.DataType()), data, size);
  }
}

// The field hash is combined with a position-scaled constant and mixed by shifts and a multiply
// before it is folded into the running hash.
std::uint32_t Mix(std::uint32_t hash, std::uint32_t fieldHash, std::uint32_t position) noexcept {
  // Position-dependent, so that swapped field values give another hash.
  std::uint32_t h = fieldHash ^ (position * 0x9E3779B9u);
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  return (hash ^ h) * 0xC2B2AE35u + position;
}

}  // namespace

THalvexRecordComparison::THalvexRecordComparison() = default;
THalvexRecordComparison::~THalvexRecordComparison() = default;

void THalvexRecordComparison::Create(std::int32_t fieldCount, std::int32_t expectedRecords) {
  // One bucket per 100 expected records, with at least 100: 50000 records give 500 buckets, 5000
  // give 100.
  const std::int32_t buckets = expectedRecords / 100 > 100 ? expectedRecords / 100 : 100;
  auto hashes = std::make_unique<THalvexHashArray>(kHashKeyWidth, buckets);
  auto heads = std::make_unique<THalvexInt64Array>(0, 1 << 20, 1024);
  std::vector<TField> fields(static_cast<std::size_t>(fieldCount > 0 ? fieldCount : 0));
  // Every field starts as null with the null variant's hash, so a field never set hashes and
  // compares as null.
  const std::uint32_t nullHash = THalvexVariant().Hash();
  for (TField& field : fields) {
    field.Hash = nullHash;
    SetForm(field.Form, kKindNull, nullptr, 0);
  }
  // Rebuilt only when everything is in hand: a failure keeps the old state.
  fields_ = std::move(fields);
  hashes_ = std::move(hashes);
  chainHeads_ = std::move(heads);
  // Clearing chunks_ drops every stored record; recordCount_ restarts at 0.
  chunks_.clear();
  chunkUsed_ = chunkSize_ = 0;
  recordCount_ = 0;
  hashValid_ = false;
}

void THalvexRecordComparison::SetFieldValue(const THalvexVariant& value, std::int32_t n) {
  if (n < 0 || n >= FieldCount()) RaiseHalvex(11661, THalvexMessage::InvalidItemNumber, {n, FieldCount()});
  TField& field = fields_[static_cast<std::size_t>(n)];
  CanonicalForm(value, field.Form);
  field.Hash = value.Hash();
  // Marks the cached record hash stale, so IsDuplicate recomputes it.
  hashValid_ = false;
}

std::uint32_t THalvexRecordComparison::ComputeRecordHash() noexcept {
  // Field 0's hash is the seed; with two fields the result is Mix(h0, h1, 1).
  std::uint32_t hash = fields_.empty() ? 0 : fields_[0].Hash;
  for (std::size_t i = 1; i < fields_.size(); ++i) hash = Mix(hash, fields_[i].Hash, static_cast<std::uint32_t>(i));
  recordHash_ = hash;
  hashValid_ = true;
  return hash;
}

std::int32_t THalvexRecordComparison::CurrentSize() const noexcept {
  std::int64_t size = kRecordHeader;
  for (const TField& field : fields_) size += 4 + static_cast<std::int64_t>(field.Form.size());
  // The size is the 12-byte header plus 4 + form size per field. Two fields with forms of 9 and 2
  // bytes give 12 + 13 + 6 = 31. The result is -1 when it would not fit in int32.
  return size > std::numeric_limits<std::int32_t>::max() ? -1 : static_cast<std::int32_t>(size);
}

const std::uint8_t* THalvexRecordComparison::StoredAt(std::int64_t ref) const noexcept {
  // The high 32 bits pick the chunk and the low 32 bits give the offset inside it.
  return chunks_[static_cast<std::size_t>(ref >> 32)].Bytes() + (ref & 0xFFFFFFFF);
}

bool THalvexRecordComparison::SameAsCurrent(const std::uint8_t* stored) const noexcept {
  const std::uint8_t* p = stored + kRecordHeader;
  for (const TField& field : fields_) {
    std::int32_t size;
    std::memcpy(&size, p, 4);
    // Sizes are compared before bytes; because the kind byte is part of the form, values of
    // different kinds fail here or on the first byte.
    if (static_cast<std::size_t>(size) != field.Form.size()) return false;
    if (std::memcmp(p + 4, field.Form.data(), field.Form.size()) != 0) return false;
    // Steps through fields in the same order Store wrote them.
    p += 4 + size;
  }
  return true;
}

// Copies the current record into the store and returns its reference.
std::int64_t THalvexRecordComparison::Store(std::int64_t next) {
  const std::int32_t size = CurrentSize();
  if (size < 0) RaiseHalvex(30015, THalvexMessage::GetMemError, {"Out of memory"});
  // Opens a new chunk when the current one lacks room; the unused tail of the previous chunk stays
  // unused.
  if (chunks_.empty() || chunkSize_ - chunkUsed_ < size) {
    const std::int32_t blockSize = size > kChunkSize ? size : kChunkSize;
    chunks_.emplace_back(blockSize);
    chunkSize_ = blockSize;
    chunkUsed_ = 0;
  }
  // Chunk 2 at offset 100 gives the reference (2 << 32) | 100.
  const std::int64_t ref = static_cast<std::int64_t>(chunks_.size() - 1) << 32 | chunkUsed_;
  std::uint8_t* p = chunks_.back().Bytes() + chunkUsed_;
  const std::int32_t body = size - kRecordHeader;
  // The chain link comes first, because the chain walk in IsDuplicate reads the next reference
  // from the record's first 8 bytes.
  std::memcpy(p, &next, 8);
  std::memcpy(p + 8, &body, 4);
  p += kRecordHeader;
  for (const TField& field : fields_) {
    const auto formSize = static_cast<std::int32_t>(field.Form.size());
    std::memcpy(p, &formSize, 4);
    std::memcpy(p + 4, field.Form.data(), field.Form.size());
    p += 4 + formSize;
  }
  chunkUsed_ += size;
  return ref;
}

bool THalvexRecordComparison::IsDuplicate() {
  // Create must come first: without it there is nothing to compare with.
  if (!hashes_) Create(0, 0);
  // Reuses the cached hash when no field has changed since it was computed.
  const std::uint32_t hash = hashValid_ ? recordHash_ : ComputeRecordHash();
  const std::int32_t entry = hashes_->IndexOf(hash);
  // A hash not seen yet: the record is stored as a chain of one, ended by -1.
  if (entry < 0) {
    // Entry numbers of the hash set index the chain heads: both grow by one
    // or, on a failure, neither does.
    chainHeads_->Add(Store(-1));
    try {
      hashes_->AddIfAbsent(hash);
    } catch (...) {
      chainHeads_->SetCount(chainHeads_->Count() - 1);  // shrinking does not fail
      throw;
    }
    ++recordCount_;
    return false;
  }
  // Walks every stored record with this hash and compares its bytes, so a hash collision alone
  // never makes a duplicate.
  std::int64_t ref = chainHeads_->Get(entry);
  while (ref >= 0) {
    const std::uint8_t* stored = StoredAt(ref);
    if (SameAsCurrent(stored)) return true;
    std::memcpy(&ref, stored, 8);
  }
  // Another record with the same hash.
  chainHeads_->Set(entry, Store(chainHeads_->Get(entry)));
  ++recordCount_;
  return false;
}

}  // namespace halvex
