#pragma once
// TPictureIndex: a digest of each stored picture, kept in memory only, so
// that an import finds a picture the catalogue holds already without
// reading every stored picture again for each file. A digest only points at
// candidates: equality is decided by comparing the bytes of the one stored
// picture whose digest matches.
//
// The digests are made the first time the index is needed after the
// catalogue opened (one read of every stored picture), and kept up to date
// from then on: Add for an entry whose digest the caller made, Changed for
// an entry posted otherwise (its digest is made again before the next
// look-up), Forget for a deleted one. Invalidate drops everything when the
// table closes.
//
// Owns: a second table component on the catalogue's table, open between
// Build and Release only (the catalogue table cannot be deleted or loaded
// while another component has it open), and one reused read buffer.
// Not the catalogue component. Interface thread only.

#include <QByteArray>
#include <QHash>
#include <QMultiHash>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace halvex {
class THalvexTable;
}
namespace platform {
class TField;
}

// Size and the CRC-32 of a picture's first and last kEdge bytes, added
// chunk by chunk in order. The middle is left out: a digest only picks the
// candidates whose bytes are then compared, and checksumming every byte of
// each imported file cost a third of reading it.
struct TPictureDigest {
  static constexpr qint64 kEdge = 64 << 10;
  qint64 size = 0;  // bytes added (or skipped) so far
  quint32 crc = 0;
  // `bytes` continue the picture of `total` bytes.
  void Add(const char* bytes, qint64 count, qint64 total);
  // Where the next bytes of a picture of `total` bytes are needed from:
  // the middle may be skipped.
  qint64 NextNeeded(qint64 total) const { return size < kEdge ? size : std::max(size, total - kEdge); }
  // Passes over bytes up to `at` (at most NextNeeded) without reading them.
  void SkipTo(qint64 at) { size = std::max(size, at); }
  friend bool operator==(const TPictureDigest&, const TPictureDigest&) = default;
  friend size_t qHash(const TPictureDigest& d, size_t seed = 0) noexcept { return qHashMulti(seed, d.size, d.crc); }
};

class TPictureIndex {
 public:
  explicit TPictureIndex(halvex::THalvexTable& catalogue);
  ~TPictureIndex();
  TPictureIndex(const TPictureIndex&) = delete;
  TPictureIndex& operator=(const TPictureIndex&) = delete;

  // Reads every stored picture once, when that has not been done since the
  // table opened; opens the reader. Raises what the engine raises.
  void Build();
  // Closes the reader.
  void Release() noexcept;
  // Everything is made again at the next Build.
  void Invalidate() noexcept;
  bool Built() const noexcept { return built_; }
  std::size_t Count() const noexcept { return static_cast<std::size_t>(entries_.size()); }

  // Whether a stored picture has this many bytes (else no look-up is needed).
  // REQUIRES: Build ran.
  bool SizeKnown(qint64 size) const { return sizes_.contains(size); }
  // Whether a stored picture equals `bytes`, whose digest is `digest`.
  // REQUIRES: Build ran.
  bool Contains(const QByteArray& bytes, const TPictureDigest& digest);

  // Raises std::logic_error when the look-up tables disagree: each entry
  // once under its digest, each size counted once per entry.
  void CheckInvariants() const;

  void Add(std::int32_t recID, const std::string& title, const TPictureDigest& digest);
  void Changed(std::int32_t recID, const std::string& title);
  void Forget(std::int32_t recID);

 private:
  struct TEntry {
    std::string title;  // with the RecID, the key of the "ByTitle" index
    TPictureDigest digest;
  };
  void OpenReader();
  // Positions the reader on the entry; false when it is gone.
  bool Find(std::int32_t recID, const std::string& title);
  TPictureDigest DigestOf(platform::TField& image);
  bool Equal(platform::TField& image, const QByteArray& bytes);
  void RefreshChanged();

  halvex::THalvexTable& catalogue_;
  std::unique_ptr<halvex::THalvexTable> reader_;
  bool built_ = false;
  QHash<std::int32_t, TEntry> entries_;
  QMultiHash<TPictureDigest, std::int32_t> byDigest_;
  QHash<qint64, int> sizes_;  // picture size -> entries of that size
  QHash<std::int32_t, std::string> changed_;  // posted since their digest was made
  QByteArray chunk_;
};
