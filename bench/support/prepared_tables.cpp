/*
 * Caches filled album tables keyed by record count: one map holds our scratch tables and another
 * holds SQLite databases, both as function-local statics. A request for one side clears the other
 * side's map, and a change of compressed kind clears that side's own map, so only one side and one
 * kind are alive at a time. ScratchFile hands out paths inside a per-process temporary folder.
 */
#include "bench/support/prepared_tables.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

#include "bench/support/album_fill.h"
#include "bench/support/engine_tables.h"

namespace halvex::bench {
namespace {

std::map<std::size_t, std::unique_ptr<TScratchTable>>& OurTables() {
  static std::map<std::size_t, std::unique_ptr<TScratchTable>> tables;
  return tables;
}

std::map<std::size_t, std::unique_ptr<TSqliteDb>>& SqliteTables() {
  static std::map<std::size_t, std::unique_ptr<TSqliteDb>> tables;
  return tables;
}

struct TScratchFolder {
  std::filesystem::path Path =
      std::filesystem::temp_directory_path() / ("halvex-bench-" + std::to_string(::getpid()));
  TScratchFolder() { std::filesystem::create_directories(Path); }
  ~TScratchFolder() {
    // The error_code overload keeps a failed removal from throwing during exit.
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
};

}  // namespace

const std::string& OurAlbumTable(std::size_t records, bool compressedImage) {
  SqliteTables().clear();
  static bool compressedKind = true;
  if (compressedKind != compressedImage) OurTables().clear();
  compressedKind = compressedImage;
  auto& table = OurTables()[records];
  if (!table) {
    const std::string name = (compressedImage ? "Album" : "AlbumStored") + std::to_string(records);
    // The temporary field definitions only need to live through the constructor, which is the only
    // place TScratchTable reads them.
    table = std::make_unique<TScratchTable>(name, compressedImage ? *AlbumFields(1, 1) : *AlbumFields(0, 0));
    THalvexTable filler;
    filler.SetTableName(table->Name());
    filler.Open();
    // The filling dataset goes out of scope after the fill, while the table stays alive in the
    // map.
    FillAlbum(filler, records);
  }
  return table->Name();
}

TSqliteDb& SqliteAlbum(std::size_t records, bool compressedImage) {
  OurTables().clear();
  static bool compressedKind = false;
  if (compressedKind != compressedImage) SqliteTables().clear();
  compressedKind = compressedImage;
  auto& db = SqliteTables()[records];
  if (!db) {
    db = std::make_unique<TSqliteDb>();
    FillAlbum(*db, records, compressedImage);
  }
  return *db;
}

void ReleasePreparedTables() {
  OurTables().clear();
  SqliteTables().clear();
}

std::string ScratchFile(const std::string& name) {
  // Created on the first call and destroyed at program exit, which removes the folder.
  static TScratchFolder folder;
  return (folder.Path / name).string();
}

}  // namespace halvex::bench
