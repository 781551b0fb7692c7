/*
 * Tests TVariant arrays: mixed element types keep their order, arrays compare by element content,
 * and scalar reads and text conversion of an array throw EConvertError. Byte arrays also count as
 * arrays. A final test checks that Abort throws EAbort with its fixed message.
 */
#include "platform/rtl/variant.h"

#include <gtest/gtest.h>

#include "platform/rtl/exception.h"

namespace platform {
namespace {

TEST(VariantArray, HoldsValuesOfMixedTypesInOrder) {
  const TVariant array = TVariant::Array({TVariant::Integer(5), TVariant::String("x"), TVariant::Null()});
  EXPECT_EQ(array.VarType(), varVariantArray);
  EXPECT_TRUE(array.IsArray());
  ASSERT_EQ(array.AsArray().size(), 3u);
  EXPECT_EQ(array.AsArray()[0].AsInt64(), 5);
  EXPECT_EQ(array.AsArray()[1].AsString(), "x");
  EXPECT_TRUE(array.AsArray()[2].IsNull());
}

TEST(VariantArray, ComparesByContent) {
  const auto make = [](int last) { return TVariant::Array({TVariant::Integer(1), TVariant::Integer(last)}); };
  EXPECT_EQ(make(2), make(2));
  EXPECT_NE(make(2), make(3));
}

TEST(VariantArray, RefusesScalarReadsAndText) {
  const TVariant array = TVariant::Array({TVariant::Integer(1)});
  EXPECT_THROW(array.AsInt64(), EConvertError);
  EXPECT_THROW(array.ToString(), EConvertError);
  // The refusal goes both ways: reading a scalar as an array also throws.
  EXPECT_THROW(TVariant::Integer(1).AsArray(), EConvertError);
  EXPECT_FALSE(TVariant::Integer(1).IsArray());
  EXPECT_TRUE(TVariant::ByteArray({1, 2}).IsArray());
}

TEST(Abort, IsTheSilentException) {
  try {
    Abort();
    FAIL() << "Abort returned";
  } catch (const EAbort& e) {
    EXPECT_EQ(e.Message(), "Operation aborted");
  }
}

}  // namespace
}  // namespace platform
