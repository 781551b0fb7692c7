#include "picture_import.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "engine/client/table.h"
#include "entry_dialog.h"
#include "platform/db/field.h"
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
  return dot > 0 ? name.left(dot) : name;
}

TPictureImport::TRead TPictureImport::Read(const QString& path, int done, const TStep& step) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return TRead::Unreadable;
  const qint64 size = file.size();
  if (size < 3) return TRead::NotJpeg;
  bytes_.resize(size);
  qint64 have = 0;
  while (have < size) {
    const qint64 got = file.read(bytes_.data() + have, std::min(kChunk, size - have));
    if (got <= 0) return TRead::Unreadable;
    if (have == 0 && !LooksLikeJpeg(bytes_.first(std::min<qint64>(got, 3)))) return TRead::NotJpeg;
    have += got;
    if (have < size && !step(path, done)) return TRead::Stopped;
  }
  // A file that grew while it was read is taken as it was when opened.
  return TRead::Picture;
}

TImportResult TPictureImport::Run(const QStringList& files, const TStep& step) {
  TImportResult result;
  int done = 0;
  for (const QString& path : files) {
    if (!step(path, done)) {
      result.cancelled = true;
      break;
    }
    const TRead read = Read(path, done, step);
    if (read == TRead::Stopped) {
      result.cancelled = true;
      break;
    }
    ++done;
    if (read != TRead::Picture) {
      result.skipped << QFileInfo(path).fileName();
      continue;
    }
    WriteEntry(table_, true,
               {QStringToAnsi(TitleOf(path)), QStringToAnsi(PictureBaseName(path) + QStringLiteral(".jpg")),
                std::string(), &bytes_});
    if (result.imported++ == 0) result.firstRecID = table_.FieldByName("RecID").AsInteger();
  }
  return result;
}
