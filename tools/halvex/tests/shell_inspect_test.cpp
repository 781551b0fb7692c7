// .scan, .indexes and .check over sound and damaged catalogues.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/crc32.h"
#include "tools/halvex/tests/index_pages.h"
#include "tools/halvex/tests/shell_fixture.h"

namespace halvex::shell::testing {
namespace {

// The text expected after "Notice: " on standard error when loading rebuilds ByTitle, newline
// included.
std::string RebuiltByTitle(const std::string& table) {
  return "Index 'ByTitle' of table '" + table + "' was out of order under the current collation and has been rebuilt\n";
}

// IDs 1 to 4 cover a tab in a title, a backslash with CR LF, a null title with empty notes, and an
// empty title with nothing else.
TEST_F(ShellProcess, ScanPrintsRecordsWithNullsSizesAndEscapes) {
  const std::string odd = MakePhotos("odd.db4", "Odd",
                                     {{"tab\there", "x", kJpeg}, {"back\\slash\r\n", std::nullopt, std::nullopt},
                                      {std::nullopt, "", kBytes}, {"", std::nullopt, std::nullopt}});
  const std::string header = "ID\tTitle\tNotes\tPicture\n";
  const std::string rows[] = {"1\ttab\\there\t1\t8\n", "2\tback\\\\slash\\r\\n\t\t\n", "3\t\t\t3\n", "4\t\t\t\n"};
  const std::string all = header + rows[0] + rows[1] + rows[2] + rows[3];
  // Table names match in any letter case. A limit of 0 leaves only the header, and a limit above
  // the record count prints all four rows.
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
  // A word after the table that names no index is an error even when a limit follows, and a bad
  // limit is quoted as given. Each failure exits with 1 and prints nothing on standard output.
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
  // Each value's CRC is searched for as four bytes, lowest first, as the file is expected to store
  // it.
  for (const std::string& value : values) {
    const std::uint32_t crc = Crc32(value);
    std::string stored(4, '\0');
    for (int i = 0; i < 4; ++i) stored[static_cast<std::size_t>(i)] = static_cast<char>(crc >> (8 * i));
    const std::size_t at = file.find(stored);
    EXPECT_NE(at, std::string::npos);
    // A second match would leave the place of the damage in doubt, so exactly one match is
    // required.
    EXPECT_EQ(file.find(stored, at + 1), std::string::npos) << "the checksum is found once";
    // XOR with 0x10 flips one bit of the first stored byte.
    if (at != std::string::npos) file[at] = static_cast<char>(file[at] ^ 0x10);
  }
  return file;
}

TEST_F(HungarianShell, CheckPassesOnSoundFilesAndReportsEveryBrokenBlobValue) {
  const std::string fans = MakeFans();
  const std::string album = MakeAlbum();
  // .check with no table checks every loaded table, and table names match in any letter case.
  EXPECT_EQ(Output({fans, album}, ".check\n.check fans\n.check PHOTOS"), "ok\nok\nok\n");

  const std::string damaged = PathOf("damaged.db4");
  // Both stored blob values of fans get a broken checksum: the picture of record 1 and that of
  // record 3.
  WriteFile(damaged, WithBrokenChecksums(ReadFile(fans), {kJpeg, kBytes}));
  for (const std::string& command : {std::string(".check"), std::string(".check FANS")}) {
    SCOPED_TRACE(command);
    // The album is loaded too and must add no line to the report.
    const TProcessResult result = Shell({damaged, album, "-c", command + "\n.count fans"});
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_EQ(result.Err, "Error: .check found 2 problems\n");
    // The lines must appear in record order, each carrying the engine error; at moves past each
    // line found, so the second is searched for after the first.
    const std::string lines[] = {"fans: record 1, field Picture: ", "fans: record 3, field Picture: "};
    std::size_t at = 0;
    for (const std::string& line : lines) {
      at = result.Out.find(line, at);
      ASSERT_NE(at, std::string::npos) << result.Out;
      const std::size_t end = result.Out.find('\n', at);
      EXPECT_NE(result.Out.substr(at, end - at).find("Native error: 10089"), std::string::npos) << result.Out;
      at = end;
    }
    // Exactly two lines in all, so .count fans after the failed .check prints nothing.
    EXPECT_EQ(std::count(result.Out.begin(), result.Out.end(), '\n'), 2) << result.Out;
  }
  // Checking only Photos passes, and counting fans still works: the damage shows only when the
  // blob values are read.
  EXPECT_EQ(Output({damaged, album}, ".check Photos\n.count fans"), "ok\n3\n") << "the file loads; reading is what fails";
}

// Titles enough for several leaves under one node.
std::vector<TPhoto> ManyPhotos(int count) {
  std::vector<TPhoto> photos;
  for (int i = 0; i < count; ++i) {
    char title[16];
    // 7919 shares no factor with 600, so (i * 7919) % 600 takes each value from 0 to 599 once, in
    // scattered order; i = 1 gives t00119.
    std::snprintf(title, sizeof title, "t%05d", (i * 7919) % count);
    photos.push_back({title, std::nullopt, std::nullopt});
  }
  return photos;
}

// PK is both unique and primary but is listed only as PRIMARY, and Newest lists two descending
// columns; each Small index fits one page at depth 1.
TEST_F(ShellProcess, IndexesShowColumnsOptionsKindPagesAndDepth) {
  const std::string small = MakePhotos("small.db4", "Small", {{"b", std::nullopt, std::nullopt}, {"a", "x", kJpeg}},
                                       {{"PK", {{"ID", 0, 0}}, true, true},
                                        {"ByTitle", {{"Title", 0, 1}}},
                                        {"Newest", {{"Title", 1, 1}, {"ID", 1, 0}}, true}});
  const std::string many = MakePhotos("many.db4", "Many", ManyPhotos(600));
  std::string bytes = ReadFile(many);
  // Counting in-use slots in the saved bytes gives the expected page count, since ByTitle is the
  // only index of Many.
  const TIndexPages pages(bytes);
  ASSERT_TRUE(pages.Found());
  std::int32_t used = 0;
  for (std::int32_t slot = 0; slot < pages.SlotCount(); ++slot) used += pages.InUse(slot) ? 1 : 0;
  // More than two leaves need a node above them, hence the depth of 2 expected below.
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
  // With no files loaded only the header is printed.
  EXPECT_EQ(Output({}, ".indexes"), "Table\tIndex\tColumns\tKind\tPages\tDepth\n");
}

// Damage done to the index pages of a saved file, as a faulty writer or a
// bad disk leaves it. Each is loaded, then found by .check without a crash.
TEST_F(ShellProcess, CheckReportsDamagedIndexes) {
  // The sound file is built once, and each case damages a fresh copy.
  const std::string sound = ReadFile(MakePhotos("many.db4", "Many", ManyPhotos(600)));
  // Problems gives the expected report lines and the error count. Pointing entry 0 of the first
  // leaf at another record lists that record twice and drops its own; pointing it at slot 5000
  // also drops its own.
  const struct {
    const char* Name;
    std::function<void(TIndexPages&)> Damage;
    std::vector<std::string> Problems;  // beginnings of the lines
  } cases[] = {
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
    // The damage changes bytes in place through the TIndexPages reference, so writing bytes saves
    // it.
    c.Damage(pages);
    const std::string damaged = PathOf("damaged.db4");
    WriteFile(damaged, bytes);
    // The closing .count would add a line if the failing .check let the script continue, which the
    // line count below would catch.
    const TProcessResult result = Shell({damaged, "-c", ".check\n.count Many"});
    EXPECT_EQ(result.ExitStatus, 1);
    // One problem is reported in the singular, more in the plural.
    EXPECT_EQ(result.Err, "Error: .check found " + std::to_string(c.Problems.size()) +
                              (c.Problems.size() == 1 ? " problem\n" : " problems\n"));
    // Each problem must begin a line, and the line count must match the problem count, so no other
    // lines appear.
    for (const std::string& problem : c.Problems)
      EXPECT_TRUE(result.Out.starts_with(problem) || result.Out.find("\n" + problem) != std::string::npos)
          << problem << " in\n" << result.Out;
    EXPECT_EQ(static_cast<std::size_t>(std::count(result.Out.begin(), result.Out.end(), '\n')), c.Problems.size())
        << result.Out;
    // Other commands on the damaged file may fail but must exit normally; RunProcess gives -1 when
    // a signal ended the child.
    for (const char* command : {".indexes", ".scan Many ByTitle"}) {
      const TProcessResult other = Shell({damaged, "-c", command});
      EXPECT_TRUE(other.ExitStatus == 0 || other.ExitStatus == 1) << command << " ended by a signal";
    }
  }
  // Keys out of order are what a text index written under another collation
  // looks like: the load rebuilds the index from the records and says so.
  std::string bytes = sound;
  TIndexPages pages(bytes);
  ASSERT_TRUE(pages.Found());
  // Swapping entries 3 and 4 keeps the same records but puts two keys out of order, which the load
  // repairs: the run exits with 0, .check passes and all 600 records count.
  pages.SwapEntries(pages.FirstLeaf(), 3, 4);
  const std::string swapped = PathOf("swapped.db4");
  WriteFile(swapped, bytes);
  const TProcessResult result = Shell({swapped, "-c", ".check\n.count Many"});
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Out, "ok\n600\n");
  EXPECT_EQ(result.Err, std::string("Notice: ") + RebuiltByTitle("Many"));
}

// "cs" and "zs" are letters of their own in Hungarian, after "c" and "z";
// accented vowels sort with their base letters.
TEST_F(HungarianShell, IndexesAreInHungarianOrder) {
  const std::string fans = MakePhotos("vu.db4", "fans",
                                      {{kOszi, std::nullopt, std::nullopt}, {"cukor", std::nullopt, std::nullopt},
                                       {kAgnes, std::nullopt, std::nullopt}, {"alma", std::nullopt, std::nullopt},
                                       {"csiga", std::nullopt, std::nullopt}, {"Zs\xF3" "fi", std::nullopt, std::nullopt},
                                       {"zab", std::nullopt, std::nullopt}});
  // Rows come in Hungarian collation order, with the windows-1250 titles shown in UTF-8.
  EXPECT_EQ(Output({fans}, ".scan fans ByTitle"),
            "ID\tTitle\tNotes\tPicture\n"
            "3\t" + kAgnesUtf8 + "\t\t\n"
            "4\talma\t\t\n"
            "2\tcukor\t\t\n"
            "5\tcsiga\t\t\n"
            "1\t" + kOsziUtf8 + "\t\t\n"
            "7\tzab\t\t\n"
            "6\tZs\xC3\xB3" "fi\t\t\n");
  // Index names match in any letter case, and the limit keeps the first two rows in index order.
  EXPECT_EQ(Output({fans}, ".scan fans bytitle 2"), "ID\tTitle\tNotes\tPicture\n3\t" + kAgnesUtf8 + "\t\t\n4\talma\t\t\n");
  EXPECT_EQ(Output({fans}, ".check"), "ok\n");
  // Under another collation the stored order is no longer the index's: the
  // load puts the index in this collation's order and says so.
  const TProcessResult elsewhere = Shell({fans, "-c", ".check\n.scan fans ByTitle 3"}, {}, "en_US.UTF-8");
  EXPECT_EQ(elsewhere.ExitStatus, 0);
  // Under this collation csiga sorts before cukor, so the first three rows end with csiga.
  EXPECT_EQ(elsewhere.Out, "ok\nID\tTitle\tNotes\tPicture\n3\t" + kAgnesUtf8 + "\t\t\n4\talma\t\t\n5\tcsiga\t\t\n");
  EXPECT_EQ(elsewhere.Err, std::string("Notice: ") + RebuiltByTitle("fans"));
}

// The issue as a new user meets it: a table made and saved by the shell
// under a Hungarian collation ("cukor" before "csiga"), loaded where the C
// locale's collation is in force ("csiga" first).
TEST_F(ShellProcess, ATextIndexSavedUnderAnotherCollationIsRebuiltWhenLoaded) {
  // Unlike Shell, which sets LANG, this sets LC_ALL and removes LANG, LC_COLLATE and LC_CTYPE.
  auto under = [](const std::string& locale) {
    return std::vector<std::string>{"LC_ALL=" + locale, "LANG", "LC_COLLATE", "LC_CTYPE"};
  };
  const std::string saved = PathOf("t.db4");
  // The shell itself creates, fills and saves the table, so the saved index was built under
  // Hungarian collation.
  const TProcessResult hungarian =
      RunProcess(kShell,
                 {"-c", "CREATE TABLE t (n INTEGER, Title VARCHAR(20));\nCREATE INDEX ByTitle ON t (Title);\n"
                        "INSERT INTO t VALUES (1, 'csiga'); INSERT INTO t VALUES (2, 'cukor');\n"
                        "INSERT INTO t VALUES (3, 'cz');\nSELECT Title FROM t WHERE Title >= 'cz' ORDER BY Title;\n.save t " + saved},
                 {}, false, under("hu_HU.UTF-8"));
  ASSERT_EQ(hungarian.ExitStatus, 0) << hungarian.Err;
  // cz comes before csiga because cs sorts after every other c in Hungarian.
  ASSERT_EQ(hungarian.Out, "Title\ncz\ncsiga\n") << "the Hungarian order";

  const std::string again = PathOf("again.db4");
  const TProcessResult plain = RunProcess(
      kShell,
      {saved, "-c", "SELECT n FROM t WHERE Title = 'csiga';\nSELECT Title FROM t WHERE Title >= 'cz';\n.check\n.save t " + again},
      {}, false, under("C.UTF-8"));
  EXPECT_EQ(plain.ExitStatus, 0);
  // After the rebuild, equality still finds csiga, and >= 'cz' returns only cz because csiga and
  // cukor now sort before it.
  EXPECT_EQ(plain.Out, "n\n1\nTitle\ncz\nok\n");
  EXPECT_EQ(plain.Err, "Notice: Index 'ByTitle' of table 't' was out of order under the current collation and has been rebuilt\n");
  // What the rebuilt table saves is in this collation's order already.
  const TProcessResult reloaded = RunProcess(kShell, {again, "-c", "SELECT Title FROM t WHERE Title >= 'cukor' ORDER BY Title"}, {},
                                             false, under("C.UTF-8"));
  EXPECT_EQ(reloaded.ExitStatus, 0);
  EXPECT_EQ(reloaded.Out, "Title\ncukor\ncz\n");
  // No notice appears, because the index saved after the rebuild already follows the C order.
  EXPECT_EQ(reloaded.Err, "");
}

}  // namespace
}  // namespace halvex::shell::testing
