// The built halvex binary, run as a separate process over table streams that
// these tests make through the engine: what it prints, where, and with which
// exit status.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/client/blob_stream.h"
#include "engine/client/table.h"
#include "engine/client/tests/dataset_support.h"
#include "engine/storage/crc32.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/file_stream.h"
#include "engine/storage/index_def.h"
#include "engine/storage/tests/support/file_size_limit.h"
#include "platform/rtl/code_page.h"
#include "platform/rtl/locale.h"
#include "tools/halvex/tests/index_pages.h"
#include "tools/halvex/tests/process.h"

namespace halvex::shell::testing {
namespace {

namespace fs = std::filesystem;
using halvex::testing::TTestDataSet;

const std::string kShell = HALVEX_SHELL_BINARY;
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF";
const std::string kBytes = std::string("\x00\x01\x02", 3);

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

const std::vector<TIndex> kByTitle{{"ByTitle", {{"Title", 0, 1}}}};

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class ShellProcess : public halvex::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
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
      THalvexFileStream stream(path, fmCreate);
      creator.SaveTableToStream(stream, 0, 0, 0, false, false);
    }
    creator.DeleteTable(true);
    ReleaseDatabaseForDataset(database);
    return path;
  }

  std::string MakeAlbum() {
    return MakePhotos("album.db4", "Photos",
                      {{"Lake", "calm water", kJpeg}, {"It's", std::nullopt, kBytes}, {std::nullopt, "only text", std::nullopt}});
  }

  // A Hungarian desktop: UTF-8 terminal, Hungarian collation.
  static TProcessResult Shell(const std::vector<std::string>& arguments, const std::string& input = {},
                              const std::string& lang = "hu_HU.UTF-8") {
    return RunProcess(kShell, arguments, input, false, {"LANG=" + lang, "LC_ALL", "LC_CTYPE", "LC_COLLATE"});
  }

  // Runs `commands` over `files`; expects success and nothing on standard
  // error, and gives standard output.
  static std::string Output(std::vector<std::string> files, const std::string& commands) {
    files.insert(files.begin(), {"-c", commands});
    const TProcessResult result = Shell(files);
    EXPECT_EQ(result.ExitStatus, 0) << commands << "\n" << result.Err;
    EXPECT_EQ(result.Err, "") << commands;
    return result.Out;
  }

  fs::path directory;
};

constexpr const char* kPhotosSchema =
    "CREATE TABLE MEMORY [Photos] (\n"
    "\t[ID]  AUTOINC (AUTOINC INITIALVALUE 0 INCREMENT 1 NOMINVALUE NOMAXVALUE NOCYCLED),\n"
    "\t[Title] STRING (20),\n"
    "\t[Notes] MEMO BLOBBLOCKSIZE 102400 BLOBCOMPRESSIONALGORITHM NONE BLOBCOMPRESSIONMODE 0,\n"
    "\t[Picture] BLOB BLOBBLOCKSIZE 102400 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 9\n"
    ");\n";
constexpr const char* kPhotosIndexes =
    "CREATE INDEX ByTitle ON MEMORY [Photos] (\n"
    "\t[Title] NOCASE\n"
    ");\n";

// The engine's own line ends, as --crlf keeps them.
std::string Crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST_F(ShellProcess, HelpDocumentsEveryCommandOnStandardOutput) {
  const TProcessResult result = Shell({"--help"});
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Err, "");
  for (const char* usage : {"Usage: halvex [OPTIONS] [FILE...]", "-c TEXT", "--codepage NAME", "--crlf", ".load FILE",
                            ".save TABLE FILE [ALGORITHM [MODE]]", ".tables", ".schema [TABLE]", ".dump [TABLE]",
                            ".count TABLE", ".scan TABLE [INDEX] [LIMIT]", ".indexes [TABLE]", ".check [TABLE]",
                            ".export TABLE FIELD DIR", ".help", ".quit"})
    EXPECT_NE(result.Out.find(usage), std::string::npos) << usage;
  const std::string commands = Output({}, ".help");
  EXPECT_NE(result.Out.find(commands), std::string::npos) << ".help shows the command part of --help";
}

TEST_F(ShellProcess, UsageErrorsExitWithTwoBeforeAnythingRuns) {
  const std::string saved = PathOf("never.db4");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-x"}, {"-c"}, {"-c", ".tables", "-c", ".tables"}, {"--nosuch", "-c", ".help"},
        {"--codepage", "utf-8", "-c", ".help"}, {"-c", ".help", "--codepage"}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const TProcessResult result = Shell(arguments);
    EXPECT_EQ(result.ExitStatus, 2);
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err.rfind("Error: ", 0), 0u) << result.Err;
  }
}

TEST_F(ShellProcess, LoadsEachFileUnderItsStoredNameInCatalogueOrder) {
  const std::string album = MakeAlbum();
  const std::string notes = MakePhotos("n.db4", "Notes", {{"a", "b", std::nullopt}});
  EXPECT_EQ(Output({album, notes}, ".tables"), "Photos\nNotes\n");
  EXPECT_EQ(Output({notes, album}, ".tables"), "Notes\nPhotos\n");
  EXPECT_EQ(Output({}, ".tables"), "");
  EXPECT_EQ(Output({}, ".load " + notes + "\n.load '" + album + "'\n.tables"), "Notes\nPhotos\n");
}

TEST_F(ShellProcess, LoadingATableOfAStoredNameReplacesIt) {
  const std::string album = MakeAlbum();
  const std::string smaller = MakePhotos("smaller.db4", "PHOTOS", {{"x", std::nullopt, std::nullopt}});
  EXPECT_EQ(Output({album}, ".count Photos\n.load " + smaller + "\n.count photos\n.tables"), "3\n1\nPHOTOS\n");
}

TEST_F(ShellProcess, SchemaIsTheDefinitionWithBracketedNames) {
  const std::string album = MakeAlbum();
  const std::string notes = MakePhotos("n.db4", "Notes", {});
  const std::string schema = std::string(kPhotosSchema) + kPhotosIndexes;
  EXPECT_EQ(Output({album}, ".schema Photos"), schema);
  EXPECT_EQ(Output({album}, ".schema pHoToS"), schema) << "the stored name, whatever the case typed";
  const std::string both = Output({notes, album}, ".schema");
  ASSERT_TRUE(both.ends_with(schema)) << both;
  const std::string first = both.substr(0, both.size() - schema.size());
  EXPECT_TRUE(first.starts_with("CREATE TABLE MEMORY [Notes] (\n")) << first;
  EXPECT_TRUE(first.ends_with("CREATE INDEX ByTitle ON MEMORY [Notes] (\n\t[Title] NOCASE\n);\n")) << first;
  const TProcessResult crlf = Shell({"--crlf", album, "-c", ".schema Photos"});
  EXPECT_EQ(crlf.ExitStatus, 0);
  EXPECT_EQ(crlf.Out, Crlf(schema)) << "the engine's line ends for other systems";
}

TEST_F(ShellProcess, DumpAddsDropsAndEveryRecordWithItsBlobValues) {
  const std::string album = MakeAlbum();
  const std::string expected = std::string("DROP TABLE MEMORY [Photos] CASCADE;\n") + kPhotosSchema +
                               "DROP INDEX IF EXISTS MEMORY [Photos].ByTitle;\n" + kPhotosIndexes +
                               "INSERT INTO MEMORY [Photos] VALUES (\n"
                               "\t1,\n"
                               "\t'Lake',\n"
                               "\tTOBLOB ('Y2FsbSB3YXRlcg==',MIME64),\n"
                               "\tTOBLOB ('/9j/4EpGSUY=',MIME64)\n"
                               ");\n"
                               "INSERT INTO MEMORY [Photos] VALUES (\n"
                               "\t2,\n"
                               "\t'It''s',\n"
                               "\tNULL,\n"
                               "\tTOBLOB ('AAEC',MIME64)\n"
                               ");\n"
                               "INSERT INTO MEMORY [Photos] VALUES (\n"
                               "\t3,\n"
                               "\tNULL,\n"
                               "\tTOBLOB ('b25seSB0ZXh0',MIME64),\n"
                               "\tNULL\n"
                               ");\n";
  EXPECT_EQ(Output({album}, ".dump Photos"), expected);
  EXPECT_EQ(Output({album}, ".dump"), expected) << "the only table";
  EXPECT_EQ(Output({"--crlf", album}, ".dump"), Crlf(expected));
}

TEST_F(ShellProcess, SavingInEachAlgorithmReloadsToTheSameDump) {
  const std::string album = MakeAlbum();
  const std::string dump = Output({album}, ".dump");
  const struct {
    const char* Arguments;
    int Algorithm;
    int StoredMode;
  } cases[] = {
      {"", 1, 9},         {"NONE", 0, 1},    {"zlib", 1, 9},    {"Bzip", 2, 9},  {"ppm", 3, 5},
      {"zlib 0", 1, 1},   {"ZLIB 1", 1, 1},  {"bzip 1", 2, 1},  {"PPM 1", 3, 1}, {"ppm 9", 3, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments);
    const std::string saved = PathOf("saved.db4");
    EXPECT_EQ(Output({album}, std::string(".save Photos ") + saved + " " + c.Arguments), "");
    const std::string bytes = ReadFile(saved);
    ASSERT_GT(bytes.size(), 42u);
    EXPECT_EQ(bytes.substr(0, 4), "ACS1");
    EXPECT_EQ(static_cast<unsigned char>(bytes[40]), c.Algorithm) << "the algorithm asked for";
    EXPECT_EQ(static_cast<unsigned char>(bytes[41]), c.StoredMode);
    EXPECT_EQ(Output({saved}, ".dump"), dump);
  }
}

TEST_F(ShellProcess, SavingReplacesTheFileWholeAndLeavesItAloneOnFailure) {
  const std::string album = MakeAlbum();
  const std::string target = PathOf("vu.db4");
  WriteFile(target, "not a table stream");
  EXPECT_EQ(Output({album}, ".save photos " + target + " none"), "");
  EXPECT_EQ(Output({target}, ".tables\n.count Photos"), "Photos\n3\n");

  const std::string before = ReadFile(target);
  const TProcessResult result = Shell({"-c", ".save Missing " + target});
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_EQ(result.Err, "Error: Table 'Missing' does not exist\n");
  EXPECT_EQ(ReadFile(target), before);
  for (const char* algorithm : {"none", "zlib 9"}) {
    SCOPED_TRACE(algorithm);
    // The disk fills up part way through the new file.
    TProcessResult full;
    {
      halvex::testing::TFileSizeLimit limit(100);
      full = Shell({album, "-c", std::string(".save Photos ") + target + " " + algorithm});
    }
    EXPECT_EQ(full.ExitStatus, 1);
    EXPECT_EQ(full.Err.rfind("Error: ", 0), 0u) << full.Err;
    EXPECT_EQ(ReadFile(target), before);
  }
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(directory)) entries.push_back(entry.path().filename().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"album.db4", "vu.db4"})) << "no file left aside";
}

TEST_F(ShellProcess, CountsRecords) {
  const std::string album = MakeAlbum();
  const std::string empty = MakePhotos("e.db4", "Empty", {});
  EXPECT_EQ(Output({album, empty}, ".count Photos\n.count EMPTY"), "3\n0\n");
}

TEST_F(ShellProcess, ExportsEachNonNullValueByRecordNumber) {
  const std::string album = MakeAlbum();
  const fs::path pictures = directory / "out" / "pictures";
  const fs::path notes = directory / "notes";
  fs::create_directories(notes);
  EXPECT_EQ(Output({album}, ".export Photos Picture " + pictures.string() + "\n.export photos notes " + notes.string()),
            "2\n2\n");
  std::vector<std::string> written;
  for (const fs::path& folder : {pictures, notes})
    for (const auto& entry : fs::directory_iterator(folder))
      written.push_back(folder.filename().string() + "/" + entry.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"notes/1.txt", "notes/3.txt", "pictures/1.jpg", "pictures/2.bin"}));
  EXPECT_EQ(ReadFile(pictures / "1.jpg"), kJpeg);
  EXPECT_EQ(ReadFile(pictures / "2.bin"), kBytes);
  EXPECT_EQ(ReadFile(notes / "1.txt"), "calm water");
  EXPECT_EQ(ReadFile(notes / "3.txt"), "only text");
}

TEST_F(ShellProcess, TheFirstFailureStopsTheRunWithItsMessage) {
  const std::string album = MakeAlbum();
  const struct {
    const char* Name;
    std::string Commands;
    std::string Out;
    std::string Err;
  } cases[] = {
      {"missing table", ".count Photos\n.count Missing\n.count Photos", "3\n",
       "Error: Table 'Missing' does not exist\n"},
      {"unknown command", ".tables\n.drop Photos\n.tables", "Photos\n",
       "Error: unknown command '.drop'; enter .help for the list\n"},
      {"wrong arguments", ".count", "", "Error: usage: .count TABLE\n"},
      {"bad algorithm", ".save Photos x.db4 lzma", "", "Error: unknown compression algorithm 'lzma' (NONE, ZLIB, BZIP or PPM)\n"},
      {"SQL", "SELECT *\nFROM Photos;\n.count Photos", "",
       "Error: SQL statements cannot run yet: this build of the shell only runs dot-commands (enter .help)\n"},
      {"unfinished SQL", ".count Photos\nSELECT 1", "3\n",
       "Error: SQL statements cannot run yet: this build of the shell only runs dot-commands (enter .help)\n"},
      {"not a BLOB field", ".export Photos Title out", "", "Error: field 'Title' is not a BLOB or memo field\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (bool fromStdin : {false, true}) {
      const TProcessResult result = fromStdin ? Shell({album}, c.Commands + "\n") : Shell({album, "-c", c.Commands});
      EXPECT_EQ(result.ExitStatus, 1) << (fromStdin ? "stdin" : "-c");
      EXPECT_EQ(result.Out, c.Out);
      EXPECT_EQ(result.Err, c.Err);
    }
  }
}

TEST_F(ShellProcess, QuitAndTheEndOfInputSucceed) {
  const std::string album = MakeAlbum();
  const TProcessResult quit = Shell({album}, "\n  .count Photos  \n\n.quit\n.count Missing\n");
  EXPECT_EQ(quit.ExitStatus, 0);
  EXPECT_EQ(quit.Out, "3\n");
  EXPECT_EQ(quit.Err, "");
  const TProcessResult crlf = Shell({album, "-c", ".tables\r\n.count Photos\r\n"});
  EXPECT_EQ(crlf.ExitStatus, 0);
  EXPECT_EQ(crlf.Out, "Photos\n3\n");
}

// A terminal on standard input: a prompt, failures (a file that does not
// load included) reported without ending the session, history kept in the
// home folder; -c still runs silently.
TEST_F(ShellProcess, ATerminalMakesTheSessionInteractive) {
  const std::string album = MakeAlbum();
  const char* home = std::getenv("HOME");
  const std::string savedHome = home ? home : "";
  ::setenv("HOME", directory.c_str(), 1);
  const std::string broken = MakePhotos("broken.db4", "Broken", {{"x", "y", kJpeg}});
  const std::string bytes = ReadFile(broken);
  WriteFile(broken, bytes.substr(0, bytes.size() - 3));
  const TProcessResult session =
      RunProcess(kShell, {album, broken}, ".tables\n.count Missing\n.count Photos\n.quit\n", true);
  const TProcessResult commands = RunProcess(kShell, {album, "-c", ".count Missing\n.count Photos"}, "", true);
  if (home) ::setenv("HOME", savedHome.c_str(), 1);
  else ::unsetenv("HOME");

  EXPECT_EQ(session.ExitStatus, 0);
  EXPECT_EQ(session.Out, "Photos\n3\n") << "prompts stay off standard output; the broken table is gone";
  EXPECT_NE(session.Err.find("halvex> "), std::string::npos) << session.Err;
  EXPECT_NE(session.Err.find("Error: Table 'Missing' does not exist\n"), std::string::npos) << session.Err;
  EXPECT_TRUE(session.Err.starts_with("Error: ")) << "the corrupt file is reported and the session starts anyway";
  EXPECT_NE(ReadFile(directory / ".halvex_history").find(".count Photos"), std::string::npos);

  EXPECT_EQ(commands.ExitStatus, 1);
  EXPECT_EQ(commands.Out, "");
  EXPECT_EQ(commands.Err, "Error: Table 'Missing' does not exist\n");
}

TEST_F(ShellProcess, ResultsThatCannotBeWrittenFail) {
  const std::string album = MakeAlbum();
  const TProcessResult result = RunProcess("/bin/sh", {"-c", "exec \"$0\" \"$1\" -c .dump >/dev/full", kShell, album});
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_EQ(result.Err, "Error: cannot write the results to standard output\n");
}

TEST_F(ShellProcess, EngineErrorsCarryTheirNativeCode) {
  const TProcessResult result = Shell({"-c", ".load " + PathOf("missing.db4")});
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_EQ(result.Out, "");
  EXPECT_TRUE(result.Err.starts_with("Error: ")) << result.Err;
  EXPECT_TRUE(result.Err.ends_with(" - Native error: 10105\n")) << result.Err;
  EXPECT_NE(result.Err.find("missing.db4"), std::string::npos) << result.Err;
}

TEST_F(ShellProcess, ACorruptFileFailsCleanly) {
  const std::string album = MakeAlbum();
  const std::string good = ReadFile(album);
  const struct {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"empty", ""},
      {"truncated header", good.substr(0, 20)},
      {"truncated records", good.substr(0, good.size() - 5)},
      {"bad signature", "XCS1" + good.substr(4)},
      {"absurd name length", good.substr(0, 42) + "\xFF" + good.substr(43)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string corrupt = PathOf("corrupt.db4");
    WriteFile(corrupt, c.Bytes);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{corrupt, "-c", ".tables"}, {"-c", ".load " + corrupt + "\n.tables"}}) {
      const TProcessResult result = Shell(arguments);
      EXPECT_EQ(result.ExitStatus, 1);
      EXPECT_EQ(result.Out, "") << "no command ran after the failed load";
      EXPECT_TRUE(result.Err.starts_with("Error: ")) << result.Err;
      EXPECT_NE(result.Err.find(" - Native error: "), std::string::npos) << result.Err;
      EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
    }
  }
}

// Titles of a Hungarian catalogue in the album's code page (windows-1250)
// and as a UTF-8 terminal shows them.
const std::string kOszi = "\xD5szi erd\xF5";
const std::string kOsziUtf8 = "\xC5\x90szi erd\xC5\x91";
const std::string kAgnes = "\xC1gnes";
const std::string kAgnesUtf8 = "\xC3\x81gnes";
const std::string kNight = "\xC9jjel\r\nv\xE1rt";
const std::string kNightUtf8 = "\xC3\x89jjel\r\nv\xC3\xA1rt";
const std::string kChinese = "\xE8\xA1\xA8";  // U+8868

// The test process writes its tables as the album does: windows-1250 text,
// indexes in Hungarian collation.
class HungarianShell : public ShellProcess {
 protected:
  void SetUp() override {
    ShellProcess::SetUp();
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
    return MakePhotos("vu.db4", "fans",
                      {{kOszi, kNight, kJpeg}, {kAgnes, std::nullopt, std::nullopt}, {"alma", std::nullopt, kBytes}});
  }

 private:
  std::string savedLocale_;
};

TEST_F(HungarianShell, TextIsPrintedInTheTerminalsCharacterSet) {
  const std::string fans = MakeFans();
  const struct {
    const char* Name;
    std::string Lang;
    std::vector<std::string> Options;
    std::string Oszi;
    std::string Agnes;
  } cases[] = {
      {"UTF-8 terminal", "hu_HU.UTF-8", {}, kOsziUtf8, kAgnesUtf8},
      {"no character set named", "C", {}, kOsziUtf8, kAgnesUtf8},
      {"ISO-8859-2 terminal", "hu_HU.ISO-8859-2", {}, "\xD5szi erd\xF5", "\xC1gnes"},
      {"a western code page", "hu_HU.UTF-8", {"--codepage", "cp1252"}, "\xC3\x95szi erd\xC3\xB5", kAgnesUtf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> arguments = c.Options;
    arguments.insert(arguments.end(), {fans, "-c", ".scan fans 2"});
    const TProcessResult result = Shell(arguments, {}, c.Lang);
    EXPECT_EQ(result.ExitStatus, 0) << result.Err;
    EXPECT_EQ(result.Out, "ID\tTitle\tNotes\tPicture\n1\t" + c.Oszi + "\t11\t8\n2\t" + c.Agnes + "\t\t\n");
  }
}

TEST_F(HungarianShell, NamesAreTypedAndShownInUtf8) {
  const std::string pictures = MakePhotos("k.db4", "F\xE9nyk\xE9pek", {{"x", std::nullopt, std::nullopt}});
  EXPECT_EQ(Output({pictures}, ".tables\n.count F\xC3\xA9nyk\xC3\xA9pek\n.count f\xC3\x89NYK\xC3\xA9PEK"),
            "F\xC3\xA9nyk\xC3\xA9pek\n1\n1\n")
      << "names ignore case, accented letters included";
  const TProcessResult missing = Shell({pictures, "-c", ".count \"" + kOsziUtf8 + "\""});
  EXPECT_EQ(missing.ExitStatus, 1);
  EXPECT_EQ(missing.Err, "Error: Table '" + kOsziUtf8 + "' does not exist\n");
}

TEST_F(HungarianShell, ATextTheCodePageCannotHoldIsRefused) {
  const std::string fans = MakeFans();
  const std::string refusal =
      "Error: '" + kChinese + "' cannot be written in code page windows-1250: it holds '" + kChinese + "' (U+8868)\n";
  for (const std::string& command :
       {".count " + kChinese, ".scan " + kChinese, ".scan fans " + kChinese, ".schema " + kChinese,
        ".dump " + kChinese, ".check " + kChinese, ".indexes " + kChinese, ".export fans " + kChinese + " out",
        ".save " + kChinese + " x.db4", "SELECT '" + kChinese + "';"}) {
    SCOPED_TRACE(command);
    const TProcessResult result = Shell({fans, "-c", command + "\n.count fans"});
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err, command.starts_with("SELECT") ? "Error: 'SELECT '" + kChinese +
                                                              "';\n' cannot be written in code page windows-1250: it "
                                                              "holds '" + kChinese + "' (U+8868)\n"
                                                        : refusal);
  }
  const TProcessResult malformed = Shell({fans, "-c", ".count fa\xFFns"});
  EXPECT_EQ(malformed.ExitStatus, 1);
  EXPECT_EQ(malformed.Err, "Error: 'fa\xFFns' is not valid UTF-8 text\n");
}

TEST_F(HungarianShell, DumpIsTheEnginesScriptConverted) {
  const std::string fans = MakeFans();
  std::string script;
  {
    THalvexTable table;
    table.SetDatabaseName("MEMORY");
    table.LoadFromFile(fans);
    table.Open();
    THalvexTableScriptOptions options;
    options.TableDefinition = options.BracketNames = options.Indexes = true;
    options.DropTable = options.DropIndexes = options.Data = options.BlobValues = true;
    script = table.Cursor()->GetTableScript(options);
    table.Close();
    table.DeleteTable();
  }
  ASSERT_NE(script.find("'" + kOszi + "'"), std::string::npos) << script;
  const auto inCodePage = [](const std::string& utf8) {
    return platform::WideToAnsi(platform::Utf8ToWide(utf8), 1250);
  };
  const std::string lf = Output({fans}, ".dump fans");
  EXPECT_NE(lf.find("'" + kOsziUtf8 + "'"), std::string::npos) << lf;
  EXPECT_EQ(lf.find('\r'), std::string::npos);
  EXPECT_EQ(inCodePage(Crlf(lf)), script);
  EXPECT_EQ(inCodePage(Output({"--crlf", fans}, ".dump fans")), script);
}

TEST_F(HungarianShell, ExportWritesMemoTextsInUtf8) {
  const std::string fans = MakeFans();
  const fs::path notes = directory / "notes";
  EXPECT_EQ(Output({fans}, ".export fans Notes " + notes.string() + "\n.export fans Picture " + notes.string()),
            "1\n2\n");
  EXPECT_EQ(ReadFile(notes / "1.txt"), kNightUtf8);
  EXPECT_EQ(ReadFile(notes / "1.jpg"), kJpeg) << "pictures stay as they are";
  EXPECT_EQ(ReadFile(notes / "3.bin"), kBytes);
}

TEST_F(HungarianShell, FileNamesAreUsedAsTyped) {
  const std::string fans = MakeFans();
  const fs::path folder = directory / "K\xC3\xA9pek";
  const std::string saved = (folder / "\xC5\x91sz.db4").string();
  fs::create_directories(folder);
  EXPECT_EQ(Output({fans}, ".save fans '" + saved + "'\n.load '" + saved + "'\n.count fans"), "3\n");
  EXPECT_TRUE(fs::exists(fs::path(saved)));
  const std::string missing = (folder / ("\xC3\xA9" + kOsziUtf8 + ".db4")).string();
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-c", ".load '" + missing + "'"}, std::vector<std::string>{missing, "-c", ".tables"}}) {
    const TProcessResult result = Shell(arguments);
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_NE(result.Err.find(missing), std::string::npos) << "the name as typed, not converted twice: " << result.Err;
  }
}

TEST_F(ShellProcess, ScanPrintsRecordsWithNullsSizesAndEscapes) {
  const std::string odd = MakePhotos("odd.db4", "Odd",
                                     {{"tab\there", "x", kJpeg}, {"back\\slash\r\n", std::nullopt, std::nullopt},
                                      {std::nullopt, "", kBytes}, {"", std::nullopt, std::nullopt}});
  const std::string header = "ID\tTitle\tNotes\tPicture\n";
  const std::string rows[] = {"1\ttab\\there\t1\t8\n", "2\tback\\\\slash\\r\\n\t\t\n", "3\t\t\t3\n", "4\t\t\t\n"};
  const std::string all = header + rows[0] + rows[1] + rows[2] + rows[3];
  const struct {
    const char* Command;
    std::string Out;
  } cases[] = {
      {".scan Odd", all},
      {".scan odd 2", header + rows[0] + rows[1]},
      {".scan Odd 0", header},
      {".scan Odd 99", all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    EXPECT_EQ(Output({odd}, c.Command), c.Out);
  }
  const struct {
    const char* Command;
    std::string Err;
  } failures[] = {
      {".scan Odd NoSuch", "Error: Index 'NoSuch' does not exist on table 'Odd'\n"},
      {".scan Odd NoSuch 3", "Error: Index 'NoSuch' does not exist on table 'Odd'\n"},
      {".scan Odd ByTitle x", "Error: LIMIT must be a whole number of 0 or more, not 'x'\n"},
      {".scan Odd ByTitle -1", "Error: LIMIT must be a whole number of 0 or more, not '-1'\n"},
      {".scan Missing", "Error: Table 'Missing' does not exist\n"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.Command);
    const TProcessResult result = Shell({odd, "-c", c.Command});
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err, c.Err);
  }
}

// Flips a bit of the stored CRC of each compressed block holding `values`.
std::string WithBrokenChecksums(std::string file, const std::vector<std::string>& values) {
  for (const std::string& value : values) {
    const std::uint32_t crc = Crc32(value);
    std::string stored(4, '\0');
    for (int i = 0; i < 4; ++i) stored[static_cast<std::size_t>(i)] = static_cast<char>(crc >> (8 * i));
    const std::size_t at = file.find(stored);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(file.find(stored, at + 1), std::string::npos) << "the checksum is found once";
    if (at != std::string::npos) file[at] = static_cast<char>(file[at] ^ 0x10);
  }
  return file;
}

TEST_F(HungarianShell, CheckPassesOnSoundFilesAndReportsEveryBrokenBlobValue) {
  const std::string fans = MakeFans();
  const std::string album = MakeAlbum();
  EXPECT_EQ(Output({fans, album}, ".check\n.check fans\n.check PHOTOS"), "ok\nok\nok\n");

  const std::string damaged = PathOf("damaged.db4");
  WriteFile(damaged, WithBrokenChecksums(ReadFile(fans), {kJpeg, kBytes}));
  for (const std::string& command : {std::string(".check"), std::string(".check FANS")}) {
    SCOPED_TRACE(command);
    const TProcessResult result = Shell({damaged, album, "-c", command + "\n.count fans"});
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_EQ(result.Err, "Error: .check found 2 problems\n");
    const std::string lines[] = {"fans: record 1, field Picture: ", "fans: record 3, field Picture: "};
    std::size_t at = 0;
    for (const std::string& line : lines) {
      at = result.Out.find(line, at);
      ASSERT_NE(at, std::string::npos) << result.Out;
      const std::size_t end = result.Out.find('\n', at);
      EXPECT_NE(result.Out.substr(at, end - at).find("Native error: 10089"), std::string::npos) << result.Out;
      at = end;
    }
    EXPECT_EQ(std::count(result.Out.begin(), result.Out.end(), '\n'), 2) << result.Out;
  }
  EXPECT_EQ(Output({damaged, album}, ".check Photos\n.count fans"), "ok\n3\n") << "the file loads; reading is what fails";
}

// Titles enough for several leaves under one node.
std::vector<TPhoto> ManyPhotos(int count) {
  std::vector<TPhoto> photos;
  for (int i = 0; i < count; ++i) {
    char title[16];
    std::snprintf(title, sizeof title, "t%05d", (i * 7919) % count);
    photos.push_back({title, std::nullopt, std::nullopt});
  }
  return photos;
}

TEST_F(ShellProcess, IndexesShowColumnsOptionsKindPagesAndDepth) {
  const std::string small = MakePhotos("small.db4", "Small", {{"b", std::nullopt, std::nullopt}, {"a", "x", kJpeg}},
                                       {{"PK", {{"ID", 0, 0}}, true, true},
                                        {"ByTitle", {{"Title", 0, 1}}},
                                        {"Newest", {{"Title", 1, 1}, {"ID", 1, 0}}, true}});
  const std::string many = MakePhotos("many.db4", "Many", ManyPhotos(600));
  std::string bytes = ReadFile(many);
  const TIndexPages pages(bytes);
  ASSERT_TRUE(pages.Found());
  std::int32_t used = 0;
  for (std::int32_t slot = 0; slot < pages.SlotCount(); ++slot) used += pages.InUse(slot) ? 1 : 0;
  ASSERT_GT(pages.LeafCount(), 2);
  EXPECT_EQ(Output({small, many}, ".indexes"),
            "Table\tIndex\tColumns\tKind\tPages\tDepth\n"
            "Small\tPK\tID\tPRIMARY\t1\t1\n"
            "Small\tByTitle\tTitle NOCASE\t\t1\t1\n"
            "Small\tNewest\tTitle DESC NOCASE, ID DESC\tUNIQUE\t1\t1\n"
            "Many\tByTitle\tTitle NOCASE\t\t" + std::to_string(used) + "\t2\n");
  EXPECT_EQ(Output({small, many}, ".indexes many"),
            "Table\tIndex\tColumns\tKind\tPages\tDepth\nMany\tByTitle\tTitle NOCASE\t\t" + std::to_string(used) +
                "\t2\n");
  EXPECT_EQ(Output({}, ".indexes"), "Table\tIndex\tColumns\tKind\tPages\tDepth\n");
}

// Damage done to the index pages of a saved file, as a faulty writer or a
// bad disk leaves it. Each is loaded, then found by .check without a crash.
TEST_F(ShellProcess, CheckReportsDamagedIndexes) {
  const std::string sound = ReadFile(MakePhotos("many.db4", "Many", ManyPhotos(600)));
  const struct {
    const char* Name;
    std::function<void(TIndexPages&)> Damage;
    std::vector<std::string> Problems;  // beginnings of the lines
  } cases[] = {
      {"two keys out of order",
       [](TIndexPages& p) { p.SwapEntries(p.FirstLeaf(), 3, 4); },
       {"Many: index ByTitle: Internal index error: "}},
      {"leaf chain ends early",
       [](TIndexPages& p) { p.SetNext(p.FirstLeaf(), -1); },
       {"Many: index ByTitle: Internal index error: "}},
      {"leaf chain loops",
       [](TIndexPages& p) { p.SetNext(p.FirstLeaf(), p.FirstLeaf()); },
       {"Many: index ByTitle: Internal index error: "}},
      {"leaf chain leads past the pages",
       [](TIndexPages& p) { p.SetNext(p.FirstLeaf(), 100000); },
       {"Many: index ByTitle: "}},
      {"previous link wrong",
       [](TIndexPages& p) { p.SetPrior(p.Next(p.FirstLeaf()), 100000); },
       {"Many: index ByTitle: "}},
      {"entry count beyond the page",
       [](TIndexPages& p) { p.SetEntryCount(p.FirstLeaf(), 0xFFFF); },
       {"Many: index ByTitle: "}},
      {"a leaf marked as a node",
       [](TIndexPages& p) { p.SetLeaf(p.FirstLeaf(), false); },
       {"Many: index ByTitle: "}},
      {"a record listed twice",
       [](TIndexPages& p) { p.SetRecordSlot(p.FirstLeaf(), 0, p.RecordSlot(p.FirstLeaf(), 1)); },
       {"Many: index ByTitle: lists record ", "Many: index ByTitle: does not list record "}},
      {"a record the table does not hold",
       [](TIndexPages& p) { p.SetRecordSlot(p.FirstLeaf(), 0, 5000); },
       {"Many: index ByTitle: does not list record ", "Many: index ByTitle: lists a record the table does not hold"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bytes = sound;
    TIndexPages pages(bytes);
    ASSERT_TRUE(pages.Found());
    c.Damage(pages);
    const std::string damaged = PathOf("damaged.db4");
    WriteFile(damaged, bytes);
    const TProcessResult result = Shell({damaged, "-c", ".check\n.count Many"});
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_EQ(result.Err, "Error: .check found " + std::to_string(c.Problems.size()) +
                              (c.Problems.size() == 1 ? " problem\n" : " problems\n"));
    for (const std::string& problem : c.Problems)
      EXPECT_TRUE(result.Out.starts_with(problem) || result.Out.find("\n" + problem) != std::string::npos)
          << problem << " in\n" << result.Out;
    EXPECT_EQ(static_cast<std::size_t>(std::count(result.Out.begin(), result.Out.end(), '\n')), c.Problems.size())
        << result.Out;
    const TProcessResult indexes = Shell({damaged, "-c", ".indexes"});
    EXPECT_LE(indexes.ExitStatus, 1) << "no crash";
  }
}

// "cs" and "zs" are letters of their own in Hungarian, after "c" and "z";
// accented vowels sort with their base letters.
TEST_F(HungarianShell, IndexesAreInHungarianOrder) {
  const std::string fans = MakePhotos("vu.db4", "fans",
                                      {{kOszi, std::nullopt, std::nullopt}, {"cukor", std::nullopt, std::nullopt},
                                       {kAgnes, std::nullopt, std::nullopt}, {"alma", std::nullopt, std::nullopt},
                                       {"csiga", std::nullopt, std::nullopt}, {"Zs\xF3" "fi", std::nullopt, std::nullopt},
                                       {"zab", std::nullopt, std::nullopt}});
  EXPECT_EQ(Output({fans}, ".check"), "ok\n");
  // Under another collation the stored order is no longer the index's.
  const TProcessResult elsewhere = Shell({fans, "-c", ".check"}, {}, "en_US.UTF-8");
  EXPECT_EQ(elsewhere.ExitStatus, 1);
  EXPECT_EQ(elsewhere.Out.rfind("fans: index ByTitle: Internal index error: keys out of order", 0), 0u) << elsewhere.Out;
}

}  // namespace
}  // namespace halvex::shell::testing
