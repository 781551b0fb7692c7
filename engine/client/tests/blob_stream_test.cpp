// THalvexBlobStream on a dataset's BLOB and memo fields: creation checks,
// writing and reading through the record, Modified, the field-change
// notification at destruction, and a failing handler that does not stop it.

#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/blob_stream.h"
#include "engine/client/tests/dataset_support.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/local_blob_stream.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/table_data.h"
#include "platform/db/blob_field.h"
#include "platform/db/dataset.h"
#include "platform/rtl/exception.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

using platform::bmRead;
using platform::bmReadWrite;
using platform::bmWrite;

class BlobStreamTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CreatePhotosTable();
    data = std::make_unique<TTestDataSet>("Photos");
    data->Open();
  }
  void TearDown() override {
    platform::SetApplicationExceptionHandler(nullptr);
    data.reset();
    EngineTest::TearDown();
  }

  platform::TField& Field(const std::string& name) { return data->FieldByName(name); }
  void Write(const std::string& field, const std::string& bytes) {
    THalvexBlobStream stream(Field(field), bmWrite);
    if (!bytes.empty()) WriteExact(bytes.data(), static_cast<std::int64_t>(bytes.size()), stream, 1);
  }
  std::string Read(const std::string& field) {
    THalvexBlobStream stream(Field(field), bmRead);
    std::string bytes(static_cast<std::size_t>(stream.GetSize()), '\0');
    if (!bytes.empty()) ReadExact(bytes.data(), static_cast<std::int64_t>(bytes.size()), stream, 1);
    return bytes;
  }

  std::unique_ptr<TTestDataSet> data;
};

TEST_F(BlobStreamTest, WrittenValuesReachTheRecordAndReadBack) {
  struct Case {
    const char* field;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"Picture", std::string("\xFF\xD8\x00\x01 jpeg", 9)},
      {"Picture", std::string(50000, 'x')},
      {"Notes", "Egy kép a Balatonról"},
  };
  for (const Case& c : cases) {
    data->Append();
    Write(c.field, c.value);
    data->Post();
  }
  data->Close();
  data->Open();
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.field), c.value) << c.field;
    data->Next();
  }
  data->First();
  EXPECT_EQ(Field("Notes").AsString(), "");
  data->Last();
  EXPECT_EQ(Field("Notes").AsString(), "Egy kép a Balatonról");
}

TEST_F(BlobStreamTest, ReadStreamOnNullFieldAndOnEmptyDatasetHasSizeZero) {
  THalvexBlobStream empty(Field("Picture"), bmRead);
  EXPECT_EQ(empty.GetSize(), 0);
  data->Append();
  data->FieldByName("Title").SetAsString("no picture");
  data->Post();
  THalvexBlobStream nullValue(Field("Picture"), bmRead);
  EXPECT_EQ(nullValue.GetSize(), 0);
  EXPECT_FALSE(nullValue.Modified());
}

// Destroying one stream closes every stream of the cursor on that field; the
// other wrapper learns it and refuses further use instead of reading freed memory.
TEST_F(BlobStreamTest, StreamClosedByAnotherOnTheSameFieldIsRefused) {
  data->Append();
  Write("Picture", "shared");
  data->Post();
  auto first = std::make_unique<THalvexBlobStream>(Field("Picture"), bmRead);
  {
    THalvexBlobStream second(Field("Picture"), bmRead);
    EXPECT_EQ(second.GetSize(), 6);
  }
  char byte = 0;
  ExpectHalvexError(10108, "Nil pointer occured", [&] { first->Read(&byte, 1); });
  EXPECT_FALSE(first->Modified());
  first.reset();
  EXPECT_EQ(data->Cursor()->OpenBlobCount(), 0);
}

TEST_F(BlobStreamTest, CreationChecks) {
  ExpectHalvexError(10111, "Dataset not in edit or insert mode", [&] { THalvexBlobStream s(Field("Picture"), bmWrite); });
  ExpectHalvexError(10111, "Dataset not in edit or insert mode",
                    [&] { THalvexBlobStream s(Field("Picture"), bmReadWrite); });
  data->Close();
  data->SetReadOnly(true);
  data->Open();
  ExpectHalvexError(10106, "Dataset is in read only mode", [&] { THalvexBlobStream s(Field("Picture"), bmWrite); });
  ExpectHalvexError(10107, "Dataset is in read only mode", [&] { data->CreateBlobStream(Field("Picture"), bmWrite); });
  EXPECT_NE(data->CreateBlobStream(Field("Picture"), bmRead), nullptr);
}

TEST_F(BlobStreamTest, ModifiedAndOneNotificationPerChangingStream) {
  std::vector<std::string> journal;
  Field("Picture").OnChange = [&](platform::TField& f) { journal.push_back("change " + f.FieldName()); };
  data->Append();
  {
    THalvexBlobStream stream(Field("Picture"), bmWrite);
    // The cut of a write stream marks it modified.
    EXPECT_TRUE(stream.Modified());
    const char byte = 'A';
    stream.Write(&byte, 1);
    EXPECT_TRUE(stream.Modified());
  }
  EXPECT_EQ(journal, (std::vector<std::string>{"change Picture"}));
  EXPECT_TRUE(static_cast<platform::TBlobField&>(Field("Picture")).Modified());
  {
    THalvexBlobStream reader(Field("Picture"), bmRead);
    EXPECT_FALSE(reader.Modified());
  }
  EXPECT_EQ(journal.size(), 1u);
  data->Post();
  EXPECT_EQ(Read("Picture"), "A");
}

TEST_F(BlobStreamTest, WriteStreamWithoutBytesLeavesFieldNull) {
  data->Append();
  Write("Picture", "old");
  data->Post();
  data->Edit();
  Write("Picture", "");
  EXPECT_TRUE(static_cast<platform::TBlobField&>(Field("Picture")).Modified());
  data->Post();
  EXPECT_TRUE(Field("Picture").IsNull());
}

TEST_F(BlobStreamTest, ReadStreamRefusesWrites) {
  data->Append();
  Write("Picture", "abc");
  data->Post();
  THalvexBlobStream stream(Field("Picture"), bmRead);
  const char byte = 'x';
  ExpectHalvexError(10115, "Cannot write to read only stream", [&] { stream.Write(&byte, 1); });
}

// A handler that raises goes to the application's handler; the stream still
// closes, so the value is stored and the cursor holds no stream.
TEST_F(BlobStreamTest, FailingChangeHandlerDoesNotStopDestruction) {
  std::vector<std::string> handled;
  platform::SetApplicationExceptionHandler([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const platform::Exception& e) {
      handled.push_back(e.Message());
    }
  });
  Field("Picture").OnChange = [](platform::TField&) { throw platform::Exception("handler failed"); };
  data->Append();
  Write("Picture", "kept");
  EXPECT_EQ(handled, (std::vector<std::string>{"handler failed"}));
  EXPECT_EQ(data->Cursor()->OpenBlobCount(), 0);
  data->Post();
  EXPECT_EQ(Read("Picture"), "kept");
}

// The block of a value written into a record that is then given up belongs
// to the record's buffer only: cancelling or closing frees it.
TEST_F(BlobStreamTest, GivingUpARecordFreesTheValuesWrittenIntoIt) {
  data->Append();
  Field("Title").SetAsString("kept");
  Write("Picture", std::string(5000, 'p'));
  data->Post();
  const std::int64_t before = MemoryManager().AllocatedBytes();
  data->Append();
  Write("Picture", std::string(7000, 'n'));
  data->Cancel();
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before) << "after cancelling an insert";
  data->First();
  data->Edit();
  Write("Picture", std::string(9000, 'e'));
  data->Cancel();
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before + MemoryManager().BlockSize(data->EditSnapshot()))
      << "after cancelling an edit, which keeps its copy of the record";
  EXPECT_EQ(Read("Picture"), std::string(5000, 'p'));

  data->Close();
  data->Open();
  const std::int64_t open = MemoryManager().AllocatedBytes();
  data->Append();
  Write("Picture", std::string(6000, 'c'));
  data->Close();
  data->Open();
  EXPECT_EQ(MemoryManager().AllocatedBytes(), open) << "after closing while inserting";
}

TEST_F(BlobStreamTest, ClosingWhileInsertingClosesWriteStreamsFirst) {
  data->Append();
  THalvexLocalCursor& cursor = *data->Cursor();
  cursor.RecordBuffer = nullptr;
  data->PointCursorAtStateBuffer();
  cursor.OpenBlob(true, Field("Picture").FieldNo() - 1, THalvexBlobOpenMode::bomWrite);
  ASSERT_EQ(cursor.OpenBlobCount(), 1);
  std::int32_t openAtBeforeClose = -1;
  data->BeforeClose = [&](platform::TDataSet&) { openAtBeforeClose = cursor.OpenBlobCount(); };
  data->Close();
  EXPECT_EQ(openAtBeforeClose, 0);
}

// BlobValue reads the same bytes as a read stream, without one: in place for
// the memo stored as it is, inflated into the caller's buffer for the ZLIB
// picture, empty for NULL and in insert state.
TEST_F(BlobStreamTest, BlobValueGivesWhatAReadStreamGives) {
  struct Case {
    const char* field;
    std::string value;
    bool inPlace;
  };
  const std::vector<Case> cases = {
      {"Notes", "Egy kép a Balatonról", true},
      {"Notes", std::string(70000, 'n'), true},
      {"Picture", std::string("\xFF\xD8\x00\x01 jpeg", 9), false},
      {"Picture", std::string(200000, 'p'), false},  // several compressed blocks
      {"Notes", "", true},                           // NULL
  };
  for (const Case& c : cases) {
    data->Append();
    Write(c.field, c.value);
    data->Post();
  }
  data->First();
  std::string scratch;
  for (const Case& c : cases) {
    const std::string_view value = data->BlobValue(Field(c.field), scratch);
    EXPECT_EQ(std::string(value), Read(c.field)) << c.field << " " << c.value.size();
    EXPECT_EQ(std::string(value), c.value) << c.field;
    if (!value.empty()) {
      EXPECT_EQ(value.data() == scratch.data(), !c.inPlace) << c.field;
    }
    EXPECT_EQ(data->Cursor()->OpenBlobCount(), 0);
    data->Next();
  }
  // In edit state the value written into the record is the one seen.
  data->First();
  data->Edit();
  Write("Notes", "átírva");
  EXPECT_EQ(data->BlobValue(Field("Notes"), scratch), "átírva");
  EXPECT_EQ(Read("Notes"), "átírva");
  data->Cancel();
  EXPECT_EQ(data->BlobValue(Field("Notes"), scratch), "Egy kép a Balatonról");
  // A record being inserted starts empty, as a read stream sees it.
  data->Append();
  Write("Notes", "új");
  EXPECT_EQ(data->BlobValue(Field("Notes"), scratch), Read("Notes"));
  data->Cancel();
  EXPECT_EQ(Raised([&] { data->Cursor()->ReadBlobValue(99, scratch); }).NativeError(), 10110);
}

// The size in a stored block's header is not trusted: one larger than the
// block is refused as a stream refuses it, not read past the block.
TEST_F(BlobStreamTest, BlobValueRefusesASizeLargerThanItsBlock) {
  data->Append();
  Write("Notes", "tíz bájt");
  data->Post();
  THalvexLocalCursor& cursor = *data->Cursor();
  data->PointCursorAtStateBuffer();
  const THalvexFieldDef& notes = *cursor.TableData()->FieldDefs().Items(Field("Notes").FieldNo() - 1);
  std::uint8_t* block = BlobSlotBlock(cursor.RecordBuffer + notes.MemoryOffset);
  ASSERT_NE(block, nullptr);
  std::uint8_t saved[8];
  std::memcpy(saved, block + 4, 8);
  for (const std::uint8_t high : {std::uint8_t{0x7F}, std::uint8_t{0xFF}}) {  // too large, negative
    std::uint8_t size[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, high};
    std::memcpy(block + 4, size, 8);
    std::string scratch;
    EXPECT_EQ(Raised([&] { data->BlobValue(Field("Notes"), scratch); }).NativeError(), 10081) << int{high};
    EXPECT_EQ(Raised([&] { Read("Notes"); }).NativeError(), 10081) << int{high};
  }
  std::memcpy(block + 4, saved, 8);
  std::string scratch;
  EXPECT_EQ(data->BlobValue(Field("Notes"), scratch), "tíz bájt");
}

}  // namespace
}  // namespace halvex::testing
