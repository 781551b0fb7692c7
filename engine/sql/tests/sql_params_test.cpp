/*
 * Checks the SQL layer's parameter and parameter-list types. It covers how a parameter's name
 * becomes a case-insensitive hash, how one parameter is written to a byte stream and read back,
 * and how a list adds, finds, indexes, clears and hashes its parameters. The code-page fixture
 * sets the process's ANSI code page for its tests and resets it afterwards, because upper-casing
 * accented names depends on it.
 */
#include "engine/sql/sql_params.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/storage/crc32.h"
#include "engine/storage/data_types.h"
#include "platform/rtl/code_page.h"
#include "platform/rtl/stream.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

using testing::ExpectHalvexError;

// Upper-casing before hashing makes the hash ignore case: "City" and "cItY" both hash as "CITY",
// while Name() keeps the spelling as given.
TEST(SQLParam, NameHashIsTheCrcOfTheUpperCasedName) {
  THalvexSQLParam param;
  param.SetName("City");
  EXPECT_EQ(param.Name(), "City");
  EXPECT_EQ(param.NameHash(), Crc32("CITY"));
  param.SetName("cItY");
  EXPECT_EQ(param.NameHash(), Crc32("CITY"));
  param.SetName("");
  EXPECT_EQ(param.NameHash(), 0u);
}

TEST(SQLParam, StreamFormPinnedAgainstHandBuiltBytes) {
  THalvexSQLParam param;
  param.SetName("ab");
  param.SetAsInt32(0x01020304);
  platform::TBytesStream stream;
  param.SaveToStream(stream);
  // The name is written as a four-byte length, low byte first, followed by its bytes; the value
  // 0x01020304 appears as 4, 3, 2, 1, so it too is stored low byte first.
  EXPECT_EQ(stream.Bytes(), (std::vector<std::uint8_t>{2, 0, 0, 0, 'a', 'b', hbtInt32, 0, 4, 0, 0, 0, 4, 3, 2, 1}));

  // A parameter never given a value is written in a shorter form than a typed one.
  THalvexSQLParam null;
  null.SetName("n");
  platform::TBytesStream nullStream;
  null.SaveToStream(nullStream);
  EXPECT_EQ(nullStream.Bytes(), (std::vector<std::uint8_t>{1, 0, 0, 0, 'n', 0, 255}));
}

TEST(SQLParam, StreamRoundTrip) {
  THalvexSQLParam param;
  param.SetName("Város");
  param.SetAsString("Kőszeg");
  platform::TBytesStream stream;
  param.SaveToStream(stream);
  stream.SetPosition(0);

  // Loading into a parameter that already has a name and a value checks that both are replaced
  // rather than kept.
  THalvexSQLParam loaded;
  loaded.SetName("old");
  loaded.SetAsInt32(1);
  loaded.LoadFromStream(stream);
  // The reader must stop exactly where the writer ended.
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_EQ(loaded.Name(), "Város");
  EXPECT_EQ(loaded.NameHash(), param.NameHash());
  EXPECT_EQ(loaded.AsString(), "Kőszeg");
  EXPECT_EQ(loaded.DataType(), param.DataType());
}

struct CorruptCase {
  std::vector<std::uint8_t> bytes;
  std::int32_t code;
};

TEST(SQLParam, ShortOrCorruptStreamsNameTheirField) {
  // Every length fault raises 30513: four 0xFF bytes read as a negative length, and 0x7FFFFFFF
  // asks for far more bytes than remain. Once the name is read whole, the failure comes from
  // reading the value and carries that code instead.
  const CorruptCase cases[] = {
      {{}, 30513},                                // no length
      {{2, 0}, 30513},                            // half a length
      {{0xFF, 0xFF, 0xFF, 0xFF}, 30513},          // negative length
      {{0xFF, 0xFF, 0xFF, 0x7F, 'a'}, 30513},     // longer than the stream
      {{2, 0, 0, 0, 'a', 'b'}, 10183},            // the value's own codes follow
  };
  for (const auto& c : cases) {
    platform::TBytesStream stream(c.bytes);
    THalvexSQLParam param;
    const auto e = testing::Raised([&] { param.LoadFromStream(stream); });
    EXPECT_EQ(e.NativeError(), c.code) << e.Message();
  }
}

TEST(SQLParams, AddFindAndIndexByHash) {
  THalvexSQLParams params;
  EXPECT_EQ(params.Count(), 0);
  EXPECT_EQ(params.FindParam("a"), nullptr);
  // Add appends a parameter with no name and no value and returns a reference to it.
  THalvexSQLParam& a = params.Add();
  EXPECT_TRUE(a.IsNull());
  EXPECT_TRUE(a.Name().empty());
  a.SetName("Alpha");
  params.Add().SetName("beta");
  params.Add().SetName("ALPHA");  // a second of the same name: the first wins
  ASSERT_EQ(params.Count(), 3);

  // Lookups ignore case, and with two entries spelled ALPHA the one added first is found.
  EXPECT_EQ(params.FindParam("alpha"), &params.Items(0));
  EXPECT_EQ(params.FindParam("BETA"), &params.Items(1));
  EXPECT_EQ(params.FindParam("gamma"), nullptr);
  EXPECT_EQ(params.IndexOfHash(Crc32("ALPHA")), 0);
  EXPECT_EQ(params.IndexOfHash(Crc32("BETA")), 1);
  EXPECT_EQ(params.IndexOfHash(Crc32("GAMMA")), -1);

  // Out-of-range access raises 30515 and reports both the index asked for and the count.
  ExpectHalvexError(30515, "Invalid item number - ItemNo = 3, ItemCount = 3", [&] { params.Items(3); });
  params.Clear();
  EXPECT_EQ(params.Count(), 0);
  EXPECT_EQ(params.FindParam("alpha"), nullptr);
}

// Names are ANSI text of the pinned windows-1250 code page.
class SQLParamsInCodePage : public ::testing::Test {
 protected:
  // The code page is reset in TearDown so later tests do not run under this one.
  void SetUp() override { platform::SetAnsiCodePage(1250); }
  void TearDown() override { platform::SetAnsiCodePage(0); }
};

TEST_F(SQLParamsInCodePage, FindComparesNamesIgnoringAccentedCase) {
  THalvexSQLParams params;
  params.Add().SetName("\xC9rt\xE9k");  // Érték
  // The accented lower-case letter is upper-cased under this code page before hashing, so the hash
  // equals that of the all-capital spelling.
  EXPECT_EQ(params.Items(0).NameHash(), Crc32("\xC9RT\xC9K"));
  EXPECT_EQ(params.FindParam("\xE9RT\xC9K"), &params.Items(0));
  EXPECT_EQ(params.FindParam("Ertek"), nullptr) << "accents count";
}

TEST(SQLParams, ValuesHashFollowsValuesAndTheirOrder) {
  THalvexSQLParams params;
  params.Add().SetName("a");
  params.Add().SetName("b");
  // The hash of two nulls is the baseline that the later values must differ from.
  const std::uint32_t nulls = params.ValuesHash();
  params.Items(0).SetAsInt32(1);
  const std::uint32_t one = params.ValuesHash();
  EXPECT_NE(one, nulls);
  params.Items(0).SetAsInt32(2);
  EXPECT_NE(params.ValuesHash(), one);
  params.Items(0).SetAsInt32(1);
  EXPECT_EQ(params.ValuesHash(), one) << "the same values hash alike";

  // Swapping two different values changes the hash.
  params.Items(1).SetAsInt32(2);
  const std::uint32_t oneTwo = params.ValuesHash();
  params.Items(0).SetAsInt32(2);
  params.Items(1).SetAsInt32(1);
  EXPECT_NE(params.ValuesHash(), oneTwo);

  // A null of another type differs from a null of this one.
  THalvexSQLParams x, y;
  // Assigning through the variant base gives the parameter a typed null while leaving its name
  // untouched.
  static_cast<THalvexVariant&>(x.Add()) = THalvexVariant(hbtInt32);
  static_cast<THalvexVariant&>(y.Add()) = THalvexVariant(hbtVarChar);
  EXPECT_NE(x.ValuesHash(), y.ValuesHash());
}

}  // namespace
}  // namespace halvex
