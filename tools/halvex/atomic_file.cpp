#include "tools/halvex/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/rtl/exception.h"

namespace halvex::shell {
namespace {

[[noreturn]] void RaiseSystemError(const std::string& what, const std::string& path) {
  const int error = errno;
  throw platform::EOSError(what + " '" + path + "': " + std::strerror(error), error);
}

// Data first, then the directory entry: a crash after the rename must not
// leave an empty file under the target's name.
void SyncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) RaiseSystemError("cannot open", path);
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  // Some file systems cannot sync a directory; the data itself is synced.
  if (result != 0 && !(flags & O_DIRECTORY && (errno == EINVAL || errno == EBADF))) RaiseSystemError("cannot sync", path);
}

}  // namespace

TAtomicFile::TAtomicFile(std::string target) : target_(std::move(target)) {
  const std::filesystem::path path(target_);
  // Checked here so that the message names the file asked for, not the aside one.
  const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
  if (!std::filesystem::is_directory(parent))
    throw platform::EOSError("cannot write '" + target_ + "': no directory '" + parent.string() + "'", ENOENT);
  aside_ = (path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) + ".tmp")).string();
  stream_ = std::make_unique<THalvexFileStream>(aside_, fmCreate);
}

TAtomicFile::~TAtomicFile() {
  if (committed_) return;
  stream_.reset();
  std::remove(aside_.c_str());
}

void TAtomicFile::Commit() {
  stream_.reset();
  try {
    SyncPath(aside_, O_RDONLY);
    if (std::rename(aside_.c_str(), target_.c_str()) != 0) RaiseSystemError("cannot replace", target_);
  } catch (...) {
    std::remove(aside_.c_str());
    throw;
  }
  committed_ = true;
  const std::filesystem::path parent = std::filesystem::path(target_).parent_path();
  SyncPath(parent.empty() ? "." : parent.string(), O_RDONLY | O_DIRECTORY);
}

}  // namespace halvex::shell
