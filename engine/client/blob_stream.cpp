/*
 * Wraps the stream that a THalvexDataSet's cursor opens for one field's BLOB. The constructor
 * checks the dataset, its state and the mode, opens the inner stream, and registers as that
 * stream's watcher; Read, Write, Seek and SetSize are forwarded to it. The cursor may close the
 * inner stream first, and BlobStreamClosed then keeps its Modified mark. On destruction the
 * wrapper unhooks itself, asks the dataset to close the blob and, if anything changed, marks the
 * field and raises a field-change event.
 */
#include "engine/client/blob_stream.h"

#include "engine/client/dataset.h"
#include "engine/storage/exception.h"
#include "engine/storage/local_blob_stream.h"
#include "engine/storage/record_id.h"
#include "platform/db/blob_field.h"
#include "platform/db/field.h"

namespace halvex {

using namespace platform;

namespace {

// Any mode not listed, bmRead included, opens the cursor's stream for reading only.
THalvexBlobOpenMode CursorMode(TBlobStreamMode mode) noexcept {
  switch (mode) {
    case bmWrite:
      return THalvexBlobOpenMode::bomWrite;
    case bmReadWrite:
      return THalvexBlobOpenMode::bomReadWrite;
    default:
      return THalvexBlobOpenMode::bomRead;
  }
}

}  // namespace

THalvexBlobStream::THalvexBlobStream(TField& field, TBlobStreamMode mode) : field_(field) {
  TDataSet* base = field.DataSet();
  dataSet_ = dynamic_cast<THalvexDataSet*>(base);
  // The read-only test runs only for a THalvexDataSet; any other dataset reaches 11633 on the next
  // line.
  if (mode != bmRead && dataSet_ != nullptr && dataSet_->ReadOnly())
    RaiseHalvex(10106, THalvexMessage::DataSetReadOnlyMode);
  if (dataSet_ == nullptr) RaiseHalvex(11633, THalvexMessage::NotHalvexDataSet);
  dataSet_->PointCursorAtStateBuffer();
  // The field is looked up again: the one given may be a stale persistent object.
  TField& current = dataSet_->FieldByName(field.FieldName());
  THalvexLocalCursor* cursor = dataSet_->Cursor();
  if (cursor == nullptr) RaiseHalvex(10108, THalvexMessage::NilPointer);
  const TDataSetState state = dataSet_->State();
  if (mode != bmRead && state != dsEdit && state != dsInsert)
    RaiseHalvex(10111, THalvexMessage::DataSetNotInEditOrInsertMode);
  // With a record buffer, the record ID is reloaded from it so that the blob belongs to the
  // current record, and the first argument is true only in insert state; without a buffer it is
  // always true.
  if (cursor->RecordBuffer != nullptr) {
    cursor->CurrentRecordID = LoadRecordID(cursor->RecordBuffer + cursor->RecordIDOffset);
    // FieldNo counts from 1 but the cursor's index counts from 0, so field 3 opens index 2.
    inner_ = cursor->OpenBlob(state == dsInsert, current.FieldNo() - 1, CursorMode(mode));
  } else {
    inner_ = cursor->OpenBlob(true, current.FieldNo() - 1, CursorMode(mode));
  }
  SetBlockSize(inner_->BlockSize());
  modified_ = false;
  if (mode == bmWrite) {
    try {
      // Cuts the value at the current position, which is 0 right after opening, so a write stream
      // starts empty.
      inner_->SetSize(inner_->Seek(std::int64_t{0}, TSeekOrigin::soCurrent));
    } catch (const platform::Exception&) {
      // No destructor runs for a constructor that fails: the cursor's
      // stream closes here, before anything could call back into this.
      inner_ = nullptr;
      try {
        dataSet_->CloseBlob(field_);
      } catch (const platform::Exception&) {
        // The same shortage again; the first failure is the one to report.
      }
      // Rethrows the SetSize failure, not any later one.
      throw;
    }
  }
  // The watcher is set last, so a constructor that throws never leaves the cursor pointing at a
  // half-built wrapper.
  inner_->SetWatcher(this);
}

THalvexBlobStream::~THalvexBlobStream() {
  if (inner_ != nullptr) {
    // The inner stream's mark is saved and the watcher removed before CloseBlob, which frees that
    // stream; closing therefore calls nothing back on this object while it is being destroyed.
    modified_ = inner_->Modified();
    inner_->SetWatcher(nullptr);
    inner_ = nullptr;
  }
  try {
    dataSet_->CloseBlob(field_);
  } catch (...) {
    // A destructor cannot raise: the failure goes to the application's
    // exception handler, which shows it.
    HandleApplicationException(std::current_exception());
  }
  // This also covers a change reported earlier through BlobStreamClosed, after the inner stream
  // was already gone.
  if (modified_) {
    if (auto* blob = dynamic_cast<TBlobField*>(&field_)) blob->SetModified(true);
    dataSet_->NoteFieldsModified();
    try {
      dataSet_->DataEvent(deFieldChange, TDataEventInfo{&field_, 0});
    } catch (...) {
      // As above: shown by the application's handler.
      HandleApplicationException(std::current_exception());
    }
  }
}

// While the inner stream is open its own mark is current; after that, the value saved by
// BlobStreamClosed or by the destructor counts.
bool THalvexBlobStream::Modified() const noexcept { return inner_ != nullptr ? inner_->Modified() : modified_; }

void THalvexBlobStream::BlobStreamClosed(bool modified) noexcept {
  // Combined with OR, so a close reported with false does not wipe out an earlier change.
  modified_ = modified_ || modified;
  inner_ = nullptr;
}

THalvexLocalBLOBStream& THalvexBlobStream::Inner() {
  if (inner_ == nullptr) RaiseHalvex(10108, THalvexMessage::NilPointer);
  return *inner_;
}

std::int64_t THalvexBlobStream::GetSize() { return THalvexStream::GetSize(); }

void THalvexBlobStream::SetSize(std::int64_t newSize) { Inner().SetSize(newSize); }

std::int64_t THalvexBlobStream::Read(void* buffer, std::int64_t count) { return Inner().Read(buffer, count); }

std::int64_t THalvexBlobStream::Write(const void* buffer, std::int64_t count) { return Inner().Write(buffer, count); }

std::int64_t THalvexBlobStream::Seek(std::int64_t offset, TSeekOrigin origin) { return Inner().Seek(offset, origin); }

}  // namespace halvex
