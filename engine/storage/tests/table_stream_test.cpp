// The table stream: what the engine writes is compared byte for byte with
// streams built by hand from the format, hand-built streams load into the
// tables they describe, and the header's refusals carry their codes.

#include "engine/storage/table_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/storage/memory_manager.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/tests/support/memory_table_fixture.h"
#include "engine/storage/tests/support/stream_bytes.h"
#include "engine/storage/tests/support/table_stream_tables.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

// The header of the format, field by field.
void Header(TStreamBytes& out, std::int64_t recordCount, std::int64_t bodySize, std::int32_t storedBodySize,
            std::uint8_t algorithm, std::uint8_t mode, std::string_view name, std::int64_t counter,
            double version = 4.2) {
  // The header is 42 bytes before the name, at these offsets: signature 0, version 4, record count
  // 12, body size 20, a zero eight-byte field 28, the four-byte stored body size 36, algorithm 40,
  // mode 41, and the name at 42; the write tests read bytes 20, 36, 40 and 41 by these offsets.
  out.Chars("ACS1").F64(version).I64(recordCount).I64(bodySize).I64(0).I32(storedBodySize);
  // Name writes one length byte and then the characters, so "T" takes 2 bytes; the eight-byte
  // object-ID counter follows directly after it.
  out.U8(algorithm).U8(mode).Name(name).I64(counter);
}

// The section of a page manager that holds no pages.
void EmptyPageSection(TStreamBytes& out) { out.I32(0).I32(0).I32(50).U16(4096).U16(0).I32(0).I32(0).I32(0); }

// The two bytes a null value takes in these streams, here a field default with no value; the CHECK
// case below shows the same pair read back as a null maximum.
void NullValue(TStreamBytes& out) { out.U8(0).U8(255); }

using TableStreamTest = TMemoryTableFixture;

// --- writing -----------------------------------------------------------------------

TEST_F(TableStreamTest, AnEmptyTableWritesItsHeaderDefinitionsAndNoLayout) {
  // Field IDs come from the database's object-ID counter in the order fields are added, so A gets
  // 1 and B gets 2.
  THalvexFieldDefs fields;
  fields.AddField("A", hftInteger, 0);
  // B is a varchar of size 3 whose default "xy" is written below as three bytes with a trailing
  // zero.
  fields.AddField("B", hftVarchar, 3)->DefaultValue.SetAsString("xy");
  THalvexIndexDefs indexes;
  // The index is created third and draws ObjectID 3, which is why the header's counter is 3 and
  // the index is written with I32(3).
  auto* index = static_cast<THalvexIndexDef*>(indexes.InternalAddCreated(nullptr));
  index->SetName("ByB");
  index->Unique = 1;
  // The column refers to B by name, which is how the index record ends with Name("B").
  index->Columns.push_back({"B", 1, 0});
  auto& table = CreateTable("T", fields, indexes);

  TStreamBytes expected;
  // Header value 123 stays, mode 0 is written as 1, the counter is 3: two
  // fields and an index drew ObjectIDs.
  Header(expected, 0, 0, 123, 0, 1, "T", 3);
  expected.I32(0);  // no auto-increment field, so no sequence
  expected.I32(2);
  // Field A: name, ID 1, base type 7, field type 7, size 0, and then its null default.
  expected.Name("A").I32(1).U8(7).U8(7).I32(0);
  NullValue(expected);
  // The same three-byte size as given to AddField, written after base type 3 and field type 2.
  expected.Name("B").I32(2).U8(3).U8(2).I32(3);
  expected.U8(3).U8(0).I32(3).Chars(std::string_view("xy\0", 3));
  expected.I32(0);  // constraints
  // One index: name, its ObjectID 3, flags, one column B.
  expected.I32(1).Name("ByB").I32(3).U8(0).U8(1).U8(0).I32(1).I32(-1).Name("B").U8(1).U8(0);
  // No records were inserted, so the page section is empty and nothing follows it: the stream ends
  // here.
  EmptyPageSection(expected);

  // SaveTable passes algorithm 0, header value 123 and mode 0; the expected header above shows 123
  // kept and mode 1.
  EXPECT_EQ(SaveTable(table, 0, 123, 0), expected.bytes);
}

TEST_F(TableStreamTest, EveryFieldKindWithDefaultsNullsAndBlobsIsWrittenAsBuiltByHand) {
  // The same kinds, fields and contents are used by the hand-built stream, so any difference in a
  // field kind's layout breaks byte equality.
  const std::vector<TFieldKind> kinds = EveryFieldKind();
  // The fourth argument is the record capacity, which is also read back as Capacity() in the
  // reload test.
  auto& table = CreateTable("K", *EveryKindFields(kinds), {}, 4);
  FillEveryKindTable(table, &session, kinds);
  EXPECT_EQ(SaveTable(table, 0, 7, 1), EveryKindStream(kinds, EveryKindHeader::Plain).bytes);
}

TEST_F(TableStreamTest, ABodyCompressedAsAWholeCarriesBothSizesInTheHeader) {
  const std::vector<TFieldKind> kinds = EveryFieldKind();
  auto& table = CreateTable("K", *EveryKindFields(kinds), {}, 4);
  FillEveryKindTable(table, &session, kinds);
  // With algorithm 1 the 2097152 passed as header value is not written; offset 36 holds the
  // compressed size instead, as checked below.
  const std::vector<std::uint8_t> saved = SaveTable(table, 1, 2097152, 9);
  EXPECT_EQ(saved, EveryKindStream(kinds, EveryKindHeader::Deflated).bytes);
  // Offsets 20 and 36: the raw body's size and the compressed size.
  const std::vector<std::uint8_t> body = EveryKindBody(kinds, 0).bytes;
  EXPECT_EQ(ReadLe(saved, 20, 8), body.size());
  // The stored size equals the body deflated with the same 9 passed as the mode, so the mode picks
  // the deflate level here.
  EXPECT_EQ(ReadLe(saved, 36, 4), Deflate(body.data(), body.size(), 9).size());
}

TEST_F(TableStreamTest, AnUncompressedBodyKeepsTheCallersHeaderValueAndNoBodySize) {
  auto& table = CreateTable("T", AlbumLikeFields());
  struct Case {
    std::int64_t value;
    std::uint8_t mode;
  };
  // Three cases: zero, a large value and a negative one; mode 0 checks the 0 to 1 rewrite.
  for (const Case c : {Case{0, 0}, Case{2097152, 9}, Case{-5, 3}}) {
    const std::vector<std::uint8_t> saved = SaveTable(table, 0, c.value, c.mode);
    EXPECT_EQ(ReadLe(saved, 20, 8), 0u);
    // Read back as signed so the -5 case compares as -5 rather than as 4294967291.
    EXPECT_EQ(static_cast<std::int32_t>(ReadLe(saved, 36, 4)), c.value);
    EXPECT_EQ(saved[40], 0);
    EXPECT_EQ(saved[41], c.mode == 0 ? 1 : c.mode);
  }
  THalvexMemoryStream stream;
  // Two to the 32nd does not fit the four-byte field at offset 36, so an uncompressed save refuses
  // it rather than truncating.
  EXPECT_THROW(table.SaveToStream(stream, 0, false, std::int64_t{1} << 32, 1), platform::ERangeError);
}

TEST_F(TableStreamTest, ANullBlobWritesNoEntryAndItsSlotAsItIs) {
  auto& table = CreateTable("T", AlbumLikeFields(0), {}, 8);
  {
    TTableClient client(table, &session);
    // No picture is given, so Picture is NULL and no BLOB entry is written after the record.
    ASSERT_TRUE(client.Insert("none", 1));
  }
  const std::vector<std::uint8_t> saved = SaveTable(table, 0, 0, 1);
  // ID, Title(40), Number, Picture: 1 + 4 + 41 + 4 + 8 bytes of record.
  constexpr std::size_t kRecordSize = 58;
  ASSERT_GE(saved.size(), kRecordSize);
  // Since nothing follows the last record, the only record is the final 58 bytes of the stream.
  const std::size_t record = saved.size() - kRecordSize;
  EXPECT_EQ(saved[record], 0xF8);  // Picture NULL, the unused bits as the buffer had them
  // The 8-byte Picture slot at the end of the record is written as zeros, just as the buffer held
  // it.
  EXPECT_EQ(std::vector<std::uint8_t>(saved.end() - 8, saved.end()), std::vector<std::uint8_t>(8, 0));
}

TEST_F(TableStreamTest, NamesTooLongForTheirLengthFieldsAreRangeErrors) {
  THalvexLocalCursor creator;
  // 256 characters exceed what a one-byte length can count, so saving must fail.
  creator.TableName = std::string(256, 'n');
  THalvexTableData& table = *database.GetTableData(creator);
  table.CreateTable(creator, AlbumLikeFields(), THalvexConstraintDefs(), THalvexIndexDefs());
  THalvexMemoryStream stream;
  EXPECT_THROW(table.SaveToStream(stream, 0, false, 0, 1), platform::ERangeError);
  EXPECT_EQ(stream.Size(), 0) << "refused before anything is written";

  // A NOT NULL name is written as L + 1 in one byte: 254 characters at most.
  struct Case {
    std::size_t length;
    bool fits;
  };
  // 254 + 1 = 255 fits in one byte; 255 + 1 = 256 does not.
  for (const Case c : {Case{254, true}, Case{255, false}}) {
    THalvexConstraintDefs constraints;
    auto* notNull = static_cast<THalvexConstraintDefNotNull*>(constraints.InternalAddCreated(nullptr));
    notNull->Table.Name = std::string(c.length, 't');
    THalvexMemoryStream out;
    if (c.fits) {
      constraints.SaveToStream(out);
      // For 254 characters this is 4 + 1 + 1 + 4 + 12 + 2 + 256 + 2 = 282 bytes.
      EXPECT_EQ(out.Size(), 4 + 1 + 1 + 4 + 12 + 2 + (c.length + 2) + 2);
    } else {
      EXPECT_THROW(constraints.SaveToStream(out), platform::ERangeError);
    }
  }
}

// --- reading -----------------------------------------------------------------------

TEST_F(TableStreamTest, HandBuiltStreamsLoadIntoTheTablesTheyDescribe) {
  const std::vector<TFieldKind> kinds = EveryFieldKind();
  // Each body kind loads into its own fresh database so counters and table names start empty.
  for (EveryKindHeader header : {EveryKindHeader::Plain, EveryKindHeader::Deflated}) {
    SCOPED_TRACE(header == EveryKindHeader::Plain ? "plain body" : "deflated body");
    THalvexMemoryDatabaseData fresh("FRESH");
    TTestSession freshSession(&fresh);
    const std::vector<std::uint8_t> stream = EveryKindStream(kinds, header).bytes;
    THalvexTableData& table = LoadThroughCursor(fresh, freshSession, stream);
    EXPECT_EQ(table.TableName(), "K");
    // The counter after the load equals the stream's counter, one above the kinds' field IDs.
    EXPECT_EQ(fresh.ObjectIDCounter(), static_cast<std::int64_t>(kinds.size()) + 1);
    ExpectEveryKindTable(table, &freshSession, kinds);
    // What was read is what is written again.
    const bool plain = header == EveryKindHeader::Plain;
    // The plain stream was built with header value 7 and mode 1; the deflated one carries sizes,
    // so its header value 0 is not kept and mode 9 selects the level.
    EXPECT_EQ(plain ? SaveTable(table, 0, 7, 1) : SaveTable(table, 1, 0, 9), stream);
  }
}

TEST_F(TableStreamTest, IndexPagesWrittenElsewhereAreKeptAndWrittenBackUnchanged) {
  TStreamBytes stream;
  // The counter 40 is arbitrary; the field and index IDs 11 and 12 below need not follow it.
  Header(stream, 0, 0, 0, 0, 1, "P", 40);
  stream.I32(0).I32(1).Name("A").I32(11).U8(7).U8(7).I32(0);
  NullValue(stream);
  stream.I32(0);
  stream.I32(1).Name("ByA").I32(12).U8(0).U8(0).U8(1).I32(1).I32(1).Name("A").U8(0).U8(0);
  // Two slots of 8 bytes, page 1 in use.
  stream.I32(2).I32(1).I32(50).U16(8).U16(0).I32(1).I32(2).I32(1).U8(0x02);
  // The two 8-byte pages' raw contents, which must come back unchanged in the page buffer.
  stream.Chars("page0...").Chars("page1!!!");

  THalvexTableData& table = LoadThroughCursor(database, session, stream.bytes);
  const THalvexPageSection& pages = table.IndexManager()->PageSection();
  EXPECT_EQ(pages.Capacity(), 2);
  EXPECT_EQ(pages.PageSize(), 8);
  EXPECT_EQ(pages.UsedPageCount(), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pages.Pages()), 16), "page0...page1!!!");
  // RootPageNo and Primary come from the index record above, not from the page contents.
  EXPECT_EQ(table.IndexManager()->IndexDefs().Items(0)->RootPageNo, 1);
  EXPECT_EQ(table.IndexManager()->IndexDefs().Items(0)->Primary, 1);
  // The pages are kept as loaded, so saving reproduces the stream byte for byte.
  EXPECT_EQ(SaveTable(table, 0, 0, 1), stream.bytes);
}

TEST_F(TableStreamTest, ConstraintsOfEveryKindAreReadAndWrittenBack) {
  TStreamBytes stream;
  Header(stream, 0, 0, 0, 0, 1, "C", 60);
  stream.I32(0).I32(1).Name("A").I32(1).U8(7).U8(7).I32(0);
  NullValue(stream);
  // Six constraints follow, in the order Items(0) to Items(5) returns them.
  stream.I32(6);
  // NOT NULL: IDs, then names as L + 1 and L with the characters.
  stream.U8(3).Name("NN").I32(50).I32(-1).I32(7).I32(1).U8(1).U8(0).U8(2).Name("C").U8(2).Name("A");
  // CHECK, with an Int32 minimum and a null maximum.
  stream.U8(4).Name("CK").I32(51).I32(0).I32(7).I32(1).U8(2).Name("r").U8(2).Name("C").U8(2).Name("A");
  // The CHECK's minimum: base type 7 as for integer fields, then a four-byte value -3.
  stream.U8(7).U8(0).I32(4).I32(-3);
  NullValue(stream);
  // UNIQUE and PRIMARY: counts as four bytes.
  stream.U8(2).Name("UQ").I32(52).I32(0).I32(7).I32(12).I32(1).U8(0).I32(2).Name("C").I32(3).Name("IX");
  stream.I32(1).I32(1).I32(2).Name("A");
  stream.U8(0).Name("PK").I32(53).I32(0).I32(7).I32(13).I32(1).U8(0).I32(2).Name("C").I32(4).Name("PIX");
  stream.I32(0);
  // FOREIGN KEY and its mirror: names with four-byte lengths.
  stream.U8(1).Name("FK").I32(54).I32(1).Chars("O").I32(8).I32(6).Chars("FK_Act").I32(9);
  // The foreign key's action and match bytes, read back as DeleteAction 1 and MatchType 2.
  stream.U8(1).U8(4).U8(2).I32(1).I32(1).I32(1).Chars("A");
  stream.U8(5).Name("FA").I32(55).I32(1).Chars("R").I32(10).I32(2).Chars("FR").I32(11);
  stream.U8(4).U8(2).U8(0).I32(0);
  stream.I32(0);
  EmptyPageSection(stream);

  THalvexTableData& table = LoadThroughCursor(database, session, stream.bytes);
  const THalvexConstraintDefs& constraints = table.ConstraintManager()->ConstraintDefs();
  ASSERT_EQ(constraints.Count(), 6);
  // With any constraint loaded the manager must report that constraints exist.
  EXPECT_FALSE(table.ConstraintManager()->NoConstraints());
  EXPECT_TRUE(constraints.HasForeignKeys());
  EXPECT_TRUE(constraints.HasForeignKeyActions());
  // Items(1) is the CHECK because it is written second.
  const auto& check = static_cast<const THalvexConstraintDefCheck&>(*constraints.Items(1));
  EXPECT_EQ(check.Reserved.Name, "r");
  EXPECT_EQ(check.MinValue.AsInt32(), -3);
  EXPECT_TRUE(check.MaxValue.IsNull());
  const auto& unique = static_cast<const THalvexConstraintDefUnique&>(*constraints.Items(2));
  EXPECT_EQ(unique.Index, (THalvexNameAndID{"IX", 12}));
  EXPECT_EQ(unique.Columns, (std::vector<THalvexNameAndID>{{"A", 1}}));
  const auto& key = static_cast<const THalvexConstraintDefForeignKey&>(*constraints.Items(4));
  EXPECT_EQ(key.OtherTable, (THalvexNameAndID{"O", 8}));
  EXPECT_EQ(key.Partner, (THalvexNameAndID{"FK_Act", 9}));
  EXPECT_EQ(key.DeleteAction, 1);
  EXPECT_EQ(key.MatchType, 2);
  // Reading keeps the constraint bytes exactly, including the reserved name "r" and the null
  // maximum.
  EXPECT_EQ(SaveTable(table, 0, 0, 1), stream.bytes);
  // The loaded keys were never linked to a partner: the table is freed whole.
  database.FreeTable(&table);
}

TEST_F(TableStreamTest, AnUnknownConstraintTypeIsRefused) {
  TStreamBytes stream;
  Header(stream, 0, 0, 0, 0, 1, "C", 1);
  stream.I32(0).I32(1).Name("A").I32(1).U8(7).U8(7).I32(0);
  NullValue(stream);
  // Type byte 6 is followed by 40 zero bytes; the type is refused before any of them is used.
  stream.I32(1).U8(6).Fill(40, 0);
  ExpectHalvexError(30316, "Unknown Constraint Type: '6'", [&] { LoadThroughCursor(database, session, stream.bytes); });
  // A refused load leaves no table registered in the database.
  EXPECT_EQ(database.TableCount(), 0);
}

TEST_F(TableStreamTest, VersionsFrom102To42AreReadAndOthersRefusedWithTheirCodes) {
  struct Case {
    double version;
    std::int32_t code;  // 0: accepted
    const char* text;
  };
  // The codes follow the numeric value, not the two-decimal text: 1.015 prints as 1.01 but gets
  // 10455, whereas 1.01 gets 10454, and 1.005 prints 1.00 with 10454.
  const Case cases[] = {
      {4.2, 0, ""},
      {1.02, 0, ""},
      {3.0, 0, ""},
      {4.3, 10162, "Invalid version number = 4.30. Should be 4.20"},
      {1.015, 10455, "Invalid version number = 1.01. Should be 4.20"},
      {1.01, 10454, "Invalid version number = 1.01. Should be 4.20"},
      {1.005, 10454, "Invalid version number = 1.00. Should be 4.20"},
      {1.0, 10443, "Invalid version number = 1.00. Should be 4.20"},
      {-2.0, 10443, "Invalid version number = -2.00. Should be 4.20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    THalvexMemoryDatabaseData fresh("FRESH");
    TTestSession freshSession(&fresh);
    TStreamBytes stream;
    Header(stream, 0, 0, 0, 0, 1, "V", 1, c.version);
    stream.I32(0).I32(1).Name("A").I32(1).U8(7).U8(7).I32(0);
    NullValue(stream);
    // Zero constraints and zero indexes.
    stream.I32(0).I32(0);
    EmptyPageSection(stream);
    if (c.code == 0) {
      // An accepted version loads the single field A.
      EXPECT_EQ(LoadThroughCursor(fresh, freshSession, stream.bytes).FieldDefs().Count(), 1);
    } else {
      ExpectHalvexError(c.code, c.text, [&] { LoadThroughCursor(fresh, freshSession, stream.bytes); });
      EXPECT_EQ(fresh.TableCount(), 0);
    }
  }
}

TEST_F(TableStreamTest, AWrongSignatureIsRefused) {
  TStreamBytes stream;
  Header(stream, 0, 0, 0, 0, 1, "S", 1);
  // Index 3 is the last signature byte, turning ACS1 into ACS2.
  stream.bytes[3] = '2';
  ExpectHalvexError(10161, "Invalid signature = ACS2. Should be ACS1",
                    [&] { LoadThroughCursor(database, session, stream.bytes); });
  EXPECT_EQ(database.TableCount(), 0);
}

TEST_F(TableStreamTest, AFreeMapWithFewerRecordsThanTheHeaderIsRefused) {
  TStreamBytes stream;
  // The header announces 3 records, so the free map must hold three.
  Header(stream, 3, 0, 0, 0, 1, "R", 1);
  stream.I32(0).I32(1).Name("A").I32(1).U8(7).U8(7).I32(0);
  NullValue(stream);
  stream.I32(0).I32(0);
  EmptyPageSection(stream);
  // Capacity 8, slots 0 and 2 occupied: two records where three are announced.
  stream.I32(8).U8(0).I32(0).I32(2).U8(0xFA);
  // Three records of 5 bytes each, enough that the refusal comes from the slot count rather than a
  // short read.
  stream.Fill(3 * 5, 0);
  ExpectHalvexError(10454, "Invalid record No = 3", [&] { LoadThroughCursor(database, session, stream.bytes); });
  EXPECT_EQ(database.TableCount(), 0);
}

// Values no writer produces are refused with the code of the field read.
TEST_F(TableStreamTest, ValuesThatCannotBeUsedAreRefusedBeforeUse) {
  // Header, then a body up to the fields with one field written by field().
  auto start = [](TStreamBytes& out, std::int64_t records, auto field) {
    Header(out, records, 0, 0, 0, 1, "B", 9);
    out.I32(0).I32(1);
    // The caller writes exactly one field, so a broken field is the first thing read after the
    // field count.
    field(out);
  };
  auto integer = [](TStreamBytes& out) {
    out.Name("A").I32(1).U8(7).U8(7).I32(0);
    NullValue(out);
  };
  // Zero constraints, zero indexes, an empty page section; cases with records add their free map
  // after this.
  auto tail = [](TStreamBytes& out) {
    out.I32(0).I32(0);
    EmptyPageSection(out);
  };
  struct Case {
    const char* what;
    std::function<void(TStreamBytes&)> build;
    std::int32_t code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"base type not the field type's",
       [&](auto& o) { start(o, 0, [](auto& f) { f.Name("A").I32(1).U8(8).U8(7).I32(0).Fill(16, 0); }); }, 10187,
       "Invalid stream value: BaseType = 8"},
      {"field type without base type",
       [&](auto& o) { start(o, 0, [](auto& f) { f.Name("A").I32(1).U8(0).U8(36).I32(0).Fill(16, 0); }); }, 10188,
       "Invalid stream value: FieldType = 36"},
      {"negative string size",
       [&](auto& o) { start(o, 0, [](auto& f) { f.Name("A").I32(1).U8(3).U8(2).I32(-2).Fill(16, 0); }); }, 10189,
       "Invalid stream value: Size = -2"},
      {"BLOB algorithm above 3",
       [&](auto& o) {
         start(o, 0, [](auto& f) { f.Name("A").I32(1).U8(18).U8(31).I32(0).U8(4).U8(1).I32(10).Fill(16, 0); });
       },
       10192, "Invalid stream value: BlobCompressionAlgorithm = 4"},
      {"BLOB block size 0",
       [&](auto& o) {
         start(o, 0, [](auto& f) { f.Name("Pic").I32(1).U8(18).U8(31).I32(0).U8(0).U8(0).I32(0).Fill(16, 0); });
       },
       10194, "BLOB block size should be > 0 for field Pic"},
      {"auto-increment without its sequence",
       [&](auto& o) {
         // The header's sequence count is 0, yet the field refers to sequence 5, so there is
         // nothing to attach it to.
         start(o, 0, [](auto& f) { f.Name("ID").I32(1).U8(7).U8(12).I32(0).I32(5).I64(1).I64(0).I64(0).I64(9).U8(0); });
         tail(o);
       },
       10195, "Invalid stream value: SequenceID = 5"},
      {"a field name twice",
       [&](auto& o) {
         Header(o, 0, 0, 0, 0, 1, "B", 9);
         o.I32(0).I32(2);
         integer(o);
         // "a" differs from "A" only in case and is still refused as a duplicate.
         o.Name("a").I32(2).U8(7).U8(7).I32(0);
         NullValue(o);
         tail(o);
       },
       10167, "Duplicate field name a"},
      {"more fields than bytes",
       [&](auto& o) {
         start(o, 0, [](auto& f) {
           // Drops the field count 1 and writes 5, leaving the stream to end right after it.
           f.bytes.resize(f.bytes.size() - 4);
           f.I32(5);
         });
       },
       10159, "Cannot read from stream. Position = 60, Stream size = 60, Block size = 65, Bytes Read = 0"},
      {"negative object-ID counter", [&](auto& o) { Header(o, 0, 0, 0, 0, 1, "B", -1); }, 10417,
       "Invalid stream value: ObjectIDCounter = -1"},
      {"a table without a name",
       [&](auto& o) {
         // An empty name is refused on its zero length, before anything else is read.
         Header(o, 0, 0, 0, 0, 1, "", 9);
         o.I32(0).I32(1);
         integer(o);
         tail(o);
       },
       10163, "Invalid stream value: NameLength = 0"},
      {"page slots of no bytes",
       [&](auto& o) {
         start(o, 0, integer);
         // A capacity of one million is accepted until the page size of 0 is read.
         o.I32(0).I32(0).I32(1000000).I32(0).I32(50).U16(0).U16(0).I32(0).I32(0).I32(0);
       },
       10372, "Invalid stream value: PageSize = 0"},
      {"negative page capacity",
       [&](auto& o) {
         start(o, 0, integer);
         o.I32(0).I32(0).I32(-1).I32(0).I32(50).U16(4096).U16(0).I32(0).I32(0).I32(0);
       },
       10369, "Invalid stream value: Capacity = -1"},
      {"NoHoles neither 0 nor 255",
       [&](auto& o) {
         // One record is announced; the free map then starts with capacity 8 and NoHoles 7.
         start(o, 1, integer);
         tail(o);
         o.I32(8).U8(7).I32(0).I32(0).U8(0xFE).Fill(5, 0);
       },
       10450, "Invalid stream value: NoHoles = 7"},
      {"NoHoles set over a hole",
       [&](auto& o) {
         start(o, 1, integer);
         tail(o);
         // NoHoles 255 is refused when the slots it describes do not start at 0 with no gap.
         o.I32(8).U8(255).I32(1).I32(1).U8(0xFD).Fill(5, 0);
       },
       10450, "Invalid stream value: NoHoles = 255"},
      {"MinSlot not the first record's",
       [&](auto& o) {
         start(o, 1, integer);
         tail(o);
         // MinSlot 0 does not match the slot the bit map puts the first record in.
         o.I32(8).U8(0).I32(0).I32(1).U8(0xFD).Fill(5, 0);
       },
       10451, "Invalid stream value: MinSlot = 0"},
      {"MaxSlot beyond the last record's",
       [&](auto& o) {
         start(o, 1, integer);
         tail(o);
         // MaxSlot 3 lies beyond the last slot the bit map marks.
         o.I32(8).U8(0).I32(1).I32(3).U8(0xFD).Fill(5, 0);
       },
       10452, "Invalid stream value: MaxSlot = 3"},
      {"a BLOB entry behind its record",
       [&](auto& o) {
         start(o, 1, [](auto& f) { f.Name("P").I32(1).U8(18).U8(31).I32(0).U8(0).U8(0).I32(64).U8(0).U8(255); });
         tail(o);
         o.I32(1).U8(255).I32(0).I32(0).U8(0);
         // The BLOB entry points at position 10, but seeking there from a 139-byte stream fails.
         o.U8(0xFE).I64(10);
       },
       10202, "Cannot set stream position to 10. Position = 139, Size = 139"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TStreamBytes stream;
    c.build(stream);
    ExpectHalvexError(c.code, c.text, [&] { LoadThroughCursor(database, session, stream.bytes); });
    // Every refusal leaves the shared database without a table.
    EXPECT_EQ(database.TableCount(), 0);
  }
}

TEST_F(TableStreamTest, PeekTableNameReadsTheNameAndLeavesThePosition) {
  TStreamBytes bytes;
  // Two leading bytes check that reading starts at the stream's position, not at 0.
  bytes.Chars("xx");
  Header(bytes, 0, 0, 0, 0, 1, "Pictures", 1);
  THalvexMemoryStream stream;
  stream.Write(bytes.bytes.data(), bytes.Size());
  stream.SetPosition(2);
  EXPECT_EQ(PeekTableName(stream), "Pictures");
  EXPECT_EQ(stream.Position(), 2);
  // 2 leading bytes, 42 header bytes, 1 length byte and only 3 of the 8 characters of "Pictures".
  stream.SetSize(2 + 43 + 3);  // the name cut short
  // A name cut short gives an empty string instead of an error, and the position is still
  // restored.
  EXPECT_EQ(PeekTableName(stream), "");
  EXPECT_EQ(stream.Position(), 2);
}

// --- edge cases of the record store -------------------------------------------------

TEST_F(TableStreamTest, APartlyDeletedTableReloadsWithTheSameSlotsAndNoHoles0) {
  // Capacity 16, read back after the reload.
  auto& table = CreateTable("Album", AlbumLikeFields(), {}, 16);
  {
    TTableClient client(table, &session);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(client.Insert("t" + std::to_string(i), i, "picture " + std::to_string(i)));
    for (const char* title : {"t0", "t2", "t3"}) {
      ASSERT_TRUE(client.GoTo(title));
      // Deleting the records in slots 0, 2 and 3 leaves slots 1, 4 and 5 in use.
      ASSERT_TRUE(table.DeleteRecord(client.cursor));
    }
  }
  const std::vector<std::uint8_t> saved = SaveTable(table, 0, 0, 1);

  THalvexMemoryDatabaseData fresh("FRESH");
  TTestSession freshSession(&fresh);
  auto& loaded = static_cast<THalvexMemoryTableData&>(LoadThroughCursor(fresh, freshSession, saved));
  THalvexMemoryRecordManager& records = *loaded.MemoryRecordManager();
  records.CheckInvariants();
  // NoHoles is 0 because slots 0, 2 and 3 are free below the highest slot used.
  EXPECT_EQ(records.NoHoles(), 0);
  EXPECT_EQ(records.Capacity(), 16);
  EXPECT_EQ(records.GetRecordCount(), 3);
  std::vector<std::int32_t> slots;
  TTableClient client(loaded, &freshSession);
  // Starting at BOF makes kNavNext visit every record from the first slot on.
  client.cursor.BOF = true;
  while (loaded.Navigate(client.cursor, kNavNext) == kGetFound) {
    // PageNo of the record ID holds the slot number.
    slots.push_back(client.cursor.CurrentRecordID.PageNo);
    EXPECT_EQ(client.Picture(), "picture " + client.Title().substr(1));
  }
  EXPECT_EQ(slots, (std::vector<std::int32_t>{1, 4, 5}));
  EXPECT_EQ(client.Titles(), (std::vector<std::string>{"t1", "t4", "t5"}));
  // A new record goes behind the highest slot, as before the save.
  ASSERT_TRUE(client.Insert("t6", 6));
  // The new record takes slot 6, after the highest slot 5, not the free slot 0.
  EXPECT_EQ(client.cursor.CurrentRecordID.PageNo, 6);
}

TEST_F(TableStreamTest, TheAutoIncrementValueGoesOnAfterAReload) {
  auto& table = CreateTable("T", AlbumLikeFields());
  {
    TTableClient client(table, &session);
    ASSERT_TRUE(client.Insert("a", 1));
  }
  table.SetAutoIncValue(kIdField, 41);
  // Saved compressed with algorithm 1 and mode 6, so the sequence state also survives a deflated
  // body.
  const std::vector<std::uint8_t> saved = SaveTable(table, 1, 0, 6);
  THalvexMemoryDatabaseData fresh("FRESH");
  TTestSession freshSession(&fresh);
  THalvexTableData& loaded = LoadThroughCursor(fresh, freshSession, saved);
  TTableClient client(loaded, &freshSession);
  ASSERT_TRUE(client.Insert("b", 2));
  // The value set to 41 before the save gives 42 to the next insert after loading.
  EXPECT_EQ(client.Id(), 42);
}

}  // namespace
}  // namespace halvex::testing
