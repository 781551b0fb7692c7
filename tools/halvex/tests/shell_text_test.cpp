// The shell between a UTF-8 (or other) terminal and a catalogue in the
// album's code page: names typed and shown, scripts, exports, refusals.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/client/table.h"
#include "platform/rtl/code_page.h"
#include "tools/halvex/tests/shell_fixture.h"

namespace halvex::shell::testing {
namespace {

// Each case runs the same .scan under a different locale or option against the fixture's
// windows-1250 catalogue. A locale that names no character set prints UTF-8, and an ISO-8859-2
// locale gets that charset's bytes. With --codepage cp1252 the first title comes out as UTF-8
// bytes other than kOsziUtf8 while the second still equals kAgnesUtf8, so the option changes how
// the stored bytes are read, not only how they are printed.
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
    // The options go first, then the catalogue, then -c, so --codepage is read before the file is
    // opened.
    arguments.insert(arguments.end(), {fans, "-c", ".scan fans 2"});
    const TProcessResult result = Shell(arguments, {}, c.Lang);
    EXPECT_EQ(result.ExitStatus, 0) << result.Err;
    // The rows are tab-separated under a header line, and the second row's empty Notes and Picture
    // fields print as nothing between the tabs.
    EXPECT_EQ(result.Out, "ID\tTitle\tNotes\tPicture\n1\t" + c.Oszi + "\t11\t8\n2\t" + c.Agnes + "\t\t\n");
  }
}

TEST_F(HungarianShell, NamesAreTypedAndShownInUtf8) {
  const std::string pictures = MakePhotos("k.db4", "F\xE9nyk\xE9pek", {{"x", std::nullopt, std::nullopt}});
  // The table is created under a name in code-page bytes. .tables shows it in UTF-8, and .count
  // finds it from a UTF-8 spelling in other letter case, accented capitals included.
  EXPECT_EQ(Output({pictures}, ".tables\n.count F\xC3\xA9nyk\xC3\xA9pek\n.count f\xC3\x89NYK\xC3\xA9PEK"),
            "F\xC3\xA9nyk\xC3\xA9pek\n1\n1\n")
      << "names ignore case, accented letters included";
  // A name that is valid and representable but absent still fails with status 1, and the error
  // repeats the name in UTF-8.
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
    // Every command is followed by .count fans in the same script, so the empty Out shows that the
    // refusal stops the script before the later count can print.
    const TProcessResult result = Shell({fans, "-c", command + "\n.count fans"});
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_EQ(result.Out, "");
    // A SQL statement is converted as a whole, so its message quotes the entire statement; a dot
    // command quotes only the offending argument.
    EXPECT_EQ(result.Err, command.starts_with("SELECT") ? "Error: 'SELECT '" + kChinese +
                                                              "';' cannot be written in code page windows-1250: it "
                                                              "holds '" + kChinese + "' (U+8868)\n"
                                                        : refusal);
  }
  // A byte that is not UTF-8 gets its own message, and the byte is echoed back raw.
  const TProcessResult malformed = Shell({fans, "-c", ".count fa\xFFns"});
  EXPECT_EQ(malformed.ExitStatus, 1);
  EXPECT_EQ(malformed.Err, "Error: 'fa\xFFns' is not valid UTF-8 text\n");
}

// The expected script comes from the engine itself: the same file is loaded into an in-memory
// table with every script option on, and inside its own block the table is closed and deleted
// before the shell runs.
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
  // The engine's script must hold the title in code-page bytes; without that, the comparisons
  // below would prove nothing about conversion.
  ASSERT_NE(script.find("'" + kOszi + "'"), std::string::npos) << script;
  const auto inCodePage = [](const std::string& utf8) {
    return platform::WideToAnsi(platform::Utf8ToWide(utf8), 1250);
  };
  const std::string lf = Output({fans}, ".dump fans");
  EXPECT_NE(lf.find("'" + kOsziUtf8 + "'"), std::string::npos) << lf;
  EXPECT_EQ(lf.find('\r'), std::string::npos);
  // The shell's dump uses LF line ends, so it is given CRLF ends and turned back into code page
  // 1250 before it is compared byte for byte with the engine's script.
  EXPECT_EQ(inCodePage(Crlf(lf)), script);
  // With --crlf only the code-page conversion is still needed.
  EXPECT_EQ(inCodePage(Output({"--crlf", fans}, ".dump fans")), script);
}

TEST_F(HungarianShell, ExportWritesMemoTextsInUtf8) {
  const std::string fans = MakeFans();
  const fs::path notes = directory / "notes";
  // Each .export prints how many files it wrote: one memo text, then two picture files named 1.jpg
  // and 3.bin after their row IDs.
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
  // A UTF-8 folder and file name go to the file system as typed; saving and loading back keeps all
  // three rows.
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

}  // namespace
}  // namespace halvex::shell::testing
