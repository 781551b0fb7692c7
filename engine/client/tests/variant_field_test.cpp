// THalvexVariant::AssignToField: each kind of field takes the value in its
// own way, read back through the field after a post.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/client/blob_stream.h"
#include "engine/client/tests/dataset_support.h"
#include "engine/storage/exact_io.h"
#include "platform/rtl/date_time.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

// One row per case: the field it targets, how the variant is built, how the field is read back as
// text, and the text expected after reopening. The name becomes the suffix of the test's name.
struct AssignCase {
  const char* name;
  const char* field;
  std::function<void(THalvexVariant&)> make;
  std::function<std::string(platform::TField&)> read;
  std::string expected;
};

std::string Blob(platform::TField& field) {
  THalvexBlobStream stream(field, platform::bmRead);
  std::string bytes(static_cast<std::size_t>(stream.GetSize()), '\0');
  // The stream's size sets the buffer length, so a blob with no bytes reads as an empty string
  // without any read call.
  if (!bytes.empty()) ReadExact(bytes.data(), static_cast<std::int64_t>(bytes.size()), stream, 1);
  return bytes;
}

// Null reads as "<null>", which keeps a cleared field apart from one holding empty text.
std::string Text(platform::TField& field) { return field.IsNull() ? "<null>" : field.AsString(); }

const AssignCase kCases[] = {
    {"TextIntoVarchar", "Title", [](THalvexVariant& v) { v.SetAsString("Tihany"); }, Text, "Tihany"},
    {"IntegerIntoVarchar", "Title", [](THalvexVariant& v) { v.SetAsInt32(42); }, Text, "42"},
    {"TextIntoInteger", "Number", [](THalvexVariant& v) { v.SetAsString("17"); }, Text, "17"},
    {"NullClears", "Title", [](THalvexVariant& v) { v.Clear(hbtVarChar); }, Text, "<null>"},
    {"DateTimeIntoDate", "Born",
     [](THalvexVariant& v) { v.SetAsDateTime(platform::EncodeDate(2001, 5, 6) + 0.75); },
     [](platform::TField& f) { return std::to_string(f.AsDateTime()); },
     std::to_string(platform::EncodeDate(2001, 5, 6))},
    {"DateTimeIntoDateTime", "Stamp",
     [](THalvexVariant& v) { v.SetAsDateTime(platform::EncodeDate(2001, 5, 6) + 0.5); },
     [](platform::TField& f) { return std::to_string(f.AsDateTime()); },
     std::to_string(platform::EncodeDate(2001, 5, 6) + 0.5)},
    // A time without date (what TODATE makes of a time of day) is that time.
    {"TimeIntoTime", "At",
     [](THalvexVariant& v) {
       // The expected 13:5:9.7 matches 47109007 read as milliseconds after midnight (13·3600000 +
       // 5·60000 + 9·1000 + 7), written without padding by the reader below.
       v.Clear(hbtTime);
       v.SetAsTime(47109007);
     },
     [](platform::TField& f) {
       int h, m, s, ms;
       platform::DecodeTime(f.AsDateTime(), h, m, s, ms);
       return std::to_string(h) + ":" + std::to_string(m) + ":" + std::to_string(s) + "." + std::to_string(ms);
     },
     "13:5:9.7"},
    {"TextIntoMemoUpToTerminator", "Notes", [](THalvexVariant& v) { v.SetData("fekete\0rigo", 12, false, 1, hbtVarChar); }, Blob,
     "fekete"},
    {"BytesIntoBlobInFull", "Picture",
     [](THalvexVariant& v) {
       // The middle zero byte must survive here: the memo case above keeps only "fekete", while a
       // blob takes all three bytes.
       const std::string bytes("\x01\x00\x02", 3);
       v.SetData(bytes.data(), 3, false, 1, hbtBlob);
     },
     Blob, std::string("\x01\x00\x02", 3)},
};

class AssignToFieldTest : public EngineTest, public ::testing::WithParamInterface<AssignCase> {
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
  std::unique_ptr<TTestDataSet> data;
};

TEST_P(AssignToFieldTest, FieldReadsTheValue) {
  const AssignCase& c = GetParam();
  data->Append();
  // Title gets a value first, so the NullClears case shows that a stored value is replaced by null
  // rather than never set.
  data->FieldByName("Title").SetAsString("before");
  THalvexVariant value;
  c.make(value);
  value.AssignToField(data->FieldByName(c.field));
  data->Post();
  // Closing and reopening makes the read come from the posted record instead of the edit buffer.
  data->Close();
  data->Open();
  EXPECT_EQ(c.read(data->FieldByName(c.field)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AssignToFieldTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AssignToFieldTest, NullValueReferenceIsRefused) {
  data->Append();
  // AssignToField given no variant raises error 30359; Cancel then drops the appended row.
  ExpectHalvexError(30359, "Value is Null", [&] { AssignToField(nullptr, data->FieldByName("Title")); });
  data->Cancel();
}

}  // namespace
}  // namespace halvex::testing
