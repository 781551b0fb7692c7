#pragma once
// TAtomicFile: replaces a file all at once. Everything is written to a file
// beside the target; Commit flushes it to disk and renames it over the
// target, so a reader sees the old file or the new one, never a torn one.
// Without Commit (an exception on the way) the aside file is removed and the
// target is left as it was.
//
// Owns the aside file's stream until Commit.

#include <memory>
#include <string>

#include "engine/storage/file_stream.h"

namespace halvex::shell {

class TAtomicFile {
 public:
  // Creates the aside file "<dir>/.<name>.<pid>.tmp"; raises
  // platform::EOSError when the directory is missing, the file stream's
  // error when the file cannot be created.
  explicit TAtomicFile(std::string target);
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  // REQUIRES: Commit has not run.
  THalvexFileStream& Stream() noexcept { return *stream_; }
  const std::string& AsidePath() const noexcept { return aside_; }
  // Closes, syncs and renames; raises platform::EOSError when the system
  // refuses (the aside file is then removed).
  void Commit();

 private:
  std::string target_;
  std::string aside_;
  std::unique_ptr<THalvexFileStream> stream_;
  bool committed_ = false;
};

}  // namespace halvex::shell
