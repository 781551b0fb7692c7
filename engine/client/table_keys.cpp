// THalvexTable: key searches, ranges and the master-detail link. All three
// work through the dataset's key buffers, laid out as the cursor's:
//
//   offset          size      what
//   0               DataSize  null bitmap and fields, as in a record buffer
//   DataSize        1         modified: the key was posted with values
//   DataSize + 1    1         exclusive: the bound itself is left out
//   DataSize + 2    4         field count, int32 little-endian (0: every
//                             field of the active index)
//
// A range bound whose key was never posted with values is open: the cursor
// gets no bound for it.

#include <algorithm>
#include <cstring>

#include "engine/client/database_error.h"
#include "engine/client/table.h"
#include "engine/storage/exception.h"
#include "platform/db/database_error.h"

namespace halvex {

using namespace platform;

namespace {

// Search types of the cursor's key search.
constexpr std::int32_t kSearchEqual = 1;
constexpr std::int32_t kSearchGreater = 3;
constexpr std::int32_t kSearchGreaterOrEqual = 5;

// The modified byte sits just past the record part of a key buffer, at DataSize, and the exclusive
// byte follows it. Both helpers return references, so callers read or write the flag in place.
std::uint8_t& ModifiedByte(std::uint8_t* key, const THalvexCursor& cursor) { return key[cursor.DataSize]; }
std::uint8_t& ExclusiveByte(std::uint8_t* key, const THalvexCursor& cursor) { return key[cursor.DataSize + 1]; }

// Rebuilds the count lowest byte first. For example, bytes 03 00 00 00 give 3.
std::int32_t LoadFieldCount(const std::uint8_t* key, const THalvexCursor& cursor) {
  const std::uint8_t* p = key + cursor.DataSize + 2;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// The mirror of LoadFieldCount, lowest byte first. For example, a count of 258 is stored as 02 01
// 00 00.
void StoreFieldCount(std::uint8_t* key, const THalvexCursor& cursor, std::int32_t count) {
  std::uint8_t* p = key + cursor.DataSize + 2;
  const auto value = static_cast<std::uint32_t>(count);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Copies a master field's value into a detail field: 64-bit integers as
// they are (a variant would narrow them), others by their value.
void AssignMasterValue(TField& detail, const TField& master) {
  // A null master clears the detail field, and a non-null one goes across as a 64-bit value. The
  // early return keeps the variant path below from also running.
  if (master.DataType() == ftLargeint) {
    if (master.IsNull())
      detail.Clear();
    else
      detail.SetAsLargeInt(master.AsLargeInt());
    return;
  }
  detail.SetAsVariant(master.AsVariant());
}

}  // namespace

// Set-key state for a moment on one key buffer: field writes go into it.
// Restores the state, the edited key and the modified flag however it ends.
class TTemporaryKeyEdit {
 public:
  // Saves the edited key and the modified flag before the state switch and the new key overwrite
  // them.
  TTemporaryKeyEdit(THalvexTable& table, std::uint8_t* key)
      : table_(table), savedKey_(table.EditedKeyBuffer()), savedModified_(table.Modified()) {
    savedState_ = table_.SetTempState(dsSetKey);
    table_.SetEditedKeyBuffer(key);
  }
  // Runs on normal exit and also when a field write throws. A failed SetAsVariant in
  // WriteKeyValues therefore still leaves the earlier state and key in place.
  ~TTemporaryKeyEdit() {
    table_.SetEditedKeyBuffer(savedKey_);
    table_.RestoreState(savedState_);
    table_.SetModified(savedModified_);
  }
  // Copying is deleted because two copies would each restore the saved state, and the second would
  // undo whatever happened in between.
  TTemporaryKeyEdit(const TTemporaryKeyEdit&) = delete;
  TTemporaryKeyEdit& operator=(const TTemporaryKeyEdit&) = delete;

 private:
  THalvexTable& table_;
  std::uint8_t* savedKey_;
  bool savedModified_;
  // Set from SetTempState in the constructor body. The initializer only gives it a defined value
  // before that.
  TDataSetState savedState_ = dsInactive;
};

// --- Set-key state ------------------------------------------------------------------------

void THalvexTable::BeginKeyEdit(std::int32_t which, bool clear) {
  // Works only from browse mode. The cursor must exist because KeyBufferSize and ClearKeyBuffer
  // come from it.
  CheckBrowseMode();
  if (Cursor() == nullptr) RaiseHalvex(10280, THalvexMessage::NilPointer);
  THalvexLocalCursor& cursor = *Cursor();
  std::uint8_t* key = KeyBuffer(which);
  // The snapshot is taken before any clearing, so Cancel can copy it back and undo both the clear
  // and later field edits.
  std::memcpy(KeyBuffer(kKeySaved), key, static_cast<std::size_t>(cursor.KeyBufferSize));
  if (clear) cursor.ClearKeyBuffer(key);
  SetEditedKeyBuffer(key);
  SetState(dsSetKey);
  // The table's modified flag starts from whatever the key's modified byte holds after the
  // optional clear.
  SetModified(ModifiedByte(key, cursor) != 0);
  DataEvent(deDataSetChange);
}

// Guard for the key accessors below. They are valid only between BeginKeyEdit and Post or Cancel,
// both of which set the edited buffer back to null.
std::uint8_t* THalvexTable::RequireEditedKey() const {
  if (State() != dsSetKey || EditedKeyBuffer() == nullptr) DatabaseError(db_msg::NotEditing, this);
  return EditedKeyBuffer();
}

// The Set variants clear the buffer first. The Edit variants keep the earlier values so they can
// be changed in part.
void THalvexTable::SetKey() { BeginKeyEdit(kKeyLookup, true); }

void THalvexTable::EditKey() { BeginKeyEdit(kKeyLookup, false); }

void THalvexTable::SetRangeStart() { BeginKeyEdit(kKeyRangeStart, true); }

void THalvexTable::SetRangeEnd() { BeginKeyEdit(kKeyRangeEnd, true); }

void THalvexTable::EditRangeStart() { BeginKeyEdit(kKeyRangeStart, false); }

void THalvexTable::EditRangeEnd() { BeginKeyEdit(kKeyRangeEnd, false); }

// In set-key state, the table's modified flag is stored in the key's modified byte. That byte
// later decides whether a range bound is open or whether WriteKeyValues-style keys count as
// posted.
void THalvexTable::Post() {
  THalvexDataSet::Post();
  if (State() != dsSetKey) return;
  DataEvent(deCheckBrowseMode);
  ModifiedByte(EditedKeyBuffer(), *Cursor()) = Modified() ? 1 : 0;
  SetEditedKeyBuffer(nullptr);
  SetState(dsBrowse);
  DataEvent(deDataSetChange);
}

// The snapshot from BeginKeyEdit is copied back whole. This undoes field writes, the exclusive and
// count bytes, and the modified byte.
void THalvexTable::Cancel() {
  if (State() != dsSetKey) {
    THalvexDataSet::Cancel();
    return;
  }
  std::memcpy(EditedKeyBuffer(), KeyBuffer(kKeySaved), static_cast<std::size_t>(Cursor()->KeyBufferSize));
  SetEditedKeyBuffer(nullptr);
  SetState(dsBrowse);
  DataEvent(deDataSetChange);
}

// The four key accessors act only on the buffer being edited and raise NotEditing outside set-key
// state.
bool THalvexTable::KeyExclusive() const { return ExclusiveByte(RequireEditedKey(), *Cursor()) != 0; }

void THalvexTable::SetKeyExclusive(bool value) { ExclusiveByte(RequireEditedKey(), *Cursor()) = value ? 1 : 0; }

std::int32_t THalvexTable::KeyFieldCount() const { return LoadFieldCount(RequireEditedKey(), *Cursor()); }

void THalvexTable::SetKeyFieldCount(std::int32_t value) { StoreFieldCount(RequireEditedKey(), *Cursor(), value); }

// Maps position i in the active index to the data field with that FieldNo. Calculated and lookup
// fields are skipped by the fkData test.
TField& THalvexTable::IndexField(std::size_t i) const {
  const std::vector<std::int32_t>& numbers = IndexFieldNumbers();
  if (i >= numbers.size()) RaiseDatabaseError(THalvexMessage::FieldIndexOutOfRange);
  const std::int32_t fieldNo = numbers[i];
  for (TField* field : Fields())
    if (field->FieldKind() == fkData && field->FieldNo() == fieldNo) return *field;
  // The name is read from VisibleFieldDefs at FieldNo - 1.
  RaiseDatabaseError(THalvexMessage::CannotAccessIndexField, {Cursor()->VisibleFieldDefs.Items(fieldNo - 1)->Name()});
}

// The stored count is the number of values given. For example, two values on a three-field index
// search on the first two fields only. An empty list leaves the modified byte at 0, so as a range
// bound it stays open.
void THalvexTable::WriteKeyValues(std::int32_t which, const std::vector<TVariant>& values) {
  if (Cursor() == nullptr) RaiseHalvex(10281, THalvexMessage::NilPointer);
  THalvexLocalCursor& cursor = *Cursor();
  std::uint8_t* key = KeyBuffer(which);
  TTemporaryKeyEdit edit(*this, key);
  cursor.ClearKeyBuffer(key);
  // More values than index fields raise FieldIndexOutOfRange from IndexField. The buffer is
  // already cleared by then, and the temporary edit restores the table state.
  for (std::size_t i = 0; i < values.size(); ++i) IndexField(i).SetAsVariant(values[i]);
  StoreFieldCount(key, cursor, static_cast<std::int32_t>(values.size()));
  ModifiedByte(key, cursor) = values.empty() ? 0 : 1;
}

// --- Key searches ------------------------------------------------------------------------

bool THalvexTable::FindLookupKey(std::int32_t searchType) {
  CheckBrowseMode();
  if (Cursor() == nullptr) RaiseHalvex(10280, THalvexMessage::NilPointer);
  THalvexLocalCursor& cursor = *Cursor();
  DoBeforeScroll();
  // From the record the user sees: a search that finds nothing leaves the
  // cursor there.
  CursorPosChanged();
  UpdateCursorPos();
  std::uint8_t* key = KeyBuffer(kKeyLookup);
  const std::int32_t count = LoadFieldCount(key, cursor);
  cursor.KeyBuffer = key;
  // A stored count of 0 means every field of the active index, so the cursor gets the full index
  // length.
  cursor.KeyFieldCount = count != 0 ? count : static_cast<std::int32_t>(IndexFieldNumbers().size());
  // A miss returns before Resync and DoAfterScroll, although DoBeforeScroll has already run.
  if (!cursor.FindKey(searchType)) return false;
  Resync({rmExact, rmCenter});
  DoAfterScroll();
  return true;
}

bool THalvexTable::GotoKey() { return FindLookupKey(kSearchEqual); }

void THalvexTable::GotoNearest() {
  CheckBrowseMode();
  if (Cursor() == nullptr) RaiseHalvex(10280, THalvexMessage::NilPointer);
  const bool exclusive = ExclusiveByte(KeyBuffer(kKeyLookup), *Cursor()) != 0;
  // An exclusive lookup key asks for the first record strictly after it. Otherwise the search
  // takes the first record at or after it.
  if (FindLookupKey(exclusive ? kSearchGreater : kSearchGreaterOrEqual)) return;
  // Every record is before the key: the nearest is the last.
  Cursor()->SetEOF();
  Resync({});
  DoAfterScroll();
}

// CheckBrowseMode runs first, so the lookup key is not overwritten while a record is being edited.
bool THalvexTable::FindKey(const std::vector<TVariant>& keyValues) {
  CheckBrowseMode();
  WriteKeyValues(kKeyLookup, keyValues);
  return GotoKey();
}

void THalvexTable::FindNearest(const std::vector<TVariant>& keyValues) {
  CheckBrowseMode();
  WriteKeyValues(kKeyLookup, keyValues);
  GotoNearest();
}

// --- Ranges --------------------------------------------------------------------------------

bool THalvexTable::SetCursorRange() {
  // Compares the requested bounds with the applied copies byte for byte. When both match, it
  // returns false so ApplyRange does not move to First.
  THalvexLocalCursor& cursor = *Cursor();
  const auto size = static_cast<std::size_t>(cursor.KeyBufferSize);
  std::uint8_t* start = KeyBuffer(kKeyRangeStart);
  std::uint8_t* end = KeyBuffer(kKeyRangeEnd);
  std::uint8_t* currentStart = KeyBuffer(kKeyCurrentRangeStart);
  std::uint8_t* currentEnd = KeyBuffer(kKeyCurrentRangeEnd);
  if (std::memcmp(start, currentStart, size) == 0 && std::memcmp(end, currentEnd, size) == 0) return false;
  std::memcpy(currentStart, start, size);
  std::memcpy(currentEnd, end, size);
  // The cursor keeps the applied copies: editing the range keys afterwards
  // must not move a range already applied.
  const auto indexCount = static_cast<std::int32_t>(IndexFieldNumbers().size());
  // Each bound has its own count, with 0 meaning the full index as in FindLookupKey. The two
  // bounds may therefore cover different numbers of fields.
  const auto countOf = [&](const std::uint8_t* key) {
    const std::int32_t count = LoadFieldCount(key, cursor);
    return count != 0 ? count : indexCount;
  };
  // A bound with modified byte 0 reaches the cursor as null, which leaves it open. For example,
  // SetRange({1}, {}) gives a start of 1 and no end.
  cursor.SetRange(ModifiedByte(currentStart, cursor) ? currentStart : nullptr,
                  ModifiedByte(currentEnd, cursor) ? currentEnd : nullptr, ExclusiveByte(currentStart, cursor) != 0,
                  ExclusiveByte(currentEnd, cursor) != 0, countOf(currentStart), countOf(currentEnd));
  return true;
}

// Returns true only when an applied bound had been posted with values, and CancelRange uses this
// to decide on a Resync. The cursor's own CancelRange runs either way.
bool THalvexTable::ResetCursorRange() {
  if (Cursor() == nullptr) RaiseHalvex(10287, THalvexMessage::NilPointer);
  THalvexLocalCursor& cursor = *Cursor();
  // The SQL layer's restriction of the cursor includes its range.
  if (cursor.ExternalFilter != nullptr) return false;
  std::uint8_t* currentStart = KeyBuffer(kKeyCurrentRangeStart);
  std::uint8_t* currentEnd = KeyBuffer(kKeyCurrentRangeEnd);
  bool cleared = false;
  if (ModifiedByte(currentStart, cursor) != 0 || ModifiedByte(currentEnd, cursor) != 0) {
    cursor.ClearKeyBuffer(currentStart);
    cursor.ClearKeyBuffer(currentEnd);
    cleared = true;
  }
  cursor.CancelRange();
  return cleared;
}

// An unchanged range moves nothing, while a new range positions on its first record.
void THalvexTable::ApplyRange() {
  CheckBrowseMode();
  if (Cursor() == nullptr) RaiseHalvex(10287, THalvexMessage::NilPointer);
  if (SetCursorRange()) First();
}

void THalvexTable::CancelRange() {
  CheckBrowseMode();
  // Brings the cursor to the record the user sees before the range is dropped.
  UpdateCursorPos();
  if (ResetCursorRange()) Resync({});
}

// Both bounds are written before ApplyRange, which compares them as a pair against the applied
// pair.
void THalvexTable::SetRange(const std::vector<TVariant>& startValues, const std::vector<TVariant>& endValues) {
  CheckBrowseMode();
  WriteKeyValues(kKeyRangeStart, startValues);
  WriteKeyValues(kKeyRangeEnd, endValues);
  ApplyRange();
}

// --- Master-detail ----------------------------------------------------------------------------

bool THalvexTable::MasterLinkActive() const { return masterLink_->Active() && !masterLink_->Fields().empty(); }

// Builds a range whose start and end are the same key, holding the master's values in index order.
// Only the first masterFields.size() index fields take part.
void THalvexTable::SetLinkRanges(const std::vector<TField*>& masterFields) {
  if (Cursor() == nullptr) RaiseHalvex(10281, THalvexMessage::NilPointer);
  THalvexLocalCursor& cursor = *Cursor();
  std::uint8_t* start = KeyBuffer(kKeyRangeStart);
  {
    // The block closes the temporary edit, so the table's state and modified flag are restored
    // before the end bound is filled.
    TTemporaryKeyEdit edit(*this, start);
    cursor.ClearKeyBuffer(start);
    ModifiedByte(start, cursor) = 1;
    for (std::size_t i = 0; i < masterFields.size(); ++i) AssignMasterValue(IndexField(i), *masterFields[i]);
    StoreFieldCount(start, cursor, static_cast<std::int32_t>(masterFields.size()));
  }
  // The end bound is a byte copy of the start, exclusive byte included. The range therefore holds
  // the records whose leading index fields equal the master values.
  std::memcpy(KeyBuffer(kKeyRangeEnd), start, static_cast<std::size_t>(cursor.KeyBufferSize));
}

// Replaces both bounds with the current master values. ApplyRange then moves to the first detail
// record unless they equal the applied bounds.
void THalvexTable::MasterChanged() {
  CheckBrowseMode();
  SetLinkRanges(masterLink_->Fields());
  ApplyRange();
}

void THalvexTable::MasterDisabled() { CancelRange(); }

// Goes through SetCursorRange rather than ApplyRange, so neither CheckBrowseMode nor First runs
// here.
void THalvexTable::AfterCursorOpened() {
  if (!MasterLinkActive()) return;
  SetLinkRanges(masterLink_->Fields());
  SetCursorRange();
}

// A new detail record gets the master values in its leading index fields before the base class's
// new-record handling runs.
void THalvexTable::DoOnNewRecord() {
  if (MasterLinkActive()) {
    const std::vector<TField*>& master = masterLink_->Fields();
    for (std::size_t i = 0; i < master.size(); ++i) AssignMasterValue(IndexField(i), *master[i]);
  }
  THalvexDataSet::DoOnNewRecord();
}

// Pairs master fields with detail index fields by position, up to the shorter of the two lists.
// Both outputs are emptied first, so an inactive link yields two empty vectors.
void THalvexTable::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  if (!MasterLinkActive()) return;
  const std::vector<TField*>& master = masterLink_->Fields();
  const std::size_t count = std::min(master.size(), IndexFieldNumbers().size());
  for (std::size_t i = 0; i < count; ++i) {
    masterFields.push_back(master[i]);
    detailFields.push_back(&IndexField(i));
  }
}

}  // namespace halvex
