// The change journal's writer: records of every kind and size read back under
// every durability; creating, reopening and refusing journals; appends from
// several threads; when syncs happen; and failing writes and syncs, which
// must leave the file at its last whole record.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/exception.h"
#include "engine/storage/journal_reader.h"
#include "engine/storage/journal_writer.h"
#include "engine/storage/tests/support/journal_files.h"
#include "engine/storage/tests/support/stream_doubles.h"

namespace halvex::testing {
namespace {

using K = THalvexJournalRecordKind;
using D = THalvexJournalDurability;

THalvexJournalOptions Options(D durability, TJournalTestSystem* system = nullptr,
                              std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
  THalvexJournalOptions options;
  options.Durability = durability;
  options.GroupInterval = interval;
  options.System = system;
  return options;
}

template <typename Operation>
std::int32_t CodeOf(Operation&& operation) {
  try {
    operation();
  } catch (const EHalvexException& e) {
    return e.NativeError();
  }
  return 0;
}

TJournalReading ReadJournalFile(const std::string& path) {
  platform::TBytesStream stream(FileBytes(path));
  return ReadJournal(stream);
}

// The file's bytes up to its last whole record, which must be followed by
// nothing or by zeros only (a synced journal's room ahead).
std::vector<std::uint8_t> RecordBytes(const std::string& path) {
  std::vector<std::uint8_t> bytes = FileBytes(path);
  const TJournalReading reading = ReadJournalFile(path);
  EXPECT_EQ(reading.stop, THalvexJournalStop::jsEnd);
  bytes.resize(static_cast<std::size_t>(reading.wholeEnd));
  return bytes;
}

std::vector<TJournalEntry> ManyEntries() {
  const K kinds[] = {K::jrkInsert, K::jrkUpdate, K::jrkDelete, K::jrkEmptyTable, K::jrkGroupBegin, K::jrkGroupCommit};
  const std::size_t sizes[] = {0, 1, 4, 255, 4096, 65537, (3u << 20) + 7};
  std::vector<TJournalEntry> entries;
  std::uint32_t seed = 1;
  for (const std::size_t size : sizes)
    for (const K kind : kinds) entries.push_back({kind, PatternBytes(size, seed++, true)});
  return entries;
}

class JournalDurability : public ::testing::TestWithParam<D> {};

TEST_P(JournalDurability, RecordsOfEveryKindAndSizeReadBack) {
  TScratchDirectory directory;
  const std::string path = directory.File("t.journal");
  const std::vector<TJournalEntry> entries = ManyEntries();
  {
    THalvexJournalWriter writer(path, TestIdentity(), Options(GetParam()), THalvexJournalOpen::joCreate);
    for (const TJournalEntry& entry : entries) {
      writer.Append(entry.kind, entry.payload);
      writer.CheckInvariants();
    }
    // Read while open, as after a crash (the file still holds any zeros
    // ahead), through the reader's file window.
    THalvexJournalReader open(path);
    THalvexJournalRecord record;
    std::size_t count = 0;
    while (open.Next(record)) ++count;
    EXPECT_EQ(count, entries.size());
    EXPECT_EQ(open.Stop(), THalvexJournalStop::jsEnd);
    EXPECT_EQ(open.WholeEnd(), writer.Size());
    writer.Close();
  }
  const TJournalReading reading = ReadJournalFile(path);
  EXPECT_EQ(reading.header, THalvexJournalHeaderState::jhsValid);
  EXPECT_TRUE(reading.entries == entries);
  EXPECT_EQ(reading.stop, THalvexJournalStop::jsEnd);
  EXPECT_EQ(reading.wholeEnd, static_cast<std::int64_t>(std::filesystem::file_size(path)));
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));

  // Reopened for the same stream, it goes on behind the last record.
  {
    THalvexJournalWriter writer(path, TestIdentity(), Options(GetParam()), THalvexJournalOpen::joAppend);
    EXPECT_EQ(writer.Size(), reading.wholeEnd);
    writer.Append(K::jrkDelete, std::vector<std::uint8_t>{'z'});
    writer.Close();
  }
  const TJournalReading again = ReadJournalFile(path);
  ASSERT_EQ(again.entries.size(), entries.size() + 1);
  EXPECT_EQ(again.entries.back(), (TJournalEntry{K::jrkDelete, {'z'}}));
}

INSTANTIATE_TEST_SUITE_P(Modes, JournalDurability, ::testing::Values(D::jdSync, D::jdGrouped, D::jdNoSync),
                         [](const auto& info) {
                           return info.param == D::jdSync ? "Sync" : info.param == D::jdGrouped ? "Grouped" : "NoSync";
                         });

TEST(JournalWriter, CreateReplacesAnOldJournalWithAnEmptyOne) {
  TScratchDirectory directory;
  const std::string path = directory.File("t.journal");
  WriteFileBytes(path, JournalBytes(TestIdentity(1), {{K::jrkInsert, {1, 2, 3}}}));
  THalvexJournalWriter writer(path, TestIdentity(2), Options(D::jdSync), THalvexJournalOpen::joCreate);
  const TJournalReading reading = ReadJournalFile(path);
  EXPECT_EQ(reading.header, THalvexJournalHeaderState::jhsValid);
  EXPECT_TRUE(reading.entries.empty());
  EXPECT_EQ(FileBytes(path), JournalBytes(TestIdentity(2), {}));
  // A journal in a directory that does not exist cannot be created.
  EXPECT_EQ(CodeOf([&] {
              THalvexJournalWriter(directory.File("no/such/t.journal"), TestIdentity(), Options(D::jdSync),
                                   THalvexJournalOpen::joCreate);
            }),
            30990);
}

TEST(JournalWriter, AppendIsRefusedForAnotherStreamOrADamagedJournal) {
  TScratchDirectory directory;
  const std::string path = directory.File("t.journal");
  const std::vector<std::uint8_t> good = JournalBytes(TestIdentity(1), {{K::jrkInsert, {1}}, {K::jrkDelete, {2}}});
  std::vector<std::uint8_t> torn = good;
  torn.resize(torn.size() - 2);
  std::vector<std::uint8_t> badHeader = good;
  badHeader[10] ^= 4;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    THalvexJournalIdentity identity;
    std::int32_t code;
  };
  const Case cases[] = {
      {"other stream", good, TestIdentity(2), 30996},
      {"torn tail", torn, TestIdentity(1), 30997},
      {"damaged header", badHeader, TestIdentity(1), 30997},
      {"empty file", {}, TestIdentity(1), 30997},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(path, c.bytes);
    EXPECT_EQ(CodeOf([&] { THalvexJournalWriter(path, c.identity, Options(D::jdSync), THalvexJournalOpen::joAppend); }),
              c.code);
    EXPECT_EQ(FileBytes(path), c.bytes);  // left as it was, for the loader to keep aside
  }
  std::filesystem::remove(path);
  EXPECT_EQ(CodeOf([&] { THalvexJournalWriter(path, TestIdentity(1), Options(D::jdSync), THalvexJournalOpen::joAppend); }),
            30995);

  // After the tail is kept aside the journal takes changes again.
  WriteFileBytes(path, torn);
  THalvexJournalReader reader(path);
  THalvexJournalRecord record;
  while (reader.Next(record)) {
  }
  KeepDamagedJournalTail(path, reader.WholeEnd());
  THalvexJournalWriter writer(path, TestIdentity(1), Options(D::jdSync), THalvexJournalOpen::joAppend);
  writer.Append(K::jrkUpdate, std::vector<std::uint8_t>{9});
  writer.Close();
  EXPECT_EQ(ReadJournalFile(path).entries,
            (std::vector<TJournalEntry>{{K::jrkInsert, {1}}, {K::jrkUpdate, {9}}}));
}

TEST(JournalWriter, SecondWriterOnTheSameJournalIsRefused) {
  TScratchDirectory directory;
  const std::string path = directory.File("t.journal");
  THalvexJournalWriter first(path, TestIdentity(), Options(D::jdNoSync), THalvexJournalOpen::joCreate);
  EXPECT_EQ(CodeOf([&] { THalvexJournalWriter(path, TestIdentity(), Options(D::jdNoSync), THalvexJournalOpen::joAppend); }),
            30995);
  first.Close();
  EXPECT_NO_THROW(THalvexJournalWriter(path, TestIdentity(), Options(D::jdNoSync), THalvexJournalOpen::joAppend));
}

// A payload above the bound is refused before anything is written. The
// payload is reserved address space that is never touched.
TEST(JournalWriter, PayloadAboveTheBoundIsRefused) {
  TScratchDirectory directory;
  const std::string path = directory.File("t.journal");
  const std::size_t size = std::size_t{kJournalMaxPayload} + 1;
  void* block = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  THalvexJournalWriter writer(path, TestIdentity(), Options(D::jdSync), THalvexJournalOpen::joCreate);
  const std::vector<std::uint8_t> before = FileBytes(path);
  EXPECT_EQ(CodeOf([&] { writer.Append(K::jrkInsert, {static_cast<const std::uint8_t*>(block), size}); }), 30994);
  std::vector<std::uint8_t> payload;
  EXPECT_EQ(CodeOf([&] {
              THalvexJournalPayloadWriter(payload).WriteBytes({static_cast<const std::uint8_t*>(block), size});
            }),
            30994);
  ::munmap(block, size);
  EXPECT_TRUE(payload.empty());
  EXPECT_EQ(FileBytes(path), before);
  writer.Append(K::jrkInsert, std::vector<std::uint8_t>{1});
  EXPECT_EQ(ReadJournalFile(path).entries.size(), 1u);
}

// The checker notices a file changed behind the writer: cut inside the last
// record, or a byte other than zero in a synced journal's room ahead.
TEST(JournalWriter, InvariantsSeeAFileChangedBehindTheWriter) {
  struct Case {
    const char* name;
    D durability;
    std::function<void(const std::string& path, std::int64_t size)> change;
  };
  const Case cases[] = {
      {"cut", D::jdNoSync,
       [](const std::string& path, std::int64_t) {
         std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
       }},
      {"cut synced", D::jdSync,
       [](const std::string& path, std::int64_t size) {
         std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size - 1));
       }},
      {"a byte ahead", D::jdSync,
       [](const std::string& path, std::int64_t size) {
         std::vector<std::uint8_t> bytes = FileBytes(path);
         ASSERT_GT(bytes.size(), static_cast<std::size_t>(size) + 100);
         bytes[static_cast<std::size_t>(size) + 100] = 1;
         WriteFileBytes(path, bytes);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScratchDirectory directory;
    const std::string path = directory.File("t.journal");
    THalvexJournalWriter writer(path, TestIdentity(), Options(c.durability), THalvexJournalOpen::joCreate);
    writer.Append(K::jrkInsert, std::vector<std::uint8_t>{1, 2});
    EXPECT_NO_THROW(writer.CheckInvariants());
    c.change(path, writer.Size());
    EXPECT_EQ(CodeOf([&] { writer.CheckInvariants(); }), 30997);
  }
}

// A journal of many windows read from its file, where the windows are read
// ahead on a second thread and records straddle their ends, gives what a
// reading of the same bytes from memory gives: whole, at its end (also one
// of zeros), or up to damage several windows in.
TEST(JournalWriter, LongJournalReadFromItsFileReadsAsFromMemory) {
  TScratchDirectory directory;
  const std::string path = directory.File("t.journal");
  std::vector<TJournalEntry> entries;
  for (std::uint32_t i = 0; i < 2500; ++i) entries.push_back({K::jrkInsert, PatternBytes(1 + (i * 977) % 4000, i, true)});
  entries.push_back({K::jrkUpdate, PatternBytes((1u << 20) + 3, 9, true)});  // larger than a window
  for (std::uint32_t i = 0; i < 400; ++i) entries.push_back({K::jrkDelete, PatternBytes(3000 + i, i, true)});
  const std::vector<std::uint8_t> whole = JournalBytes(TestIdentity(), entries);
  std::vector<std::uint8_t> zeros = whole;
  zeros.resize(whole.size() + (3u << 20) / 2, 0);
  std::vector<std::uint8_t> damaged = whole;
  damaged[damaged.size() - 50000] ^= 0x10;
  const std::vector<std::uint8_t>* const files[] = {&whole, &zeros, &damaged};
  for (const auto* bytes : files) {
    WriteFileBytes(path, *bytes);
    THalvexJournalReader reader(path);
    const TJournalReading fromFile = ReadJournal(reader);
    const TJournalReading fromMemory = ReadJournal(*bytes);
    EXPECT_EQ(fromFile.stop, fromMemory.stop);
    EXPECT_EQ(fromFile.wholeEnd, fromMemory.wholeEnd);
    EXPECT_EQ(fromFile.offsets, fromMemory.offsets);
    EXPECT_TRUE(fromFile.entries == fromMemory.entries);
  }
  EXPECT_EQ(ReadJournal(whole).entries.size(), entries.size());
  EXPECT_NE(ReadJournal(damaged).stop, THalvexJournalStop::jsEnd);
}

// A synced journal left with its zeros ahead (a crash before Close) is
// reopened behind its last record, by a reader that checks the records
// again or by a caller that just read them; the next record takes the zeros'
// place. A disk that cannot take the zeros still takes the record alone.
TEST(JournalWriter, SyncedJournalLeftAheadGoesOnBehindItsLastRecord) {
  TScratchDirectory directory;
  const std::string path = directory.File("t.journal");
  const std::string crashed = directory.File("crashed.journal");
  const std::vector<TJournalEntry> first = {{K::jrkInsert, PatternBytes(5000, 1, true)},
                                            {K::jrkUpdate, PatternBytes(70, 2, true)}};
  std::int64_t end = 0;
  std::vector<std::uint8_t> snapshot;
  {
    THalvexJournalWriter writer(path, TestIdentity(), Options(D::jdSync), THalvexJournalOpen::joCreate);
    for (const TJournalEntry& entry : first) writer.Append(entry.kind, entry.payload);
    end = writer.Size();
    snapshot = FileBytes(path);
    writer.Close();
  }
  ASSERT_GT(static_cast<std::int64_t>(snapshot.size()), end);
  for (const std::int64_t knownEnd : {std::int64_t{-1}, end}) {
    SCOPED_TRACE(knownEnd);
    WriteFileBytes(crashed, snapshot);
    THalvexJournalOptions options = Options(D::jdSync);
    options.KnownEnd = knownEnd;
    THalvexJournalWriter writer(crashed, TestIdentity(), options, THalvexJournalOpen::joAppend);
    EXPECT_EQ(writer.Size(), end);
    writer.Append(K::jrkDelete, std::vector<std::uint8_t>{'z'});
    EXPECT_NO_THROW(writer.CheckInvariants());
    writer.Close();
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(crashed)), end + kJournalRecordOverhead + 1);
    std::vector<TJournalEntry> expected = first;
    expected.push_back({K::jrkDelete, {'z'}});
    EXPECT_EQ(ReadJournalFile(crashed).entries, expected);
  }
  {
    TJournalTestSystem system;
    std::filesystem::remove(path);
    THalvexJournalWriter writer(path, TestIdentity(), Options(D::jdSync, &system), THalvexJournalOpen::joCreate);
    system.failWriteAfter = static_cast<std::int64_t>(first[0].payload.size()) + kJournalRecordOverhead;
    writer.Append(first[0].kind, first[0].payload);
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(path)), writer.Size());
    EXPECT_NO_THROW(writer.CheckInvariants());
    writer.Append(first[1].kind, first[1].payload);
    EXPECT_NO_THROW(writer.CheckInvariants());
    writer.Close();
    EXPECT_EQ(ReadJournalFile(path).entries, first);
  }
}

// Several threads append at once: every record is whole, and each thread's
// records are in the order it appended them.
TEST(JournalWriter, ConcurrentAppendsKeepEachThreadsOrder) {
  TScratchDirectory directory;
  const std::string path = directory.File("t.journal");
  constexpr int kThreads = 4, kEach = 400;
  {
    THalvexJournalWriter writer(path, TestIdentity(), Options(D::jdGrouped, nullptr, std::chrono::milliseconds(2)),
                                THalvexJournalOpen::joCreate);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&writer, t] {
        std::vector<std::uint8_t> payload;
        for (int i = 0; i < kEach; ++i) {
          payload.clear();
          THalvexJournalPayloadWriter fields(payload);
          fields.WriteInt32(t);
          fields.WriteInt32(i);
          fields.WriteBytes(PatternBytes(static_cast<std::size_t>((i * 37 + t * 11) % 700), i * 10 + t, true));
          writer.Append(K::jrkInsert, payload);
        }
      });
    for (auto& thread : threads) thread.join();
    writer.CheckInvariants();
    writer.Close();
  }
  const TJournalReading reading = ReadJournalFile(path);
  ASSERT_EQ(reading.stop, THalvexJournalStop::jsEnd);
  ASSERT_EQ(reading.entries.size(), static_cast<std::size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const TJournalEntry& entry : reading.entries) {
    THalvexJournalPayloadReader fields(entry.payload);
    const int t = fields.ReadInt32();
    const int i = fields.ReadInt32();
    ASSERT_TRUE(t >= 0 && t < kThreads);
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
    const auto bytes = fields.ReadBytes();
    const auto expected = PatternBytes(static_cast<std::size_t>((i * 37 + t * 11) % 700), i * 10 + t, true);
    ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end()));
    EXPECT_TRUE(fields.AtEnd());
  }
}

TEST(JournalWriter, SyncsFollowTheDurability) {
  TScratchDirectory directory;
  const std::string path = directory.File("t.journal");
  const std::vector<std::uint8_t> payload = {1, 2, 3};
  struct Case {
    const char* name;
    D durability;
    std::chrono::milliseconds interval;
    int syncsAfterAppends;  // -1: not checked
    int syncsAfterClose;
  };
  // Creation syncs the header once. A grouped journal with a long interval
  // syncs nothing until it is closed, and then once.
  const Case cases[] = {
      {"sync", D::jdSync, std::chrono::milliseconds(20), 1 + 50, 1 + 50},
      {"grouped, long interval", D::jdGrouped, std::chrono::hours(1), 1, 2},
      {"no sync", D::jdNoSync, std::chrono::milliseconds(20), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TJournalTestSystem system;
    THalvexJournalWriter writer(path, TestIdentity(), Options(c.durability, &system, c.interval),
                                THalvexJournalOpen::joCreate);
    for (int i = 0; i < 50; ++i) writer.Append(K::jrkInsert, payload);
    EXPECT_EQ(system.syncs.load(), c.syncsAfterAppends);
    writer.Close();
    EXPECT_EQ(system.syncs.load(), c.syncsAfterClose);
    EXPECT_EQ(ReadJournalFile(path).entries.size(), 50u);
  }
}

// Within its interval a grouped journal syncs on its own, without Close.
TEST(JournalWriter, GroupedJournalSyncsWithinItsInterval) {
  TScratchDirectory directory;
  TJournalTestSystem system;
  THalvexJournalWriter writer(directory.File("t.journal"), TestIdentity(),
                              Options(D::jdGrouped, &system, std::chrono::milliseconds(5)), THalvexJournalOpen::joCreate);
  const int afterCreate = system.syncs.load();
  for (int round = 1; round <= 3; ++round) {
    writer.Append(K::jrkInsert, std::vector<std::uint8_t>{static_cast<std::uint8_t>(round)});
    // A bound on waiting, not a timing check: the sync is due after 5 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (system.syncs.load() < afterCreate + round && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(system.syncs.load(), afterCreate + round);
  }
  // Nothing appended since: closing has nothing to sync.
  writer.Close();
  EXPECT_EQ(system.syncs.load(), afterCreate + 3);
}

// A write that fails after some of the record's bytes leaves the file at its
// last whole record, raises, and the writer goes on taking changes.
TEST(JournalWriter, FailedWriteLeavesTheLastWholeRecord) {
  TScratchDirectory directory;
  const std::string path = directory.File("t.journal");
  const std::vector<std::uint8_t> payload = PatternBytes(1000, 5, true);
  const std::size_t recordSize = payload.size() + kJournalRecordOverhead;
  for (const D durability : {D::jdSync, D::jdGrouped, D::jdNoSync}) {
    for (const std::int64_t passed : {std::int64_t{0}, std::int64_t{1}, std::int64_t{4}, std::int64_t{5},
                                      std::int64_t{500}, static_cast<std::int64_t>(recordSize - 1)}) {
      SCOPED_TRACE(::testing::Message() << "durability " << static_cast<int>(durability) << ", " << passed
                                        << " bytes written");
      TJournalTestSystem system;
      system.maxPerWrite = 333;  // short writes are continued
      THalvexJournalWriter writer(path, TestIdentity(), Options(durability, &system), THalvexJournalOpen::joCreate);
      writer.Append(K::jrkInsert, payload);
      const std::vector<std::uint8_t> before = RecordBytes(path);
      system.failWriteAfter = passed;
      EXPECT_EQ(CodeOf([&] { writer.Append(K::jrkUpdate, payload); }), 30991);
      EXPECT_EQ(RecordBytes(path), before);
      EXPECT_EQ(writer.Size(), static_cast<std::int64_t>(before.size()));
      EXPECT_NO_THROW(writer.CheckInvariants());
      writer.Append(K::jrkDelete, std::vector<std::uint8_t>{7});
      EXPECT_NO_THROW(writer.CheckInvariants());
      writer.Close();
      EXPECT_EQ(ReadJournalFile(path).entries,
                (std::vector<TJournalEntry>{{K::jrkInsert, payload}, {K::jrkDelete, {7}}}));
    }
  }
}

// After a failed sync nothing is known about what reached the disk: the
// change is refused and so is every later one.
TEST(JournalWriter, FailedSyncRefusesFromThenOn) {
  TScratchDirectory directory;
  const std::string path = directory.File("t.journal");
  {
    TJournalTestSystem system;
    THalvexJournalWriter writer(path, TestIdentity(), Options(D::jdSync, &system), THalvexJournalOpen::joCreate);
    writer.Append(K::jrkInsert, std::vector<std::uint8_t>{1});
    const std::vector<std::uint8_t> before = RecordBytes(path);
    system.failSyncErrno = EIO;
    EXPECT_EQ(CodeOf([&] { writer.Append(K::jrkInsert, std::vector<std::uint8_t>{2}); }), 30992);
    EXPECT_EQ(RecordBytes(path), before);
    system.failSyncErrno = 0;
    EXPECT_EQ(CodeOf([&] { writer.Append(K::jrkInsert, std::vector<std::uint8_t>{3}); }), 30993);
    EXPECT_EQ(CodeOf([&] { writer.Sync(); }), 30993);
    EXPECT_EQ(CodeOf([&] { writer.Close(); }), 30992);
    EXPECT_EQ(RecordBytes(path), before);
  }
  {
    // A background sync that fails is reported by the next change and by Close.
    TJournalTestSystem system;
    THalvexJournalWriter writer(path, TestIdentity(), Options(D::jdGrouped, &system, std::chrono::milliseconds(1)),
                                THalvexJournalOpen::joCreate);
    system.failSyncErrno = EIO;
    writer.Append(K::jrkInsert, std::vector<std::uint8_t>{1});
    std::int32_t code = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (code == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      code = CodeOf([&] { writer.Append(K::jrkInsert, std::vector<std::uint8_t>{2}); });
    }
    EXPECT_EQ(code, 30993);
    EXPECT_EQ(CodeOf([&] { writer.Close(); }), 30992);
    EXPECT_EQ(CodeOf([&] { writer.Append(K::jrkInsert, std::vector<std::uint8_t>{3}); }), 30993);
  }
  {
    // An explicit sync of a no-sync journal that fails.
    TJournalTestSystem system;
    THalvexJournalWriter writer(path, TestIdentity(), Options(D::jdNoSync, &system), THalvexJournalOpen::joCreate);
    writer.Append(K::jrkInsert, std::vector<std::uint8_t>{1});
    system.failSyncErrno = EIO;
    EXPECT_EQ(CodeOf([&] { writer.Sync(); }), 30992);
    EXPECT_EQ(CodeOf([&] { writer.Append(K::jrkInsert, std::vector<std::uint8_t>{2}); }), 30993);
  }
  // Creation that cannot sync its header leaves nothing behind.
  std::filesystem::remove(path);
  TJournalTestSystem system;
  system.failSyncErrno = EIO;
  EXPECT_EQ(CodeOf([&] {
              THalvexJournalWriter(path, TestIdentity(), Options(D::jdSync, &system), THalvexJournalOpen::joCreate);
            }),
            30990);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));
}

}  // namespace
}  // namespace halvex::testing
