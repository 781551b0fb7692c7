// The change journal's bytes and its reader: the format pinned against
// hand-built bytes, torn tails at every byte, single bit flips everywhere,
// headers of every kind of wrong, payload fields read past their end, and
// keeping damaged journals aside without losing a byte.

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/exception.h"
#include "engine/storage/journal_reader.h"
#include "engine/storage/journal_record.h"
#include "engine/storage/tests/support/journal_files.h"
#include "engine/storage/tests/support/stream_doubles.h"

namespace halvex::testing {
namespace {

using K = THalvexJournalRecordKind;

// Copies the characters of text byte for byte into a vector, so payloads can be written as short
// strings.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Six records with one of each kind, where the group begin and commit records have empty payloads,
// so a whole journal stays small. The flip test below relies on that.
std::vector<TJournalEntry> SmallEntries() {
  return {{K::jrkInsert, Bytes("key=1;a")},
          {K::jrkGroupBegin, {}},
          {K::jrkUpdate, Bytes("old=1;new=2;bc")},
          {K::jrkDelete, Bytes("2")},
          {K::jrkGroupCommit, {}},
          {K::jrkEmptyTable, Bytes("x")}};
}

TEST(JournalFormat, BytesArePinned) {
  // The usual CRC-32 check value, and zeros that do not hash to zero.
  EXPECT_EQ(JournalCrc32("123456789", 9), 0xCBF43926u);
  // Five zero bytes do not give a CRC of zero. The test on trailing zeros relies on this, because
  // a run of zeros can never pass as a valid record CRC.
  const std::uint8_t zeros[5] = {};
  EXPECT_EQ(JournalCrc32(zeros, 5), 0xC622F71Du);
  // The third argument starts from an earlier CRC. Feeding "12345" and then "6789" must give the
  // same value as one pass over all nine bytes.
  EXPECT_EQ(JournalCrc32("6789", 4, JournalCrc32("12345", 5)), 0xCBF43926u);

  // The header fields are filled with values whose byte order is easy to see: StreamId holds the
  // bytes F0 to FF.
  THalvexJournalIdentity identity;
  for (std::uint8_t i = 0; i < 16; ++i) identity.StreamId[i] = static_cast<std::uint8_t>(0xF0 + i);
  identity.StreamSize = 0x0102030405060708;
  identity.StreamCrc = 0xDEADBEEF;
  // The expected header is built by hand. It holds the signature, then version 1 as four
  // little-endian bytes, then the 16-byte StreamId.
  std::vector<std::uint8_t> header = {'H', 'X', 'J', 'L', 1, 0, 0, 0};
  for (std::uint8_t i = 0; i < 16; ++i) header.push_back(static_cast<std::uint8_t>(0xF0 + i));
  // StreamSize follows as eight little-endian bytes, and StreamCrc follows as four little-endian
  // bytes.
  for (const std::uint8_t b : {8, 7, 6, 5, 4, 3, 2, 1}) header.push_back(b);
  for (const std::uint8_t b : {0xEF, 0xBE, 0xAD, 0xDE}) header.push_back(b);
  // The fields are padded with zeros to 44 bytes. A little-endian CRC-32 of those 44 bytes
  // follows, which makes the header 48 bytes long.
  header.resize(44, 0);
  // zlib's crc32 computes the same CRC-32 as JournalCrc32, so the header's CRC is checked against
  // a second implementation.
  const uLong headerCrc = ::crc32(0, header.data(), 44);
  for (int shift = 0; shift < 32; shift += 8) header.push_back(static_cast<std::uint8_t>(headerCrc >> shift));
  const auto encoded = EncodeJournalHeader(identity);
  EXPECT_EQ(std::vector<std::uint8_t>(encoded.begin(), encoded.end()), header);

  std::vector<std::uint8_t> record;
  EncodeJournalRecord(K::jrkUpdate, Bytes("abc"), record);
  // A record is a four-byte little-endian payload length (3 here) and one kind byte (2 for
  // jrkUpdate), followed by the payload. Its trailing CRC covers all eight of these bytes.
  std::vector<std::uint8_t> expected = {3, 0, 0, 0, 2, 'a', 'b', 'c'};
  const uLong recordCrc = ::crc32(0, expected.data(), 8);
  for (int shift = 0; shift < 32; shift += 8) expected.push_back(static_cast<std::uint8_t>(recordCrc >> shift));
  EXPECT_EQ(record, expected);

  std::vector<std::uint8_t> file = header;
  file.insert(file.end(), expected.begin(), expected.end());
  // A 48-byte header plus one 12-byte record must read to the end, with wholeEnd at 60, the file
  // size.
  const TJournalReading reading = ReadJournal(file);
  ASSERT_EQ(reading.header, THalvexJournalHeaderState::jhsValid);
  EXPECT_EQ(reading.entries, (std::vector<TJournalEntry>{{K::jrkUpdate, Bytes("abc")}}));
  EXPECT_EQ(reading.stop, THalvexJournalStop::jsEnd);
  EXPECT_EQ(reading.wholeEnd, static_cast<std::int64_t>(file.size()));
}

// Zeros after the last whole record, to the end of the file, are the end: a
// synced journal keeps its file ahead of its records with them, and a crash
// can leave them behind the last write. They never read as records (kind 0 is
// invalid, and the CRC of zeros is not 0, above). Anything but zeros among
// them, or a torn record before them, is still a damaged tail.
TEST(JournalFormat, ZerosAfterTheLastRecordAreTheEnd) {
  // This file holds only whole records. Each case below appends a different tail to it.
  const std::vector<std::uint8_t> whole = JournalBytes(TestIdentity(), SmallEntries());
  std::vector<std::uint8_t> torn;
  EncodeJournalRecord(K::jrkInsert, Bytes("torn"), torn);
  // The record for "torn" is 13 bytes long. Cutting it to 6 keeps its length, its kind and one
  // payload byte, so it is a torn record.
  torn.resize(6);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> tail;  // after the whole records
    bool end;
  };
  const auto zeros = [](std::size_t n) { return std::vector<std::uint8_t>(n, 0); };
  // The tail is 4095 zeros followed by a single 1. One nonzero byte at the very end turns the
  // whole run into a damaged tail.
  auto zerosThenOne = zeros(4096);
  zerosThenOne.back() = 1;
  auto tornThenZeros = torn;
  tornThenZeros.resize(4096, 0);
  // The zero runs of 1, 5, 9 and 13 bytes fall below, inside and past the 9-byte record overhead.
  // The last run of zeros is longer than one mebibyte.
  const Case cases[] = {
      {"1 zero", zeros(1), true},
      {"5 zeros", zeros(5), true},
      {"9 zeros", zeros(9), true},
      {"13 zeros", zeros(13), true},
      {"a window and more of zeros", zeros((1u << 20) + 5), true},
      {"zeros then a byte", zerosThenOne, false},
      {"a torn record then zeros", tornThenZeros, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = whole;
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    const TJournalReading reading = ReadJournal(bytes);
    // In every case all six records come back and wholeEnd stays at the end of the whole records.
    // Only the stop differs: it is jsEnd just for the tails made only of zeros.
    EXPECT_EQ(reading.entries, SmallEntries());
    EXPECT_EQ(reading.wholeEnd, static_cast<std::int64_t>(whole.size()));
    EXPECT_EQ(reading.stop == THalvexJournalStop::jsEnd, c.end);
  }
}

// A record whose CRC checks out but whose kind byte is unknown stops the reading with jsBadKind.
// The records before it are kept.
TEST(JournalFormat, ValidCrcWithUnknownKindEndsTheReading) {
  std::vector<std::uint8_t> bytes = JournalBytes(TestIdentity(), {{K::jrkInsert, Bytes("a")}});
  const std::int64_t whole = static_cast<std::int64_t>(bytes.size());
  for (const std::uint8_t kind : {0, 7, 255}) {
    SCOPED_TRACE(static_cast<int>(kind));
    std::vector<std::uint8_t> record;
    EncodeJournalRecord(K::jrkInsert, Bytes("b"), record);
    // The kind byte sits at offset 4, right after the length. The CRC over the first 6 bytes
    // (length, kind and the one payload byte) is then recomputed, so the kind is the only thing
    // wrong.
    record[4] = kind;
    const uLong crc = ::crc32(0, record.data(), 6);
    for (int i = 0; i < 4; ++i) record[6 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    std::vector<std::uint8_t> file = bytes;
    file.insert(file.end(), record.begin(), record.end());
    const TJournalReading reading = ReadJournal(file);
    EXPECT_EQ(reading.entries.size(), 1u);
    EXPECT_EQ(reading.stop, THalvexJournalStop::jsBadKind);
    EXPECT_EQ(reading.wholeEnd, whole);
  }
}

// Cut at every byte of the last two records: exactly the whole records before
// the cut come back, and the tail is reported unless the cut falls on a
// record boundary.
TEST(JournalFormat, CutAtEveryByteOfTheLastTwoRecords) {
  std::vector<TJournalEntry> entries = SmallEntries();
  // These two larger records come last. Cutting at every byte from the start of the 309-byte
  // record to the end of the 26-byte one gives 335 cuts.
  entries.push_back({K::jrkInsert, PatternBytes(300, 1, true)});
  entries.push_back({K::jrkUpdate, PatternBytes(17, 2, true)});
  const std::vector<std::uint8_t> bytes = JournalBytes(TestIdentity(), entries);
  const TJournalReading whole = ReadJournal(bytes);
  ASSERT_EQ(whole.entries, entries);
  // offsets holds the start of each record in the file. The first cut falls at the start of the
  // record before last.
  const std::int64_t firstCut = whole.offsets[entries.size() - 2];
  for (std::int64_t cut = firstCut; cut < static_cast<std::int64_t>(bytes.size()); ++cut) {
    SCOPED_TRACE(cut);
    const TJournalReading reading =
        ReadJournal(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut));
    std::size_t before = 0;
    // This counts the records that end at or before the cut. A record ends at its offset plus the
    // 9-byte overhead plus its payload size.
    while (before < entries.size() &&
           whole.offsets[before] + kJournalRecordOverhead + static_cast<std::int64_t>(entries[before].payload.size()) <=
               cut)
      ++before;
    ASSERT_EQ(reading.entries, std::vector<TJournalEntry>(entries.begin(), entries.begin() + before));
    // boundary is where the last whole record ends. The reading is a clean end only when the cut
    // lands exactly on that point.
    const std::int64_t boundary = before == entries.size() ? cut : whole.offsets[before];
    EXPECT_EQ(reading.wholeEnd, boundary);
    EXPECT_EQ(reading.stop == THalvexJournalStop::jsEnd, boundary == cut);
  }
}

// One bit flipped anywhere in a small journal: no record that differs from
// what was written comes back, and the reading ends at or before the flip.
TEST(JournalFormat, EveryBitFlipIsCaught) {
  const std::vector<TJournalEntry> entries = SmallEntries();
  const std::vector<std::uint8_t> bytes = JournalBytes(TestIdentity(), entries);
  // The journal is about 125 bytes, so there are fewer than 1600 single-bit variants to read.
  ASSERT_LT(bytes.size(), 200u);  // small enough for every bit
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<std::uint8_t> flipped = bytes;
      flipped[at] ^= static_cast<std::uint8_t>(1u << bit);
      const TJournalReading reading = ReadJournal(flipped);
      SCOPED_TRACE(::testing::Message() << "byte " << at << " bit " << bit);
      // Any flip inside the header breaks either the signature or the header CRC. The reader then
      // gives no records at all.
      if (at < static_cast<std::size_t>(kJournalHeaderSize)) {
        EXPECT_EQ(reading.header, THalvexJournalHeaderState::jhsDamaged);
        EXPECT_TRUE(reading.entries.empty());
        continue;
      }
      ASSERT_LE(reading.entries.size(), entries.size());
      for (std::size_t i = 0; i < reading.entries.size(); ++i) EXPECT_EQ(reading.entries[i], entries[i]);
      // The record that holds the flipped bit never counts as whole. This is true whether the flip
      // hits its length, its kind, its payload or its CRC, so wholeEnd cannot pass the flipped
      // byte.
      EXPECT_LE(reading.wholeEnd, static_cast<std::int64_t>(at));
      EXPECT_NE(reading.stop, THalvexJournalStop::jsEnd);
    }
  }
}

TEST(JournalFormat, HeaderStates) {
  const auto valid = EncodeJournalHeader(TestIdentity());
  const std::vector<std::uint8_t> whole(valid.begin(), valid.end());
  std::vector<std::uint8_t> otherVersion = whole;
  // The version is set to 2 and the CRC at bytes 44 to 47 is recomputed. Only the version is then
  // wrong, so the header is jhsUnsupported and not jhsDamaged.
  otherVersion[4] = 2;
  const uLong crc = ::crc32(0, otherVersion.data(), 44);
  for (int i = 0; i < 4; ++i) otherVersion[44 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  std::vector<std::uint8_t> badSignature = whole;
  // The signature is changed but the CRC is left as it was, so the header reads as damaged.
  badSignature[0] = 'h';
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    THalvexJournalHeaderState state;
  };
  // An empty input is jhsEmpty, and any input shorter than 48 bytes is cut short. Forty-eight
  // zeros fail the CRC check.
  const Case cases[] = {
      {"empty", {}, THalvexJournalHeaderState::jhsEmpty},
      {"one byte", {'H'}, THalvexJournalHeaderState::jhsCutShort},
      {"half", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 24), THalvexJournalHeaderState::jhsCutShort},
      {"all but one", std::vector<std::uint8_t>(whole.begin(), whole.end() - 1), THalvexJournalHeaderState::jhsCutShort},
      {"zeros", std::vector<std::uint8_t>(48, 0), THalvexJournalHeaderState::jhsDamaged},
      {"signature", badSignature, THalvexJournalHeaderState::jhsDamaged},
      {"version 2", otherVersion, THalvexJournalHeaderState::jhsUnsupported},
      {"valid", whole, THalvexJournalHeaderState::jhsValid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::TBytesStream stream(c.bytes);
    THalvexJournalReader reader(stream, "test");
    EXPECT_EQ(reader.HeaderState(), c.state);
    THalvexJournalRecord record;
    // Next yields nothing even for the valid header, because these inputs hold no records.
    EXPECT_FALSE(reader.Next(record));
    const bool valid = c.state == THalvexJournalHeaderState::jhsValid;
    // Every header state except jhsValid is reported the same way: a stop of jsBadHeader, a
    // damaged tail, and WholeEnd at 0.
    EXPECT_EQ(reader.Stop(), valid ? THalvexJournalStop::jsEnd : THalvexJournalStop::jsBadHeader);
    EXPECT_EQ(reader.HasDamagedTail(), !valid);
    EXPECT_EQ(reader.WholeEnd(), valid ? kJournalHeaderSize : 0);
    EXPECT_EQ(reader.Extends(TestIdentity()), valid);
  }
}

TEST(JournalFormat, IdentityNamesOneStream) {
  const THalvexJournalIdentity written = TestIdentity(3);
  // A loader can compute the size and CRC of its table but has no StreamId. The identity's Extends
  // accepts an all-zero StreamId when the size and CRC match.
  THalvexJournalIdentity loader = written;  // what a loader computes: no StreamId
  loader.StreamId = {};
  THalvexJournalIdentity otherSize = loader, otherCrc = loader, otherId = written;
  ++otherSize.StreamSize;
  otherCrc.StreamCrc ^= 1;
  otherId.StreamId[5] ^= 1;
  EXPECT_TRUE(written.Extends(written));
  EXPECT_TRUE(written.Extends(loader));
  EXPECT_FALSE(written.Extends(otherSize));
  EXPECT_FALSE(written.Extends(otherCrc));
  // A StreamId that differs in one byte fails Extends, even though the size and CRC are the same.
  EXPECT_FALSE(written.Extends(otherId));

  const std::vector<std::uint8_t> bytes = JournalBytes(written, SmallEntries());
  platform::TBytesStream stream(bytes);
  THalvexJournalReader reader(stream, "test");
  EXPECT_EQ(reader.HeaderState(), THalvexJournalHeaderState::jhsValid);
  EXPECT_EQ(reader.Identity(), written);
  EXPECT_FALSE(reader.Extends(otherCrc));

  // The identity of a stream: its size and the usual CRC-32 of its bytes.
  const std::vector<std::uint8_t> saved = PatternBytes(200000, 9, true);
  platform::TBytesStream table(saved);
  // The position is moved away from the start before computing the identity. The CRC must still
  // cover all 200000 bytes, and the position must come back as it was.
  table.SetPosition(777);
  const THalvexJournalIdentity identity = JournalIdentityOfStream(table, "table");
  EXPECT_EQ(identity.StreamSize, 200000);
  EXPECT_EQ(identity.StreamCrc, static_cast<std::uint32_t>(::crc32(0, saved.data(), 200000)));
  EXPECT_FALSE(identity.HasStreamId());
  EXPECT_EQ(table.Position(), 777);
  // Two newly made StreamIds must differ from each other.
  EXPECT_TRUE(NewJournalStreamId() != NewJournalStreamId());
}

TEST(JournalFormat, PayloadFieldsRoundTripAndStopAtTheEnd) {
  std::vector<std::uint8_t> payload;
  THalvexJournalPayloadWriter writer(payload);
  const std::vector<std::uint8_t> blob = PatternBytes(70000, 4, true);
  writer.WriteUInt8(0xAB);
  writer.WriteUInt16(0xBEEF);
  writer.WriteInt32(-5);
  writer.WriteInt64(-0x123456789A);
  writer.WriteString("Kutya");
  writer.WriteBytes(blob);
  writer.WriteBytes({});
  writer.WriteRaw(Bytes("end"));
  // Payload fields are little-endian and carry no tags: 0xAB, then EF BE, then -5 as FB FF FF FF.
  EXPECT_EQ(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 7),
            (std::vector<std::uint8_t>{0xAB, 0xEF, 0xBE, 0xFB, 0xFF, 0xFF, 0xFF}));

  THalvexJournalPayloadReader reader(payload);
  EXPECT_EQ(reader.ReadUInt8(), 0xAB);
  EXPECT_EQ(reader.ReadUInt16(), 0xBEEF);
  EXPECT_EQ(reader.ReadInt32(), -5);
  EXPECT_EQ(reader.ReadInt64(), -0x123456789A);
  EXPECT_EQ(reader.ReadString(), "Kutya");
  const auto read = reader.ReadBytes();
  EXPECT_TRUE(std::equal(read.begin(), read.end(), blob.begin(), blob.end()));
  EXPECT_TRUE(reader.ReadBytes().empty());
  const auto tail = reader.ReadRaw(3);
  EXPECT_EQ(std::string(tail.begin(), tail.end()), "end");
  EXPECT_TRUE(reader.AtEnd());

  // Every field read at every shortened end raises, also a length that
  // claims far more than is there (nothing is allocated for it).
  std::vector<std::uint8_t> hostile;
  // This is a four-byte length of 0xFFFFFFFF with only one byte after it.
  THalvexJournalPayloadWriter(hostile).WriteUInt32(0xFFFFFFFFu);
  hostile.push_back('x');
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::function<void(THalvexJournalPayloadReader&)> read;
  };
  // Each case gives one byte fewer than its field needs. For ReadBytes this means either too few
  // bytes for the four-byte length, or a length of 3 with only 2 bytes behind it.
  const Case cases[] = {
      {"uint8", {}, [](auto& r) { r.ReadUInt8(); }},
      {"uint16", {1}, [](auto& r) { r.ReadUInt16(); }},
      {"uint32", {1, 2, 3}, [](auto& r) { r.ReadUInt32(); }},
      {"int64", {1, 2, 3, 4, 5, 6, 7}, [](auto& r) { r.ReadInt64(); }},
      {"raw", {1, 2}, [](auto& r) { r.ReadRaw(3); }},
      {"bytes length", {1, 0}, [](auto& r) { r.ReadBytes(); }},
      {"bytes body", {3, 0, 0, 0, 'a', 'b'}, [](auto& r) { r.ReadBytes(); }},
      {"hostile length", hostile, [](auto& r) { r.ReadString(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THalvexJournalPayloadReader r(c.bytes);
    try {
      c.read(r);
      ADD_FAILURE() << "no exception";
    } catch (const EHalvexException& e) {
      EXPECT_EQ(e.NativeError(), 30999);
    }
    // A failed read leaves the position at 0, because each read checks the remaining bytes before
    // it consumes any.
    EXPECT_EQ(r.Position(), 0u);
  }
}

TEST(JournalFiles, DamagedTailIsKeptAsideAndCutOff) {
  TScratchDirectory directory;
  const std::string path = directory.File("table.journal");
  const std::vector<std::uint8_t> good = JournalBytes(TestIdentity(), SmallEntries());
  std::vector<std::uint8_t> damaged = good;
  // This appends a record header whose length is 32 with kind 1, followed by only four payload
  // bytes. The result is a torn tail 9 bytes long.
  for (const std::uint8_t b : {0x20, 0, 0, 0, 1, 0x68, 0x61, 0x6C, 0x66}) damaged.push_back(b);
  WriteFileBytes(path, damaged);
  // A tail kept before must stay as it is.
  WriteFileBytes(path + ".damaged-1", Bytes("earlier"));

  THalvexJournalReader reader(path);
  THalvexJournalRecord record;
  // Next is called until it returns false, so WholeEnd and HasDamagedTail describe the whole file.
  while (reader.Next(record)) {
  }
  ASSERT_TRUE(reader.HasDamagedTail());
  ASSERT_EQ(reader.WholeEnd(), static_cast<std::int64_t>(good.size()));
  const std::string aside = KeepDamagedJournalTail(path, reader.WholeEnd());
  // The suffix ".damaged-1" is already taken, so the tail goes to the first free number.
  EXPECT_EQ(aside, path + ".damaged-2");
  // The kept file holds exactly the bytes after WholeEnd, and the journal itself is cut back to
  // its whole records.
  EXPECT_EQ(FileBytes(aside), std::vector<std::uint8_t>(damaged.begin() + good.size(), damaged.end()));
  EXPECT_EQ(FileBytes(path + ".damaged-1"), Bytes("earlier"));
  EXPECT_EQ(FileBytes(path), good);
  EXPECT_EQ(ReadJournal(good).stop, THalvexJournalStop::jsEnd);

  // A cut outside the records is refused and changes nothing.
  for (const std::int64_t cut : {std::int64_t{0}, kJournalHeaderSize - 1, static_cast<std::int64_t>(good.size()) + 1}) {
    try {
      KeepDamagedJournalTail(path, cut);
      ADD_FAILURE() << cut;
    } catch (const EHalvexException& e) {
      EXPECT_EQ(e.NativeError(), 30998);
    }
    EXPECT_EQ(FileBytes(path), good);
  }
  // None of the refused calls created a file to hold a tail.
  EXPECT_FALSE(std::filesystem::exists(path + ".damaged-3"));
}

TEST(JournalFiles, WholeJournalIsKeptAsideUnderAFreeName) {
  TScratchDirectory directory;
  const std::string path = directory.File("t.journal");
  // Each round writes a journal and keeps it aside. The whole file is renamed to the first free
  // ".other-N", and the journal path is left empty.
  for (int round = 1; round <= 3; ++round) {
    const std::vector<std::uint8_t> bytes = JournalBytes(TestIdentity(static_cast<std::uint8_t>(round)), {});
    WriteFileBytes(path, bytes);
    EXPECT_EQ(KeepJournalAside(path, "other"), path + ".other-" + std::to_string(round));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(FileBytes(path + ".other-" + std::to_string(round)), bytes);
  }
  // The first kept copy is not overwritten by the later rounds.
  EXPECT_EQ(FileBytes(path + ".other-1"), JournalBytes(TestIdentity(1), {}));
  try {
    // The journal path no longer exists at this point, so keeping it aside raises.
    KeepJournalAside(path, "damaged");
    ADD_FAILURE();
  } catch (const EHalvexException& e) {
    EXPECT_EQ(e.NativeError(), 30998);
  }
}

TEST(JournalFiles, MissingFileCannotBeRead) {
  TScratchDirectory directory;
  try {
    // Opening a reader on a path that does not exist raises in the constructor.
    THalvexJournalReader reader(directory.File("none"));
    ADD_FAILURE();
  } catch (const EHalvexException& e) {
    EXPECT_EQ(e.NativeError(), 30995);
  }
}

// Bytes the size promises but the stream does not give are a read failure,
// not a torn tail that would be cut off.
TEST(JournalFiles, ShortReadIsRaisedNotTakenForDamage) {
  class TShortStream : public platform::TBytesStream {
   public:
    using platform::TBytesStream::TBytesStream;
    std::int64_t Read(void* buffer, std::int64_t count) override {
      // Once the position reaches three bytes into the first record, reads return 0, even though
      // the stream's size promises more.
      if (Position() >= kJournalHeaderSize + 3) return 0;
      return platform::TBytesStream::Read(buffer, count);
    }
  };
  TShortStream stream(JournalBytes(TestIdentity(), SmallEntries()));
  THalvexJournalReader reader(stream, "short");
  THalvexJournalRecord record;
  try {
    // Next raises instead of returning false, and no damaged tail is reported. Because of this,
    // the file is not cut off.
    reader.Next(record);
    ADD_FAILURE();
  } catch (const EHalvexException& e) {
    EXPECT_EQ(e.NativeError(), 30995);
  }
  EXPECT_FALSE(reader.HasDamagedTail());
}

// The seed corpus of the journal reader's fuzz target. Every committed seed
// must read as it was made; with HALVEX_WRITE_FUZZ_SEEDS set in the
// environment they are written afresh into fuzz/corpus instead.
TEST(JournalFiles, FuzzSeedsRead) {
  std::vector<TJournalEntry> fields;
  // Each payload holds a uint8, an int64, a uint8 and a Bytes field that grows by 20 bytes per
  // record. The kinds alternate between insert and update.
  for (int i = 0; i < 4; ++i) {
    std::vector<std::uint8_t> payload;
    THalvexJournalPayloadWriter writer(payload);
    writer.WriteUInt8(static_cast<std::uint8_t>(i));
    writer.WriteInt64(1000 + i);
    writer.WriteUInt8(1);
    writer.WriteBytes(PatternBytes(static_cast<std::size_t>(i * 20), static_cast<std::uint32_t>(i)));
    fields.push_back({i % 2 ? K::jrkUpdate : K::jrkInsert, payload});
  }
  std::vector<std::uint8_t> torn = JournalBytes(TestIdentity(), SmallEntries());
  // Dropping the last 3 bytes cuts into the CRC of the final 10-byte record, so the reading stops
  // with jsCutShort.
  torn.resize(torn.size() - 3);
  struct Seed {
    const char* name;
    std::vector<std::uint8_t> bytes;
    THalvexJournalStop stop;
  };
  const Seed seeds[] = {
      {"header_only", JournalBytes(TestIdentity(), {}), THalvexJournalStop::jsEnd},
      {"every_kind", JournalBytes(TestIdentity(), SmallEntries()), THalvexJournalStop::jsEnd},
      {"fields", JournalBytes(TestIdentity(), fields), THalvexJournalStop::jsEnd},
      {"torn_tail", torn, THalvexJournalStop::jsCutShort},
  };
  // HALVEX_SOURCE_DIR must be defined at build time. The seeds are files named after each seed,
  // stored in the corpus directory.
  const std::string corpus = std::string(HALVEX_SOURCE_DIR) + "/fuzz/corpus/journal_reader/";
  const bool write = std::getenv("HALVEX_WRITE_FUZZ_SEEDS") != nullptr;
  for (const Seed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    // In write mode each seed is written before it is read back. Otherwise the committed file must
    // match the built bytes exactly and read to the same stop.
    if (write) WriteFileBytes(corpus + seed.name, seed.bytes);
    const std::vector<std::uint8_t> bytes = FileBytes(corpus + seed.name);
    EXPECT_EQ(bytes, seed.bytes);
    EXPECT_EQ(ReadJournal(bytes).stop, seed.stop);
  }
}

}  // namespace
}  // namespace halvex::testing
