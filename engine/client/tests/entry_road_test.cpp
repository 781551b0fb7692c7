// The road of one catalogue entry, from the new-entry dialog's point of view
// up to the post: insert state, a new record carrying the next key, title
// and text set, the picture file's bytes written through a BLOB stream into
// a ZLIB-compressed block, post, and everything read back byte for byte.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/access/local_cursor.h"
#include "engine/client/blob_stream.h"
#include "engine/client/database_list.h"
#include "engine/client/tests/dataset_support.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/memory_record_manager.h"
#include "engine/storage/memory_table_data.h"

namespace halvex::testing {
namespace {

// A picture-like file: the JPEG start marker, then bytes that compress poorly.
std::string PictureFile(std::size_t size) {
  std::string bytes = "\xFF\xD8\xFF\xE0";
  std::mt19937 random(20261212);
  while (bytes.size() < size) bytes.push_back(static_cast<char>(random() & 0xFF));
  return bytes;
}

class EntryRoad : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    THalvexDatabase& database = OpenDatabaseForDataset("", "MEMORY");
    THalvexFieldDefs fields;
    fields.AddField("RecID", hftAutoInc, 0);
    fields.AddField("Title", hftVarchar, 100);
    fields.AddField("Text", hftMemo, 0);
    THalvexFieldDef* picture = fields.AddField("Picture", hftBlob, 0);
    picture->BlobCompressionAlgorithm = 1;  // ZLIB
    picture->BlobCompressionMode = 9;
    picture->BlobBlockSize = 65536;
    THalvexLocalCursor creator;
    creator.Session = database.EngineSession();
    creator.TableName = "Entries";
    creator.InMemory = true;
    creator.CreateTable(fields, THalvexIndexDefs(), THalvexConstraintDefs());
    ReleaseDatabaseForDataset(database);
  }
};

TEST_F(EntryRoad, ANewEntryIsStoredCompressedAndReadsBackWhole) {
  const std::string picture = PictureFile(150000);
  const std::string text = "Nyaralás a Balatonnál, 2024 nyarán.\r\nMásodik sor.";
  TTestDataSet entries("Entries");
  entries.Open();
  for (const char* title : {"Első", "Második"}) {
    entries.Insert();
    ASSERT_EQ(entries.State(), platform::dsInsert);
    entries.FieldByName("Title").SetAsString(title);
    entries.Post();
  }

  entries.Insert();
  EXPECT_EQ(entries.FieldByName("RecID").AsInteger(), 3) << "the key is drawn when the record is prepared";
  entries.FieldByName("Title").SetAsString("Harmadik");
  entries.FieldByName("Text").SetAsString(text);
  {
    THalvexBlobStream stream(entries.FieldByName("Picture"), platform::bmWrite);
    WriteExact(picture.data(), static_cast<std::int64_t>(picture.size()), stream, 1);
  }
  entries.Post();
  EXPECT_EQ(entries.State(), platform::dsBrowse);

  // The stored block holds the value compressed in blocks of the field's size.
  THalvexDatabaseData* memory = DatabaseList().Find(THalvexDatabaseKind::InMemory, "MEMORY");
  ASSERT_NE(memory, nullptr);
  auto* table = static_cast<THalvexMemoryTableData*>(memory->FindTable("Entries"));
  ASSERT_NE(table, nullptr);
  const THalvexMemoryRecordManager& records = *table->MemoryRecordManager();
  ASSERT_EQ(records.GetRecordCount(), 3);
  const std::uint8_t* stored = records.SlotBytes(records.MaxSlot());
  const std::uint8_t* block = BlobSlotBlock(stored + table->FieldDefs().Items(3)->MemoryOffset);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0] | block[1] << 8, 3) << "three blocks of 64 KiB";
  std::int64_t uncompressed = 0;
  for (int i = 0; i < 8; ++i) uncompressed |= static_cast<std::int64_t>(block[4 + i]) << (8 * i);
  EXPECT_EQ(uncompressed, static_cast<std::int64_t>(picture.size()));

  // Read back after closing and opening again.
  entries.Close();
  entries.Open();
  entries.Last();
  EXPECT_EQ(entries.FieldByName("RecID").AsInteger(), 3);
  EXPECT_EQ(entries.FieldByName("Title").AsString(), "Harmadik");
  EXPECT_EQ(entries.FieldByName("Text").AsString(), text);
  THalvexBlobStream stream(entries.FieldByName("Picture"), platform::bmRead);
  std::string read(static_cast<std::size_t>(stream.GetSize()), '\0');
  ReadExact(read.data(), static_cast<std::int64_t>(read.size()), stream, 1);
  EXPECT_TRUE(read == picture) << "the picture reads back byte for byte";
}

}  // namespace
}  // namespace halvex::testing
