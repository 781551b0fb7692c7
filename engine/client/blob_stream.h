#pragma once
// THalvexBlobStream: the stream through which a dataset's BLOB and memo
// fields are read and written. The data lives in the stream the cursor
// opens for the field; this wrapper chooses the cursor's open mode, keeps
// the Modified mark and, when destroyed, hands the value to the record
// (the dataset's CloseBlob) and tells the field that it changed.
//
// Does not own the inner stream: the cursor frees it on CloseBlob (also when
// another stream on the same field closes), and tells this wrapper, whose
// reads and writes then raise "Nil pointer occured" (10108). Must not
// outlive its dataset.

#include <cstdint>

#include "engine/storage/local_blob_stream.h"
#include "engine/storage/stream.h"
#include "platform/db/dataset_state.h"
#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {
class TField;
}

namespace halvex HALVEX_PUBLIC {

class THalvexDataSet;

// A BLOB field's value as a stream: read it, or write it in insert or edit state.
class THalvexBlobStream : public THalvexStream, private THalvexBlobStreamWatcher {
 public:
  // Mode bmRead, bmWrite or bmReadWrite. Raises 10106 (write on a read-only
  // dataset), 11633 (not a THalvexDataSet), 10108 (no cursor), 10111 (write
  // outside edit and insert state). A write stream starts empty.
  THalvexBlobStream(platform::TField& field, platform::TBlobStreamMode mode);
  ~THalvexBlobStream() override;

  using THalvexStream::Seek;
  using THalvexStream::SetSize;
  std::int64_t GetSize() override;
  void SetSize(std::int64_t newSize) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override;

  // Whether this stream changed the value.
  bool Modified() const noexcept;
  // The field whose value this stream reads or writes.
  platform::TField& Field() const noexcept { return field_; }

 private:
  void BlobStreamClosed(bool modified) noexcept override;
  THalvexLocalBLOBStream& Inner();

  platform::TField& field_;
  THalvexDataSet* dataSet_ = nullptr;        // not owned
  THalvexLocalBLOBStream* inner_ = nullptr;  // owned by the cursor; null once it closed it
  bool modified_ = false;
};

}  // namespace halvex
