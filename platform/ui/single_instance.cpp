#include "platform/ui/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
  path_ = QDir(folder).filePath(SafeName(name) + QStringLiteral(".lock"));
}

TSingleInstanceGuard::~TSingleInstanceGuard() { Release(); }

bool TSingleInstanceGuard::TryAcquire() {
  if (fd_ >= 0) return true;
  const QByteArray path = QFile::encodeName(path_);
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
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
