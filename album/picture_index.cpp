/*
 * Keeps a digest of the size and edge bytes of each stored picture, so that an import compares
 * bytes only with the pictures whose digest matches. Build opens a second, read-only component on
 * the catalogue's table; the first time, it digests every record, and later calls only redo the
 * entries listed by Changed. Contains finds candidates through byDigest_, positions the reader on
 * each one by title and RecID, and compares the stored bytes chunk by chunk. Add and Forget change
 * entries_, byDigest_ and sizes_ together, and CheckInvariants tests that these three agree.
 */
#include "picture_index.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/client/blob_stream.h"
#include "engine/client/table.h"
#include "platform/db/field.h"
#include "platform/rtl/variant.h"

namespace {

constexpr qint64 kChunk = 256 << 10;

}  // namespace

// With kEdge 65536 and total 204800, a single Add of all bytes checksums [0, 65536) and then
// [139264, 204800). With total 100000 the tail starts at 65536, so each byte is checksummed once.
void TPictureDigest::Add(const char* bytes, qint64 count, qint64 total) {
  // The parts of [size, size + count) in the head [0, kEdge) and the tail.
  const qint64 from = size, to = size + count;
  const qint64 headEnd = std::min(to, kEdge);
  if (from < headEnd) crc = libdeflate_crc32(crc, bytes, static_cast<size_t>(headEnd - from));
  // Taking the maximum with headEnd keeps bytes that lie in both the head and the tail from being
  // counted twice.
  const qint64 tailFrom = std::max({from, headEnd, total - kEdge});
  if (tailFrom < to) crc = libdeflate_crc32(crc, bytes + (tailFrom - from), static_cast<size_t>(to - tailFrom));
  size = to;
}

TPictureIndex::TPictureIndex(halvex::THalvexTable& catalogue) : catalogue_(catalogue) {}

TPictureIndex::~TPictureIndex() { Release(); }

// Can be called again safely; the reader is reset even when Close fails.
void TPictureIndex::Release() noexcept {
  if (!reader_) return;
  try {
    reader_->Close();
  } catch (...) {
    // Closing a read-only component frees what it holds; a failure here
    // leaves nothing the catalogue depends on, and the component goes.
  }
  reader_.reset();
}

// Clearing built_ makes the next Build read every picture again.
void TPictureIndex::Invalidate() noexcept {
  Release();
  built_ = false;
  entries_.clear();
  byDigest_.clear();
  sizes_.clear();
  changed_.clear();
}

// Opened on the "ByTitle" index, so Find can position it by title and RecID. It stays open until
// Release.
void TPictureIndex::OpenReader() {
  if (reader_) return;
  auto reader = std::make_unique<halvex::THalvexTable>();
  reader->SetDatabaseName(catalogue_.DatabaseName());
  reader->SetTableName(catalogue_.TableName());
  reader->SetIndexName("ByTitle");
  reader->SetReadOnly(true);
  reader->Open();
  reader_ = std::move(reader);
}

// For a 1 MiB picture: 256 KiB is read at 0, NextNeeded gives 983040, the stream seeks there and
// the last 64 KiB is read; the middle is never read.
TPictureDigest TPictureIndex::DigestOf(platform::TField& image) {
  halvex::THalvexBlobStream stream(image, platform::bmRead);
  const qint64 total = stream.GetSize();
  chunk_.resize(kChunk);
  TPictureDigest digest;
  while (digest.size < total) {
    const qint64 next = digest.NextNeeded(total);
    if (next != digest.size) {
      stream.Seek(std::int64_t{next}, platform::TSeekOrigin::soBeginning);
      digest.SkipTo(next);
    }
    const std::int64_t got = stream.Read(chunk_.data(), std::min(kChunk, total - digest.size));
    // Stops at the first empty or failed read.
    if (got <= 0) break;
    digest.Add(chunk_.constData(), got, total);
  }
  return digest;
}

// Sizes are compared first; a failed read counts as unequal.
bool TPictureIndex::Equal(platform::TField& image, const QByteArray& bytes) {
  halvex::THalvexBlobStream stream(image, platform::bmRead);
  if (stream.GetSize() != bytes.size()) return false;
  chunk_.resize(kChunk);
  qint64 at = 0;
  while (at < bytes.size()) {
    const std::int64_t got = stream.Read(chunk_.data(), std::min<qint64>(kChunk, bytes.size() - at));
    if (got <= 0) return false;
    if (std::memcmp(chunk_.constData(), bytes.constData() + at, static_cast<size_t>(got)) != 0) return false;
    at += got;
  }
  return true;
}

// The reader is opened on each call, because Release closes it between runs.
void TPictureIndex::Build() {
  OpenReader();
  if (built_) {
    RefreshChanged();
    return;
  }
  entries_.clear();
  byDigest_.clear();
  sizes_.clear();
  changed_.clear();
  halvex::THalvexTable& reader = *reader_;
  platform::TField& image = reader.FieldByName("Image");
  platform::TField& title = reader.FieldByName("Title");
  platform::TField& recID = reader.FieldByName("RecID");
  for (reader.First(); !reader.EOF_(); reader.Next())
    if (!image.IsNull()) Add(recID.AsInteger(), title.AsString(), DigestOf(image));
  built_ = true;
}

bool TPictureIndex::Find(std::int32_t recID, const std::string& title) {
  // The key values go in the order of the "ByTitle" index: title, then RecID.
  return reader_->FindKey({platform::TVariant::String(title), platform::TVariant::Integer(recID)});
}

void TPictureIndex::RefreshChanged() {
  if (changed_.isEmpty()) return;
  // Iterating a copy keeps Forget and Add, which remove from changed_, from altering the hash
  // under the loop.
  const QHash<std::int32_t, std::string> changed = std::exchange(changed_, {});
  platform::TField& image = reader_->FieldByName("Image");
  for (auto it = changed.begin(); it != changed.end(); ++it) {
    Forget(it.key());
    // A record that is gone, or has no picture now, stays forgotten.
    if (Find(it.key(), it.value()) && !image.IsNull()) Add(it.key(), it.value(), DigestOf(image));
  }
}

bool TPictureIndex::Contains(const QByteArray& bytes, const TPictureDigest& digest) {
  // Refreshing first makes entries posted since their digest was made count in this look-up.
  RefreshChanged();
  if (!sizes_.contains(digest.size)) return false;
  platform::TField& image = reader_->FieldByName("Image");
  // QMultiHash keeps equal keys next to each other, so the walk from constFind ends at the first
  // different key.
  for (auto it = byDigest_.constFind(digest); it != byDigest_.cend() && it.key() == digest; ++it) {
    const auto entry = entries_.constFind(it.value());
    if (entry != entries_.cend() && Find(it.value(), entry->title) && !image.IsNull() && Equal(image, bytes))
      return true;
  }
  return false;
}

void TPictureIndex::Add(std::int32_t recID, const std::string& title, const TPictureDigest& digest) {
  // Before any Build there is nothing to keep up to date, because Build reads everything. During
  // Build the reader is open, so Build's own Adds get through.
  if (!built_ && reader_ == nullptr) return;  // made whole at the next Build
  // Forgetting first means a RecID added twice keeps one entry, with its size counted once.
  Forget(recID);
  changed_.remove(recID);
  entries_.insert(recID, {title, digest});
  byDigest_.insert(digest, recID);
  ++sizes_[digest.size];
}

void TPictureIndex::Changed(std::int32_t recID, const std::string& title) {
  // Before Build nothing is recorded, because Build reads every picture anyway.
  if (built_) changed_.insert(recID, title);
}

void TPictureIndex::CheckInvariants() const {
  auto broken = [](const char* what) { throw std::logic_error(std::string("picture index: ") + what); };
  if (byDigest_.size() != entries_.size()) broken("the digests do not list every entry once");
  QHash<qint64, int> sizes;
  for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
    if (!byDigest_.contains(it->digest, it.key())) broken("an entry is missing under its digest");
    ++sizes[it->digest.size];
  }
  if (sizes != sizes_) broken("the sizes are not counted per entry");
  if (!built_ && !entries_.isEmpty()) broken("digests of a catalogue not read");
}

void TPictureIndex::Forget(std::int32_t recID) {
  changed_.remove(recID);
  const auto entry = entries_.constFind(recID);
  if (entry == entries_.cend()) return;
  byDigest_.remove(entry->digest, recID);
  // A count that falls to zero removes the size, so SizeKnown turns false for it.
  if (--sizes_[entry->digest.size] == 0) sizes_.remove(entry->digest.size);
  entries_.erase(entry);
}
