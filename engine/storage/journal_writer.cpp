#include "engine/storage/journal_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "engine/storage/exception.h"
#include "engine/storage/journal_reader.h"

namespace halvex {
namespace {

std::string ErrorText(int error) { return std::strerror(error); }

// What a synced journal's file is extended with.
constexpr std::size_t kZeroChunk = 1 << 16;
const std::array<std::uint8_t, kZeroChunk> kZeros{};

}  // namespace

std::int64_t THalvexJournalSystem::Write(int fd, const void* buffer, std::size_t count, std::int64_t offset) {
  return ::pwrite(fd, buffer, count, static_cast<off_t>(offset));
}

int THalvexJournalSystem::SyncData(int fd) { return ::fdatasync(fd); }

int THalvexJournalSystem::Truncate(int fd, std::int64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)); }

THalvexJournalSystem& THalvexJournalSystem::Real() {
  static THalvexJournalSystem real;
  return real;
}

THalvexJournalWriter::THalvexJournalWriter(std::string path, const THalvexJournalIdentity& identity,
                                           const THalvexJournalOptions& options, THalvexJournalOpen open)
    : path_(std::move(path)),
      identity_(identity),
      durability_(options.Durability),
      interval_(options.GroupInterval.count() > 0 ? options.GroupInterval : std::chrono::milliseconds(1)),
      system_(options.System ? *options.System : THalvexJournalSystem::Real()),
      knownEnd_(options.KnownEnd) {
  if (open == THalvexJournalOpen::joCreate)
    CreateFile();
  else
    OpenForAppend();
  lastSync_ = std::chrono::steady_clock::now();
  if (durability_ == THalvexJournalDurability::jdGrouped) {
    try {
      syncThread_ = std::thread([this] { GroupLoop(); });
    } catch (const std::system_error& e) {
      ::close(fd_);
      RaiseHalvex(30990, THalvexMessage::JournalCannotCreate, {path_, e.what()});
    }
  }
}

THalvexJournalWriter::~THalvexJournalWriter() {
  // The failure, if any, cannot be reported from here; Close reports it.
  (void)CloseQuietly();
}

void THalvexJournalWriter::CreateFile() {
  const std::string temporary = path_ + ".new";
  const auto fail = [&](int error) {
    std::remove(temporary.c_str());
    RaiseHalvex(30990, THalvexMessage::JournalCannotCreate, {path_, ErrorText(error)});
  };
  TJournalDescriptor fd(::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.Get() < 0) RaiseHalvex(30990, THalvexMessage::JournalCannotCreate, {path_, ErrorText(errno)});
  fd_ = fd.Get();
  const auto header = EncodeJournalHeader(identity_);
  if (const int error = WriteAll(header.data(), header.size(), 0)) {
    fd_ = -1;
    fail(error);
  }
  if (system_.SyncData(fd.Get()) != 0) {
    fd_ = -1;
    fail(errno);
  }
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || std::rename(temporary.c_str(), path_.c_str()) != 0) {
    fd_ = -1;
    fail(errno);
  }
  // The file now has its name: from here on a failure leaves a valid empty
  // journal, which is no harm.
  if (const int error = SyncJournalDirectoryOf(path_)) {
    fd_ = -1;
    RaiseHalvex(30990, THalvexMessage::JournalCannotCreate, {path_, ErrorText(error)});
  }
  fd_ = fd.Release();
  end_ = kJournalHeaderSize;
  fileEnd_ = end_;
}

void THalvexJournalWriter::OpenForAppend() {
  TJournalDescriptor fd(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.Get() < 0) RaiseHalvex(30995, THalvexMessage::JournalCannotOpen, {path_, ErrorText(errno)});
  // Locked before it is read, so that nobody appends between the check and us.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
    RaiseHalvex(30995, THalvexMessage::JournalCannotOpen, {path_, ErrorText(errno)});
  THalvexJournalReader reader(path_);
  switch (reader.HeaderState()) {
    case THalvexJournalHeaderState::jhsValid:
      break;
    case THalvexJournalHeaderState::jhsUnsupported:
      RaiseHalvex(30996, THalvexMessage::JournalOtherStream, {path_});
    default:
      RaiseHalvex(30997, THalvexMessage::JournalDamaged, {path_, std::int64_t{0}});
  }
  if (!reader.Extends(identity_)) RaiseHalvex(30996, THalvexMessage::JournalOtherStream, {path_});
  fileEnd_ = reader.FileSize();
  if (knownEnd_ >= 0) {
    if (reader.FileSize() < knownEnd_ || knownEnd_ < kJournalHeaderSize)
      RaiseHalvex(30997, THalvexMessage::JournalDamaged, {path_, std::min(reader.FileSize(), knownEnd_)});
    end_ = knownEnd_;
    fd_ = fd.Release();
    return;
  }
  THalvexJournalRecord record;
  while (reader.Next(record)) {
  }
  if (reader.HasDamagedTail()) RaiseHalvex(30997, THalvexMessage::JournalDamaged, {path_, reader.WholeEnd()});
  end_ = reader.WholeEnd();
  fd_ = fd.Release();
}

int THalvexJournalWriter::WriteAll(const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const std::int64_t written =
        system_.Write(fd_, bytes + done, count - done, offset + static_cast<std::int64_t>(done));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Nothing moved and no error: the system will not take more.
    if (written == 0) return ENOSPC;
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

int THalvexJournalWriter::WriteZeros(std::int64_t from, std::int64_t to) {
  for (std::int64_t at = from; at < to;) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(to - at, kZeroChunk));
    if (const int error = WriteAll(kZeros.data(), count, at)) return error;
    at += static_cast<std::int64_t>(count);
  }
  return 0;
}

bool THalvexJournalWriter::CutBack() {
  if (system_.Truncate(fd_, end_) != 0) return false;
  fileEnd_ = end_;
  return true;
}

void THalvexJournalWriter::RequireUsable() const {
  if (fd_ < 0) RaiseHalvex(30993, THalvexMessage::JournalRefusesChanges, {path_, "the journal is closed"});
  if (!failure_.empty()) RaiseHalvex(30993, THalvexMessage::JournalRefusesChanges, {path_, failure_});
}

void THalvexJournalWriter::SyncFailed(int error) {
  failure_ = "sync failed: " + ErrorText(error);
  RaiseHalvex(30992, THalvexMessage::JournalCannotSync, {path_, ErrorText(error)});
}

void THalvexJournalWriter::Append(THalvexJournalRecordKind kind, std::span<const std::uint8_t> payload) {
  // Kinds come from the enumeration; a cast-in value is a programmer error.
  assert(IsJournalRecordKind(static_cast<std::uint8_t>(kind)));
  if (payload.size() > kJournalMaxPayload)
    RaiseHalvex(30994, THalvexMessage::JournalRecordTooLarge,
                {static_cast<std::int64_t>(payload.size()), static_cast<std::int64_t>(kJournalMaxPayload)});
  const std::lock_guard lock(mutex_);
  RequireUsable();
  try {
    EncodeJournalRecord(kind, payload, record_);
  } catch (const std::bad_alloc&) {
    RaiseHalvex(30991, THalvexMessage::JournalCannotWrite, {path_, "Out of memory"});
  }
  const std::int64_t recordEnd = end_ + static_cast<std::int64_t>(record_.size());
  int error = WriteAll(record_.data(), record_.size(), end_);
  if (error == 0 && recordEnd > fileEnd_) {
    fileEnd_ = recordEnd;
    // The record's own sync carries the new size and the zeros ahead, so
    // that the next changes overwrite bytes the file already has.
    // A disk too full for them still takes the record alone.
    if (durability_ == THalvexJournalDurability::jdSync) {
      const std::int64_t ahead = (recordEnd / kJournalAheadStep + 1) * kJournalAheadStep;
      if (WriteZeros(recordEnd, ahead) == 0)
        fileEnd_ = ahead;
      else if (system_.Truncate(fd_, recordEnd) != 0)
        error = errno;
    }
  }
  if (error) {
    // Part of the record may be in the file: cut it off, so that the refused
    // change leaves nothing a reader could see.
    if (!CutBack()) failure_ = "a failed write could not be cut off: " + ErrorText(errno);
    RaiseHalvex(30991, THalvexMessage::JournalCannotWrite, {path_, ErrorText(error)});
  }
  if (durability_ == THalvexJournalDurability::jdSync && system_.SyncData(fd_) != 0) {
    error = errno;
    // After a failed sync nothing can be known about what reached the disk;
    // the change is refused and so is every later one.
    (void)CutBack();
    SyncFailed(error);
  }
  end_ = recordEnd;
  if (durability_ != THalvexJournalDurability::jdSync) {
    dirty_ = true;
    if (durability_ == THalvexJournalDurability::jdGrouped) wake_.notify_one();
  }
}

void THalvexJournalWriter::Sync() {
  const std::lock_guard lock(mutex_);
  RequireUsable();
  if (system_.SyncData(fd_) != 0) SyncFailed(errno);
  dirty_ = false;
  lastSync_ = std::chrono::steady_clock::now();
}

std::int64_t THalvexJournalWriter::Size() const {
  const std::lock_guard lock(mutex_);
  return end_;
}

void THalvexJournalWriter::CheckInvariants() const {
  const std::lock_guard lock(mutex_);
  if (fd_ < 0 || !failure_.empty()) return;
  const auto broken = [this](const char* what) {
    RaiseHalvex(30997, THalvexMessage::BrokenJournalInvariant, {path_, what});
  };
  if (end_ < kJournalHeaderSize) broken("the records end inside the header");
  struct stat status {};
  if (::fstat(fd_, &status) != 0) broken("the file cannot be examined");
  if (status.st_size != fileEnd_ || fileEnd_ < end_) broken("the file does not end where the writer left it");
  std::array<std::uint8_t, 4096> tail{};
  for (std::int64_t at = end_; at < fileEnd_;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(fileEnd_ - at, tail.size()));
    if (::pread(fd_, tail.data(), want, at) != static_cast<ssize_t>(want)) broken("the file cannot be read");
    if (std::any_of(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(want), [](std::uint8_t b) { return b != 0; }))
      broken("bytes other than zeros follow the last whole record");
    at += static_cast<std::int64_t>(want);
  }
  std::array<std::uint8_t, kJournalHeaderSize> header{};
  THalvexJournalIdentity identity;
  if (::pread(fd_, header.data(), header.size(), 0) != kJournalHeaderSize ||
      DecodeJournalHeader(header, identity) != THalvexJournalHeaderState::jhsValid || !(identity == identity_))
    broken("the header does not name the stream");
}

void THalvexJournalWriter::GroupLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || dirty_; });
    // At most one sync per interval; Close syncs what is left.
    if (wake_.wait_until(lock, lastSync_ + interval_, [this] { return stopping_; })) return;
    if (!dirty_ || !failure_.empty()) {
      if (!failure_.empty()) return;
      continue;
    }
    dirty_ = false;
    const int fd = fd_;
    // Appends go on while the disk works; Close joins this thread before it
    // closes the descriptor.
    lock.unlock();
    const int result = system_.SyncData(fd);
    const int error = errno;
    lock.lock();
    lastSync_ = std::chrono::steady_clock::now();
    if (result != 0 && failure_.empty()) failure_ = "sync failed: " + ErrorText(error);
  }
}

std::string THalvexJournalWriter::CloseQuietly() {
  {
    const std::lock_guard lock(mutex_);
    if (fd_ < 0) return {};
    stopping_ = true;
  }
  wake_.notify_all();
  if (syncThread_.joinable()) syncThread_.join();
  const std::lock_guard lock(mutex_);
  std::string problem = failure_;
  if (problem.empty() && dirty_ && durability_ == THalvexJournalDurability::jdGrouped) {
    if (system_.SyncData(fd_) != 0) problem = "sync failed: " + ErrorText(errno);
    dirty_ = false;
  }
  // The zeros ahead go, so that a closed journal ends at its last record.
  // Left there (the cut failed, or a crash came first) they read as the
  // end all the same: nothing is lost either way.
  if (problem.empty() && fileEnd_ > end_) (void)CutBack();
  if (::close(fd_) != 0 && problem.empty()) problem = "close failed: " + ErrorText(errno);
  fd_ = -1;
  return problem;
}

void THalvexJournalWriter::Close() {
  const std::string problem = CloseQuietly();
  if (!problem.empty()) RaiseHalvex(30992, THalvexMessage::JournalCannotSync, {path_, problem});
}

}  // namespace halvex
