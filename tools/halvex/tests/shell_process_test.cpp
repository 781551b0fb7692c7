// The built halvex binary, run as a separate process over table streams that
// these tests make through the engine: what it prints, where, and with which
// exit status.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/storage/tests/support/file_size_limit.h"
#include "tools/halvex/tests/shell_fixture.h"

namespace halvex::shell::testing {
namespace {

// Runs the built halvex shell as a child process and checks its standard output, standard error
// and exit status byte for byte. Each test makes its table streams in the fixture's directory with
// MakeAlbum or MakePhotos, then passes them as file arguments or `.load` lines and feeds commands
// through `-c` or standard input. The two schema constants are the exact text that `.schema` and
// `.dump` print for the album's Photos table, so several expectations share them. Exit status 0
// means the run succeeded, 1 means a command or load failed, and 2 means a usage error stopped the
// run before any command.
constexpr const char* kPhotosSchema =
    "CREATE TABLE MEMORY [Photos] (\n"
    "\t[ID]  AUTOINC (AUTOINC INITIALVALUE 0 INCREMENT 1 NOMINVALUE NOMAXVALUE NOCYCLED),\n"
    "\t[Title] STRING (20),\n"
    "\t[Notes] MEMO BLOBBLOCKSIZE 102400 BLOBCOMPRESSIONALGORITHM NONE BLOBCOMPRESSIONMODE 0,\n"
    "\t[Picture] BLOB BLOBBLOCKSIZE 102400 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 9\n"
    ");\n";
// The index definition follows the table definition, with the table's name in brackets and the
// NOCASE flag on its one field.
constexpr const char* kPhotosIndexes =
    "CREATE INDEX ByTitle ON MEMORY [Photos] (\n"
    "\t[Title] NOCASE\n"
    ");\n";


// Each usage fragment must appear somewhere on standard output, and nothing may go to standard
// error.
TEST_F(ShellProcess, HelpDocumentsEveryCommandOnStandardOutput) {
  const TProcessResult result = Shell({"--help"});
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Err, "");
  for (const char* usage : {"Usage: halvex [OPTIONS] [FILE...]", "-c TEXT", "--codepage NAME", "--crlf", ".load FILE",
                            ".save TABLE FILE [ALGORITHM [MODE]]", ".tables", ".schema [TABLE]", ".dump [TABLE]",
                            ".count TABLE", ".scan TABLE [INDEX] [LIMIT]", ".indexes [TABLE]", ".check [TABLE]",
                            ".export TABLE FIELD DIR", ".mode NAME", ".headers on|off", ".nullvalue TEXT",
                            ".param set :NAME VALUE | list | clear", ".plan STATEMENT", ".read FILE", ".output [FILE]",
                            ".timer on|off", "--mode NAME", ".help", ".quit"})
    EXPECT_NE(result.Out.find(usage), std::string::npos) << usage;
  // The text printed by `.help` must appear verbatim inside the `--help` text, so the two cannot
  // drift apart.
  const std::string commands = Output({}, ".help");
  EXPECT_NE(result.Out.find(commands), std::string::npos) << ".help shows the command part of --help";
}

// These cases cover an unknown short option, `-c` with no text, `-c` given twice, an unknown long
// option ahead of a valid `-c`, a codepage the shell rejects, and `--codepage` at the end with no
// name after it.
TEST_F(ShellProcess, UsageErrorsExitWithTwoBeforeAnythingRuns) {
  const std::string saved = PathOf("never.db4");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-x"}, {"-c"}, {"-c", ".tables", "-c", ".tables"}, {"--nosuch", "-c", ".help"},
        {"--codepage", "utf-8", "-c", ".help"}, {"-c", ".help", "--codepage"}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const TProcessResult result = Shell(arguments);
    EXPECT_EQ(result.ExitStatus, 2);
    EXPECT_EQ(result.Out, "");
    // `rfind` from position 0 only matches at the start, so this checks that standard error begins
    // with "Error: ".
    EXPECT_EQ(result.Err.rfind("Error: ", 0), 0u) << result.Err;
  }
}

// `.tables` lists the tables in the order the files were given, so swapping the two arguments
// swaps the listing; `.load` accepts the path bare or in single quotes.
TEST_F(ShellProcess, LoadsEachFileUnderItsStoredNameInCatalogueOrder) {
  const std::string album = MakeAlbum();
  const std::string notes = MakePhotos("n.db4", "Notes", {{"a", "b", std::nullopt}});
  EXPECT_EQ(Output({album, notes}, ".tables"), "Photos\nNotes\n");
  EXPECT_EQ(Output({notes, album}, ".tables"), "Notes\nPhotos\n");
  EXPECT_EQ(Output({}, ".tables"), "");
  EXPECT_EQ(Output({}, ".load " + notes + "\n.load '" + album + "'\n.tables"), "Notes\nPhotos\n");
}

// Table names match without regard to case: `.count photos` finds the table, loading a stream
// stored as PHOTOS replaces Photos, and the listing then shows the new stored case.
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
  // The printed schema uses the stored spelling "Photos" even though the command typed "pHoToS".
  EXPECT_EQ(Output({album}, ".schema pHoToS"), schema) << "the stored name, whatever the case typed";
  // With two tables loaded, `.schema` prints each one in load order, so the album's schema is the
  // tail and the Notes schema is everything before it.
  const std::string both = Output({notes, album}, ".schema");
  ASSERT_TRUE(both.ends_with(schema)) << both;
  const std::string first = both.substr(0, both.size() - schema.size());
  EXPECT_TRUE(first.starts_with("CREATE TABLE MEMORY [Notes] (\n")) << first;
  EXPECT_TRUE(first.ends_with("CREATE INDEX ByTitle ON MEMORY [Notes] (\n\t[Title] NOCASE\n);\n")) << first;
  // With `--crlf` the same schema comes out with CRLF line ends, built here by the fixture's Crlf
  // helper.
  const TProcessResult crlf = Shell({"--crlf", album, "-c", ".schema Photos"});
  EXPECT_EQ(crlf.ExitStatus, 0);
  EXPECT_EQ(crlf.Out, Crlf(schema)) << "the engine's line ends for other systems";
}

TEST_F(ShellProcess, DumpAddsDropsAndEveryRecordWithItsBlobValues) {
  const std::string album = MakeAlbum();
  // The dump drops and recreates the table, then drops and recreates its index, then writes one
  // INSERT per record. A quote inside a text value is doubled ('It''s'), an absent value is NULL,
  // and memo and BLOB values are written as TOBLOB calls with MIME64 text.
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
  // `.dump` with no table name gives the same text when only one table is loaded.
  EXPECT_EQ(Output({album}, ".dump"), expected) << "the only table";
  EXPECT_EQ(Output({"--crlf", album}, ".dump"), Crlf(expected));
}

TEST_F(ShellProcess, SavingInEachAlgorithmReloadsToTheSameDump) {
  const std::string album = MakeAlbum();
  const std::string dump = Output({album}, ".dump");
  // Each case holds the words after the file name, the algorithm byte expected in the saved
  // stream, and the mode byte expected there. For example, no words stores algorithm 1 with mode
  // 9, just like "zlib"; "zlib 0" stores mode 1; and "ppm" with no mode stores 5.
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
    // A successful `.save` prints nothing.
    EXPECT_EQ(Output({album}, std::string(".save Photos ") + saved + " " + c.Arguments), "");
    const std::string bytes = ReadFile(saved);
    // The stream must be long enough to hold byte 41, the last one the case checks.
    ASSERT_GT(bytes.size(), 42u);
    EXPECT_EQ(bytes.substr(0, 4), "ACS1");
    EXPECT_EQ(static_cast<unsigned char>(bytes[40]), c.Algorithm) << "the algorithm asked for";
    EXPECT_EQ(static_cast<unsigned char>(bytes[41]), c.StoredMode);
    // Loading the saved file must print the same dump as the album did, so every algorithm and
    // mode keeps the data intact.
    EXPECT_EQ(Output({saved}, ".dump"), dump);
  }
}

// A save replaces a file that was not a table stream at all. A save that fails, whether the table
// is missing or the disk fills, leaves the previous content byte for byte and leaves no extra file
// in the directory.
TEST_F(ShellProcess, SavingReplacesTheFileWholeAndLeavesItAloneOnFailure) {
  const std::string album = MakeAlbum();
  const std::string target = PathOf("vu.db4");
  WriteFile(target, "not a table stream");
  // The table name is typed in lower case and the algorithm as "none"; both are accepted.
  EXPECT_EQ(Output({album}, ".save photos " + target + " none"), "");
  EXPECT_EQ(Output({target}, ".tables\n.count Photos"), "Photos\n3\n");

  const std::string before = ReadFile(target);
  // No files are loaded here, so the table named in the save does not exist.
  const TProcessResult result = Shell({"-c", ".save Missing " + target});
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_EQ(result.Err, "Error: Table 'Missing' does not exist\n");
  EXPECT_EQ(ReadFile(target), before);
  for (const char* algorithm : {"none", "zlib 9"}) {
    SCOPED_TRACE(algorithm);
    // The disk fills up part way through the new file.
    TProcessResult full;
    {
      // The braces bound the limit's lifetime, so only the child started inside them runs under
      // the file size limit.
      halvex::testing::TFileSizeLimit limit(100);
      full = Shell({album, "-c", std::string(".save Photos ") + target + " " + algorithm});
    }
    EXPECT_EQ(full.ExitStatus, 1);
    EXPECT_EQ(full.Err.rfind("Error: ", 0), 0u) << full.Err;
    // The target still holds the stream from the successful save, even though the new write was
    // cut short.
    EXPECT_EQ(ReadFile(target), before);
  }
  // Only the album and the target may remain; a partly written file left beside the target would
  // show up in this list.
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(directory)) entries.push_back(entry.path().filename().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"album.db4", "vu.db4"})) << "no file left aside";
}

// SQL runs against the loaded in-memory tables. A SELECT prints a header line and then its rows,
// the Tags table appears in `.tables` after CREATE and is gone after DROP, and a statement may
// span several lines.
TEST_F(ShellProcess, SqlRunsOnMemoryAndQueriesPrintTheirRows) {
  const std::string album = MakeAlbum();
  EXPECT_EQ(Output({album}, "CREATE TABLE Tags (Name VARCHAR(10), PRIMARY KEY pk (Name));\n"
                            "SELECT Title\n  FROM Photos\n  WHERE Title < 'Lake';\n"
                            ".tables\nDROP TABLE Tags;\n.tables"),
            "Title\nIt's\nPhotos\nTags\nPhotos\n");
  // A ';' inside a text that spans lines does not end the statement.
  EXPECT_EQ(Output({album}, "SELECT COUNT(*) AS n FROM Photos WHERE Title > 'a;\nb';"), "n\n2\n");
}

// `.schema` output covering NOT NULL, DEFAULT, value bounds, a descending NOCASE primary key, a
// foreign key with an action and a unique index must read back through `.read` into an empty shell
// and print the same schema again.
TEST_F(ShellProcess, ReadingASchemaRecreatesTheTablesInAFreshShell) {
  const std::string album = MakeAlbum();
  const std::string schema = Output({album}, "CREATE TABLE Tags (Name VARCHAR(10) NOT NULL DEFAULT 'none', Weight "
                                             "SMALLINT MINVALUE -3 MAXVALUE 7, PRIMARY KEY pk (Name DESC NOCASE));\n"
                                             "CREATE TABLE Links (Tag VARCHAR(10), FOREIGN KEY fk_tag (Tag) "
                                             "REFERENCES Tags MATCH FULL ON DELETE CASCADE);\n"
                                             "CREATE UNIQUE INDEX ByWeight ON Tags (Weight DESC);\n.schema");
  const fs::path script = directory / "schema.sql";
  {
    // The file is written in binary so the schema's line ends reach `.read` unchanged.
    std::ofstream out(script, std::ios::binary);
    out << schema;
  }
  EXPECT_EQ(Output({}, ".read " + script.string() + "\n.schema"), schema);
}

TEST_F(ShellProcess, ReadingADumpRecreatesTheTablesAndRecordsInAFreshShell) {
  const std::string album = MakeAlbum();
  const std::string dump = Output({album}, ".dump");
  const fs::path script = directory / "dump.sql";
  {
    std::ofstream out(script, std::ios::binary);
    out << dump;
  }
  // A shell started with no files rebuilds the table from the dump alone, and its own dump matches
  // the original.
  EXPECT_EQ(Output({}, ".read " + script.string() + "\n.dump"), dump);
  // `.scan` output must match as well, so the records read back the same, not just the dump text.
  EXPECT_EQ(Output({}, ".read " + script.string() + "\n.scan Photos"), Output({album}, ".scan Photos"));
}

// DATE, TIME, DATETIME, BYTES and VARBYTES values, plus a row of NULLs and an empty VARBYTES, must
// all survive a dump followed by a `.read`.
TEST_F(ShellProcess, ReadingADumpOfDatesTimesAndByteArraysRecreatesThem) {
  const std::string dump =
      Output({}, "CREATE TABLE Dated (id INTEGER, d DATE, t TIME, dt DATETIME, b BYTES(3), vb VARBYTES(5));\n"
                 "INSERT INTO Dated VALUES (1, TODATE('3/4/1850', 'M/D/YYYY'), TODATE('0:0:0:1', 'H24:N:S:Z'), "
                 "TODATE('2/2/2024 13:5:9:7', 'M/D/YYYY H24:N:S:Z'), TOBLOB('AP8n', MIME64), TOBLOB('00', HEX));\n"
                 "INSERT INTO Dated VALUES (2, NULL, NULL, NULL, NULL, '');\n.dump");
  // The fixed-size BYTES value is dumped in the same MIME64 text it was inserted with.
  EXPECT_NE(dump.find("TOBLOB ('AP8n',MIME64)"), std::string::npos) << dump;
  const fs::path script = directory / "dated.sql";
  {
    std::ofstream out(script, std::ios::binary);
    out << dump;
  }
  EXPECT_EQ(Output({}, ".read " + script.string() + "\n.dump"), dump);
}

TEST_F(ShellProcess, CountsRecords) {
  const std::string album = MakeAlbum();
  const std::string empty = MakePhotos("e.db4", "Empty", {});
  // A table with no records counts 0, and the upper-case name still finds the table called Empty.
  EXPECT_EQ(Output({album, empty}, ".count Photos\n.count EMPTY"), "3\n0\n");
}

// `.export` prints how many files it wrote and names each file by record number, with an extension
// that depends on the value: records without a value get no file. The folder for pictures is never
// created by the test, so `.export` must create it.
TEST_F(ShellProcess, ExportsEachNonNullValueByRecordNumber) {
  const std::string album = MakeAlbum();
  const fs::path pictures = directory / "out" / "pictures";
  const fs::path notes = directory / "notes";
  fs::create_directories(notes);
  // The field and table names are typed in lower case in the second command. Each command wrote
  // two files, one per non-null value.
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

// In every case the commands before the failure print their output, the failing command's message
// goes to standard error, and nothing after it runs. Each case is tried once through `-c` and once
// through standard input.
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
      {"SQL", "SELECT *\nFROM Missing;\n.count Photos", "",
       "Error: Table 'Missing' does not exist - Native error: 11505\nFROM Missing;\n     ^\n"},
      {"unfinished SQL", ".count Photos\nSELECT", "3\n",
       "Error: Field list expected, but '' found at line 1, column 1 - Native error: 30164\nSELECT\n^\n"},
      {"not a BLOB field", ".export Photos Title out", "", "Error: field 'Title' is not a BLOB or memo field\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (bool fromStdin : {false, true}) {
      // Standard input gets a trailing newline, so the last command is a complete line.
      const TProcessResult result = fromStdin ? Shell({album}, c.Commands + "\n") : Shell({album, "-c", c.Commands});
      EXPECT_EQ(result.ExitStatus, 1) << (fromStdin ? "stdin" : "-c");
      EXPECT_EQ(result.Out, c.Out);
      EXPECT_EQ(result.Err, c.Err);
    }
  }
}

// Blank lines and spaces around a command are ignored, `.quit` ends the run with status 0 before
// the later failing command, and CRLF line ends in `-c` text are accepted.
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
  // HOME points at the test directory while the children run, so the history file lands there; the
  // old value is put back afterwards, or HOME is unset if it had none.
  const char* home = std::getenv("HOME");
  const std::string savedHome = home ? home : "";
  ::setenv("HOME", directory.c_str(), 1);
  const std::string broken = MakePhotos("broken.db4", "Broken", {{"x", "y", kJpeg}});
  const std::string bytes = ReadFile(broken);
  // Cutting the last three bytes makes the Broken stream fail to load.
  WriteFile(broken, bytes.substr(0, bytes.size() - 3));
  // The final `true` runs the child with a terminal on standard input, as the comment above the
  // test describes.
  const TProcessResult session =
      RunProcess(kShell, {album, broken}, ".tables\n.count Missing\n.count Photos\n.quit\n", true);
  const TProcessResult commands = RunProcess(kShell, {album, "-c", ".count Missing\n.count Photos"}, "", true);
  if (home) ::setenv("HOME", savedHome.c_str(), 1);
  else ::unsetenv("HOME");

  EXPECT_EQ(session.ExitStatus, 0);
  // Prompts go to standard error, so standard output holds only the results of `.tables` and
  // `.count`. Broken is absent from the listing.
  EXPECT_EQ(session.Out, "Photos\n3\n") << "prompts stay off standard output; the broken table is gone";
  EXPECT_NE(session.Err.find("halvex> "), std::string::npos) << session.Err;
  EXPECT_NE(session.Err.find("Error: Table 'Missing' does not exist\n"), std::string::npos) << session.Err;
  EXPECT_TRUE(session.Err.starts_with("Error: ")) << "the corrupt file is reported and the session starts anyway";
  EXPECT_NE(ReadFile(directory / ".halvex_history").find(".count Photos"), std::string::npos);

  // With `-c` the terminal does not make the run interactive: the first failure still ends it with
  // status 1, and no prompt is printed.
  EXPECT_EQ(commands.ExitStatus, 1);
  EXPECT_EQ(commands.Out, "");
  EXPECT_EQ(commands.Err, "Error: Table 'Missing' does not exist\n");
}

TEST_F(ShellProcess, ResultsThatCannotBeWrittenFail) {
  const std::string album = MakeAlbum();
  // The shell runs through /bin/sh so its standard output can be sent to /dev/full; `$0` and `$1`
  // are the shell binary and the album path given after the script.
  const TProcessResult result = RunProcess("/bin/sh", {"-c", "exec \"$0\" \"$1\" -c .dump >/dev/full", kShell, album});
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_EQ(result.Err, "Error: cannot write the results to standard output\n");
}

TEST_F(ShellProcess, EngineErrorsCarryTheirNativeCode) {
  // Loading a file that does not exist fails with the engine's native code, and the message names
  // the file.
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
  // The corruptions are an empty file, a header cut short, the records cut short, a changed
  // signature, and a 0xFF written at byte 42, which the case names as the name length.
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
    // Each corrupt stream is tried both as a file argument and through `.load`.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{corrupt, "-c", ".tables"}, {"-c", ".load " + corrupt + "\n.tables"}}) {
      const TProcessResult result = Shell(arguments);
      EXPECT_EQ(result.ExitStatus, 1);
      EXPECT_EQ(result.Out, "") << "no command ran after the failed load";
      EXPECT_TRUE(result.Err.starts_with("Error: ")) << result.Err;
      EXPECT_NE(result.Err.find(" - Native error: "), std::string::npos) << result.Err;
      // A load error is a single line: no caret line follows it.
      EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
    }
  }
}

TEST_F(ShellProcess, AJournalKeepsOneRunsChangesForTheNextUntilASaveFoldsThemIn) {
  // The file starts with one record, and its index definition is passed to MakePhotos as well.
  const std::string file =
      MakePhotos("j.db4", "Photos", {{"a", std::nullopt, std::nullopt}}, {{"ById", {{"ID", 0, 1}}, false, true}});
  const std::string journal = PathOf("j.journal");
  const std::string stream = ReadFile(file);
  // The INSERT goes to the journal, not to the file, so the count of 2 holds only while that
  // journal is used.
  EXPECT_EQ(Output({"--journal", journal, file}, "INSERT INTO Photos (Title) VALUES ('b');\n.count Photos"), "2\n");
  // Not saved: the file is as it was, its journal holds the change, and a
  // run with the journal replays it.
  EXPECT_EQ(ReadFile(file), stream);
  EXPECT_EQ(Output({file}, ".count Photos"), "1\n");
  EXPECT_EQ(Output({"--journal", journal, file}, ".count Photos"), "2\n");
  // Saved over the file with its journal: the change is in the file, the
  // journal starts empty again.
  EXPECT_EQ(Output({"--journal", journal, file}, ".save Photos " + file), "");
  EXPECT_EQ(Output({file}, ".count Photos"), "2\n");
  // After the save the journal is back to the 48 bytes it holds when empty, yet the count read
  // with it is still 2, not 3.
  EXPECT_EQ(fs::file_size(journal), 48u);
  EXPECT_EQ(Output({"--journal", journal, file}, ".count Photos"), "2\n");

  // `--journal` without a file, with the same file twice, or with no path after it is a usage
  // error, exit status 2.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--journal", journal, "-c", ".tables"},
        {"--journal", journal, file, file, "-c", ".tables"}, {file, "-c", ".tables", "--journal"}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    EXPECT_EQ(Shell(arguments).ExitStatus, 2);
  }
}

}  // namespace
}  // namespace halvex::shell::testing
