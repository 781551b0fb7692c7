// Parameter values are the lexer's engine memory: tokenising and copying
// tokens under failing allocations must raise cleanly and leak nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/lexer.h"
#include "engine/sql/sql_params.h"
#include "platform/rtl/stream.h"
#include "tests/support/allocation_sweep.h"

namespace halvex {
namespace {

using testing::SweepAllocationFailures;
using testing::TSweepAttempt;

// Each test builds its lexer inside the sweep body, so every attempt starts from this fixture's
// two parameters: "a" holding a string and "b" holding a 64-bit integer.
class LexerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    params.Add().SetName("a");
    params.Items(0).SetAsString("some text");
    params.Add().SetName("b");
    params.Items(1).SetAsInt64(5);
  }
  THalvexSQLParams params;
};

TEST_F(LexerFaults, TokenisingParameters) {
  const std::int64_t allocations = SweepAllocationFailures("tokenise with parameters", [&](TSweepAttempt& attempt) {
    // ":A" finds the parameter "a" regardless of case, which is why "some text" appears twice in
    // the expected values.
    THalvexLexer lexer("x = :a and y = :b; z = :A", &params);
    std::vector<std::string> seen;
    // Run reports whether the wrapped code finished; only a finished run is checked against the
    // full result, and any other run must have left the lexer without tokens.
    const bool done = attempt.Run([&] {
      while (lexer.NextStatement())
        for (std::int32_t i = 0; i < lexer.TokenCount(); ++i)
          if (lexer.Tokens(i).Value) seen.push_back(lexer.Tokens(i).Value->AsString());
    });
    if (done) {
      EXPECT_EQ(seen, (std::vector<std::string>{"some text", "5", "some text"}));
    } else {
      EXPECT_EQ(lexer.TokenCount(), 0) << "a failed statement leaves no tokens";
    }
  });
  EXPECT_GT(allocations, 0) << "the sweep must meet the value copies";
}

TEST_F(LexerFaults, CopyingParameterTokens) {
  SweepAllocationFailures("copy parameter tokens", [&](TSweepAttempt& attempt) {
    THalvexLexer lexer("x = :a and y = :b", &params);
    // NextStatement runs outside Run, so within each attempt only the token copies made by
    // GetToken and NextToken sit inside the wrapped code.
    ASSERT_TRUE(lexer.NextStatement());
    std::vector<std::string> seen;
    const bool done = attempt.Run([&] {
      TToken token;
      for (bool more = lexer.GetToken(token); more; more = lexer.NextToken(token))
        if (token.Value) seen.push_back(token.Value->AsString());
    });
    if (done) {
      EXPECT_EQ(seen, (std::vector<std::string>{"some text", "5"}));
    }
    // Copies that failed leave the lexer's own tokens whole.
    ASSERT_TRUE(lexer.Tokens(2).Value);
    // Index 2 is the ":a" token of "x = :a and y = :b", so its value is the string "some text".
    EXPECT_EQ(lexer.Tokens(2).Value->AsString(), "some text");
  });
}

TEST(SQLParamFaults, LoadingAParameter) {
  THalvexSQLParam source;
  source.SetName("city");
  source.SetAsString("Szeged");
  // The source is saved once, outside the sweep; each attempt then reads a fresh stream over the
  // same bytes.
  platform::TBytesStream saved;
  source.SaveToStream(saved);

  SweepAllocationFailures("load a parameter", [&](TSweepAttempt& attempt) {
    platform::TBytesStream stream(saved.Bytes());
    THalvexSQLParam param;
    // A name set beforehand lets a load that was cut short be told apart from one that replaced
    // it.
    param.SetName("old");
    const bool done = attempt.Run([&] { param.LoadFromStream(stream); });
    if (done) {
      EXPECT_EQ(param.Name(), "city");
      EXPECT_EQ(param.AsString(), "Szeged");
    } else {
      EXPECT_EQ(param.Name(), "old") << "a failed load keeps the name";
    }
  });
}

}  // namespace
}  // namespace halvex
