#pragma once
// TPictureImport: adds one catalogue entry per JPEG file, as many at a time
// as the user drops or picks. A file counts as a JPEG by its first bytes
// (FF D8 FF), whatever its name says; anything else is skipped, and so is a
// file that cannot be read. Each entry goes through the table component
// (one insert and post), so the table's indexes and constraints apply:
// title = the file name without its extension, ImageName = what the
// new-entry dialog stores for that file, no text, Image = the file's bytes.
//
// With a picture index, a file whose bytes equal a stored picture (or one
// imported earlier in the same run) is not added again but counted as a
// duplicate. A file of a size no stored picture has cannot be one: it is
// read in chunks as below and its digest made on the way; one of a known
// size is read whole first and compared.
//
// Each file is read in chunks straight into its entry's picture; the step
// callback runs between files (the caller keeps its windows alive there and
// may stop the import). A failure of the engine ends the import with that
// error; the entries posted before it stay. Owns one reused read buffer of
// kChunk bytes; not the table.
// User-interface thread only.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace halvex {
class THalvexTable;
}
class TPictureIndex;

struct TImportResult {
  int imported = 0;
  int duplicates = 0;          // files whose picture was in the catalogue already
  QStringList skipped;         // file names, in the order met
  bool cancelled = false;
  std::int32_t firstRecID = -1;  // of the first entry imported
};

class TPictureImport {
 public:
  static constexpr qint64 kChunk = 256 << 10;

  // The files of `paths`: files as they are, folders with everything under
  // them; each folder's files in name order.
  static QStringList CollectFiles(const QStringList& paths);
  // FF D8 FF at the start.
  static bool LooksLikeJpeg(const QByteArray& head);
  // The title of an imported file: its name without the extension.
  static QString TitleOf(const QString& path);

  // `index`, when given, finds duplicates and learns every picture added;
  // it must belong to `table`.
  explicit TPictureImport(halvex::THalvexTable& table, TPictureIndex* index = nullptr) : table_(table), index_(index) {}

  // Called before each file, with the file and the number of files
  // finished; false stops the import there.
  using TStep = std::function<bool(const QString& file, int done)>;
  TImportResult Run(const QStringList& files, const TStep& step);

 private:
  enum class TRead { Picture, NotJpeg, Unreadable, Duplicate };
  // One insert and post for a JPEG file; the entry is cancelled when the
  // file cannot be read to its end.
  TRead Import(const QString& path);

  halvex::THalvexTable& table_;
  TPictureIndex* index_;  // may be null
  QByteArray chunk_;  // reused for every chunk of every file
  QByteArray whole_;  // reused for every file read whole
};
