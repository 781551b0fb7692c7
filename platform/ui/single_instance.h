#pragma once
// TSingleInstanceGuard: lets one process at a time hold a name. The guard is
// an advisory lock (flock) on a file in the user's runtime folder (the
// temporary folder when there is none). The kernel drops the lock when the
// holder exits in any way, so a copy that crashed leaves at most the file
// behind, never the lock, and the next start is not refused.
//
// The file is created empty and never written; a second process only opens
// it.

#include <QString>

namespace platform::ui {

class TSingleInstanceGuard {
 public:
  // `name`: letters, digits, '-' and '_' make the file name; other
  // characters are replaced.
  explicit TSingleInstanceGuard(const QString& name);
  ~TSingleInstanceGuard();
  TSingleInstanceGuard(const TSingleInstanceGuard&) = delete;
  TSingleInstanceGuard& operator=(const TSingleInstanceGuard&) = delete;

  // False exactly when another process holds the name. True when this guard
  // holds it now, and also when no lock file can be made (then Held() stays
  // false: an unusable folder must not keep the user out).
  bool TryAcquire();
  bool Held() const noexcept { return fd_ >= 0; }
  void Release() noexcept;
  const QString& LockFilePath() const noexcept { return path_; }

 private:
  QString path_;
  int fd_ = -1;
};

// A guard name for one installation: the application's name and a hash of
// the folder its data lives in.
QString InstanceName(const QString& application, const QString& dataFolder);

}  // namespace platform::ui
