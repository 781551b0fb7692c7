/*
 * Forwards all stream work through Inner; SetSize alone moves the memory stream's contents and
 * position into a temporary file before applying the new size.
 */
#include "engine/storage/temporary_stream.h"

namespace halvex {

THalvexTemporaryStream::THalvexTemporaryStream() : memory_(std::make_unique<THalvexMemoryStream>()) {
  SetBlockSize(kBlockSize);
}

THalvexTemporaryStream::THalvexTemporaryStream(std::unique_ptr<THalvexMemoryStream> memory)
    : memory_(std::move(memory)) {
  SetBlockSize(kBlockSize);
}

THalvexTemporaryStream::~THalvexTemporaryStream() = default;

THalvexStream& THalvexTemporaryStream::Inner() noexcept {
  if (memory_) return *memory_;
  return *file_;
}

const std::string& THalvexTemporaryStream::FileName() const noexcept {
  static const std::string none;
  return file_ ? file_->FileName() : none;
}

void THalvexTemporaryStream::SetSize(std::int64_t newSize) {
  if (memory_ && newSize > kThreshold) {
    auto file = std::make_unique<THalvexTempFileStream>();
    memory_->SaveToStream(*file);
    file->Seek(memory_->Position(), platform::TSeekOrigin::soBeginning);
    // Installed before the memory stream is freed, so a throw in SaveToStream or Seek drops only
    // the local file and leaves memory_ as the inner stream.
    file_ = std::move(file);
    memory_.reset();
  }
  Inner().SetSize(newSize);
}

}  // namespace halvex
