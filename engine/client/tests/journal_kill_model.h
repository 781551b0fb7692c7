#pragma once
// The random changes of the kill test, and the model they are checked
// against. The child process applies each change to a journaled table; the
// test applies the same changes to the model alone. The choices depend only
// on the seed and the model, so both sides draw the same sequence.

#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <string>

namespace halvex::testing::kill {

// How a change reaches the table.
enum class TPath : std::uint8_t { DataSet, Cursor, Sql };
enum class TKind : std::uint8_t { Insert, Edit, Delete };

struct TRow {
  std::string name;
  std::int32_t n = 0;
  std::uint32_t pictureSeed = 0;
  std::int32_t pictureSize = -1;  // -1: no picture (null)
  friend bool operator==(const TRow&, const TRow&) = default;
};

using TModel = std::map<std::int32_t, TRow>;  // by ID

struct TChange {
  TPath path = TPath::DataSet;
  TKind kind = TKind::Insert;
  std::int32_t id = 0;     // the row changed (Insert: the new row's ID)
  std::int32_t newId = 0;  // Edit: the ID afterwards (equal to id unless the key moves)
  TRow row;                // Insert, Edit: the row afterwards
  bool newPicture = false; // Edit: the picture is written again
};

// A picture's bytes: a JPEG-like start, then bytes that compress poorly.
inline std::string PictureBytes(std::uint32_t seed, std::int32_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::int32_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(x & 0xFF);
  }
  if (size >= 3) bytes.replace(0, 3, "\xFF\xD8\xFF");
  return bytes;
}

class TChanges {
 public:
  explicit TChanges(std::uint32_t seed) : random_(seed) {}

  // The next change for a table in the state `model`.
  TChange Next(const TModel& model) {
    TChange change;
    change.path = static_cast<TPath>(Draw(3));
    const std::uint32_t roll = Draw(100);
    change.kind = model.size() < 3 || roll < 45 ? TKind::Insert : roll < 80 ? TKind::Edit : TKind::Delete;
    if (change.kind == TKind::Insert) {
      change.id = nextId_++;
      change.row = NewRow(change.path != TPath::Sql);
      return change;
    }
    auto at = model.begin();
    std::advance(at, Draw(static_cast<std::uint32_t>(model.size())));
    change.id = at->first;
    change.newId = change.id;
    if (change.kind == TKind::Delete) return change;
    change.row = at->second;
    change.row.name = Name();
    change.row.n = static_cast<std::int32_t>(Draw(1000000));
    // SQL moves the key now and then; the other paths change the picture.
    if (change.path == TPath::Sql) {
      if (Draw(4) == 0) change.newId = nextId_++;
    } else if (Draw(2) == 0) {
      change.newPicture = true;
      // The cursor writes a picture but never clears one.
      Picture(change.row, change.path == TPath::DataSet);
    }
    return change;
  }

  static void Apply(TModel& model, const TChange& change) {
    switch (change.kind) {
      case TKind::Insert:
        model[change.id] = change.row;
        break;
      case TKind::Edit:
        model.erase(change.id);
        model[change.newId] = change.row;
        break;
      case TKind::Delete:
        model.erase(change.id);
        break;
    }
  }

 private:
  std::uint32_t Draw(std::uint32_t below) { return static_cast<std::uint32_t>(random_() % below); }
  std::string Name() {
    std::string name = "n";
    for (std::uint32_t i = 0, length = 1 + Draw(20); i < length; ++i) name += static_cast<char>('a' + Draw(26));
    return name;
  }
  void Picture(TRow& row, bool allowNone) {
    // From a few bytes to a few hundred KiB; none now and then.
    static constexpr std::int32_t kSizes[] = {-1, 3, 40, 700, 5000, 33000, 120000, 310000};
    const std::uint32_t first = allowNone ? 0 : 1;
    row.pictureSize = kSizes[first + Draw(static_cast<std::uint32_t>(std::size(kSizes)) - first)];
    row.pictureSeed = static_cast<std::uint32_t>(random_());
  }
  TRow NewRow(bool withPicture) {
    TRow row;
    row.name = Name();
    row.n = static_cast<std::int32_t>(Draw(1000000));
    if (withPicture) Picture(row, true);
    return row;
  }

  std::mt19937 random_;
  std::int32_t nextId_ = 1;
};

// The model after the first `count` changes of `seed`.
inline TModel ModelAfter(std::uint32_t seed, std::int64_t count) {
  TModel model;
  TChanges changes(seed);
  for (std::int64_t i = 0; i < count; ++i) TChanges::Apply(model, changes.Next(model));
  return model;
}

}  // namespace halvex::testing::kill
