/*
 * Presents one engine cursor as a platform dataset by turning each platform hook into a call on
 * that cursor. OpenCursor first sets the cursor-use database flag, which resolves and holds the
 * database component. It then takes the borrowed cursor or makes one through CreateCursor, and the
 * base open leads into InternalOpen, which builds field definitions, index fields, field slots and
 * one block holding the six key buffers. GetRecord fills a platform buffer from the cursor and
 * stamps the record id and flag byte at RecordIDOffset, where the bookmark methods read and write
 * them. BookmarkValid, CompareBookmarks and GetCurrentRecord move the shared cursor and put it
 * back afterwards, while positioned_ and justPosted_ tell the next GetRecord whether the cursor is
 * already placed. CloseCursor and InternalClose undo the open, and the destructor clears any
 * database-use bits still set.
 */
#include "engine/client/dataset.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>

#include "engine/client/database_error.h"
#include "engine/client/database_list.h"
#include "engine/client/local_session.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exception.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/record_id.h"
#include "engine/storage/record_manager.h"
#include "engine/storage/table_data.h"
#include "platform/db/database_error.h"
#include "platform/rtl/exception.h"

namespace halvex {

using namespace platform;

// The dataset is its own event sender until SetEventSender names another; passing null to
// SetEventSender also falls back to this.
THalvexDataSet::THalvexDataSet() { eventSender_ = this; }

THalvexDataSet::~THalvexDataSet() {
  Destroying();
  FreeEditSnapshot();
  Close();
  // A borrowed cursor or a maintenance flag may still hold the database.
  while (useFlags_ != 0) {
    // Clears the lowest set bit on each pass; when the last bit goes, SetDatabaseFlag releases the
    // database. Example: flags 0b1001 clear bit 0 and then bit 3, and the release happens on the
    // second pass.
    const auto bit = static_cast<std::int32_t>(std::countr_zero(useFlags_));
    SetDatabaseFlag(bit, false);
  }
}

// --- Properties --------------------------------------------------------------------

void THalvexDataSet::SetDatabaseName(std::string name) {
  // An unchanged name returns before CheckInactive, so assigning the same name to an open dataset
  // does not raise.
  if (name == databaseName_) return;
  CheckInactive();
  // Any set database-use bit means a component is held, and the name cannot change under it.
  if (database_ != nullptr) RaiseDatabaseError(THalvexMessage::OpenDatabaseOperation);
  databaseName_ = std::move(name);
  // Looks the name up among in-memory databases by its hash; DatabaseList throws std::logic_error
  // if the engine is not started.
  inMemory_ = DatabaseList().Find(THalvexDatabaseKind::InMemory, databaseName_) != nullptr;
  DataEvent(dePropertyChange);
}

void THalvexDataSet::SetSessionName(std::string name) {
  if (name == sessionName_) return;
  CheckInactive();
  sessionName_ = std::move(name);
  DataEvent(dePropertyChange);
}

void THalvexDataSet::SetInMemory(bool value) {
  CheckInactive();
  inMemory_ = value;
  // Changing the name recomputes inMemory_ from the list, overriding the value stored above; if
  // the name is already "MEMORY", SetDatabaseName returns early and the value stays. False leaves
  // the name as it is.
  if (value) SetDatabaseName("MEMORY");
}

void THalvexDataSet::SetTemporary(bool value) {
  CheckInactive();
  temporary_ = value;
  // Going through SetDatabaseName also recomputes inMemory_ for "TEMP"; false leaves the name as
  // it is.
  if (value) SetDatabaseName("TEMP");
}

void THalvexDataSet::CloseForDatabase() {
  // The component is closing itself: leave its list first, so that the
  // close below does not release (and perhaps free) it in the middle.
  if (database_ != nullptr) {
    THalvexDatabase* database = database_;
    database_ = nullptr;
    // Unlike the last-bit path in SetDatabaseFlag, no ReleaseDatabaseForDataset call follows here.
    useFlags_ = 0;
    database->RemoveDataSet(*this);
  }
  Close();
}

void THalvexDataSet::SetDatabaseFlag(std::int32_t bit, bool value) {
  // The bit must be below 16 to fit the flags; for example, bit 3 gives mask 8.
  const auto mask = static_cast<std::uint16_t>(1u << bit);
  // Returns when the bit already has the requested value, so setting a bit twice does not add the
  // dataset to its database twice.
  if (((useFlags_ & mask) != 0) == value) return;
  if (value) {
    if (useFlags_ == 0) {
      // Only the first bit resolves the database, by session name and database name; if this
      // throws, the flags stay unchanged.
      THalvexDatabase& database = OpenDatabaseForDataset(sessionName_, databaseName_);
      database.AddDataSet(*this);
      database_ = &database;
    }
    useFlags_ = static_cast<std::uint16_t>(useFlags_ | mask);
  } else {
    useFlags_ = static_cast<std::uint16_t>(useFlags_ & ~mask);
    if (useFlags_ == 0 && database_ != nullptr) {
      THalvexDatabase* database = database_;
      // database_ is cleared before RemoveDataSet and the release, so anything they trigger sees
      // no held database.
      database_ = nullptr;
      database->RemoveDataSet(*this);
      ReleaseDatabaseForDataset(*database);
    }
  }
}

THalvexLocalCursor& THalvexDataSet::RequireCursor(std::int32_t code) const {
  // The code tells which caller found no cursor.
  if (cursor_ == nullptr) RaiseHalvex(code, THalvexMessage::NilPointer);
  return *cursor_;
}

void THalvexDataSet::UseBuffer(TRecordBuffer buffer) noexcept {
  if (cursor_ != nullptr) cursor_->RecordBuffer = buffer;
}

TRecordBuffer THalvexDataSet::CurrentStateBuffer() const noexcept {
  // In set-key state, field values go to the edited key buffer rather than the record.
  return State() == dsSetKey ? editedKeyBuffer_ : StateRecordBuffer();
}

void THalvexDataSet::PointCursorAtStateBuffer() { UseBuffer(CurrentStateBuffer()); }

// --- Opening and closing -------------------------------------------------------------

void THalvexDataSet::PrepareCursor(THalvexLocalCursor& cursor) {
  // The session is null when no database component is held yet.
  cursor.Session = database_ != nullptr ? database_->EngineSession() : nullptr;
  cursor.InMemory = inMemory_;
  cursor.Temporary = temporary_;
  cursor.ReadOnly = readOnly_;
  cursor.Repairing = repairing_;
}

void THalvexDataSet::SetActive(bool value) {
  // Closing in an edit drops the snapshot and closes writable BLOB streams
  // first; what they wrote into the record given up is freed with it.
  if (!value && (State() == dsEdit || State() == dsInsert) && cursor_ != nullptr) {
    InternalInsert();
    ReleaseWrittenValues();
  }
  TDataSet::SetActive(value);
}

void THalvexDataSet::ReleaseWrittenValues() {
  const TRecordBuffer active = ActiveBuffer();
  if (active != nullptr && cursor_ != nullptr && cursor_->TableData() != nullptr)
    cursor_->TableData()->ReleaseOwnedBlobs(active);
}

void THalvexDataSet::OpenCursor(bool infoQuery) {
  positioned_ = false;
  // The bit is set first so that database_ is known for the read-only check; a read-only database
  // forces readOnly_, and it stays true after close.
  SetDatabaseFlag(kDbUseCursor, true);
  if (database_ != nullptr && database_->ReadOnly()) readOnly_ = true;
  if (cursor_ == nullptr) {
    if (borrowedCursor_ != nullptr) {
      cursor_ = borrowedCursor_;
      // A borrowed cursor serves one open; the next open makes its own cursor unless
      // SetBorrowedCursor is called again.
      borrowedCursor_ = nullptr;
      cursorBorrowed_ = true;
    } else {
      ownedCursor_ = CreateCursor();
      cursor_ = ownedCursor_.get();
      cursorBorrowed_ = false;
    }
  }
  // Both paths can give null; the base CreateCursor makes none.
  if (cursor_ == nullptr) RaiseHalvex(20001, THalvexMessage::ErrorCreatingTableHandle);
  TDataSet::OpenCursor(infoQuery);
}

void THalvexDataSet::InternalOpen() {
  THalvexLocalCursor& cursor = *cursor_;
  try {
    // The bookmark is the record id plus the flag byte that follows it.
    SetBookmarkSize(kRecordIDSize + 1);
    FieldDefs().Update();
    RebuildIndexFields();
    FreeEditSnapshot();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    ResolveFieldSlots();
    // The allocation holds the record and the calculated-field area that starts at RecordSize.
    cursor.AllocSize = cursor.RecordSize + CalcFieldsSize();
  } catch (...) {
    // Any failure above gives the cursor back before rethrowing, so the dataset is not left
    // holding a half-opened cursor.
    ReleaseCursor();
    throw;
  }
  if (Filtered())
    ApplyFilter();
  else
    ClearFilter();
  keyBuffers_.clear();
  editedKeyBuffer_ = nullptr;
  keyBuffers_.reserve(kKeyBufferCount);
  // The six key buffers share one block (the first buffer's), in slots
  // rounded up to 16 bytes: an open is one allocation, not six.
  const std::int32_t stride = (std::max(cursor.KeyBufferSize, 1) + 15) / 16 * 16;
  auto* block = static_cast<std::uint8_t*>(MemoryManager().AllocMem(stride * kKeyBufferCount));
  for (int i = 0; i < kKeyBufferCount; ++i) {
    keyBuffers_.push_back(block + static_cast<std::ptrdiff_t>(i) * stride);
    cursor.ClearKeyBuffer(keyBuffers_.back());
  }
  // Without a range there is nothing to cancel; cancelling would drop the
  // record list a borrowed cursor's maker just listed (a query's indexed
  // lookup), and the first read would search the index again.
  if (cursor.RangeStart != nullptr || cursor.RangeEnd != nullptr) cursor.CancelRange();
  AfterCursorOpened();
  justPosted_ = false;
  // justPosted_ is cleared and the cursor is set before the first record, so the first next-read
  // fetches record one.
  cursor.SetBOF();
}

void THalvexDataSet::CloseCursor() {
  positioned_ = false;
  TDataSet::CloseCursor();
  // Read before ReleaseCursor resets it; closing a borrowed cursor leaves the cursor bit set, so
  // the database stays held.
  const bool borrowed = cursorBorrowed_;
  ReleaseCursor();
  if (!borrowed) SetDatabaseFlag(kDbUseCursor, false);
}

void THalvexDataSet::ReleaseCursor() {
  // A borrowed cursor is neither closed nor freed; only the pointer is dropped.
  if (cursor_ != nullptr && !cursorBorrowed_) {
    if (cursor_->IsOpen) cursor_->CloseTable();
    ownedCursor_.reset();
  }
  cursor_ = nullptr;
  cursorBorrowed_ = false;
}

void THalvexDataSet::InternalClose() {
  oldValues_.clear();
  newValues_.clear();
  FreeEditSnapshot();
  FreeKeyBuffers();
  BindFields(false);
  fieldSlots_.clear();
  if (DefaultFields()) DestroyFields();
  indexFields_.clear();
  indexKeySize_ = 0;
}

void THalvexDataSet::InternalInitFieldDefs() {
  THalvexLocalCursor& cursor = RequireCursor(10052);
  // Visible definitions, when there are any, stand for a projection.
  const THalvexFieldDefs& defs = cursor.VisibleFieldDefs.Count() > 0 ? cursor.VisibleFieldDefs : cursor.FieldDefs;
  // A query reopened on a result of the same shape finds its definitions
  // as they would be made: they stay.
  bool same = FieldDefs().Count() == defs.Count();
  for (std::int32_t i = 0; same && i < defs.Count(); ++i) {
    const THalvexFieldDef& def = *defs.Items(i);
    const TFieldType kind = FieldTypeToClientKind(def.FieldType());
    const TFieldDef& have = FieldDefs()[i];
    same = have.Name() == def.Name() && have.DataType() == kind && have.Size() == ClientKindSize(kind, def.Size()) &&
           have.Attributes().Empty() && have.Precision() == 0 && !have.InternalCalcField() && have.FieldNo() == i + 1;
  }
  if (same) {
    // In both branches the value arrays are reset to one empty variant per field.
    oldValues_.assign(static_cast<std::size_t>(defs.Count()), THalvexVariant());
    newValues_.assign(static_cast<std::size_t>(defs.Count()), THalvexVariant());
    return;
  }
  FieldDefs().Clear();
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    const THalvexFieldDef& def = *defs.Items(i);
    const TFieldType kind = FieldTypeToClientKind(def.FieldType());
    FieldDefs().Add(def.Name(), kind, ClientKindSize(kind, def.Size()), false);
  }
  oldValues_.assign(static_cast<std::size_t>(defs.Count()), THalvexVariant());
  newValues_.assign(static_cast<std::size_t>(defs.Count()), THalvexVariant());
}

void THalvexDataSet::RebuildIndexFields() {
  indexFields_.clear();
  indexKeySize_ = 0;
  THalvexLocalCursor& cursor = *cursor_;
  // With no active index, the index fields stay empty and the key size stays 0.
  if (cursor.IndexName.empty()) return;
  const auto* index = static_cast<const THalvexIndexDef*>(cursor.GetIndexDefs().FindByName(cursor.IndexName));
  if (index == nullptr) RaiseHalvex(10325, THalvexMessage::CannotFindIndexNamed, {cursor.IndexName});
  for (const THalvexIndexColumn& column : index->Columns) {
    const std::int32_t i = cursor.VisibleFieldDefs.IndexOfName(column.FieldName);
    // Index columns outside the visible fields are skipped, so indexKeySize_ adds up only the
    // visible ones; the stored numbers are 1-based, like TField::FieldNo.
    if (i < 0) continue;
    indexFields_.push_back(i + 1);
    indexKeySize_ += cursor.VisibleFieldDefs.Items(i)->DataSize();
  }
}

void THalvexDataSet::FreeEditSnapshot() noexcept {
  // Buffers are freed through the cursor that allocated them; with no cursor, the pointers are
  // dropped without being freed.
  if (editSnapshot_ != nullptr && cursor_ != nullptr) cursor_->FreeRecordBuffer(editSnapshot_);
  editSnapshot_ = nullptr;
  if (spareSnapshot_ != nullptr && cursor_ != nullptr) cursor_->FreeRecordBuffer(spareSnapshot_);
  spareSnapshot_ = nullptr;
}

void THalvexDataSet::ParkEditSnapshot() noexcept {
  if (editSnapshot_ == nullptr) return;
  // At most one spare block is kept; when one already exists, the snapshot is freed instead.
  if (spareSnapshot_ == nullptr) {
    spareSnapshot_ = editSnapshot_;
  } else if (cursor_ != nullptr) {
    cursor_->FreeRecordBuffer(editSnapshot_);
  }
  editSnapshot_ = nullptr;
}

void THalvexDataSet::FreeKeyBuffers() noexcept {
  editedKeyBuffer_ = nullptr;
  // The cursor must not keep pointing at buffers about to go.
  if (cursor_ != nullptr) {
    cursor_->KeyBuffer = nullptr;
    // A list made under the range must not outlive it: a borrowed cursor
    // is opened again without cancelling a range it no longer has.
    if (cursor_->RangeStart != nullptr || cursor_->RangeEnd != nullptr) cursor_->ResetRecordList();
    cursor_->RangeStart = cursor_->RangeEnd = nullptr;
  }
  // The first buffer is the block that holds all six.
  if (!keyBuffers_.empty()) MemoryManager().FreeAndNil(keyBuffers_.front());
  keyBuffers_.clear();
}

// --- Buffers -------------------------------------------------------------------------

TRecordBuffer THalvexDataSet::AllocRecordBuffer() { return RequireCursor(10052).AllocRecordBuffer(); }

void THalvexDataSet::FreeRecordBuffer(TRecordBuffer& buffer) { RequireCursor(10053).FreeRecordBuffer(buffer); }

void THalvexDataSet::InternalInitRecord(TRecordBuffer buffer) {
  RequireCursor(10054).InitRecordBuffer(buffer, true);
}

void THalvexDataSet::InitRecord(TRecordBuffer buffer) {
  TDataSet::InitRecord(buffer);
  THalvexLocalCursor& cursor = RequireCursor(10054);
  // A new record carries the inserted flag and record id {-1,-1} until it is posted.
  buffer[cursor.RecordIDOffset + kRecordIDSize] = kBookmarkInserted;
  StoreRecordID(buffer + cursor.RecordIDOffset, TRecordID{-1, -1});
}

void THalvexDataSet::ClearCalcFields(TRecordBuffer buffer) {
  if (buffer == nullptr) RaiseHalvex(10039, THalvexMessage::NilPointer);
  THalvexLocalCursor& cursor = RequireCursor(10040);
  // Zeroes only the calculated-field area: CalcFieldsSize bytes from RecordSize.
  std::memset(buffer + cursor.RecordSize, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

std::int32_t THalvexDataSet::GetRecordSize() {
  const std::int32_t size = RequireCursor(10055).RecordSize;
  // A size of 65536 or more raises ERangeError instead of being returned.
  if (size >= 65536) throw ERangeError("Range check error");
  return size;
}

// --- Fetching ------------------------------------------------------------------------

TGetResult THalvexDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  THalvexLocalCursor& cursor = RequireCursor(10041);
  bool copied = false;
  // Right after a post, a current-record read copies the cursor's buffer, which holds the posted
  // record, instead of asking the cursor; the copy is skipped when both are the same buffer.
  if (justPosted_ && mode == gmCurrent && cursor.RecordBuffer != nullptr) {
    if (cursor.RecordBuffer != buffer)
      std::memcpy(buffer, cursor.RecordBuffer, static_cast<std::size_t>(cursor.RecordSize));
    copied = true;
  }
  cursor.RecordBuffer = buffer;
  // Unless SetRecNo has just placed the cursor, its record id is taken from the shown current
  // buffer, so a relative read moves from the record the dataset displays.
  if (!positioned_ && !copied && !cursor.BOF && !cursor.EOF_ && Active() && ActiveBuffer() != nullptr &&
      BufferCount() > 1 && CurrentRecord() >= 0 && CurrentRecord() < BufferCount())
    cursor.CurrentRecordID = LoadRecordID(Buffers(CurrentRecord()) + cursor.RecordIDOffset);
  std::int32_t result = kGetFound;
  // Both flags last for one read only.
  justPosted_ = false;
  positioned_ = false;
  // A cursor exception passes on: read as "not found" it would end a scan
  // silently and hide why (a filter the cursor cannot run yet, say).
  if (!copied) result = cursor.GetRecord(static_cast<std::uint8_t>(mode));
  switch (result) {
    case kGetFound:
      ClearCalcFields(buffer);
      GetCalcFields(buffer);
      // The id and the current flag make this buffer usable for bookmarks and GetBookmarkFlag.
      StoreRecordID(buffer + cursor.RecordIDOffset, cursor.CurrentRecordID);
      buffer[cursor.RecordIDOffset + kRecordIDSize] = kBookmarkCurrent;
      return grOK;
    case kGetBeforeFirst:
      return grBOF;
    case kGetAfterLast:
      return grEOF;
    // Any other cursor code is grError; it raises only when doCheck is set.
    default:
      if (doCheck) RaiseHalvex(10026, THalvexMessage::CannotRetrieveRecord);
      return grError;
  }
}

// Only places the cursor before the first record; the following next-read fetches it. InternalLast
// does the same at the end.
void THalvexDataSet::InternalFirst() { RequireCursor(10044).SetBOF(); }

void THalvexDataSet::InternalLast() { RequireCursor(10045).SetEOF(); }

void THalvexDataSet::InternalGotoBookmark(const std::uint8_t* bookmark) {
  THalvexLocalCursor& cursor = RequireCursor(10046);
  if (bookmark == nullptr) RaiseHalvex(10047, THalvexMessage::NilPointer);
  // Sets the id and clears BOF and EOF; the record is fetched by a later read.
  cursor.CurrentRecordID = LoadRecordID(bookmark);
  cursor.BOF = false;
  cursor.EOF_ = false;
}

void THalvexDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  if (buffer == nullptr) RaiseHalvex(10037, THalvexMessage::NilPointer);
  THalvexLocalCursor& cursor = RequireCursor(10038);
  InternalGotoBookmark(buffer + cursor.RecordIDOffset);
}

void THalvexDataSet::GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) {
  if (buffer == nullptr) RaiseHalvex(10034, THalvexMessage::NilPointer);
  if (data == nullptr) RaiseHalvex(10035, THalvexMessage::NilPointer);
  THalvexLocalCursor& cursor = RequireCursor(10036);
  // Copies the record id only, not the flag byte after it.
  std::memcpy(data, buffer + cursor.RecordIDOffset, kRecordIDSize);
}

void THalvexDataSet::SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) {
  if (buffer == nullptr) RaiseHalvex(10061, THalvexMessage::NilPointer);
  THalvexLocalCursor& cursor = RequireCursor(10058);
  // Null data leaves the buffer unchanged.
  if (data != nullptr) std::memcpy(buffer + cursor.RecordIDOffset, data, kRecordIDSize);
}

TBookmarkFlag THalvexDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  if (buffer == nullptr) RaiseHalvex(10059, THalvexMessage::NilPointer);
  THalvexLocalCursor& cursor = RequireCursor(10060);
  // Only the low two bits of the flag byte count.
  return static_cast<TBookmarkFlag>(buffer[cursor.RecordIDOffset + kRecordIDSize] & 3);
}

void THalvexDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  THalvexLocalCursor& cursor = RequireCursor(10057);
  // The cursor is checked before the buffer, and both failures report code 10057.
  if (buffer == nullptr) RaiseHalvex(10057, THalvexMessage::NilPointer);
  buffer[cursor.RecordIDOffset + kRecordIDSize] = static_cast<std::uint8_t>(flag);
}

bool THalvexDataSet::BookmarkValid(const TBookmark& bookmark) {
  // A bookmark shorter than a record id is invalid without touching the cursor.
  if (bookmark.size() < static_cast<std::size_t>(kRecordIDSize)) return false;
  THalvexLocalCursor& cursor = RequireCursor(10064);
  // The saved position is restored and freed whether validation returns or throws.
  std::uint8_t* saved = cursor.SavePosition();
  bool valid = false;
  try {
    cursor.CurrentRecordID = LoadRecordID(bookmark.data());
    valid = cursor.IsCurrentRecordValid();
  } catch (...) {
    cursor.RestorePosition(saved);
    cursor.FreePosition(saved);
    throw;
  }
  cursor.RestorePosition(saved);
  cursor.FreePosition(saved);
  return valid;
}

std::int32_t THalvexDataSet::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) {
  // Empty bookmarks need no cursor: two empty ones are equal, and an empty one sorts after a
  // non-empty one.
  if (bookmark1.empty() && bookmark2.empty()) return 0;
  if (bookmark2.empty()) return -1;
  if (bookmark1.empty()) return 1;
  THalvexLocalCursor& cursor = RequireCursor(10063);
  // The record buffer is saved alongside the position, because GetRecNo may change it.
  std::uint8_t* savedBuffer = cursor.RecordBuffer;
  std::uint8_t* saved = cursor.SavePosition();
  std::int64_t numbers[2] = {-1, -1};
  const TBookmark* marks[2] = {&bookmark1, &bookmark2};
  try {
    for (int i = 0; i < 2; ++i) {
      // An invalid bookmark keeps number -1, so two invalid bookmarks compare equal.
      if (!BookmarkValid(*marks[i])) continue;
      cursor.CurrentRecordID = LoadRecordID(marks[i]->data());
      cursor.BOF = cursor.EOF_ = false;
      numbers[i] = cursor.GetRecNo();
    }
  } catch (...) {
    cursor.RestorePosition(saved);
    cursor.FreePosition(saved);
    cursor.RecordBuffer = savedBuffer;
    throw;
  }
  cursor.RestorePosition(saved);
  cursor.FreePosition(saved);
  cursor.RecordBuffer = savedBuffer;
  if (numbers[0] == numbers[1]) return 0;
  return numbers[0] > numbers[1] ? 1 : -1;
}

std::int32_t THalvexDataSet::GetRecordCount() {
  if (!Active()) return 0;
  THalvexLocalCursor& cursor = RequireCursor(10056);
  // A count that does not fit is 0; a failure to count is the caller's to see.
  const std::int64_t count = cursor.GetRecordCount();
  // A negative count or one above the int32 maximum gives 0; for example, 3000000000 gives 0.
  if (count < 0 || count > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(count);
}

std::int32_t THalvexDataSet::GetRecNo() {
  if (State() == dsInsert) return -1;
  THalvexLocalCursor& cursor = RequireCursor(10043);
  const TRecordBuffer buffer = ActiveBuffer();
  if (buffer == nullptr || IsEmpty()) return -1;
  // Moves the cursor onto the active buffer's record before asking for its number; the cursor
  // stays there afterwards.
  cursor.RecordBuffer = buffer;
  cursor.BOF = cursor.EOF_ = false;
  cursor.CurrentRecordID = LoadRecordID(buffer + cursor.RecordIDOffset);
  // The cursor answers -1 for a record it cannot place; anything it raises
  // is a failure the caller must see. A number that does not fit is -1.
  const std::int64_t number = cursor.GetRecNo();
  if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
    return -1;
  return static_cast<std::int32_t>(number);
}

void THalvexDataSet::SetRecNo(std::int32_t value) {
  // A value of 0 or below raises before the cursor is checked.
  if (value <= 0) RaiseHalvex(11622, THalvexMessage::InvalidSetRecNoValue, {value});
  THalvexLocalCursor& cursor = RequireCursor(10042);
  CheckBrowseMode();
  DoBeforeScroll();
  cursor.SetRecNo(value);
  // Tells the GetRecord calls made by Resync not to reload the record id from the shown buffers.
  positioned_ = true;
  Resync(TResyncMode{rmCenter});
  DoAfterScroll();
}

bool THalvexDataSet::GetIsIndexField(const TField& field) {
  return std::find(indexFields_.begin(), indexFields_.end(), field.FieldNo()) != indexFields_.end();
}

bool THalvexDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  if (IsEmpty() || cursor_ == nullptr || ActiveBuffer() == nullptr) return false;
  // Only a record flagged as current is read again; a buffer being inserted gives false.
  if (GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  THalvexLocalCursor& cursor = *cursor_;
  std::uint8_t* saved = cursor.RecordBuffer;
  bool ok = false;
  try {
    cursor.RecordBuffer = buffer;
    cursor.CurrentRecordID = LoadRecordID(ActiveBuffer() + cursor.RecordIDOffset);
    cursor.BOF = cursor.EOF_ = false;
    ok = cursor.GetRecord(kNavCurrent) == kGetFound;
  } catch (const Exception&) {
    ok = false;
  }
  cursor.RecordBuffer = saved;
  return ok;
}

void THalvexDataSet::InternalRefresh() {
  positioned_ = false;
  justPosted_ = false;
  if (!Active() || cursor_ == nullptr) return;
  DataEvent(deDataSetChange);
  cursor_->ClearFilter();
  if (Filtered()) ApplyFilter();
  const TRecordBuffer buffer = ActiveBuffer();
  if (buffer != nullptr && !IsEmpty()) {
    // Tries the stored record itself, then its next neighbour, then its prior one, so a deleted
    // current record lands on a neighbour; an Exception in one direction moves on to the next.
    for (std::uint8_t mode : {kNavCurrent, kNavNext, kNavPrior}) {
      cursor_->RecordBuffer = buffer;
      cursor_->CurrentRecordID = LoadRecordID(buffer + cursor_->RecordIDOffset);
      cursor_->BOF = cursor_->EOF_ = false;
      try {
        if (cursor_->GetRecord(mode) == kGetFound) return;
      } catch (const Exception&) {
        // Try the next direction.
      }
    }
  }
  // Reached when there is no buffer, the dataset is empty or all three reads fail.
  cursor_->SetBOF();
}

}  // namespace halvex
