/*
 * Implements the BLOB stream wrapper's checks. Writes and resizes are refused in read-only mode,
 * and successful ones mark the value modified. On destruction, the watcher, if one is set, is told
 * whether the value changed.
 */
#include "engine/storage/local_blob_stream.h"

#include <cassert>

#include "engine/storage/exception.h"

namespace halvex {

THalvexLocalBLOBStream::THalvexLocalBLOBStream(std::unique_ptr<THalvexCompressedBLOBStream> blob,
                                               std::unique_ptr<platform::TStream> underlying, std::int32_t fieldNo,
                                               TRecordID recordID, THalvexBlobOpenMode mode)
    : underlying_(std::move(underlying)), blob_(std::move(blob)), fieldNo_(fieldNo), recordID_(recordID), mode_(mode) {
  // Cannot fire: the only caller, the table data, hands over the stream it has just opened.
  assert(blob_ != nullptr);
}

THalvexLocalBLOBStream::~THalvexLocalBLOBStream() {
  // Runs before the members are destroyed, so the watcher hears of the close while the compressed
  // stream still exists.
  if (watcher_ != nullptr) watcher_->BlobStreamClosed(modified_);
}

void THalvexLocalBLOBStream::SetSize(std::int64_t newSize) {
  if (ReadOnly()) RaiseHalvex(10116, THalvexMessage::CannotWriteToReadOnlyStream);
  blob_->SetSize(newSize);
  modified_ = true;
}

std::int64_t THalvexLocalBLOBStream::Write(const void* buffer, std::int64_t count) {
  if (ReadOnly()) RaiseHalvex(10115, THalvexMessage::CannotWriteToReadOnlyStream);
  const std::int64_t written = blob_->Write(buffer, count);
  // A write of zero bytes leaves modified_ as it was.
  if (written > 0) modified_ = true;
  return written;
}

}  // namespace halvex
