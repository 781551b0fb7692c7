// The album's own work beside its practical limits: importing a folder of
// pictures through the table component (one insert and post per picture,
// no progress window) against reading the same files into memory (each
// into a buffer of its own, kept as the catalogue keeps them), and
// filtering the catalogue by a word through the table component's record
// filter against a plain loop that folds and searches the same texts in
// memory, with SQLite's LIKE over the same rows beside it (LIKE folds
// neither accents nor non-ASCII case, so it counts other rows).
//
// The import's files are written once into a temporary folder (files ×
// MiB on disk, 3 GB by default) and removed by ReleaseAlbumToolFiles. The
// import with half duplicates reads hard links to the first half of them,
// each under two names, against the same limit.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "album/catalogue_search.h"
#include "album/picture_import.h"
#include "album/picture_index.h"
#include "bench/support/engine_tables.h"
#include "bench/support/paired_reporter.h"
#include "bench/support/sqlite_db.h"
#include "bench/workloads.h"
#include "engine/client/table.h"
#include "platform/db/field.h"
#include "platform/rtl/code_page.h"

namespace halvex::bench {
namespace {

constexpr double kImportGoal = 1.5;
constexpr double kDuplicateImportGoal = 1.2;
constexpr double kFilterGoal = 2.0;

int importFiles = 1000;
int importMiB = 3;
std::unique_ptr<QTemporaryDir> importFolder;
std::unique_ptr<QTemporaryDir> duplicateFolder;

// The album's catalogue table, empty, under a name of its own.
std::unique_ptr<THalvexTable> AlbumTable(const std::string& name) {
  auto table = std::make_unique<THalvexTable>();
  table->SetDatabaseName("MEMORY");
  table->SetTableName(name);
  table->FieldDefs().Add("Title", platform::ftString, 100);
  table->FieldDefs().Add("ImageName", platform::ftString, 200);
  table->FieldDefs().Add("Text", platform::ftMemo);
  table->FieldDefs().Add("RecID", platform::ftAutoInc);
  table->FieldDefs().Add("Image", platform::ftBlob);
  table->IndexDefs().Add("ByTitle", "Title,RecID", {platform::ixPrimary});
  table->SetIndexName("ByTitle");
  if (table->Exists()) table->DeleteTable(true);
  table->CreateTable();
  table->Open();
  return table;
}

void DropTable(std::unique_ptr<THalvexTable>& table) {
  table->Close();
  table->DeleteTable(true);
  table.reset();
}

// Pseudo-JPEG files: the JPEG start marker, then bytes that do not compress.
const QStringList& ImportFiles() {
  static QStringList files;
  if (!files.isEmpty()) return files;
  importFolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/album-bench-XXXXXX");
  if (!importFolder->isValid()) throw std::runtime_error("no temporary folder");
  std::mt19937_64 random(29);
  QByteArray bytes(static_cast<qsizetype>(importMiB) << 20, '\0');
  for (int i = 0; i < importFiles; ++i) {
    auto* words = reinterpret_cast<std::uint64_t*>(bytes.data());
    for (qsizetype w = 0; w < bytes.size() / 8; ++w) words[w] = random();
    bytes[0] = char(0xFF), bytes[1] = char(0xD8), bytes[2] = char(0xFF);
    const QString path = importFolder->path() + QStringLiteral("/kép%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) throw std::runtime_error("cannot write");
    files << path;
  }
  return files;
}

// As many files as the import's folder, half of them duplicates: each of
// the first half of its files under two names ("a…" and, later in the
// import, "b…"), as hard links, so no more is written or cached.
const QString& DuplicateFolder() {
  static QString path;
  if (!path.isEmpty()) return path;
  const QStringList& files = ImportFiles();
  duplicateFolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/album-bench-dup-XXXXXX");
  if (!duplicateFolder->isValid()) throw std::runtime_error("no temporary folder");
  for (qsizetype i = 0; i < files.size() / 2; ++i)
    for (const char* prefix : {"a", "b"}) {
      const QString link = duplicateFolder->path() + QStringLiteral("/%1%2.jpg").arg(prefix).arg(i, 4, 10, QLatin1Char('0'));
      if (::link(QFile::encodeName(files[i]).constData(), QFile::encodeName(link).constData()) != 0)
        throw std::runtime_error("cannot link");
    }
  path = duplicateFolder->path();
  return path;
}

void ImportHalfDuplicates(benchmark::State& state) {
  platform::SetAnsiCodePage(1250);
  const QString& folder = DuplicateFolder();
  TImportResult result;
  for (auto _ : state) {
    state.PauseTiming();
    auto table = AlbumTable("ImportBench");
    state.ResumeTiming();
    {
      TPictureIndex index(*table);
      TPictureImport import(*table, &index);
      result = import.Run(TPictureImport::CollectFiles({folder}), [](const QString&, int) { return true; });
    }
    state.PauseTiming();
    DropTable(table);
    state.ResumeTiming();
  }
  if (result.imported != importFiles / 2 || result.duplicates != importFiles / 2)
    state.SkipWithError("the duplicates were not found");
  state.counters["goal read limit"] = kDuplicateImportGoal;
}

void ImportOurs(benchmark::State& state) {
  platform::SetAnsiCodePage(1250);  // the album pins its code page
  const QStringList& files = ImportFiles();
  TImportResult result;
  for (auto _ : state) {
    state.PauseTiming();
    auto table = AlbumTable("ImportBench");
    state.ResumeTiming();
    TPictureImport import(*table);
    result = import.Run(TPictureImport::CollectFiles({importFolder->path()}), [](const QString&, int) { return true; });
    state.PauseTiming();
    DropTable(table);
    state.ResumeTiming();
  }
  if (result.imported != files.size()) state.SkipWithError("not every picture was imported");
  state.counters["goal read limit"] = kImportGoal;
}

// Every file read into a buffer of its own, all kept until the end, as the
// catalogue keeps its pictures.
void ImportReadLimit(benchmark::State& state) {
  const QStringList& files = ImportFiles();
  qint64 total = 0;
  for (auto _ : state) {
    std::vector<QByteArray> kept;
    kept.reserve(static_cast<std::size_t>(files.size()));
    total = 0;
    for (const QString& path : TPictureImport::CollectFiles({importFolder->path()})) {
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read");
      QByteArray& bytes = kept.emplace_back(file.size(), Qt::Uninitialized);
      total += file.read(bytes.data(), bytes.size());
    }
    benchmark::DoNotOptimize(kept.data());
    state.PauseTiming();
    kept.clear();
    state.ResumeTiming();
  }
  if (total != qint64(files.size()) * (qint64(importMiB) << 20)) state.SkipWithError("short read");
}

// --- Filtering ------------------------------------------------------------------------------

struct TEntryText {
  std::string title;  // windows-1250
  std::string text;
};

const char* const kWords[] = {"őszi", "erdő",   "tó",      "nyár",  "hegy",   "alma",    "virág",   "család",
                              "kert", "tenger", "város",   "híd",   "folyó",  "sziget",  "ünnep",   "kutya",
                              "macska", "gyerekek", "reggel", "este", "hó",   "tavasz",  "út",      "vár",
                              "templom", "piac", "strand", "hajó", "vonat", "barátok", "születésnap", "Őrség"};

const std::vector<TEntryText>& FilterEntries(std::size_t records) {
  static std::vector<TEntryText> entries;
  if (entries.size() == records) return entries;
  platform::SetAnsiCodePage(1250);
  std::vector<std::string> words;
  for (const char* word : kWords) words.push_back(platform::WideToAnsi(platform::Utf8ToWide(word)));
  std::mt19937 random(2029);
  entries.clear();
  entries.reserve(records);
  for (std::size_t i = 0; i < records; ++i) {
    TEntryText entry;
    for (int w = 0; w < 3; ++w) entry.title += (w ? " " : "") + words[random() % std::size(kWords)];
    for (int w = 0; w < 30; ++w) entry.text += (w ? " " : "") + words[random() % std::size(kWords)];
    entries.push_back(std::move(entry));
  }
  return entries;
}

// "Őrség" is one word in 32 at each of 33 places: about two entries in
// three hold it, and every entry is folded and searched.
const QString kSearch = QStringLiteral("orseg");

std::size_t PlainCount(std::size_t records) {
  const std::vector<std::u16string> words = SearchWords(kSearch);
  const TTextFolder folder(1250);
  std::u16string folded;
  std::size_t count = 0;
  for (const TEntryText& entry : FilterEntries(records)) {
    folded.clear();
    folder.Append(entry.title, folded);
    folded += u'\n';
    folder.Append(entry.text, folded);
    if (ContainsAll(folded, words)) ++count;
  }
  return count;
}

void FilterOurs(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  const std::vector<TEntryText>& entries = FilterEntries(records);  // pins the album's code page
  auto table = AlbumTable("FilterBench");
  for (const TEntryText& entry : entries) {
    table->Insert();
    table->FieldByName("Title").SetAsString(entry.title);
    table->FieldByName("Text").SetAsString(entry.text);
    table->Post();
  }
  TCatalogueSearch search;
  search.SetText(kSearch);
  table->SetOnFilterRecord([&search](platform::TDataSet& dataSet, bool& accept) { accept = search.Accepts(dataSet); });
  std::int32_t count = 0;
  for (auto _ : state) {
    table->SetFiltered(false);
    table->SetFiltered(true);  // the list of matches is built here
    count = table->RecordCount();
    benchmark::DoNotOptimize(count);
  }
  table->SetFiltered(false);
  table->SetOnFilterRecord(nullptr);
  if (static_cast<std::size_t>(count) != PlainCount(records)) state.SkipWithError("the filter kept other entries");
  state.counters["goal fold loop"] = kFilterGoal;
  DropTable(table);
}

void FilterFoldLoop(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  FilterEntries(records);
  std::size_t count = 0;
  for (auto _ : state) {
    count = PlainCount(records);
    benchmark::DoNotOptimize(count);
  }
}

void FilterSqliteLike(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  TSqliteDb db;
  db.Exec("CREATE TABLE t(title TEXT, text TEXT)");
  db.Exec("BEGIN");
  std::vector<TEntryText> utf8;
  for (const TEntryText& entry : FilterEntries(records))
    utf8.push_back({platform::WideToUtf8(platform::AnsiToWide(entry.title, 1250)),
                    platform::WideToUtf8(platform::AnsiToWide(entry.text, 1250))});
  {
    TSqliteStatement insert(db, "INSERT INTO t VALUES(?1, ?2)");
    for (const TEntryText& entry : utf8) {
      insert.BindText(1, entry.title);
      insert.BindText(2, entry.text);
      insert.Run();
    }
  }
  db.Exec("COMMIT");
  TSqliteStatement select(db, "SELECT count(*) FROM t WHERE title LIKE '%orseg%' OR text LIKE '%orseg%'");
  std::int64_t count = 0;
  for (auto _ : state) {
    if (!select.Step()) throw std::runtime_error("count(*) gave no row");
    count = sqlite3_column_int64(select.Handle(), 0);
    select.Reset();
    benchmark::DoNotOptimize(count);
  }
  state.counters["rows"] = static_cast<double>(count);
}

}  // namespace

void RegisterAlbumToolBenchmarks(const TAlbumToolSizes& sizes) {
  importFiles = sizes.importFiles;
  importMiB = sizes.importMiB;
  // Each side reads the files once, the limit first so that both find them
  // in the page cache.
  if (importFiles > 0) {
    benchmark::RegisterBenchmark("picture import:read limit", ImportReadLimit)
        ->Arg(importFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
    benchmark::RegisterBenchmark("picture import:ours", ImportOurs)
        ->Arg(importFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
    // Against the same limit: reading the import's 1 000 files.
    benchmark::RegisterBenchmark("picture import:ours half duplicates", ImportHalfDuplicates)
        ->Arg(importFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
  }
  RegisterWorkload("search filter:ours", FilterOurs, sizes.filterRecords);
  RegisterWorkload("search filter:fold loop", FilterFoldLoop, sizes.filterRecords);
  RegisterWorkload("search filter:sqlite LIKE", FilterSqliteLike, sizes.filterRecords);
}

void ReleaseAlbumToolFiles() {
  duplicateFolder.reset();
  importFolder.reset();
}

}  // namespace halvex::bench

