#include "engine/storage/journal_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/storage/exception.h"
#include "engine/storage/file_stream.h"

namespace halvex {
namespace {

std::uint32_t GetUInt32(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A journal file read through a window of 1 MiB: a replay reads each
// record's head, payload and CRC apart, and a system call for each would
// cost more than the replay itself. A file of more than two windows is read
// ahead on a second thread, a window at a time into one of three slots,
// while the records of the last one are checked and applied: the system's
// copy of the file is then off the replay's way. Positions and the size are
// the file's; the size is taken once (nothing appends while a journal is read).
}  // namespace

class THalvexJournalReader::TFileWindow final : public platform::TStream {
 public:
  static constexpr std::int64_t kWindow = 1 << 20;

  explicit TFileWindow(const std::string& path)
      : file_(path, fmOpenRead | fmShareDenyNone), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    size_ = file_.Size();
  }
  TFileWindow(const TFileWindow&) = delete;
  TFileWindow& operator=(const TFileWindow&) = delete;
  ~TFileWindow() override { StopAhead(); }

  // The count bytes at offset where they lie in the window, which moves to
  // them when they are not in it; null when they do not fit in it or the
  // file does not give them.
  const std::uint8_t* Peek(std::int64_t offset, std::int64_t count) {
    if (count > kWindow || offset < 0 || offset + count > size_) return nullptr;
    if (offset < start_ || offset + count > start_ + length_) {
      // Reading on from the window's end takes the next slot; anything else
      // starts the reading again there.
      const bool onward = ahead_.joinable() && offset >= start_ && offset <= start_ + length_;
      if (!(onward ? TakeNext(offset) : Restart(offset)) || offset + count > start_ + length_) return nullptr;
    }
    return window_ + (offset - start_);
  }

  std::int64_t GetSize() override { return size_; }
  // Straight from the file (the header, records larger than the window).
  std::int64_t Read(void* buffer, std::int64_t count) override {
    if (file_.Seek(position_, platform::TSeekOrigin::soBeginning) != position_) return 0;
    const std::int64_t got = file_.Read(buffer, count);
    if (got > 0) position_ += got;
    return got;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override {
    std::int64_t target = offset;
    if (origin == platform::TSeekOrigin::soCurrent) target = position_ + offset;
    if (origin == platform::TSeekOrigin::soEnd) target = size_ + offset;
    if (target >= 0) position_ = target;
    return position_;
  }

 private:
  enum class TState : std::uint8_t { Free, Full, InUse };
  // kWindow of room for the start of a record that the last window cut,
  // then the window's bytes.
  struct TSlot {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::int64_t start = 0;
    std::int64_t length = 0;
    TState state = TState::Free;
  };
  static constexpr int kSlots = 3;

  // Up to a window of the file from start into at; what it gave (0 at a failure).
  std::int64_t ReadWindow(std::uint8_t* at, std::int64_t start) {
    const std::int64_t want = std::min(kWindow, size_ - start);
    std::int64_t done = 0;
    while (done < want) {
      const ssize_t got = ::pread(fd_.Get(), at + done, static_cast<std::size_t>(want - done), static_cast<off_t>(start + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += got;
    }
    return done;
  }

  // The window from offset on, read here, or ahead when the file is long.
  bool Restart(std::int64_t offset) {
    StopAhead();
    start_ = offset;
    length_ = 0;
    if (fd_.Get() >= 0 && size_ - offset > 2 * kWindow) {
      for (TSlot& slot : slots_) {
        if (!slot.bytes) slot.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(2 * kWindow);
        slot.state = TState::Free;
      }
      current_ = -1;
      taken_ = filling_ = 0;
      next_ = offset;
      try {
        ahead_ = std::thread([this] { ReadAhead(); });
      } catch (const std::system_error&) {
        // No thread to be had: read here.
      }
      if (ahead_.joinable()) return TakeNext(offset);
    }
    if (!single_) single_ = std::make_unique_for_overwrite<std::uint8_t[]>(kWindow);
    window_ = single_.get();
    if (fd_.Get() >= 0) {
      length_ = ReadWindow(window_, offset);
    } else {
      position_ = offset;
      while (length_ < std::min(kWindow, size_ - offset)) {
        const std::int64_t got = Read(window_ + length_, kWindow - length_);
        if (got <= 0) break;
        length_ += got;
      }
    }
    return length_ > 0;
  }

  // The next slot, with the bytes of the window from offset on moved before
  // its own (they are fewer than a window: a Peek wanted more).
  bool TakeNext(std::int64_t offset) {
    const std::int64_t kept = start_ + length_ - offset;
    TSlot& next = slots_[taken_];
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return next.state == TState::Full || (next_ >= size_ && next.state == TState::Free); });
      if (next.state != TState::Full) return false;
      next.state = TState::InUse;
    }
    std::uint8_t* data = next.bytes.get() + kWindow;
    if (kept > 0) std::memcpy(data - kept, window_ + (offset - start_), static_cast<std::size_t>(kept));
    if (current_ >= 0) {
      {
        const std::lock_guard lock(mutex_);
        slots_[current_].state = TState::Free;
      }
      changed_.notify_all();
    }
    current_ = taken_;
    taken_ = (taken_ + 1) % kSlots;
    window_ = data - kept;
    start_ = offset;
    length_ = kept + next.length;
    return next.length > 0;
  }

  // The second thread: fills the free slots in turn with the windows that follow.
  void ReadAhead() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || (next_ < size_ && slots_[filling_].state == TState::Free); });
      if (stopping_) return;
      TSlot& slot = slots_[filling_];
      const std::int64_t start = next_;
      lock.unlock();
      const std::int64_t length = ReadWindow(slot.bytes.get() + kWindow, start);
      lock.lock();
      slot.start = start;
      slot.length = length;
      slot.state = TState::Full;
      // A failed read ends the reading ahead; the reader finds the bytes missing.
      next_ = length > 0 ? start + length : size_;
      filling_ = (filling_ + 1) % kSlots;
      changed_.notify_all();
    }
  }

  void StopAhead() {
    if (!ahead_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    ahead_.join();
    stopping_ = false;
    current_ = -1;
  }

  THalvexFileStream file_;
  TJournalDescriptor fd_;  // for the reading ahead: pread, no shared position
  std::int64_t size_ = 0;
  std::int64_t position_ = 0;  // of Read
  // The window: length_ bytes of the file from start_, at window_.
  std::uint8_t* window_ = nullptr;
  std::int64_t start_ = 0;
  std::int64_t length_ = 0;
  std::unique_ptr<std::uint8_t[]> single_;  // the window when nothing reads ahead

  TSlot slots_[kSlots];
  int current_ = -1;  // the slot the window lies in; -1 none
  int taken_ = 0;     // the slot the window moves to next
  std::thread ahead_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_ (with the slots' states).
  bool stopping_ = false;
  int filling_ = 0;         // the slot the thread fills next
  std::int64_t next_ = 0;   // where its next window starts
};

namespace {

std::unique_ptr<THalvexJournalReader::TFileWindow> OpenJournalFile(const std::string& path) {
  try {
    return std::make_unique<THalvexJournalReader::TFileWindow>(path);
  } catch (const EHalvexException& e) {
    RaiseHalvex(30995, THalvexMessage::JournalCannotOpen, {path, e.Message()});
  }
}


[[noreturn]] void AsideFailed(const std::string& path, const std::string& what, int error) {
  RaiseHalvex(30998, THalvexMessage::JournalCannotKeepAside, {path, what + ": " + std::strerror(error)});
}

void SyncDirectoryOf(const std::string& path) {
  if (const int error = SyncJournalDirectoryOf(path)) AsideFailed(path, "cannot sync its directory", error);
}

// Enough names to find a free one among the kept files of a long life.
constexpr int kMaxAsideNumber = 100000;

}  // namespace

THalvexJournalReader::THalvexJournalReader(platform::TStream& stream, std::string name)
    : stream_(stream), name_(std::move(name)) {
  ReadHeader();
}

THalvexJournalReader::THalvexJournalReader(const std::string& path) : THalvexJournalReader(OpenJournalFile(path), path) {}

THalvexJournalReader::THalvexJournalReader(std::unique_ptr<TFileWindow> file, const std::string& path)
    : ownedStream_(std::move(file)), stream_(*ownedStream_), name_(path) {
  window_ = static_cast<TFileWindow*>(ownedStream_.get());
  ReadHeader();
}

THalvexJournalReader::~THalvexJournalReader() = default;

void THalvexJournalReader::ReadAt(std::int64_t offset, void* buffer, std::int64_t count) {
  if (count == 0) return;
  if (stream_.Seek(offset, platform::TSeekOrigin::soBeginning) != offset)
    RaiseHalvex(30995, THalvexMessage::JournalCannotRead, {name_, offset, "cannot position"});
  auto* at = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    const std::int64_t got = stream_.Read(at, count);
    if (got <= 0) RaiseHalvex(30995, THalvexMessage::JournalCannotRead, {name_, offset, "the file gave fewer bytes than its size"});
    at += got;
    offset += got;
    count -= got;
  }
}

void THalvexJournalReader::ReadHeader() {
  size_ = stream_.Size();
  if (size_ < 0) RaiseHalvex(30995, THalvexMessage::JournalCannotRead, {name_, std::int64_t{0}, "no size"});
  std::array<std::uint8_t, kJournalHeaderSize> header{};
  const std::int64_t count = size_ < kJournalHeaderSize ? size_ : kJournalHeaderSize;
  ReadAt(0, header.data(), count);
  headerState_ = DecodeJournalHeader({header.data(), static_cast<std::size_t>(count)}, identity_);
  if (headerState_ != THalvexJournalHeaderState::jhsValid) {
    identity_ = {};
    stop_ = THalvexJournalStop::jsBadHeader;
    return;
  }
  wholeEnd_ = kJournalHeaderSize;
}

bool THalvexJournalReader::OnlyZerosFrom(std::int64_t offset) {
  std::uint8_t chunk[4096];
  for (std::int64_t at = offset; at < size_;) {
    const std::int64_t count = std::min<std::int64_t>(size_ - at, window_ ? TFileWindow::kWindow : sizeof chunk);
    const std::uint8_t* bytes = window_ ? window_->Peek(at, count) : nullptr;
    const std::int64_t n = bytes ? count : std::min<std::int64_t>(count, sizeof chunk);
    if (!bytes) {
      ReadAt(at, chunk, n);
      bytes = chunk;
    }
    if (std::any_of(bytes, bytes + n, [](std::uint8_t b) { return b != 0; })) return false;
    at += n;
  }
  return true;
}

bool THalvexJournalReader::EndAt(THalvexJournalStop why) {
  // No record is all zeros (kind 0 is invalid): zeros to the end of the file
  // are a synced journal's room ahead, or a crash's extension, not damage.
  stop_ = OnlyZerosFrom(wholeEnd_) ? THalvexJournalStop::jsEnd : why;
  return false;
}

bool THalvexJournalReader::Next(THalvexJournalRecord& record) {
  if (stop_ != THalvexJournalStop::jsReading) return false;
  const std::int64_t remaining = size_ - wholeEnd_;
  if (remaining == 0) {
    stop_ = THalvexJournalStop::jsEnd;
    return false;
  }
  if (remaining < kJournalRecordOverhead) return EndAt(THalvexJournalStop::jsCutShort);
  // A copy: the window may move before the head is used again.
  std::uint8_t head[kJournalRecordHeadSize];
  if (const std::uint8_t* at = window_ ? window_->Peek(wholeEnd_, kJournalRecordHeadSize) : nullptr)
    std::memcpy(head, at, kJournalRecordHeadSize);
  else
    ReadAt(wholeEnd_, head, kJournalRecordHeadSize);
  const std::uint32_t length = GetUInt32(head);
  if (length > kJournalMaxPayload) return EndAt(THalvexJournalStop::jsBadLength);
  // Checked before anything is allocated: the payload must be in the file.
  if (static_cast<std::int64_t>(length) > remaining - kJournalRecordOverhead)
    return EndAt(THalvexJournalStop::jsCutShort);
  record.View = {};
  const std::uint8_t* payload = nullptr;
  std::uint8_t storedCopy[4];
  const std::uint8_t* stored = storedCopy;
  std::uint32_t crc = 0;
  const std::int64_t whole = kJournalRecordOverhead + static_cast<std::int64_t>(length);
  if (const std::uint8_t* at = window_ ? window_->Peek(wholeEnd_, whole) : nullptr) {
    // The whole record in the window: checked in one pass where it lies.
    record.Payload.clear();
    payload = at + kJournalRecordHeadSize;
    stored = payload + length;
    crc = JournalCrc32(at, kJournalRecordHeadSize + length);
  } else {
    record.Payload.resize(length);
    ReadAt(wholeEnd_ + kJournalRecordHeadSize, record.Payload.data(), length);
    ReadAt(wholeEnd_ + kJournalRecordHeadSize + length, storedCopy, 4);
    payload = record.Payload.data();
    crc = JournalCrc32(payload, length, JournalCrc32(head, kJournalRecordHeadSize));
  }
  if (crc != GetUInt32(stored)) return EndAt(THalvexJournalStop::jsBadCrc);
  if (!IsJournalRecordKind(head[4])) return EndAt(THalvexJournalStop::jsBadKind);
  record.Kind = static_cast<THalvexJournalRecordKind>(head[4]);
  record.Offset = wholeEnd_;
  if (payload != record.Payload.data()) record.View = {payload, length};
  wholeEnd_ += kJournalRecordOverhead + length;
  ++recordCount_;
  return true;
}

std::string KeepDamagedJournalTail(const std::string& path, std::int64_t wholeEnd) {
  const TJournalDescriptor journal(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (journal.Get() < 0) AsideFailed(path, "cannot open it", errno);
  const off_t size = ::lseek(journal.Get(), 0, SEEK_END);
  if (size < 0) AsideFailed(path, "cannot find its size", errno);
  if (wholeEnd < kJournalHeaderSize || wholeEnd > size) AsideFailed(path, "the cut lies outside the records", EINVAL);
  // The first free name; O_EXCL never replaces a kept file.
  std::string aside;
  int tail = -1;
  for (int n = 1; n <= kMaxAsideNumber && tail < 0; ++n) {
    aside = path + ".damaged-" + std::to_string(n);
    tail = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (tail < 0 && errno != EEXIST) AsideFailed(path, "cannot create " + aside, errno);
  }
  if (tail < 0) AsideFailed(path, "no free name for its tail", EEXIST);
  const TJournalDescriptor tailFile(tail);
  const auto failCopy = [&](const std::string& what, int error) {
    std::remove(aside.c_str());
    AsideFailed(path, what, error);
  };
  std::vector<std::uint8_t> buffer(65536);
  for (off_t at = static_cast<off_t>(wholeEnd); at < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(buffer.size())));
    const ssize_t got = ::pread(journal.Get(), buffer.data(), want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) failCopy("cannot read its tail", got < 0 ? errno : EIO);
    for (ssize_t done = 0; done < got;) {
      const ssize_t written = ::write(tailFile.Get(), buffer.data() + done, static_cast<std::size_t>(got - done));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) failCopy("cannot write " + aside, written < 0 ? errno : ENOSPC);
      done += written;
    }
    at += got;
  }
  if (::fsync(tailFile.Get()) != 0) failCopy("cannot sync " + aside, errno);
  SyncDirectoryOf(path);
  // The tail is safe elsewhere; only now is it cut off.
  if (::ftruncate(journal.Get(), static_cast<off_t>(wholeEnd)) != 0) AsideFailed(path, "cannot cut its tail", errno);
  if (::fsync(journal.Get()) != 0) AsideFailed(path, "cannot sync it", errno);
  return aside;
}

std::string KeepJournalAside(const std::string& path, std::string_view label) {
  for (int n = 1; n <= kMaxAsideNumber; ++n) {
    std::string aside = path + "." + std::string(label) + "-" + std::to_string(n);
    // Neither way replaces a kept file: renameat2 refuses a taken name, and
    // where the file system lacks it a hard link does.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) continue;
      if (errno != EINVAL && errno != ENOSYS) AsideFailed(path, "cannot rename it to " + aside, errno);
      if (::link(path.c_str(), aside.c_str()) != 0) {
        if (errno == EEXIST) continue;
        AsideFailed(path, "cannot link " + aside, errno);
      }
      if (::unlink(path.c_str()) != 0) AsideFailed(path, "cannot remove its old name", errno);
    }
    SyncDirectoryOf(path);
    return aside;
  }
  AsideFailed(path, "no free name", EEXIST);
}

THalvexJournalIdentity JournalIdentityOfStream(platform::TStream& stream, const std::string& name) {
  const std::int64_t position = stream.Position();
  THalvexJournalIdentity identity;
  identity.StreamSize = stream.Size();
  std::vector<std::uint8_t> buffer(65536);
  stream.SetPosition(0);
  for (std::int64_t at = 0; at < identity.StreamSize;) {
    const std::int64_t want = std::min<std::int64_t>(identity.StreamSize - at, static_cast<std::int64_t>(buffer.size()));
    const std::int64_t got = stream.Read(buffer.data(), want);
    if (got <= 0) {
      stream.SetPosition(position);
      RaiseHalvex(30995, THalvexMessage::JournalCannotRead, {name, at, "the stream gave fewer bytes than its size"});
    }
    identity.StreamCrc = JournalCrc32(buffer.data(), static_cast<std::size_t>(got), identity.StreamCrc);
    at += got;
  }
  stream.SetPosition(position);
  return identity;
}

}  // namespace halvex
