#include "platform/ui/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace platform::ui {

namespace {

QString SafeName(const QString& name) {
  QString safe;
  for (QChar c : name) safe += (c.isLetterOrNumber() && c.unicode() < 128) || c == '-' || c == '_' ? c : QChar('_');
  return safe;
}

}  // namespace

TSingleInstanceGuard::TSingleInstanceGuard(const QString& name) {
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::tempPath();
  // The user's id keeps another user's file in a shared folder out of the way.
  path_ = QDir(folder).filePath(SafeName(name) + QLatin1Char('-') + QString::number(::getuid()) +
                                QStringLiteral(".lock"));
}

TSingleInstanceGuard::~TSingleInstanceGuard() { Release(); }

bool TSingleInstanceGuard::TryAcquire() {
  if (fd_ >= 0) return true;
  const QByteArray path = QFile::encodeName(path_);
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Without a lock file there is nothing to guard with; refusing would lock
  // the user out for good, so the start goes on unguarded.
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool heldElsewhere = errno == EWOULDBLOCK;
    ::close(fd);
    return !heldElsewhere;
  }
  fd_ = fd;
  return true;
}

void TSingleInstanceGuard::Release() noexcept {
  if (fd_ < 0) return;
  // The file stays: removing it would let a starting process lock a new
  // file while another still holds the old one.
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

QString InstanceName(const QString& application, const QString& dataFolder) {
  const QString canonical = QFileInfo(dataFolder).absoluteFilePath();
  const QByteArray hash = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
  return application + QLatin1Char('-') + QString::fromLatin1(hash);
}

}  // namespace platform::ui
