#pragma once
// A table t with a primary key, saved in a file of a directory of its own
// with its journal beside it, and the table component set up to load, save
// and stop that journal.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/client/database_list.h"
#include "engine/client/table.h"
#include "engine/sql/tests/sql_test_support.h"
#include "engine/storage/journal_reader.h"
#include "engine/storage/table_data.h"
#include "engine/storage/table_journal_file.h"
#include "platform/rtl/file.h"

namespace halvex::testing {

class TJournalFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    // Memory-backed where the system has it: these tests sync a great deal.
    const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : platform::TempDirectory();
    std::string pattern = base + "/halvex-journal-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ + "/t.db4";
    journal_ = dir_ + "/t.journal";
  }
  void TearDown() override {
    SetJournalSaveHookForTesting({});
    StopEngine();
    std::filesystem::remove_all(dir_);
  }

  static void CreateTable(const std::string& name = "t") {
    ExecSql("CREATE TABLE " + name + " (Id INTEGER, Title VARCHAR(40), Pic BLOB, PRIMARY KEY pk (Id))");
    ExecSql("INSERT INTO " + name + " VALUES (1, 'one', TOBLOB('aGVsbG8gd29ybGQ=', MIME64))");
    ExecSql("INSERT INTO " + name + " VALUES (2, 'two', NULL)");
    ExecSql("INSERT INTO " + name + " VALUES (3, 'three', TOBLOB('cGljdHVyZQ==', MIME64))");
  }
  static std::vector<std::string> Rows(const std::string& name = "t") {
    return QueryRows("SELECT Id, Title, Pic FROM " + name + " ORDER BY Id");
  }
  static bool TableExists(const std::string& name = "t") {
    THalvexTable table;
    table.SetTableName(name);
    return table.Exists();
  }
  static void DropTable(const std::string& name = "t") {
    if (TableExists(name)) ExecSql("DROP TABLE " + name);
  }

  std::unique_ptr<THalvexTable> Component(const std::string& name = "t") const {
    auto table = std::make_unique<THalvexTable>();
    table->SetTableName(name);
    table->SetJournalFileName(name == "t" ? journal_ : dir_ + "/" + name + ".journal");
    return table;
  }
  void Save(const std::string& name = "t") const {
    Component(name)->SaveToFile(name == "t" ? file_ : dir_ + "/" + name + ".db4");
  }
  std::vector<std::string> Load() const {
    std::unique_ptr<THalvexTable> table = Component();
    table->LoadFromFile(file_);
    return table->LoadNotices();
  }
  void Stop(const std::string& name = "t") const { Component(name)->StopJournal(); }
  // What a restart does: the journal let go, the table gone, the pair loaded.
  std::vector<std::string> Reload() const {
    Stop();
    DropTable();
    return Load();
  }

  // t has its journal open, and the journal's file ends at its last whole
  // record and names the stream.
  static void CheckJournal() {
    std::unique_ptr<THalvexTable> table = OpenMemoryTable("t");
    auto* journal = dynamic_cast<THalvexTableJournalFile*>(table->Cursor()->TableData()->Journal());
    ASSERT_NE(journal, nullptr);
    EXPECT_NO_THROW(journal->CheckInvariants());
    EXPECT_FALSE(journal->Refusing());
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Where the journal's whole records end: its size, less the zeros a synced
  // journal keeps ahead of its records while it is open.
  std::int64_t JournalSize() const {
    THalvexJournalReader reader(journal_);
    THalvexJournalRecord record;
    while (reader.Next(record)) {
    }
    if (reader.Stop() == THalvexJournalStop::jsEnd) return reader.WholeEnd();
    return static_cast<std::int64_t>(std::filesystem::file_size(journal_));
  }
  // The names in the directory, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Only the stream file and its journal remain.
  void KeepOnly(const std::string& stream, const std::string& journal) const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) std::filesystem::remove(entry.path());
    Write(file_, stream);
    Write(journal_, journal);
  }

  std::string dir_;
  std::string file_;
  std::string journal_;
};

}  // namespace halvex::testing
