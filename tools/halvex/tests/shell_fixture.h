/*
 * Gathers the helpers shared by the shell's process tests: constants, byte-exact file reading and
 * writing, the ShellProcess fixture and the HungarianShell variant. Each test gets a fresh
 * directory named after the process and the test, which is removed at teardown. MakePhotos builds
 * tables through the engine inside the test process and saves them there. Shell and Output then
 * run the shell binary on those files with fixed locale variables. HungarianShell also switches
 * the test process's own locale and code page, so the files it makes carry Hungarian text and
 * collation.
 */
#pragma once
// The fixture of the tests that run the built halvex binary as a separate
// process over table streams made through the engine in the test process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/client/blob_stream.h"
#include "engine/client/tests/dataset_support.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/file_stream.h"
#include "engine/storage/index_def.h"
#include "platform/rtl/code_page.h"
#include "platform/rtl/locale.h"
#include "tools/halvex/tests/process.h"

namespace halvex::shell::testing {

namespace fs = std::filesystem;
using halvex::testing::TTestDataSet;

// Path of the shell binary, fixed at build time by HALVEX_SHELL_BINARY.
inline const std::string kShell = HALVEX_SHELL_BINARY;
inline const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF";
inline const std::string kBytes = std::string("\x00\x01\x02", 3);

// An unset member leaves that field null, while an empty string stores empty text, so cases can
// tell the two apart.
struct TPhoto {
  std::optional<std::string> Title;
  std::optional<std::string> Notes;
  std::optional<std::string> Picture;
};

struct TIndex {
  std::string Name;
  std::vector<THalvexIndexColumn> Columns;
  bool Unique = false;
  bool Primary = false;
};

inline const std::vector<TIndex> kByTitle{{"ByTitle", {{"Title", 0, 1}}}};

// Binary mode keeps CR LF and every other byte as stored.
inline std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  // Truncates, so a second write to the same path replaces any earlier damaged copy.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class ShellProcess : public halvex::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The process id and test name keep concurrent runs and separate tests apart; anything an
    // earlier run with the same id left there is removed first.
    directory = fs::temp_directory_path() / ("halvex_shell_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(directory);
    fs::create_directories(directory);
  }
  void TearDown() override {
    fs::remove_all(directory);
    EngineTest::TearDown();
  }

  std::string PathOf(const std::string& name) const { return (directory / name).string(); }

  // Makes the table `table` (ID, Title, Notes, Picture; index ByTitle) in
  // this process's engine, fills it, saves it to `file` uncompressed and
  // drops it again.
  std::string MakePhotos(const std::string& file, const std::string& table, const std::vector<TPhoto>& photos,
                         const std::vector<TIndex>& indexList = kByTitle) {
    THalvexDatabase& database = OpenDatabaseForDataset("", "MEMORY");
    THalvexFieldDefs fields;
    fields.AddField("ID", hftAutoInc, 0);
    fields.AddField("Title", hftVarchar, 20);
    fields.AddField("Notes", hftMemo, 0);
    THalvexFieldDef* picture = fields.AddField("Picture", hftBlob, 0);
    // The Picture field is stored compressed, which gives the compressed blocks whose checksums
    // WithBrokenChecksums damages.
    picture->BlobCompressionAlgorithm = 1;
    picture->BlobCompressionMode = 9;
    THalvexLocalCursor creator;
    creator.Session = database.EngineSession();
    creator.TableName = table;
    creator.InMemory = true;
    THalvexIndexDefs indexes;
    for (const TIndex& index : indexList) {
      auto definition = std::make_unique<THalvexIndexDef>();
      definition->SetName(index.Name);
      definition->Columns = index.Columns;
      definition->Unique = index.Unique;
      definition->Primary = index.Primary;
      indexes.Add(std::move(definition));
    }
    creator.CreateTable(fields, indexes, THalvexConstraintDefs());
    {
      // The data set closes at the end of this block, before the table is saved.
      TTestDataSet data(table);
      data.Open();
      for (const TPhoto& photo : photos) {
        data.Insert();
        if (photo.Title) data.FieldByName("Title").SetAsString(*photo.Title);
        if (photo.Notes) data.FieldByName("Notes").SetAsString(*photo.Notes);
        if (photo.Picture) {
          THalvexBlobStream stream(data.FieldByName("Picture"), platform::bmWrite);
          WriteExact(photo.Picture->data(), static_cast<std::int64_t>(photo.Picture->size()), stream, 1);
        }
        data.Post();
      }
    }
    const std::string path = PathOf(file);
    {
      // The file stream closes at the end of this block, before the table is dropped and before
      // any shell reads the file.
      THalvexFileStream stream(path, fmCreate);
      creator.SaveTableToStream(stream, 0, 0, 0, false, false);
    }
    // Drops the table and releases the database, so only the saved file remains.
    creator.DeleteTable(true);
    ReleaseDatabaseForDataset(database);
    return path;
  }

  std::string MakeAlbum() {
    // Three records: a title with notes and a picture, a title holding a quote with a picture but
    // no notes, and notes with neither title nor picture.
    return MakePhotos("album.db4", "Photos",
                      {{"Lake", "calm water", kJpeg}, {"It's", std::nullopt, kBytes}, {std::nullopt, "only text", std::nullopt}});
  }

  // A Hungarian desktop: UTF-8 terminal, Hungarian collation.
  static TProcessResult Shell(const std::vector<std::string>& arguments, const std::string& input = {},
                              const std::string& lang = "hu_HU.UTF-8") {
    // LANG is set while LC_ALL, LC_CTYPE and LC_COLLATE are removed, so the chosen LANG governs
    // every category in the child.
    return RunProcess(kShell, arguments, input, false, {"LANG=" + lang, "LC_ALL", "LC_CTYPE", "LC_COLLATE"});
  }

  // Runs `commands` over `files`; expects success and nothing on standard
  // error, and gives standard output.
  static std::string Output(std::vector<std::string> files, const std::string& commands) {
    // -c and its text go first; the files follow in the given order.
    files.insert(files.begin(), {"-c", commands});
    const TProcessResult result = Shell(files);
    // The standard error text is streamed into the failure message so a failing command shows why
    // it failed.
    EXPECT_EQ(result.ExitStatus, 0) << commands << "\n" << result.Err;
    EXPECT_EQ(result.Err, "") << commands;
    return result.Out;
  }

  fs::path directory;
};

// The engine's own line ends, as --crlf keeps them.
inline std::string Crlf(const std::string& text) {
  // Each LF gains a CR before it, even one already preceded by CR: "a\r\n" becomes "a\r\r\n".
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Titles of a Hungarian catalogue in the album's code page (windows-1250)
// and as a UTF-8 terminal shows them.
inline const std::string kOszi = "\xD5szi erd\xF5";
inline const std::string kOsziUtf8 = "\xC5\x90szi erd\xC5\x91";
inline const std::string kAgnes = "\xC1gnes";
inline const std::string kAgnesUtf8 = "\xC3\x81gnes";
inline const std::string kNight = "\xC9jjel\r\nv\xE1rt";
inline const std::string kNightUtf8 = "\xC3\x89jjel\r\nv\xC3\xA1rt";
inline const std::string kChinese = "\xE8\xA1\xA8";  // U+8868

// The test process writes its tables as the album does: windows-1250 text,
// indexes in Hungarian collation.
class HungarianShell : public ShellProcess {
 protected:
  void SetUp() override {
    ShellProcess::SetUp();
    // The previous locale is kept so TearDown can restore it; the code page is reset to 0 instead.
    savedLocale_ = platform::UserLocale();
    platform::SetUserLocale("hu_HU");
    platform::SetAnsiCodePage(1250);
  }
  void TearDown() override {
    platform::SetAnsiCodePage(0);
    platform::SetUserLocale(savedLocale_);
    ShellProcess::TearDown();
  }

  std::string MakeFans() {
    // A title with notes holding CR LF and a picture, a title alone, and a third title with a
    // small picture.
    return MakePhotos("vu.db4", "fans",
                      {{kOszi, kNight, kJpeg}, {kAgnes, std::nullopt, std::nullopt}, {"alma", std::nullopt, kBytes}});
  }

 private:
  std::string savedLocale_;
};

}  // namespace halvex::shell::testing
