// Memory tables through the table data slots: creation checks, the
// catalogue, record operations with BLOB ownership, positions after deletes,
// record numbers over holes, bulk deletes and updates, renames and deletes
// of tables and fields, and that nothing is leaked.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/blob_view_stream.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/temporary_stream.h"
#include "engine/storage/wipe.h"
#include "engine/storage/tests/support/memory_table_fixture.h"
#include "platform/rtl/string_list.h"
#include "tests/support/halvex_errors.h"
#include "tests/support/vector_record_list.h"

namespace halvex::testing {
namespace {

// Builds a deterministic byte string from each position and the seed, so equal arguments always
// give equal values and different seeds give different contents; each byte is masked to 0..255.
// For example Picture(3, 1) gives bytes 7, 138 and 13 (262 + 7 = 269, masked to 13).
std::string Picture(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 5)) & 0xFF);
  return bytes;
}

using TableDataTest = TMemoryTableFixture;

// Each case spoils one part of an otherwise valid definition. Creation must then throw that case's
// code and exact message and must not leave a record manager behind.
TEST_F(TableDataTest, CreateTableRefusesBadDefinitionsWithTheirMessages) {
  struct Case {
    const char* what;
    // Changes the fresh field, index and constraint definitions in place before CreateTable sees
    // them.
    std::function<void(THalvexFieldDefs&, THalvexIndexDefs&, THalvexConstraintDefs&)> spoil;
    std::int32_t code;
    std::string text;
  };
  // Appends one index definition with the given name, column names and primary flag, so a case can
  // build a bad index list in one call.
  auto addIndex = [](THalvexIndexDefs& indexes, const std::string& name, std::vector<std::string> columns,
                     bool primary = false) {
    // InternalAddCreated hands back the base definition type; the cast is needed to reach Columns
    // and Primary.
    auto* index = static_cast<THalvexIndexDef*>(indexes.InternalAddCreated(nullptr));
    index->SetName(name);
    for (auto& column : columns) index->Columns.push_back({column, 0, 0});
    index->Primary = primary;
  };
  // Every message names table 'T' because each case creates the table under that name. The
  // duplicate-name cases differ only in case ("TITLE" against the album field Title, "bytitle"
  // against "ByTitle", "nn" against "NN"), so these checks ignore case and report the later name.
  const std::vector<Case> cases = {
      {"no fields", [](auto& f, auto&, auto&) { f.Clear(); }, 10025, "Error creating table - no fields were specified"},
      {"unnamed field", [](auto& f, auto&, auto&) { f.AddField("", hftInteger, 0); }, 11432,
       "Cannot create table 'T'. Unnamed fields are not allowed"},
      {"duplicate field", [](auto& f, auto&, auto&) { f.AddField("TITLE", hftInteger, 0); }, 11430,
       "Cannot create table 'T'. Duplicate field name 'TITLE'"},
      {"unnamed index", [&](auto&, auto& i, auto&) { addIndex(i, "", {"Title"}); }, 11433,
       "Cannot create table 'T'. Unnamed indexes are not allowed"},
      {"index without columns", [&](auto&, auto& i, auto&) { addIndex(i, "ByNothing", {}); }, 11434,
       "Cannot create table 'T'. No fields defined in index 'ByNothing'"},
      {"duplicate index", [&](auto&, auto& i, auto&) { addIndex(i, "ByTitle", {"Title"}); addIndex(i, "bytitle", {"ID"}); },
       11428, "Cannot create table 'T'. Duplicate index name 'bytitle'"},
      {"two primary indexes",
       [&](auto&, auto& i, auto&) { addIndex(i, "P1", {"ID"}, true); addIndex(i, "P2", {"Title"}, true); }, 11427,
       "Cannot create table 'T'. Error in indexes definition - multiple primary indexes are not allowed"},
      {"duplicate constraint",
       [](auto&, auto&, auto& c) {
         c.InternalAddCreated(nullptr)->SetName("NN");
         c.InternalAddCreated(nullptr)->SetName("nn");
       },
       11431, "Cannot create table 'T'. Duplicate constraint name 'nn'"},
      {"BLOB block size 0", [](auto& f, auto&, auto&) { f.Items(kPictureField)->BlobBlockSize = 0; }, 10421,
       "BLOB block size should be > 0 for field Picture"},
  };
  // Each case builds its own definitions and its own table, so one case's change cannot reach the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    THalvexFieldDefs fields;
    // Starts from the fixture's valid album fields, so the spoil step is the only fault in the
    // definition.
    fields.Assign(AlbumLikeFields());
    THalvexIndexDefs indexes;
    THalvexConstraintDefs constraints;
    c.spoil(fields, indexes, constraints);
    THalvexMemoryTableData table(&database, "T", 10);
    THalvexLocalCursor cursor;
    cursor.TableName = "T";
    // The lambda only calls CreateTable; ExpectHalvexError checks both the native code and the
    // full text of what it throws.
    ExpectHalvexError(c.code, c.text, [&] { table.CreateTable(cursor, fields, constraints, indexes); });
    // A refused definition must not leave half-built storage behind in the table object.
    EXPECT_EQ(table.RecordManager(), nullptr) << "a refused table gets no storage";
  }
}

// Tables are looked up by name with case ignored. The name list keeps the order in which the
// tables were created.
TEST_F(TableDataTest, CatalogueFindsTablesByNameIgnoringCase) {
  CreateTable("Photos", AlbumLikeFields());
  CreateTable("Albums", AlbumLikeFields());
  EXPECT_TRUE(database.TableExists("PHOTOS"));
  EXPECT_TRUE(database.TableExists("photos"));
  // An empty name and a prefix of an existing name ("Photo" of "Photos") do not count as matches.
  EXPECT_FALSE(database.TableExists(""));
  EXPECT_FALSE(database.TableExists("Photo"));
  THalvexLocalCursor cursor;
  cursor.TableName = "PHOTOS";
  // For an existing name, GetTableData returns the object that is already there. TableAt(0) is
  // Photos because it was created first.
  EXPECT_EQ(database.GetTableData(cursor), database.TableAt(0)) << "found, not created again";
  platform::TStringList names;
  database.GetTableNames(names);
  // Text() ends every name with a newline, the last one included.
  EXPECT_EQ(names.Text(), "Photos\nAlbums\n");
}

// Fields, the index and the auto-increment sequence all draw their ObjectIDs from one counter, so
// together they fill 1..6 with no gaps and no repeats.
TEST_F(TableDataTest, CreateTableGivesObjectIdsAndLaysOutTheCursor) {
  THalvexIndexDefs indexes;
  auto* index = static_cast<THalvexIndexDef*>(indexes.InternalAddCreated(nullptr));
  index->SetName("ByTitle");
  index->Columns.push_back({"Title", 0, 1});
  auto& table = CreateTable("T", AlbumLikeFields(), indexes);
  std::set<std::int32_t> ids;
  for (std::int32_t i = 0; i < table.FieldDefs().Count(); ++i) ids.insert(table.FieldDefs().Items(i)->ObjectID);
  ids.insert(table.IndexManager()->IndexDefs().Items(0)->ObjectID);
  ids.insert(table.SequenceManager()->SequenceDefs().Items(0)->ObjectID);
  // The set can only equal {1..6} if six distinct ids were handed out, with the index and the
  // sequence taking two of them.
  EXPECT_EQ(ids, (std::set<std::int32_t>{1, 2, 3, 4, 5, 6})) << "one database-wide sequence of ids";
  // The auto-increment field ID got its own sequence, whose name is built from the table name and
  // the field name.
  EXPECT_EQ(table.SequenceManager()->SequenceDefs().Items(0)->Name(), "$S_Autoinc$T$ID");
  EXPECT_TRUE(table.HasBlobs());
  TTableClient client(table, &session);
  // These offsets pin the cursor's record layout: fields begin at offset 1, and the record holds
  // the field data plus 7 more bytes. A change to the layout must update all three expectations.
  EXPECT_EQ(client.cursor.FirstFieldOffset, 1);
  EXPECT_EQ(client.cursor.DataSize, table.FieldDefs().RecordSize());
  EXPECT_EQ(client.cursor.RecordSize, client.cursor.DataSize + 7);
}

TEST_F(TableDataTest, RecordsWithBlobsAreInsertedReadUpdatedAndDeleted) {
  // Runs the same steps for each BLOB algorithm value that AlbumLikeFields accepts. Other tests in
  // this file treat 0 as raw and 1 as compressed.
  for (std::uint8_t algorithm : {0, 1, 2, 3}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    // The baseline is taken before the private database exists. Because the database is destroyed
    // at the end of the block, the check at the end must see every byte returned.
    const std::int64_t before = MemoryManager().AllocatedBytes();
    {
      THalvexMemoryDatabaseData db("BLOBS");
      THalvexLocalCursor creator;
      creator.TableName = "Pictures";
      // For a name not yet in db, GetTableData hands out a new table object, and CreateTable then
      // gives it fields and storage.
      THalvexTableData* table = db.GetTableData(creator);
      table->CreateTable(creator, AlbumLikeFields(algorithm), THalvexConstraintDefs(), THalvexIndexDefs());
      TTableClient client(*table, &session);
      const std::string first = Picture(30000, 1), second = Picture(9000, 2);
      ASSERT_TRUE(client.Insert("first", 1, first));
      ASSERT_TRUE(client.Insert("second", 2, second));
      // An insert with no picture leaves the BLOB field NULL.
      ASSERT_TRUE(client.Insert("no picture", 3));

      ASSERT_TRUE(client.GoTo("first"));
      EXPECT_EQ(client.Id(), 1);
      EXPECT_EQ(client.Picture(), first);
      // After a read, the buffer's BLOB slot only refers to the stored block and does not own a
      // copy. Posting this buffer therefore must not free or duplicate that block.
      EXPECT_EQ(BlobSlotMarker(client.buffer.data() + table->FieldDefs().Items(kPictureField)->MemoryOffset),
                kBlobReferencedMarker)
          << "a buffer read from storage only refers to the stored block";

      // Changing another field keeps the stored picture.
      client.SetNumber(10);
      // Only Number changed here, so the update keeps the referenced block as the row's picture.
      ASSERT_TRUE(table->UpdateRecord(client.cursor));
      ASSERT_TRUE(client.GoTo("first"));
      EXPECT_EQ(client.Number(), 10);
      EXPECT_EQ(client.Picture(), first);

      // A new picture replaces the stored one, which is freed.
      const std::string third = Picture(5000, 3);
      client.SetPicture(third);
      // The old 30000-byte block must be freed here. If it were not, the allocation check at the
      // end of the iteration would fail.
      ASSERT_TRUE(table->UpdateRecord(client.cursor));
      ASSERT_TRUE(client.GoTo("first"));
      EXPECT_EQ(client.Picture(), third);

      // An empty value stores NULL.
      client.SetPicture("");
      // The empty string set at the line above is stored as NULL, not as a zero-length block.
      ASSERT_TRUE(table->UpdateRecord(client.cursor));
      ASSERT_TRUE(client.GoTo("first"));
      EXPECT_TRUE(client.PictureIsNull());

      ASSERT_TRUE(client.GoTo("second"));
      EXPECT_EQ(client.Picture(), second);
      // Deleting the row frees its 9000-byte picture. Titles() then lists the remaining rows in
      // insertion order.
      ASSERT_TRUE(table->DeleteRecord(client.cursor));
      EXPECT_EQ(client.Titles(), (std::vector<std::string>{"first", "no picture"}));
    }
    // All four algorithms must return to the same allocated total, so neither compressed nor raw
    // storage may leak blocks.
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before) << "every block and record array freed";
  }
}

// A buffer read before another cursor replaced the row's picture still
// names the block that was freed then; posting it with another field
// changed keeps the row's current picture instead of storing the freed block.
TEST_F(TableDataTest, APostKeepsThePictureAnotherCursorStoredSinceTheRead) {
  // Each case varies whether a Title index exists, the BLOB algorithm, and what the other cursor
  // leaves in the row.
  struct Case {
    const char* what;
    bool indexed;
    std::uint8_t algorithm;
    std::string replacement;  // empty: the other cursor makes it NULL
  };
  const std::vector<Case> cases = {
      {"replaced, no index", false, 0, Picture(7000, 9)},
      {"replaced, indexed", true, 0, Picture(7000, 9)},
      {"replaced, compressed", true, 1, Picture(7000, 9)},
      {"made NULL, no index", false, 0, ""},
      {"made NULL, indexed", true, 1, ""},
  };
  // The table is freed at the end of each case, so the same name "Kept" can be created again for
  // the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t before = MemoryManager().AllocatedBytes();
    {
      THalvexIndexDefs indexes;
      if (c.indexed) {
        auto* index = static_cast<THalvexIndexDef*>(indexes.InternalAddCreated(nullptr));
        index->SetName("ByTitle");
        index->Columns.push_back({"Title", 0, 0});
      }
      auto& table = CreateTable("Kept", AlbumLikeFields(c.algorithm), indexes);
      {
        // Both clients share one session but have separate cursors and buffers. That lets reader
        // keep a stale view while other changes the row.
        TTableClient reader(table, &session), other(table, &session);
        ASSERT_TRUE(reader.Insert("first", 1, Picture(30000, 1)));
        ASSERT_TRUE(reader.GoTo("first"));
        // At this point both buffers refer to the same stored 30000-byte block.
        ASSERT_TRUE(other.GoTo("first"));
        other.SetPicture(c.replacement);
        // This update frees the original block, but reader's buffer still names it.
        ASSERT_TRUE(table.UpdateRecord(other.cursor));
        // The freed block goes to a new row's picture, as a busy table's would.
        ASSERT_TRUE(other.Insert("second", 2, Picture(30000, 4)));

        reader.SetNumber(10);
        // Reader posts its stale buffer with only Number changed. The update must see that the
        // picture slot no longer names the row's block, and keep what other stored instead.
        ASSERT_TRUE(table.UpdateRecord(reader.cursor));
        ASSERT_TRUE(reader.GoTo("first"));
        EXPECT_EQ(reader.Number(), 10);
        // When the replacement is empty, other made the picture NULL, so the row must stay NULL
        // rather than take back the freed block.
        if (c.replacement.empty())
          EXPECT_TRUE(reader.PictureIsNull());
        else
          EXPECT_TRUE(reader.Picture() == c.replacement) << "the other cursor's picture";
        ASSERT_TRUE(reader.GoTo("second"));
        // The new row must keep its own picture, even if its block sits where the freed one was.
        EXPECT_TRUE(reader.Picture() == Picture(30000, 4)) << "the new row's picture";
      }
      database.FreeTable(&table);
    }
    // Each block is freed exactly once: a double free or a leak would move this total.
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before) << "every block freed once";
  }
}

TEST_F(TableDataTest, AWrittenPictureThatIsNeverPostedIsFreedWithTheBuffer) {
  const std::int64_t before = MemoryManager().AllocatedBytes();
  auto& table = CreateTable("T", AlbumLikeFields());
  {
    TTableClient client(table, &session);
    // Starts a blank buffer that is never inserted, so any block written into it is owned only by
    // the buffer.
    client.NewRecord();
    client.SetPicture(Picture(2000, 4));
    client.SetPicture(Picture(3000, 5));  // the first block is the buffer's own and goes
    EXPECT_EQ(client.Picture(), Picture(3000, 5));
    // Frees every block the buffer owns and leaves the field NULL, which is how an unposted record
    // gives back its pictures.
    table.ReleaseOwnedBlobs(client.buffer.data());
    EXPECT_TRUE(client.PictureIsNull());
  }
  database.FreeTable(&table);
  // Both the replaced 2000-byte block and the 3000-byte one are gone once the table is freed.
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

// The temporary stream under a BLOB stream is laid out as a BLOB block, so
// storing takes its buffer as the block; a stream that moved to a file is
// copied instead. Either way the value, and a value reopened to append to,
// read back whole.
TEST_F(TableDataTest, AStoredValueTakesTheStreamsBufferOrACopyOfIt) {
  // Covers raw and compressed values, with the temporary stream either kept in memory or moved to
  // a file.
  for (const std::uint8_t algorithm : {0, 1}) {
    for (const bool intoAFile : {false, true}) {
      if (algorithm != 0 && intoAFile) continue;  // only raw values size the stream beneath
      SCOPED_TRACE(::testing::Message() << "algorithm " << int{algorithm} << (intoAFile ? ", file" : ", memory"));
      const std::int64_t before = MemoryManager().AllocatedBytes();
      // A table is created for each combination and freed at the end, so each allocation check
      // covers one run only.
      auto& table = CreateTable("Stored", AlbumLikeFields(algorithm));
      {
        TTableClient client(table, &session);
        client.NewRecord();
        client.SetTitle("stored");
        std::string value = Picture(5000, 6);
        auto stream = table.OpenBlob(client.cursor, THalvexBlobOpenMode::bomWrite, false, kPictureField);
        // This one write fills the stream with the whole 5000-byte value.
        WriteExact(value.data(), static_cast<std::int64_t>(value.size()), *stream, 1);
        if (intoAFile) {
          // Growing the stream past kThreshold moves it to a file. The value is padded with zero
          // bytes to the same length, which is what reading it back must return.
          stream->SetSize(THalvexTemporaryStream::kThreshold + 1);
          value.resize(THalvexTemporaryStream::kThreshold + 1, '\0');
        }
        // The reference form of dynamic_cast throws if the stream beneath is not a temporary
        // stream, so the test stops there.
        auto& beneath = dynamic_cast<THalvexTemporaryStream&>(*stream->UnderlyingStream());
        ASSERT_EQ(beneath.InMemory(), !intoAFile);
        // The address is recorded before storing, so it can be compared with the slot's block
        // afterwards.
        const std::uint8_t* written = beneath.MemoryBytes();
        // StoreBlob puts the value into the buffer's slot only. The record is not in the table
        // until InsertRecord further down.
        table.StoreBlob(client.cursor, kPictureField, *stream);
        // The stream is closed before the slot is inspected, so the block pointer read next is the
        // final one.
        stream.reset();
        const std::uint8_t* block =
            BlobSlotBlock(client.buffer.data() + table.FieldDefs().Items(kPictureField)->MemoryOffset);
        // One write of a raw value sizes the buffer exactly, so it is not
        // reallocated when handed over (a compressed one is trimmed first,
        // and the heap may move it then).
        if (algorithm == 0 && !intoAFile) {
          // This holds only for a raw value kept in memory. The other combinations may copy or
          // move the bytes.
          EXPECT_EQ(block, written) << "the stream's buffer became the block";
        }
        EXPECT_EQ(client.Picture(), value);

        const std::string more = Picture(700, 7);
        // The stored value is reopened for read-write, and the seek to the end makes the next
        // write an append.
        stream = table.OpenBlob(client.cursor, THalvexBlobOpenMode::bomReadWrite, true, kPictureField);
        stream->Seek(0, platform::TSeekOrigin::soEnd);
        WriteExact(more.data(), static_cast<std::int64_t>(more.size()), *stream, 1);
        table.StoreBlob(client.cursor, kPictureField, *stream);
        stream.reset();
        EXPECT_EQ(client.Picture(), value + more);
        // The buffer now holds the appended value. Inserting it and reading it back from storage
        // checks that all value + more bytes were stored.
        ASSERT_TRUE(table.InsertRecord(client.cursor));
        ASSERT_TRUE(client.GoTo("stored"));
        EXPECT_EQ(client.Picture(), value + more);
      }
      database.FreeTable(&table);
      EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
    }
  }
}

// A read stream reads the stored block where it lies. Whatever frees that
// block while the stream is open (another cursor replacing the value or
// deleting the record, the buffer's own block let go) gives the stream a copy
// first: it reads on the value it opened. Freed memory is wiped here, so a
// stream left on the freed block would read zeros.
TEST_F(TableDataTest, AnOpenReadStreamKeepsItsValueWhenTheBlockIsFreed) {
  // Turns wiping of freed memory on for this test only. The destructor turns it off again even
  // when an ASSERT leaves the test early.
  struct TWipeOn {
    TWipeOn() { SetWipeEnabled(true); }
    ~TWipeOn() { SetWipeEnabled(false); }
  } wipe;
  // Three ways the block under an open read stream can be freed: another cursor's update, another
  // cursor's delete, and the buffer releasing its own block.
  enum class Change { Replace, Delete, ReleaseOwned };
  for (const std::uint8_t algorithm : {0, 1}) {
    for (const Change change : {Change::Replace, Change::Delete, Change::ReleaseOwned}) {
      SCOPED_TRACE(::testing::Message() << "algorithm " << int{algorithm} << ", change " << static_cast<int>(change));
      const std::int64_t before = MemoryManager().AllocatedBytes();
      auto& table = CreateTable("Viewed", AlbumLikeFields(algorithm));
      {
        const std::string value = Picture(20000, 8);
        TTableClient reader(table, &session), writer(table, &session);
        ASSERT_TRUE(writer.Insert("viewed", 1, value));
        // ReleaseOwnedBlobs frees only blocks the buffer owns, so this case reads an unposted
        // value instead of a stored row.
        if (change == Change::ReleaseOwned) {
          // The reader's own new value, not yet posted.
          reader.NewRecord();
          reader.SetPicture(value);
        } else {
          ASSERT_TRUE(reader.GoTo("viewed"));
        }
        // Reader's stream reads the block where it lies, not a copy, until something frees that
        // block.
        auto stream = table.OpenBlob(reader.cursor, THalvexBlobOpenMode::bomRead, true, kPictureField);
        std::string back(value.size(), '\0');
        const std::int64_t half = 9000;  // inside the third block of a compressed value
        // The first 9000 of the 20000 bytes come straight from the block, before it is freed.
        ReadExact(back.data(), half, *stream, 1);
        switch (change) {
          case Change::Replace:
            ASSERT_TRUE(writer.GoTo("viewed"));
            writer.SetPicture(Picture(3000, 9));
            ASSERT_TRUE(table.UpdateRecord(writer.cursor));
            break;
          case Change::Delete:
            ASSERT_TRUE(writer.GoTo("viewed"));
            ASSERT_TRUE(table.DeleteRecord(writer.cursor));
            break;
          case Change::ReleaseOwned:
            table.ReleaseOwnedBlobs(reader.buffer.data());
            break;
        }
        // The remaining 11000 bytes are read after the free. With wiping on, they match only if
        // the stream moved to a copy first.
        ReadExact(back.data() + half, static_cast<std::int64_t>(value.size()) - half, *stream, 1);
        EXPECT_TRUE(back == value) << "the value read on differs from the one opened";
        // Read again from the start: the copy holds the whole value.
        stream->Seek(0, platform::TSeekOrigin::soBeginning);
        std::string again(value.size(), '\0');
        ReadExact(again.data(), static_cast<std::int64_t>(again.size()), *stream, 1);
        EXPECT_TRUE(again == value);
      }
      database.FreeTable(&table);
      // The copy belongs to the stream and must be freed by the time the table is gone.
      EXPECT_EQ(MemoryManager().AllocatedBytes(), before) << "the stream's copy went with it";
    }
  }
}

// The copy a free makes for an open read stream may find no memory: the
// delete still goes through, and the stream says so on its next read instead
// of delivering bytes that are gone. The delete's own allocations fail it
// before anything is freed, so the first failure it survives is the copy's.
TEST_F(TableDataTest, AReadStreamWithoutMemoryForItsCopyIsCutOffAndSaysSo) {
  // For each algorithm, the failure point moves one allocation later per round until a delete gets
  // through.
  for (const std::uint8_t algorithm : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    bool cutOff = false;
    // The loop stops at the first count of allowed allocations for which the delete succeeds, or
    // after 50 tries.
    for (std::int64_t successes = 0; successes < 50 && !cutOff; ++successes) {
      const std::int64_t before = MemoryManager().AllocatedBytes();
      auto& table = CreateTable("CutOff", AlbumLikeFields(algorithm));
      {
        TTableClient reader(table, &session), writer(table, &session);
        ASSERT_TRUE(writer.Insert("viewed", 1, Picture(20000, 10)));
        ASSERT_TRUE(reader.GoTo("viewed"));
        auto stream = table.OpenBlob(reader.cursor, THalvexBlobOpenMode::bomRead, true, kPictureField);
        // The pointer form of dynamic_cast returns nullptr for any other stream type, which the
        // next assertion rejects.
        auto* view = dynamic_cast<THalvexBlobViewStream*>(stream->UnderlyingStream());
        ASSERT_NE(view, nullptr) << "a read stream views the stored block";
        ASSERT_TRUE(writer.GoTo("viewed"));
        // Allocations start failing after `successes` of them, so each round moves the failure one
        // allocation later.
        MemoryManager().FailAllocationAfter(successes);
        bool deleted = false;
        // A failed delete throws one of the two codes accepted below, and deleted stays false.
        try {
          deleted = table.DeleteRecord(writer.cursor);
        } catch (const EHalvexException& e) {
          EXPECT_TRUE(e.NativeError() == 30015 || e.NativeError() == 30014) << e.Message();
        }
        // Failing is turned off before the checks, so the test's own string and FreeTable can
        // allocate.
        MemoryManager().StopFailingAllocations();
        if (deleted) {
          // Earlier rounds failed the delete's own allocations, so the first delete that succeeds
          // is the one whose failure hit the copy. The stream is therefore cut off and was never
          // given a copy.
          ASSERT_TRUE(view->CutOff()) << "the delete survived a failure that was not the copy's";
          EXPECT_FALSE(view->Detached());
          cutOff = true;
          std::string back(100, '\0');
          // The next read must raise 31020 instead of returning bytes from a block that was freed.
          ExpectHalvexError(31020, "BLOB value was freed while it was being read",
                            [&] { stream->Read(back.data(), static_cast<std::int64_t>(back.size())); });
        } else {
          // A delete that failed left the block in place, so the stream still reads it normally.
          EXPECT_FALSE(view->CutOff());
        }
      }
      database.FreeTable(&table);
      EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
    }
    EXPECT_TRUE(cutOff) << "no failure reached the copy";
  }
}

TEST_F(TableDataTest, DeleteLeavesTheCursorOnTheFollowingRecord) {
  struct Case {
    std::vector<std::string> titles;
    std::string deleted;
    std::string expectedCurrent;  // empty: at BOF
  };
  // Deleting a middle or first record moves to the next one, deleting the last moves to the
  // previous one, and deleting the only record leaves the cursor at BOF.
  const std::vector<Case> cases = {
      {{"a", "b", "c"}, "b", "c"},
      {{"a", "b", "c"}, "c", "b"},
      {{"a", "b", "c"}, "a", "b"},
      {{"only"}, "only", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deleted);
    THalvexMemoryDatabaseData db("POS");
    THalvexLocalCursor creator;
    creator.TableName = "T";
    THalvexTableData* table = db.GetTableData(creator);
    table->CreateTable(creator, AlbumLikeFields(), THalvexConstraintDefs(), THalvexIndexDefs());
    TTableClient client(*table, &session);
    for (const auto& title : c.titles) ASSERT_TRUE(client.Insert(title, 0));
    ASSERT_TRUE(client.GoTo(c.deleted));
    ASSERT_TRUE(table->DeleteRecord(client.cursor));
    if (c.expectedCurrent.empty()) {
      EXPECT_TRUE(client.cursor.BOF);
      // At BOF the record number is -1.
      EXPECT_EQ(table->GetRecNo(client.cursor), -1);
    } else {
      ASSERT_EQ(table->Navigate(client.cursor, kNavCurrent), kGetFound);
      EXPECT_EQ(client.Title(), c.expectedCurrent);
    }
  }
}

TEST_F(TableDataTest, HolesAreNeverReusedAndRecordNumbersSkipThem) {
  auto& table = CreateTable("T", AlbumLikeFields());
  TTableClient client(table, &session);
  // The five rows fill slots 0 to 4 in order.
  for (const char* title : {"r1", "r2", "r3", "r4", "r5"}) ASSERT_TRUE(client.Insert(title, 0));
  // Deleting r2 and r3 leaves slots 1 and 2 empty.
  for (const char* title : {"r2", "r3"}) {
    ASSERT_TRUE(client.GoTo(title));
    ASSERT_TRUE(table.DeleteRecord(client.cursor));
  }
  ASSERT_TRUE(client.Insert("r6", 0));
  // The new row goes to slot 5, after the last slot used, and not into the empty slot 1.
  EXPECT_EQ(client.cursor.CurrentRecordID.PageNo, 5) << "appended after the last slot";
  EXPECT_EQ(table.MemoryRecordManager()->NoHoles(), 0);

  struct Step {
    std::int64_t number;
    std::int32_t slot;
    const char* title;
  };
  // Record numbers count only live rows, so numbers 1 to 4 map to slots 0, 3, 4 and 5. For
  // example, number 2 skips the empty slots 1 and 2 and lands on r4 in slot 3.
  for (const Step& step : {Step{1, 0, "r1"}, Step{2, 3, "r4"}, Step{3, 4, "r5"}, Step{4, 5, "r6"}}) {
    table.LockedSetRecNo(client.cursor, step.number);
    EXPECT_EQ(client.cursor.CurrentRecordID.PageNo, step.slot);
    ASSERT_EQ(table.Navigate(client.cursor, kNavCurrent), kGetFound);
    EXPECT_EQ(client.Title(), step.title);
    EXPECT_EQ(table.LockedGetRecNo(client.cursor), step.number);
  }
  // A number past the end is clamped to the last live record, number 4 in slot 5.
  table.LockedSetRecNo(client.cursor, 99);
  EXPECT_EQ(table.LockedGetRecNo(client.cursor), 4) << "clamped to the record count";
  client.cursor.BOF = true;
  EXPECT_EQ(table.LockedGetRecNo(client.cursor), -1);
  // Six rows were inserted and two deleted, so 4 remain.
  EXPECT_EQ(table.LockedGetRecordCount(client.cursor), 4);
}

TEST_F(TableDataTest, DeleteAllRemovesEveryRecordOrOnlyThoseOfTheFilter) {
  for (bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "filtered" : "whole table");
    const std::int64_t before = MemoryManager().AllocatedBytes();
    {
      THalvexMemoryDatabaseData db("ALL");
      THalvexLocalCursor creator;
      creator.TableName = "T";
      THalvexTableData* table = db.GetTableData(creator);
      table->CreateTable(creator, AlbumLikeFields(), THalvexConstraintDefs(), THalvexIndexDefs());
      TTableClient client(*table, &session);
      // Every record gets a picture, so the delete must also free ten blocks for the allocation
      // check to pass.
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(client.Insert("t" + std::to_string(i), i, Picture(100 + i, i)));
      if (filtered) {
        auto list = std::make_unique<TVectorRecordList>();
        // The filter lists slots 1, 4 and 7, so only t1, t4 and t7 are deleted.
        for (std::int32_t slot : {1, 4, 7}) list->ids.push_back({slot, 0});
        client.cursor.RecordList = std::move(list);
      }
      // BOF is cleared first, so the check after the call shows that DeleteAllRecords set it.
      client.cursor.BOF = false;
      table->DeleteAllRecords(client.cursor);
      EXPECT_TRUE(client.cursor.BOF);
      // The filter is dropped so that the count and Titles() see the whole table.
      client.cursor.RecordList.reset();
      EXPECT_EQ(table->GetTotalRecordCount(), filtered ? 7 : 0);
      if (filtered) {
        EXPECT_EQ(client.Titles(), (std::vector<std::string>{"t0", "t2", "t3", "t5", "t6", "t8", "t9"}));
      }
    }
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
  }
}

// The filter lists two records but the table holds one. The call is refused with 11311, and the
// single record survives.
TEST_F(TableDataTest, DeleteAllRefusesAFilterLargerThanTheTable) {
  auto& table = CreateTable("T", AlbumLikeFields());
  TTableClient client(table, &session);
  ASSERT_TRUE(client.Insert("one", 1));
  auto list = std::make_unique<TVectorRecordList>();
  list->ids = {{0, 0}, {1, 0}};
  client.cursor.RecordList = std::move(list);
  ExpectHalvexError(11311, "Invalid record count = 2. Limit is 1", [&] { table.DeleteAllRecords(client.cursor); });
  EXPECT_EQ(table.GetTotalRecordCount(), 1);
}

TEST_F(TableDataTest, UpdateAllSetsTheNamedFieldsOfEveryRecord) {
  auto& table = CreateTable("T", AlbumLikeFields());
  TTableClient client(table, &session);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(client.Insert("t" + std::to_string(i), i, Picture(50, i)));
  THalvexVariant seven;
  seven.SetAsInt32(7);
  THalvexVariant title;
  title.SetAsString("same");
  // Field names are matched ignoring case ("NUMBER" finds Number), and each value goes to the
  // field at the same position in the list.
  table.UpdateAllRecords(client.cursor, {"NUMBER", "Title"}, {seven, title});
  client.cursor.BOF = true;
  int seen = 0;
  while (table.Navigate(client.cursor, kNavNext) == kGetFound) {
    EXPECT_EQ(client.Number(), 7);
    EXPECT_EQ(client.Title(), "same");
    // Rows come back in insertion order, so the row at position seen still has Picture(50, seen).
    EXPECT_EQ(client.Picture(), Picture(50, seen)) << "pictures stay with their records";
    ++seen;
  }
  EXPECT_EQ(seen, 4);
  // Two names with only one value fail at item 1, the name that has no value.
  ExpectHalvexError(11448, "Invalid item number - ItemNo = 1, ItemCount = 2",
                    [&] { table.UpdateAllRecords(client.cursor, {"Number", "Title"}, {seven}); });
  ExpectHalvexError(11447, "Cannot find field Missing in table T",
                    [&] { table.UpdateAllRecords(client.cursor, {"Missing"}, {seven}); });
}

// The index column is spelled "TITLE", yet it still blocks renaming Title. Name lookups and index
// checks all ignore case.
TEST_F(TableDataTest, RenameFieldChecksNamesAndIndexes) {
  THalvexIndexDefs indexes;
  auto* index = static_cast<THalvexIndexDef*>(indexes.InternalAddCreated(nullptr));
  index->SetName("ByTitle");
  index->Columns.push_back({"TITLE", 0, 1});
  auto& table = CreateTable("T", AlbumLikeFields(), indexes);
  ExpectHalvexError(30343, "Field 'Nope' not found", [&] { table.RenameField(&session, "Nope", "X"); });
  // The new name is checked against the other fields, so renaming Number to ID is refused.
  ExpectHalvexError(30344, "Cannot rename field 'Number'. Field 'ID' already exists",
                    [&] { table.RenameField(&session, "Number", "ID"); });
  ExpectHalvexError(11489, "Cannot rename field 'Title' in table 'T' - index 'ByTitle' includes this field",
                    [&] { table.RenameField(&session, "title", "Caption"); });
  // The refused renames left the field named Title.
  EXPECT_EQ(table.FieldDefs().Items(kTitleField)->Name(), "Title");
  table.RenameField(&session, "number", "Count");
  EXPECT_EQ(table.FieldDefs().Items(kNumberField)->Name(), "Count");
  // Renaming a field to another spelling of its own name is not a clash.
  table.RenameField(&session, "Count", "COUNT");
  EXPECT_EQ(table.FieldDefs().Items(kNumberField)->Name(), "COUNT") << "a change of case is no clash";
}

TEST_F(TableDataTest, RenameDeleteAndEmptyRefuseWhileAnotherCursorIsOpen) {
  auto& table = CreateTable("Photos", AlbumLikeFields());
  CreateTable("Other", AlbumLikeFields());
  TTableClient mine(table, &session);
  ASSERT_TRUE(mine.Insert("x", 1, Picture(10, 1)));
  // The target name is compared with other tables ignoring case, so "OTHER" clashes with "Other".
  // This check fails even though no other cursor is open.
  ExpectHalvexError(11491, "Cannot rename table 'Photos' to 'OTHER' - table with such name already exists",
                    [&] { table.RenameTable(mine.cursor, "OTHER"); });
  {
    // While this second cursor is open, rename, delete and empty are each refused with their own
    // code.
    TTableClient theirs(table, &session);
    ExpectHalvexError(10150, "Cannot rename table 'Photos'. Table is open by another dataset",
                      [&] { table.RenameTable(mine.cursor, "Pictures"); });
    ExpectHalvexError(20017, "Cannot delete table 'Photos'. Table is open by another dataset",
                      [&] { table.DeleteTable(&mine.cursor, false, false); });
    ExpectHalvexError(10072, "Cannot delete table 'Photos'. Table is open by another dataset",
                      [&] { table.EmptyTable(&mine.cursor, false); });
  }
  // After the other cursor closes, the rename goes through, and the catalogue finds the table
  // under its new name only.
  table.RenameTable(mine.cursor, "Pictures");
  EXPECT_TRUE(database.TableExists("PICTURES"));
  EXPECT_FALSE(database.TableExists("Photos"));
  // With only this cursor open, emptying is allowed and leaves zero records.
  table.EmptyTable(&mine.cursor, false);
  EXPECT_EQ(table.GetTotalRecordCount(), 0);
}

TEST_F(TableDataTest, DeleteTableRemovesItFromTheCatalogue) {
  auto& table = CreateTable("Gone", AlbumLikeFields());
  {
    // The client closes at the end of the block, so the deleter is the only cursor left on the
    // table.
    TTableClient client(table, &session);
    ASSERT_TRUE(client.Insert("x", 1, Picture(100, 1)));
  }
  THalvexLocalCursor deleter;
  deleter.TableName = "Gone";
  deleter.Session = &session;
  table.DeleteTable(&deleter, false, false);
  EXPECT_FALSE(database.TableExists("Gone"));
  // The fixture's database held only this table, so the catalogue is now empty.
  EXPECT_EQ(database.TableCount(), 0);
}

TEST_F(TableDataTest, MissingPiecesRaiseTheirNilPointerCodes) {
  auto& table = CreateTable("T", AlbumLikeFields());
  TTableClient client(table, &session);
  // A null record buffer gives insert and update different codes with the same text, so only the
  // code shows which call failed.
  client.cursor.RecordBuffer = nullptr;
  ExpectHalvexError(10018, "Nil pointer occured", [&] { table.InsertRecord(client.cursor); });
  ExpectHalvexError(10017, "Nil pointer occured", [&] { table.UpdateRecord(client.cursor); });
  client.cursor.RecordBuffer = client.buffer.data();

  // A non-null BLOB field whose slot holds no block.
  client.NewRecord();
  // The field is marked non-null in a fresh buffer whose slot holds no block, so the BLOB calls
  // find a null block pointer.
  SetFieldNull(client.buffer.data(), kPictureField, false);
  ExpectHalvexError(10112, "Nil pointer occured",
                    [&] { table.OpenBlob(client.cursor, THalvexBlobOpenMode::bomRead, true, kPictureField); });
  ExpectHalvexError(10118, "Nil pointer occured", [&] { table.FreeBlob(client.buffer.data(), kPictureField); });
  // The field is made NULL again, so the buffer no longer claims a block it does not have.
  SetFieldNull(client.buffer.data(), kPictureField, true);

  THalvexLocalCursor sessionless;
  // A cursor can open without a session, but closing needs one. It is closed again after the
  // session is set, so it is not left open on the table.
  table.OpenCursor(sessionless);
  ExpectHalvexError(11631, "Nil pointer occured", [&] { table.CloseCursor(sessionless); });
  sessionless.Session = &session;
  table.CloseCursor(sessionless);

  // Both field numbers are past the album fields, so each call fails with its own code.
  ExpectHalvexError(30335, "Field #9 not found", [&] { table.GetLastAutoIncValue(9, &session); });
  ExpectHalvexError(10575, "Field #4 not found", [&] { table.SetAutoIncValue(4, 1); });
}

TEST_F(TableDataTest, ATableThatWasNeverCreatedHasNoStorageToWorkOn) {
  // The table is constructed but CreateTable is never called, so it has no storage.
  THalvexMemoryTableData table(&database, "Shell", 10);
  THalvexLocalCursor cursor;
  cursor.Session = &session;
  // A buffer is set so that each call fails on the missing storage, not on a null record buffer,
  // which has other codes.
  std::vector<std::uint8_t> buffer(16, 0);
  cursor.RecordBuffer = buffer.data();
  struct Case {
    std::int32_t code;
    std::function<void()> operation;
  };
  const std::vector<Case> cases = {
      {10010, [&] { table.InsertRecord(cursor); }},
      {10014, [&] { table.UpdateRecord(cursor); }},
      {10013, [&] { table.DeleteRecord(cursor); }},
      {10009, [&] { table.GetTotalRecordCount(); }},
      {10033, [&] { table.GetStorageRecNo(cursor); }},
      {10074, [&] { table.SetStorageRecNo(cursor, 1); }},
      {11312, [&] { table.DeleteAllRecords(cursor); }},
      {11450, [&] { table.UpdateAllRecords(cursor, {}, {}); }},
  };
  // Every operation gives the same text, so only the code tells which storage call was reached.
  for (const Case& c : cases) ExpectHalvexError(c.code, "Nil pointer occured", c.operation);
}

TEST_F(TableDataTest, IndexAndStreamSlotsCheckTheirArguments) {
  auto& table = CreateTable("T", AlbumLikeFields());
  TTableClient client(table, &session);
  // No index has id 42; clearing and dropping report it in the same way.
  ExpectHalvexError(11497, "Cannot find index by ID = 42", [&] { table.ClearIndex(&session, 42); });
  ExpectHalvexError(11497, "Cannot find index by ID = 42", [&] { table.DropIndex(42, &client.cursor); });
  THalvexMemoryStream stream;
  // This second cursor on the table makes both load and save refuse.
  TTableClient other(table, &session);
  ExpectHalvexError(10152, "Cannot load table 'T'. Table is open by another dataset",
                    [&] { table.LoadFromStream(&client.cursor, stream); });
  ExpectHalvexError(10153, "Cannot save table 'T'. Table is open by another dataset",
                    [&] { table.SaveToStream(stream, 1, false, 0, 9); });
}

TEST_F(TableDataTest, ManyRecordsAreInsertedWithoutAnAllocationEach) {
  // A narrow layout without BLOB fields, so an insert needs no memory for a picture.
  THalvexFieldDefs fields;
  fields.AddField("A", hftInteger, 0);
  fields.AddField("B", hftInteger, 0);
  fields.AddField("C", hftLargeInt, 0);
  fields.AddField("D", hftInteger, 0);
  fields.AddField("S1", hftVarchar, 8);
  fields.AddField("S2", hftVarchar, 8);
  // The layout is computed before creation, so the table and the client's buffer get the final
  // record size.
  fields.ComputeLayout();
  auto& table = CreateTable("Narrow", fields);
  TTableClient client(table, &session);
  constexpr std::int32_t kRecords = 1'000'000;
  // Reallocations are counted with allocations, so growing the record storage in place also counts
  // toward the limit.
  const std::int64_t allocations = MemoryManager().AllocationCount() + MemoryManager().ReallocationCount();
  for (std::int32_t i = 0; i < kRecords; ++i) {
    // The buffer is cleared so nothing from the previous record is left in it.
    std::fill(client.buffer.begin(), client.buffer.end(), 0);
    std::int64_t wide = i;
    // Fields 0, 1 and 3 take the 32-bit i, while field 2 is a large integer and needs the 64-bit
    // copy in wide.
    for (std::int32_t f : {0, 1, 3}) SetFieldValue(f, table.FieldDefs(), &i, client.buffer.data());
    SetFieldValue(2, table.FieldDefs(), &wide, client.buffer.data());
    // Both strings fit in the 8-character limit of their fields.
    SetFieldValue(4, table.FieldDefs(), "short", client.buffer.data());
    SetFieldValue(5, table.FieldDefs(), "text", client.buffer.data());
    ASSERT_TRUE(table.InsertRecord(client.cursor));
  }
  const std::int64_t used = MemoryManager().AllocationCount() + MemoryManager().ReallocationCount() - allocations;
  std::printf("engine allocations for %d inserts: %lld\n", kRecords, static_cast<long long>(used));
  // Fewer than 200 allocations for a million inserts means the record storage grows in large steps
  // rather than once per record.
  EXPECT_LT(used, 200);
  EXPECT_EQ(table.GetTotalRecordCount(), kRecords);
}

}  // namespace
}  // namespace halvex::testing
