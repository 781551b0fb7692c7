/*
 * Opens a file with one of the engine's open modes and forwards each stream operation to the
 * platform handle. Both constructors keep the given name, derive the name the system sees, then
 * call OpenHandle, which raises when no handle results. SetSize restores the position when the old
 * one still lies within the file, and Seek answers a refused move with the current position.
 */
#include "engine/storage/file_stream.h"

#include <cstring>

#include "engine/storage/exception.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/format.h"

namespace halvex {
namespace {

// Only bits 4-7 count. For example, mode 0x22 gives deny write, while 0x40 or 0x00 gives deny
// none.
platform::TFileShare ShareOf(std::uint16_t mode) {
  switch (mode & 0xF0) {
    case fmShareExclusive:
      return platform::TFileShare::fsExclusive;
    case fmShareDenyWrite:
      return platform::TFileShare::fsDenyWrite;
    default:
      return platform::TFileShare::fsDenyNone;
  }
}

}  // namespace

THalvexFileStream::THalvexFileStream(const std::string& fileName, std::uint16_t mode, std::uint32_t attributes)
    : fileName_(fileName), systemFileName_(fileName), mode_(mode), attributes_(attributes) {
  OpenHandle();
}

THalvexFileStream::THalvexFileStream(const std::u16string& wideFileName, std::uint16_t mode, std::uint32_t attributes)
    : wideFileName_(wideFileName),
      systemFileName_(platform::Utf16ToUtf8(wideFileName)),
      mode_(mode),
      attributes_(attributes) {
  OpenHandle();
}

void THalvexFileStream::OpenHandle() {
  SetBlockSize(kDefaultBlockSize);
  // fmCreate is tested before the bits are split, because 0xFFFF would otherwise read as access
  // 15.
  if (mode_ == fmCreate) {
    // Created files are held exclusively, as the system they come from does.
    handle_ = platform::TFileHandle::Create(systemFileName_, platform::TFileShare::fsExclusive, attributes_);
    if (!handle_.IsOpen()) RaiseHalvex(10104, THalvexMessage::CannotCreateFile, {systemFileName_});
    return;
  }
  const int access = mode_ & 0x0F;
  // An access above 2 opens nothing, so the check below raises 10105.
  if (access <= 2) {
    const auto kind = access == 0   ? platform::TFileAccess::faRead
                      : access == 1 ? platform::TFileAccess::faWrite
                                    : platform::TFileAccess::faReadWrite;
    handle_ = platform::TFileHandle::Open(systemFileName_, kind, ShareOf(mode_));
  }
  if (!handle_.IsOpen()) RaiseHalvex(10105, THalvexMessage::CannotOpenFile, {systemFileName_, mode_});
}

std::int64_t THalvexFileStream::GetSize() { return handle_.Size(); }

void THalvexFileStream::SetSize(std::int64_t newSize) {
  // The position is taken before resizing, so that it can be kept when the file is cut above it.
  const std::int64_t position = handle_.Seek(0, platform::TSeekOrigin::soCurrent);
  if (!handle_.SetSize(newSize)) {
    const int error = handle_.LastError();
    char text[256];
    throw platform::EOSError(
        platform::Format("System Error. Code: %d. %s", {error, ::strerror_r(error, text, sizeof text)}), error);
  }
  if (position > newSize) handle_.Seek(newSize, platform::TSeekOrigin::soBeginning);
}

std::int64_t THalvexFileStream::Read(void* buffer, std::int64_t count) { return handle_.Read(buffer, count); }

std::int64_t THalvexFileStream::Write(const void* buffer, std::int64_t count) { return handle_.Write(buffer, count); }

int THalvexFileStream::Sync() noexcept { return handle_.Sync() ? 0 : handle_.LastError(); }

std::int64_t THalvexFileStream::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
  const std::int64_t reached = handle_.Seek(offset, origin);
  // A negative result means the move was refused; the current position is returned instead.
  return reached >= 0 ? reached : handle_.Seek(0, platform::TSeekOrigin::soCurrent);
}

bool FileExists(const std::string& fileName, const std::u16string& wideFileName) {
  // The wide name wins when set, converted to UTF-8 the way the constructor does it.
  const std::string name = wideFileName.empty() ? fileName : platform::Utf16ToUtf8(wideFileName);
  return platform::TFileHandle::Open(name, platform::TFileAccess::faRead, platform::TFileShare::fsDenyNone).IsOpen();
}

}  // namespace halvex
