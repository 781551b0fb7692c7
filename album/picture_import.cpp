/*
 * Turns dropped paths into a file list and adds one catalogue entry per JPEG file. Run builds the
 * picture index once, then for each file calls the step callback and Import, and counts pictures,
 * duplicates and skipped names; a guard releases the index's reader however the loop ends. Import
 * tests the first chunk, reads the whole file only when the index holds a picture of that size,
 * and otherwise streams chunks into the new entry's Image field while it feeds the digest. The
 * chunk_ and whole_ buffers are reused from file to file.
 */
#include "picture_import.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cstring>

#include "engine/client/blob_stream.h"
#include "engine/client/table.h"
#include "entry_dialog.h"
#include "picture_index.h"
#include "platform/db/field.h"
#include "platform/rtl/exception.h"
#include "platform/ui/ansi_text.h"

using platform::ui::QStringToAnsi;

QStringList TPictureImport::CollectFiles(const QStringList& paths) {
  QStringList files;
  for (const QString& path : paths) {
    const QFileInfo info(path);
    if (!info.isDir()) {
      files << path;
      continue;
    }
    QStringList found;
    QDirIterator walk(path, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext()) found << walk.next();
    // QDirIterator gives no order, so each folder's files are sorted here; the folders themselves
    // keep the order of `paths`.
    found.sort();
    files << found;
  }
  return files;
}

bool TPictureImport::LooksLikeJpeg(const QByteArray& head) {
  return head.size() >= 3 && static_cast<unsigned char>(head[0]) == 0xFF &&
         static_cast<unsigned char>(head[1]) == 0xD8 && static_cast<unsigned char>(head[2]) == 0xFF;
}

QString TPictureImport::TitleOf(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // With dot > 0, a name whose only dot is its first character stays whole: ".jpg" stays ".jpg",
  // while "a.b.jpg" becomes "a.b".
  return dot > 0 ? name.left(dot) : name;
}

namespace {

// A file that stopped giving its bytes halfway: the entry is given up.
struct EUnreadable {};

// Loops because a blob write may take fewer bytes than asked. A write of zero or less raises, and
// Import's catch-all then cancels the insert and rethrows.
void WriteExact(halvex::THalvexBlobStream& stream, const char* at, qint64 left) {
  while (left > 0) {
    const std::int64_t written = stream.Write(at, left);
    if (written <= 0) throw platform::Exception("Picture could not be stored");
    at += written;
    left -= written;
  }
}

}  // namespace

TPictureImport::TRead TPictureImport::Import(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return TRead::Unreadable;
  const qint64 size = file.size();
  chunk_.resize(kChunk);
  // The first read is capped at the file's size, so an empty file reads 0 bytes and fails the JPEG
  // test as NotJpeg.
  qint64 got = file.read(chunk_.data(), std::min<qint64>(kChunk, size));
  if (got < 0) return TRead::Unreadable;
  if (!LooksLikeJpeg(chunk_.first(std::min<qint64>(got, 3)))) return TRead::NotJpeg;
  TPictureDigest digest;
  // A stored picture of the same size: the file is read whole and compared
  // before anything is added.
  const bool whole = index_ != nullptr && index_->SizeKnown(size);
  if (whole) {
    whole_.resize(size);
    std::memcpy(whole_.data(), chunk_.constData(), static_cast<size_t>(got));
    qint64 have = got;
    // Stops at end of file or on an error; a file shorter than its reported size leaves have <
    // size.
    while (have < size && got > 0) {
      got = file.read(whole_.data() + have, size - have);
      if (got > 0) have += got;
    }
    if (have < size) return TRead::Unreadable;
    digest.Add(whole_.constData(), size, size);
    // Returns before Open and Insert, so a duplicate leaves the table untouched.
    if (index_->Contains(whole_, digest)) return TRead::Duplicate;
  }
  const std::string title = QStringToAnsi(TitleOf(path));
  table_.Open();
  table_.Insert();
  try {
    table_.FieldByName("Title").SetAsString(title);
    table_.FieldByName("ImageName").SetAsString(QStringToAnsi(PictureBaseName(path) + QStringLiteral(".jpg")));
    {
      // The stream is scoped so that it ends before Post runs.
      halvex::THalvexBlobStream stream(table_.FieldByName("Image"), platform::bmWrite);
      if (whole) {
        WriteExact(stream, whole_.constData(), size);
      } else {
        // Each chunk goes into the picture while it is still in the cache:
        // the bytes are copied once on their way from the file.
        qint64 have = 0;
        while (got > 0) {
          WriteExact(stream, chunk_.constData(), got);
          if (index_ != nullptr) digest.Add(chunk_.constData(), got, size);
          have += got;
          // For a 600 KiB file the reads are 256, 256 and 88 KiB; the break avoids a further read
          // once every byte is in.
          if (have >= size) break;
          got = file.read(chunk_.data(), std::min<qint64>(kChunk, size - have));
        }
        // A file that shrank while it was read is not the picture it was.
        if (got < 0 || have < size) throw EUnreadable();
      }
    }
    table_.Post();
  } catch (const EUnreadable&) {
    // Cancelling drops the half-written entry; Run then lists the file as skipped.
    table_.Cancel();
    return TRead::Unreadable;
  } catch (...) {
    table_.Cancel();
    // Any other failure cancels this entry and ends Run; entries posted earlier stay.
    throw;
  }
  // After Post the new RecID is read; the index then learns the picture, so a later file in the
  // same run can be found as its duplicate.
  if (index_ != nullptr) index_->Add(table_.FieldByName("RecID").AsInteger(), title, digest);
  return TRead::Picture;
}

TImportResult TPictureImport::Run(const QStringList& files, const TStep& step) {
  TImportResult result;
  // The destructor releases the index's reader on a break, a return or an exception.
  struct TRelease {
    TPictureIndex* index;
    ~TRelease() {
      if (index != nullptr) index->Release();
    }
  } release{index_};
  if (index_ != nullptr) index_->Build();
  int done = 0;
  for (const QString& path : files) {
    // `done` counts every file tried, including duplicates and skipped ones; on false the current
    // file is not imported.
    if (!step(path, done)) {
      result.cancelled = true;
      break;
    }
    const TRead read = Import(path);
    ++done;
    if (read == TRead::Duplicate) {
      ++result.duplicates;
      continue;
    }
    if (read != TRead::Picture) {
      result.skipped << QFileInfo(path).fileName();
      continue;
    }
    // The post-increment makes only the first imported entry set firstRecID.
    if (result.imported++ == 0) result.firstRecID = table_.FieldByName("RecID").AsInteger();
  }
  return result;
}
