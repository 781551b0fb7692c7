// A BLOB or memo value set from bytes without a stream (the dataset's
// SetBlobBytes, and a literal INSERT's TOBLOB through it) stores what a write
// stream given the same bytes stores: the same block byte for byte, for every
// compression algorithm and level, for values of one block and of several,
// for NULL and no bytes; a table stream saved from the records is the same;
// and the checks and notices of a write stream hold.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/client/blob_stream.h"
#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/client/tests/dataset_support.h"
#include "engine/expr/text_encodings.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/field_values.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/table_data.h"
#include "platform/db/blob_field.h"
#include "platform/db/dataset.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

using platform::bmWrite;

constexpr std::int32_t kBlockSize = 1024;

// Pseudo-random bytes with runs, so that every algorithm finds something to
// compress and something it cannot.
std::string Bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    const char c = static_cast<char>(random() & 0xFF);
    const std::size_t run = (random() % 4 == 0) ? random() % 40 : 1;
    for (std::size_t i = 0; i < run && bytes.size() < size; ++i) bytes.push_back(c);
  }
  return bytes;
}

void Exec(const std::string& sql) {
  THalvexQuery query;
  query.SetSQL(sql);
  query.ExecSQL();
}

std::unique_ptr<THalvexTable> Open(const std::string& name) {
  auto table = std::make_unique<THalvexTable>();
  table->SetTableName(name);
  table->Open();
  return table;
}

// The whole stored block of a field of the current record ("NULL" when null).
std::string StoredBlock(THalvexTable& table, const std::string& field) {
  table.PointCursorAtStateBuffer();
  THalvexLocalCursor& cursor = *table.Cursor();
  const std::int32_t no = table.FieldByName(field).FieldNo() - 1;
  const std::uint8_t* record = cursor.RecordBuffer;
  if (FieldIsNull(record, no)) return "NULL";
  const THalvexFieldDef& def = *cursor.TableData()->FieldDefs().Items(no);
  const std::uint8_t* block = BlobSlotBlock(record + def.MemoryOffset);
  if (block == nullptr) return "no block";
  return std::string(reinterpret_cast<const char*>(block), static_cast<std::size_t>(MemoryManager().BlockSize(block)));
}

std::string Saved(THalvexTable& table) {
  platform::TBytesStream stream;
  table.Close();
  table.SaveToStream(stream);
  table.Open();
  const std::vector<std::uint8_t>& bytes = stream.Bytes();
  return std::string(bytes.begin(), bytes.end());
}

struct TCompression {
  const char* algorithm;
  int mode;
};

// What a table holds, byte for byte: the stored block of each BLOB and memo
// value, record by record, and the table stream saved from it.
struct TStored {
  std::vector<std::string> blocks;
  std::string saved;
  bool operator==(const TStored&) const = default;
};

// How the values reach the records.
enum class TWay { Stream, Bytes, LiteralInsert };

class BlobBytes : public EngineTest {
 protected:
  // The values of the records: the first leaves both fields NULL, the second
  // sets them to no bytes, the others to sizes around the block size and
  // over several blocks; the memo takes them in the other order.
  static std::vector<std::string> Values() {
    std::vector<std::string> values = {"", ""};
    std::uint32_t seed = 1;
    for (const std::size_t size : {std::size_t{1}, std::size_t{48}, std::size_t{kBlockSize - 1},
                                   std::size_t{kBlockSize}, std::size_t{kBlockSize + 1},
                                   std::size_t{3 * kBlockSize + 7}})
      values.push_back(Bytes(size, seed++));
    return values;
  }

  // Table t made in a fresh engine (so that the two ways' tables get the
  // same name and identifiers) and filled one way.
  static TStored Fill(TWay way, const TCompression& compression, const std::vector<std::string>& values) {
    StopEngine();
    StartEngine();
    const std::string options = std::string(" BLOBCOMPRESSIONALGORITHM ") + compression.algorithm +
                                " BLOBCOMPRESSIONMODE " + std::to_string(compression.mode) + " BLOBBLOCKSIZE " +
                                std::to_string(kBlockSize);
    Exec("CREATE TABLE t (id INTEGER, b BLOB" + options + ", m MEMO" + options + ")");
    const std::size_t count = values.size();
    if (way == TWay::LiteralInsert) {
      THalvexQuery script;
      script.SetKeepsInsertTarget(true);
      for (std::size_t i = 0; i < count; ++i) {
        const auto literal = [&](const std::string& v) {
          return i == 0 ? std::string("NULL")
                        : "TOBLOB('" + EncodeMime64(v.data(), static_cast<std::int32_t>(v.size())) + "',MIME64)";
        };
        script.SetSQL("INSERT INTO t VALUES (" + std::to_string(i) + ", " + literal(values[i]) + ", " +
                      literal(values[count + 1 - i < count ? count + 1 - i : 0]) + ")");
        script.ExecSQL();
      }
      script.SetKeepsInsertTarget(false);
    } else {
      const std::unique_ptr<THalvexTable> table = Open("t");
      for (std::size_t i = 0; i < count; ++i) {
        table->Append();
        table->FieldByName("id").SetAsInteger(static_cast<std::int32_t>(i));
        if (i == 0) {
          table->Post();
          continue;
        }
        const std::string& memo = values[count + 1 - i < count ? count + 1 - i : 0];
        for (const auto& [field, bytes] : {std::pair<const char*, const std::string&>{"b", values[i]}, {"m", memo}}) {
          if (way == TWay::Bytes) {
            table->SetBlobBytes(table->FieldByName(field), bytes.data(), static_cast<std::int64_t>(bytes.size()));
          } else {
            auto stream = table->CreateBlobStream(table->FieldByName(field), bmWrite);
            if (!bytes.empty()) WriteExact(bytes.data(), static_cast<std::int64_t>(bytes.size()), *stream, 1);
          }
        }
        table->Post();
      }
    }
    TStored stored;
    const std::unique_ptr<THalvexTable> table = Open("t");
    EXPECT_EQ(table->RecordCount(), static_cast<std::int32_t>(count));
    for (table->First(); !table->EOF_(); table->Next()) {
      // The values read back are the values written.
      const auto i = static_cast<std::size_t>(table->FieldByName("id").AsInteger());
      EXPECT_TRUE(table->FieldByName("b").AsString() == values[i]) << "record " << i;
      for (const char* field : {"b", "m"}) stored.blocks.push_back(StoredBlock(*table, field));
    }
    stored.saved = Saved(*table);
    return stored;
  }

  static void ExpectSame(const TStored& got, const TStored& expected) {
    ASSERT_EQ(got.blocks.size(), expected.blocks.size());
    for (std::size_t i = 0; i < got.blocks.size(); ++i)
      EXPECT_TRUE(got.blocks[i] == expected.blocks[i])
          << "value " << i << ": " << got.blocks[i].size() << " bytes against " << expected.blocks[i].size();
    EXPECT_TRUE(got.saved == expected.saved)
        << "saved table: " << got.saved.size() << " bytes against " << expected.saved.size();
  }
};

// Set from bytes and through a literal INSERT, against a stream's write.
TEST_F(BlobBytes, StoredBlocksAndTableStreamsEqualAStreamsForEveryAlgorithmAndLevel) {
  const TCompression compressions[] = {{"NONE", 0}, {"ZLIB", 1}, {"ZLIB", 6}, {"ZLIB", 9}, {"BZIP", 1},
                                       {"BZIP", 9}, {"PPM", 1},  {"PPM", 5},  {"PPM", 9}};
  const std::vector<std::string> values = Values();
  for (const TCompression& compression : compressions) {
    SCOPED_TRACE(std::string(compression.algorithm) + " " + std::to_string(compression.mode));
    const TStored streamed = Fill(TWay::Stream, compression, values);
    // Compressed values are blocks, each with its own header; raw ones not.
    std::size_t compressed = 0;
    for (const std::string& block : streamed.blocks) compressed += block.size() > 12 && block[0] != 0 ? 1 : 0;
    EXPECT_EQ(compressed, std::string(compression.algorithm) == "NONE" ? 0u : 2 * (values.size() - 2));
    ExpectSame(Fill(TWay::Bytes, compression, values), streamed);
    ExpectSame(Fill(TWay::LiteralInsert, compression, values), streamed);
  }
}

// A value far over the block size and the memory stream's first sizes.
TEST_F(BlobBytes, ALargeValueStoresWhatAStreamStores) {
  const std::vector<std::string> values = {"", "", Bytes(700 * 1024 + 13, 99), "ABC"};
  for (const TCompression& compression : {TCompression{"NONE", 0}, TCompression{"ZLIB", 1}, TCompression{"BZIP", 2}}) {
    SCOPED_TRACE(compression.algorithm);
    const TStored streamed = Fill(TWay::Stream, compression, values);
    ExpectSame(Fill(TWay::Bytes, compression, values), streamed);
    ExpectSame(Fill(TWay::LiteralInsert, compression, values), streamed);
  }
}

class BlobBytesChecks : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CreatePhotosTable();
    data = std::make_unique<TTestDataSet>("Photos");
    data->Open();
  }
  void TearDown() override {
    data.reset();
    EngineTest::TearDown();
  }
  platform::TField& Field(const std::string& name) { return data->FieldByName(name); }
  std::unique_ptr<TTestDataSet> data;
};

// The checks of a write stream, with its codes; a value set twice in one
// record keeps the second and frees the first (the leak check at engine
// stop sees a lost block); the field's Modified mark and one field change
// notice per value.
TEST_F(BlobBytesChecks, ChecksAndNoticesAreAWriteStreams) {
  platform::TField& picture = Field("Picture");
  ExpectHalvexError(10111, "Dataset not in edit or insert mode", [&] { data->SetBlobBytes(picture, "x", 1); });
  data->Insert();
  std::vector<std::string> journal;
  picture.OnChange = [&](platform::TField& f) { journal.push_back("change " + f.FieldName()); };
  {
    THalvexBlobStream open(picture, bmWrite);
    ExpectHalvexError(10115, "BLOB field already opened. FieldNo = 3, FieldName = Picture",
                      [&] { data->SetBlobBytes(picture, "x", 1); });
  }
  journal.clear();
  static_cast<platform::TBlobField&>(picture).SetModified(false);
  data->SetBlobBytes(picture, "first value", 11);
  data->SetBlobBytes(picture, "second", 6);
  EXPECT_EQ(journal, (std::vector<std::string>{"change Picture", "change Picture"}));
  EXPECT_TRUE(static_cast<platform::TBlobField&>(picture).Modified());
  data->SetBlobBytes(picture, nullptr, 0);
  EXPECT_TRUE(picture.IsNull());
  data->SetBlobBytes(picture, "third", 5);
  data->Post();
  EXPECT_EQ(picture.AsString(), "third");
  // An edit replaces the stored value; giving the edit up keeps it.
  data->Edit();
  data->SetBlobBytes(picture, "fourth", 6);
  data->Cancel();
  EXPECT_EQ(picture.AsString(), "third");
  data->Edit();
  data->SetBlobBytes(picture, "fifth", 5);
  data->Post();
  EXPECT_EQ(picture.AsString(), "fifth");
  picture.OnChange = nullptr;
  data->Close();
  data->SetReadOnly(true);
  data->Open();
  ExpectHalvexError(10107, "Dataset is in read only mode", [&] { data->SetBlobBytes(Field("Picture"), "x", 1); });
}

}  // namespace
}  // namespace halvex::testing
