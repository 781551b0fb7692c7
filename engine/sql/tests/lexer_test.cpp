/*
 * Checks THalvexLexer on how text splits into typed tokens and statements, the line and column of
 * each token, the lexical errors it raises with their codes and messages, and how parameter tokens
 * get owned copies of values from a THalvexSQLParams list. Small helpers (TokensOf, Statements)
 * read a lexer into plain vectors, which table-driven cases then compare. Tokens become readable
 * only after NextStatement. They are then either indexed with Tokens or walked with GetToken,
 * NextToken, PeekToken and SetPosition. TokensToSQL and RewritePositionalParameters are checked by
 * reading their output back through a new lexer.
 */
#include "engine/sql/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/sql_params.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

using testing::ExpectHalvexError;

// A plain kind-and-text pair, so whole token lists can be compared with EXPECT_EQ; the defaulted
// operator== compares both fields.
struct Tok {
  TTokenKind kind;
  std::string text;
  bool operator==(const Tok&) const = default;
};

// Prints the kind as its integer value so that gtest can show the tokens of a failing list.
std::ostream& operator<<(std::ostream& out, const Tok& t) { return out << int(t.kind) << ":'" << t.text << "'"; }

// The tokens of the first statement of `text`.
std::vector<Tok> TokensOf(std::string_view text, const THalvexSQLParams* params = nullptr) {
  THalvexLexer lexer(text, params);
  std::vector<Tok> tokens;
  // A text with no statement, such as comments only, gives an empty vector; statements after the
  // first are never read.
  if (!lexer.NextStatement()) return tokens;
  for (std::int32_t i = 0; i < lexer.TokenCount(); ++i) tokens.push_back({lexer.Tokens(i).Kind, lexer.Tokens(i).Text});
  return tokens;
}

// One- and two-letter aliases for the token kinds, used in the tables below.
const TTokenKind S = tktString, Q = tktQuotedString, B = tktBracketedString, I = tktInt, F = tktFloat,
                 R = tktReservedWord, P = tktParameter, LP = tktLeftParenthesis, RP = tktRightParenthesis,
                 C = tktComma, D = tktDot, BQ = tktBackQuotedString;

struct TokenCase {
  const char* text;
  std::vector<Tok> tokens;
};

// Each text is read with no parameter list, so parameter tokens here carry no value, and only the
// first statement counts ("ab;cd" gives just "ab"). "0x1e" stays the hex number 30 rather than an
// exponent, and "$FFFFFFFFFFFFFFFF" wraps to -1 as a signed 64-bit value.
const TokenCase kTokenCases[] = {
    // Signs split words but belong to an exponent.
    {"a-b", {{S, "a"}, {S, "-"}, {S, "b"}}},
    {"1e-5", {{F, "1e-5"}}},
    {"1E+5", {{F, "1E+5"}}},
    {"1-5", {{I, "1"}, {S, "-"}, {I, "5"}}},
    {"1.5e3", {{F, "1.5e3"}}},
    {".5", {{F, ".5"}}},
    {"12", {{I, "12"}}},
    {"-5", {{S, "-"}, {I, "5"}}},
    // Hexadecimal numbers are integers with their decimal text.
    {"0x1F", {{I, "31"}}},
    {"$1F", {{I, "31"}}},
    {"$ff", {{I, "255"}}},
    {"0x1e", {{I, "30"}}},
    {"0x1E-1", {{I, "30"}, {S, "-"}, {I, "1"}}},
    {"$FFFFFFFFFFFFFFFF", {{I, "-1"}}},
    // Quoting: a doubled closing character stands for one.
    {"'it''s'", {{Q, "it's"}}},
    {"\"say \"\"hi\"\"\"", {{Q, "say \"hi\""}}},
    {"[a]]b]", {{B, "a]b"}}},
    {"`a``b`", {{BQ, "a`b"}}},
    {"''", {{Q, ""}}},
    {"'a;b' x", {{Q, "a;b"}, {S, "x"}}},
    {"'two\nlines'", {{Q, "two\nlines"}}},
    // Operators, with and without blanks around them.
    {"a != b", {{S, "a"}, {S, "!="}, {S, "b"}}},
    {"a == b", {{S, "a"}, {S, "=="}, {S, "b"}}},
    {"x<<2", {{S, "x"}, {S, "<<"}, {I, "2"}}},
    {"x>>2", {{S, "x"}, {S, ">>"}, {I, "2"}}},
    {"a<=b", {{S, "a"}, {S, "<="}, {S, "b"}}},
    {"a>=b", {{S, "a"}, {S, ">="}, {S, "b"}}},
    {"a<>b", {{S, "a"}, {S, "<>"}, {S, "b"}}},
    {"a<b", {{S, "a"}, {S, "<"}, {S, "b"}}},
    {"a>2", {{S, "a"}, {S, ">"}, {I, "2"}}},
    {"a!=b", {{S, "a"}, {S, "!="}, {S, "b"}}},
    {"a||'x'", {{S, "a"}, {S, "||"}, {Q, "x"}}},
    {"a&&b", {{S, "a"}, {S, "&&"}, {S, "b"}}},
    {"a&b|c", {{S, "a"}, {S, "&"}, {S, "b"}, {S, "|"}, {S, "c"}}},
    {"5%2", {{I, "5"}, {S, "%"}, {I, "2"}}},
    {"a^b", {{S, "a"}, {S, "^"}, {S, "b"}}},
    {"~a", {{S, "~"}, {S, "a"}}},
    {"!a", {{S, "!"}, {S, "a"}}},
    {"a*b/c+d", {{S, "a"}, {S, "*"}, {S, "b"}, {S, "/"}, {S, "c"}, {S, "+"}, {S, "d"}}},
    {"a=-1", {{S, "a"}, {S, "="}, {S, "-"}, {I, "1"}}},
    // Grouping and qualification.
    {"f(x, y)", {{S, "f"}, {LP, "("}, {S, "x"}, {C, ","}, {S, "y"}, {RP, ")"}}},
    {"t.f", {{S, "t"}, {D, "."}, {S, "f"}}},
    {"t.*", {{S, "t"}, {D, "."}, {S, "*"}}},
    {"[t].[f]", {{B, "t"}, {D, "."}, {B, "f"}}},
    // Reserved words: bare in any case, never quoted or bracketed.
    {"SeLeCt", {{R, "SeLeCt"}}},
    {"select", {{R, "select"}}},
    {"[select]", {{B, "select"}}},
    {"\"select\"", {{Q, "select"}}},
    {"`select`", {{BQ, "select"}}},
    {"end-exec", {{R, "end"}, {S, "-"}, {R, "exec"}}},
    {"selected", {{S, "selected"}}},
    // Parameters.
    {":p", {{P, "p"}}},
    {":'my p'", {{P, "my p"}}},
    {":`p`", {{P, "p"}}},
    {":select", {{P, "select"}}},
    {"a=:p", {{S, "a"}, {S, "="}, {P, "p"}}},
    {":", {{S, ":"}}},
    {"? , ?", {{S, "?"}, {C, ","}, {S, "?"}}},
    // Comments end the token before them and count as blanks.
    {"a--c\nb", {{S, "a"}, {S, "b"}}},
    {"a/*x*/b", {{S, "a"}, {S, "b"}}},
    {"a /* unterminated", {{S, "a"}}},
    {"a -- to the end", {{S, "a"}}},
    {"a\t\r\nb", {{S, "a"}, {S, "b"}}},
    // A word runs up to a blank, a symbol, a dot, a sign or the end.
    {"ab'c d", {{S, "ab'c"}, {S, "d"}}},
    {"abc.de", {{S, "abc"}, {D, "."}, {S, "de"}}},
    {"abc+de-f", {{S, "abc"}, {S, "+"}, {S, "de"}, {S, "-"}, {S, "f"}}},
    {"ab<=cd%2", {{S, "ab"}, {S, "<="}, {S, "cd"}, {S, "%"}, {I, "2"}}},
    {"ab(cd)", {{S, "ab"}, {LP, "("}, {S, "cd"}, {RP, ")"}}},
    {"ab;cd", {{S, "ab"}}},
    {"ab--cd", {{S, "ab"}}},
    {"Ab$x_1#", {{S, "Ab$x_1#"}}},
    {"'a''b''' 'x\ny'", {{Q, "a'b'"}, {Q, "x\ny"}}},
};

TEST(Lexer, SplitsTokensAsTheRulesSay) {
  // The case's text follows a failure so that the failing row is named.
  for (const auto& c : kTokenCases) EXPECT_EQ(TokensOf(c.text), c.tokens) << c.text;
}

TEST(Lexer, KeywordTokensCarryTheirNumber) {
  THalvexLexer lexer("select x from t");
  ASSERT_TRUE(lexer.NextStatement());
  EXPECT_EQ(lexer.Tokens(0).KeywordNumber, kwSELECT);
  // kNoKeyword marks a word that is not reserved; IsKeyword with kAnyKeyword accepts any reserved
  // word and rejects "x".
  EXPECT_EQ(lexer.Tokens(1).KeywordNumber, kNoKeyword);
  EXPECT_EQ(lexer.Tokens(2).KeywordNumber, kwFROM);
  EXPECT_TRUE(THalvexLexer::IsKeyword(lexer.Tokens(0), kwSELECT));
  EXPECT_TRUE(THalvexLexer::IsKeyword(lexer.Tokens(2), kAnyKeyword));
  EXPECT_FALSE(THalvexLexer::IsKeyword(lexer.Tokens(0), kwFROM));
  EXPECT_FALSE(THalvexLexer::IsKeyword(lexer.Tokens(1), kAnyKeyword));
}

TEST(Lexer, EmptyStringTest) {
  THalvexLexer lexer("'' \"\" 'a' [] x");
  ASSERT_TRUE(lexer.NextStatement());
  // The five tokens are '', "", 'a', [] and x. Only the two empty quoted strings count as empty;
  // the empty bracketed [] does not.
  ASSERT_EQ(lexer.TokenCount(), 5);
  EXPECT_TRUE(THalvexLexer::IsEmptyString(lexer.Tokens(0)));
  EXPECT_TRUE(THalvexLexer::IsEmptyString(lexer.Tokens(1)));
  EXPECT_FALSE(THalvexLexer::IsEmptyString(lexer.Tokens(2)));
  EXPECT_FALSE(THalvexLexer::IsEmptyString(lexer.Tokens(3)));
  EXPECT_FALSE(THalvexLexer::IsEmptyString(lexer.Tokens(4)));
}

struct Position {
  std::string text;
  std::int32_t line, column;
};

TEST(Lexer, TokensKnowTheirLineAndColumn) {
  THalvexLexer lexer("SELECT /* one\ntwo */ x,\r\n  'q\nr' y\n:p -- note\n  z");
  ASSERT_TRUE(lexer.NextStatement());
  const std::vector<Position> expected = {
      {"SELECT", 1, 1}, {"x", 2, 8}, {",", 2, 9}, {"q\nr", 3, 3}, {"y", 4, 4}, {"p", 5, 1}, {"z", 6, 3}};
  ASSERT_EQ(lexer.TokenCount(), static_cast<std::int32_t>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TToken& token = lexer.Tokens(static_cast<std::int32_t>(i));
    EXPECT_EQ(token.Text, expected[i].text);
    EXPECT_EQ(token.Line, expected[i].line) << expected[i].text;
    EXPECT_EQ(token.Column, expected[i].column) << expected[i].text;
  }
}

// Long words and quoted texts, with and without line ends in them, leave
// the positions after them where one character at a time would.
TEST(Lexer, PositionsAfterLongWordsAndTexts) {
  THalvexLexer lexer("INSERT longword_x 'quoted text' 'two\r\nlines''q' w\n  'a\n' v");
  ASSERT_TRUE(lexer.NextStatement());
  const std::vector<Position> expected = {{"INSERT", 1, 1},         {"longword_x", 1, 8}, {"quoted text", 1, 19},
                                          {"two\r\nlines'q", 1, 33}, {"w", 2, 11},         {"a\n", 3, 3},
                                          {"v", 4, 3}};
  ASSERT_EQ(lexer.TokenCount(), static_cast<std::int32_t>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TToken& token = lexer.Tokens(static_cast<std::int32_t>(i));
    EXPECT_EQ(token.Text, expected[i].text);
    EXPECT_EQ(token.Line, expected[i].line) << expected[i].text;
    EXPECT_EQ(token.Column, expected[i].column) << expected[i].text;
  }
}

// One lexer reset onto text after text reads each as a new lexer would:
// tokens, positions, statement numbers, parameters and errors.
TEST(Lexer, AResetLexerReadsLikeANewOne) {
  THalvexSQLParams params;
  params.Add().SetName("p");
  params.Items(0).SetAsInt32(5);
  const char* texts[] = {"SELECT a, 'long text of some length' FROM t; SELECT :p",
                         "x\n  'unterminated",
                         "INSERT INTO [t] VALUES (1, 'it''s', TOBLOB('QUJD',MIME64))",
                         "(a",
                         "",
                         "a;;b"};
  // Collects "#n" for each statement and "kind:text@line,column=value" for each token, plus the
  // exception message if reading throws, so errors are compared between the two lexers too.
  const auto read = [](THalvexLexer& lexer) {
    std::vector<std::string> seen;
    try {
      while (lexer.NextStatement()) {
        seen.push_back("#" + std::to_string(lexer.StatementNumber()));
        for (std::int32_t i = 0; i < lexer.TokenCount(); ++i) {
          const TToken& t = lexer.Tokens(i);
          seen.push_back(std::to_string(t.Kind) + ":" + t.Text + "@" + std::to_string(t.Line) + "," +
                         std::to_string(t.Column) + (t.Value ? "=" + t.Value->AsString() : ""));
        }
      }
    } catch (const std::exception& e) {
      seen.push_back(e.what());
    }
    return seen;
  };
  // reused starts with stop-at-empty-statement set and one statement already read; if Reset kept
  // any of that state in a way that changed what is read, the comparison with fresh would fail.
  THalvexLexer reused("SELECT 1; SELECT 2");
  reused.SetStopAtEmptyStatement(true);
  ASSERT_TRUE(reused.NextStatement());
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    THalvexLexer fresh(text, &params);
    reused.Reset(text, &params);
    // Right after Reset the statement number is -1 and no tokens are held, as in a new lexer.
    EXPECT_EQ(reused.StatementNumber(), -1);
    EXPECT_EQ(reused.TokenCount(), 0);
    EXPECT_EQ(read(reused), read(fresh));
  }
  // A long text's buffers, its own and its long token's, are not kept for
  // the short ones after it.
  const std::string longText = "'" + std::string(200000, 'x') + "'";
  // longText is 200002 characters: 200000 x's between two quotes.
  reused.Reset(longText);
  ASSERT_TRUE(reused.NextStatement());
  reused.Reset("'short'");
  // The text capacity is checked right after Reset; the token text capacity is checked only after
  // the short statement has been read.
  EXPECT_LT(reused.Text().capacity(), longText.size());
  ASSERT_TRUE(reused.NextStatement());
  EXPECT_EQ(reused.Tokens(0).Text, "short");
  EXPECT_LT(reused.Tokens(0).Text.capacity(), longText.size());
}

TEST(Lexer, PositionsCountFromTheStartOfTheScript) {
  THalvexLexer lexer("a;\n  b; c");
  ASSERT_TRUE(lexer.NextStatement());
  ASSERT_TRUE(lexer.NextStatement());
  EXPECT_EQ(lexer.Tokens(0).Line, 2);
  EXPECT_EQ(lexer.Tokens(0).Column, 3);
  ASSERT_TRUE(lexer.NextStatement());
  EXPECT_EQ(lexer.Tokens(0).Line, 2);
  EXPECT_EQ(lexer.Tokens(0).Column, 6);
}

std::vector<std::vector<std::string>> Statements(std::string_view text) {
  THalvexLexer lexer(text);
  std::vector<std::vector<std::string>> statements;
  while (lexer.NextStatement()) {
    // Statement numbers run 0, 1, 2… over the statements actually returned, so skipped empty
    // statements take no number.
    EXPECT_EQ(lexer.StatementNumber(), static_cast<std::int32_t>(statements.size()));
    auto& words = statements.emplace_back();
    for (std::int32_t i = 0; i < lexer.TokenCount(); ++i) words.push_back(lexer.Tokens(i).Text);
  }
  EXPECT_EQ(lexer.TokenCount(), 0) << "no tokens are left over after the end";
  return statements;
}

TEST(Lexer, SplitsStatementsAtSemicolons) {
  using V = std::vector<std::vector<std::string>>;
  // Empty statements between semicolons are skipped, and semicolons inside comments or quotes do
  // not end a statement.
  EXPECT_EQ(Statements("SELECT * FROM t; ;"), (V{{"SELECT", "*", "FROM", "t"}}));
  EXPECT_EQ(Statements("a; ; b;"), (V{{"a"}, {"b"}}));
  EXPECT_EQ(Statements("a\n-- x; y\n; /* p; q */ b"), (V{{"a"}, {"b"}}));
  EXPECT_EQ(Statements("'a;b'; c"), (V{{"a;b"}, {"c"}}));
  EXPECT_EQ(Statements(""), V{});
  EXPECT_EQ(Statements("  -- only a comment\n /* and another */ ; ;\n"), V{});
}

TEST(Lexer, StatementNumberStartsBeforeTheFirst) {
  THalvexLexer lexer("a; b");
  EXPECT_EQ(lexer.StatementNumber(), -1);
  EXPECT_TRUE(lexer.NextStatement());
  EXPECT_EQ(lexer.StatementNumber(), 0);
  EXPECT_TRUE(lexer.NextStatement());
  EXPECT_EQ(lexer.StatementNumber(), 1);
  EXPECT_FALSE(lexer.NextStatement());
  // Once the end is reached, further calls keep returning false.
  EXPECT_FALSE(lexer.NextStatement());
}

struct ErrorCase {
  const char* text;
  std::int32_t code;
  const char* message;
};

// Columns count from 1 at the start of the whole text. For "a = :'p" the column is 6, the quote's,
// not 5, the colon's. For "1\x01" the control character is shown as '#' followed by its code.
const ErrorCase kErrorCases[] = {
    {"(a", 30059, "Missing symbol ')' at line 1, column 1"},
    {"f((a)\n", 30059, "Missing symbol ')' at line 1, column 3"},
    {"a)", 30060, "Unexpected symbol ')' found at line 1, column 2"},
    {"a\n )) (", 30060, "Unexpected symbol ')' found at line 2, column 3"},
    {"'abc", 30061, "Unterminated string at line 1, column 1"},
    {"x =\n  \"abc; next", 30061, "Unterminated string at line 2, column 3"},
    {"[abc", 30061, "Unterminated string at line 1, column 1"},
    {"a = :'p", 30061, "Unterminated string at line 1, column 6"},
    {"12g", 30062, "Invalid numeric symbol 'g' at line 1, column 3"},
    {"x =\n 1_000", 30062, "Invalid numeric symbol '_' at line 2, column 3"},
    {"0x1G", 30062, "Invalid numeric symbol 'G' at line 1, column 4"},
    {"12x5", 30062, "Invalid numeric symbol 'x' at line 1, column 3"},
    {"$1.5", 30062, "Invalid numeric symbol '.' at line 1, column 3"},
    {"1X", 30062, "Invalid numeric symbol 'X' at line 1, column 2"},
    {"1'a'", 30062, "Invalid numeric symbol ''' at line 1, column 2"},
    {"1\x01", 30062, "Invalid numeric symbol '#1' at line 1, column 2"},
};

TEST(Lexer, RaisesLexicalErrorsWithTheirPosition) {
  for (const auto& c : kErrorCases) {
    SCOPED_TRACE(c.text);
    THalvexLexer lexer(c.text);
    // Each case gets its own lexer, and the error comes from the NextStatement that reads the
    // faulty statement.
    ExpectHalvexError(c.code, c.message, [&] { lexer.NextStatement(); });
  }
}

TEST(Lexer, ErrorsOfALaterStatementComeWithIt) {
  THalvexLexer lexer("a; (b");
  EXPECT_TRUE(lexer.NextStatement());
  // In "a; (b" the '(' is at column 4, counted from the start of the script, and the error is
  // raised only when the second statement is read, after the first has succeeded.
  ExpectHalvexError(30059, "Missing symbol ')' at line 1, column 4", [&] { lexer.NextStatement(); });
}

TEST(Lexer, ParametersTakeTheirValueFromTheList) {
  THalvexSQLParams params;
  THalvexSQLParam& p = params.Add();
  p.SetName("City");
  p.SetAsString("Pécs");
  params.Add().SetName("n");
  params.Items(1).SetAsInt32(7);

  // Lookup ignores case: ":city" finds "City" and ":N" finds "n", while each token's Text keeps
  // the spelling used in the SQL. Tokens 2 and 6 are the parameters in name, =, :city, and, n, >,
  // :N.
  THalvexLexer lexer("name = :city and n > :N", &params);
  ASSERT_TRUE(lexer.NextStatement());
  const TToken& city = lexer.Tokens(2);
  ASSERT_EQ(city.Kind, tktParameter);
  EXPECT_EQ(city.Text, "city");
  EXPECT_TRUE(city.Colon);
  ASSERT_TRUE(city.Value);
  EXPECT_EQ(city.Value->AsString(), "Pécs");
  ASSERT_TRUE(lexer.Tokens(6).Value);
  EXPECT_EQ(lexer.Tokens(6).Value->AsInt32(), 7);

  // The token owns a copy: changing the list afterwards does not reach it.
  p.SetAsString("Győr");
  EXPECT_EQ(city.Value->AsString(), "Pécs");
}

TEST(Lexer, ParameterWithoutListHasNoValue) {
  // With no list given, a parameter token is still typed tktParameter, but it holds no value and
  // no error is raised.
  THalvexLexer lexer(":p");
  ASSERT_TRUE(lexer.NextStatement());
  EXPECT_EQ(lexer.Tokens(0).Kind, tktParameter);
  EXPECT_FALSE(lexer.Tokens(0).Value);
}

TEST(Lexer, MissingParameterIsRefused) {
  THalvexSQLParams params;
  params.Add().SetName("q");
  // "q" is in the list with no value set and passes; only "p", which is absent from the list,
  // raises the error.
  THalvexLexer lexer("a = :q or b = :p", &params);
  ExpectHalvexError(30358, "Value for parameter 'p' not found", [&] { lexer.NextStatement(); });
}

TEST(Lexer, GetNextPeekAndSetPositionWalkTheTokens) {
  THalvexLexer lexer("a b c");
  TToken token;
  // Before any statement has been read, GetToken returns false and leaves the token as tktNone.
  EXPECT_FALSE(lexer.GetToken(token)) << "no statement read yet";
  EXPECT_EQ(token.Kind, tktNone);
  ASSERT_TRUE(lexer.NextStatement());

  EXPECT_TRUE(lexer.GetToken(token));
  EXPECT_EQ(token.Text, "a");
  // PeekToken reads the following token without moving the position, which stays at 0.
  EXPECT_TRUE(lexer.PeekToken(token));
  EXPECT_EQ(token.Text, "b");
  EXPECT_EQ(lexer.GetPosition(), 0);
  // NextToken advances first and then copies, so from position 0 it gives "b".
  EXPECT_TRUE(lexer.NextToken(token));
  EXPECT_EQ(token.Text, "b");
  EXPECT_TRUE(lexer.NextToken(token));
  EXPECT_EQ(token.Text, "c");
  // At the last token PeekToken fails and clears the token to an empty tktNone.
  EXPECT_FALSE(lexer.PeekToken(token));
  EXPECT_EQ(token.Kind, tktNone);
  EXPECT_TRUE(token.Text.empty());

  // Past the end the index still advances.
  EXPECT_FALSE(lexer.NextToken(token));
  EXPECT_EQ(token.Kind, tktNone);
  EXPECT_EQ(lexer.GetPosition(), 3);
  EXPECT_FALSE(lexer.NextToken(token));
  EXPECT_EQ(lexer.GetPosition(), 4);

  // SetPosition moves to an index and copies its token; an index past TokenCount returns false and
  // clears the token.
  EXPECT_TRUE(lexer.SetPosition(1, token));
  EXPECT_EQ(token.Text, "b");
  EXPECT_EQ(lexer.GetPosition(), 1);
  EXPECT_FALSE(lexer.SetPosition(9, token));
  EXPECT_EQ(token.Kind, tktNone);
}

TEST(Lexer, CopiedParameterTokensOwnTheirValue) {
  THalvexSQLParams params;
  params.Add().SetName("p");
  params.Items(0).SetAsInt64(42);
  THalvexLexer lexer(":p; x", &params);
  ASSERT_TRUE(lexer.NextStatement());
  TToken copy;
  ASSERT_TRUE(lexer.GetToken(copy));
  ASSERT_TRUE(copy.Value);
  // The pointers differ because GetToken gave the copy its own value object instead of sharing the
  // lexer's.
  EXPECT_NE(copy.Value.get(), lexer.Tokens(0).Value.get());
  // The copy outlives the statement it came from.
  ASSERT_TRUE(lexer.NextStatement());
  EXPECT_EQ(copy.Value->AsInt64(), 42);
  // A plain token copied over it drops the value.
  ASSERT_TRUE(lexer.GetToken(copy));
  EXPECT_FALSE(copy.Value);
  EXPECT_EQ(copy.Text, "x");
}

TEST(Lexer, TokensCanBeRewritten) {
  THalvexSQLParams params;
  params.Add().SetName("p");
  THalvexLexer lexer("a :p c d", &params);
  ASSERT_TRUE(lexer.NextStatement());
  // "p" has no value set, yet the token still gets a value object because the name is in the list.
  ASSERT_TRUE(lexer.Tokens(1).Value);

  TToken replacement;
  replacement.Kind = tktInt;
  replacement.Text = "5";
  lexer.Tokens(1) = replacement;  // frees the parameter value
  EXPECT_FALSE(lexer.Tokens(1).Value);
  EXPECT_EQ(lexer.Tokens(1).Text, "5");

  TToken token;
  // This moves the position to 1; the SetTokenCount call below sets it back to 0.
  lexer.NextToken(token);
  lexer.SetTokenCount(2);
  EXPECT_EQ(lexer.GetPosition(), 0);
  EXPECT_EQ(lexer.TokenCount(), 2);
  // Growing the count again re-creates slots 2 and 3 as empty tktNone tokens instead of restoring
  // "c" and "d".
  lexer.SetTokenCount(4);
  EXPECT_EQ(lexer.TokenCount(), 4);
  EXPECT_EQ(lexer.Tokens(2).Kind, tktNone);
  EXPECT_TRUE(lexer.Tokens(2).Text.empty()) << "a slot cut off and appended again starts empty";
  EXPECT_EQ(lexer.Tokens(3).Kind, tktNone);

  // Tokens accepts indexes 0 to TokenCount-1, and SetTokenCount refuses a negative count with its
  // own code, 30516.
  ExpectHalvexError(30510, "Invalid item number - ItemNo = 4, ItemCount = 4", [&] { lexer.Tokens(4); });
  ExpectHalvexError(30510, "Invalid item number - ItemNo = -1, ItemCount = 4", [&] { lexer.Tokens(-1); });
  ExpectHalvexError(30516, "Invalid item number - ItemNo = -1, ItemCount = 4", [&] { lexer.SetTokenCount(-1); });
}

TEST(Lexer, ReusedSlotsStartClean) {
  // A long statement followed by a short one: the second must not show
  // anything of the first.
  THalvexLexer lexer(":p [q] 'r' s; t");
  // Statement one fills four slots with a parameter, a bracketed, a quoted and a plain token.
  // Statement two's single token must show none of their kind, Colon flag or text, with no stale
  // slot after it.
  ASSERT_TRUE(lexer.NextStatement());
  ASSERT_EQ(lexer.TokenCount(), 4);
  ASSERT_TRUE(lexer.NextStatement());
  ASSERT_EQ(lexer.TokenCount(), 1);
  EXPECT_EQ(lexer.Tokens(0).Kind, tktString);
  EXPECT_FALSE(lexer.Tokens(0).Colon);
  EXPECT_EQ(lexer.Tokens(0).Text, "t");
  TToken token;
  EXPECT_FALSE(lexer.PeekToken(token));
}

// ---------------------------------------------------------------------------
// Positional parameters

struct RewriteCase {
  const char* text;
  const char* rewritten;
};

// Each ? becomes :`Halvex_MS_ParamN`, numbered from 0 across the whole text rather than per
// statement. Tokens are written blank-separated, and each statement is followed by " ; ". Hex is
// written as its decimal text (0x1F as 31). The third case expects 'it''s' written in double
// quotes, which still reads back as a quoted token.
const RewriteCase kRewriteCases[] = {
    {"SELECT * FROM t WHERE a = ? AND b = ?",
     "SELECT * FROM t WHERE a = :`Halvex_MS_Param0` AND b = :`Halvex_MS_Param1` ; "},
    {"insert into t values (?, ?); update t set a = ?",
     "insert into t values ( :`Halvex_MS_Param0` , :`Halvex_MS_Param1` ) ; "
     "update t set a = :`Halvex_MS_Param2` ; "},
    {"select 'it''s', \"q\"\"q\", [a]]b], `c``d`, :`e``f`, ?",
     "select \"it's\" , \"q\"\"q\" , [a]]b] , `c``d` , :`e``f` , :`Halvex_MS_Param0` ; "},
    {"select 0x1F, 1e-5 from t where x=?", "select 31 , 1e-5 from t where x = :`Halvex_MS_Param0` ; "},
    // Without a placeholder the text is kept as it is, comments and all.
    {"select '?' -- ?\nfrom t /* ? */", "select '?' -- ?\nfrom t /* ? */"},
    {"", ""},
};

// Texts beyond kTokenCases for the round trip: every form of name,
// parameter, number, string and symbol, and tokens that touch.
const char* const kRoundTripTexts[] = {
    ":p :'my p' :`p` :\"odd name\" :'it''s' :\"a\"\"b\" :`x``y` :select",
    "a = :\"odd name\" AND t.x = :p",
    "[a]]b] [a'b\"c`d] [] `a``b` `[x]` `it's \"q\"` \"x]y\" 'it''s' \"say \"\"hi\"\"\" '' \"\" 'a\"b' '[x]'",
    "0x1F $1F $ff 0x1e $FFFFFFFFFFFFFFFF 0xFFFFFFFFFFFFFFFF 0x8000000000000000 0x 12 1. 1.5 .5 1e5 1E+5 1e-5 5.e-3 1e",
    "t.5 t. 5 a.b.c [t].[f] x.`y` s.\"q\"",
    "( ) , . + - * / = < > | & ! ~ % ^ <= >= <> != == << >> || && :",
    "a+-b a*-1 a<=-.5 x<<2>>1 a||'x'||b !a ~b 5%2^3",
    ":5 :[x] :(a) :,b :.5",
    "SELECT * FROM (SELECT a AS [x y], 'it''s' q FROM [odd ]] name] WHERE b = :\"odd name\") d",
    "Ab$x_1# ab'c ? , ?",
};

// The parameters the texts above name, so that values travel too.
void AddRoundTripParams(THalvexSQLParams& params) {
  // Values are 11, 22, … 77 in list order, so each name carries a distinct value that the round
  // trip can compare.
  const char* names[] = {"p", "my p", "odd name", "it's", "a\"b", "x`y", "select"};
  std::int32_t n = 0;
  for (const char* name : names) {
    THalvexSQLParam& param = params.Add();
    param.SetName(name);
    param.SetAsInt32(++n * 11);
  }
}

// The one printer of tokens: a statement's tokens written out and read again
// are the same tokens, with the same parameter values.
TEST(TokensToSQL, EveryTokenReadsBackAsItself) {
  THalvexSQLParams params;
  AddRoundTripParams(params);
  std::vector<std::string> texts(std::begin(kRoundTripTexts), std::end(kRoundTripTexts));
  for (const auto& c : kTokenCases) texts.emplace_back(c.text);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    THalvexLexer lexer(text, &params);
    // The skip covers texts with no statement, so they are left out of the round trip.
    if (!lexer.NextStatement()) continue;  // a text of comments only
    // Covers tokens from index 0 up to TokenCount, with the end excluded.
    const std::string rebuilt = TokensToSQL(lexer, 0, lexer.TokenCount());
    THalvexLexer again(rebuilt, &params);
    ASSERT_TRUE(again.NextStatement()) << rebuilt;
    ASSERT_EQ(again.TokenCount(), lexer.TokenCount()) << rebuilt;
    for (std::int32_t i = 0; i < lexer.TokenCount(); ++i) {
      const TToken& a = lexer.Tokens(i);
      const TToken& b = again.Tokens(i);
      SCOPED_TRACE("token " + std::to_string(i) + " '" + a.Text + "' in " + rebuilt);
      // Kind, text, keyword number, colon flag and value must all survive the round trip.
      EXPECT_EQ(b.Kind, a.Kind);
      EXPECT_EQ(b.Text, a.Text);
      EXPECT_EQ(b.KeywordNumber, a.KeywordNumber);
      EXPECT_EQ(b.Colon, a.Colon);
      ASSERT_EQ(b.Value != nullptr, a.Value != nullptr);
      if (a.Value) {
        EXPECT_EQ(b.Value->AsInt32(), a.Value->AsInt32());
      }
    }
  }
}

TEST(TokensToSQL, WritesTheTokensBlankSeparated) {
  THalvexLexer lexer("SELECT a,'it''s',[b]]c],`d`,:\"odd name\",x.y,0x1F FROM t WHERE (a>1)");
  ASSERT_TRUE(lexer.NextStatement());
  // Quoted, bracketed and back-quoted texts are written with their closing character doubled
  // again, a dotted name is split into three tokens, and 0x1F is written as 31.
  EXPECT_EQ(TokensToSQL(lexer, 0, lexer.TokenCount()),
            "SELECT a , 'it''s' , [b]]c] , `d` , :\"odd name\" , x . y , 31 FROM t WHERE ( a > 1 )");
  // The range runs from the first index up to but not including the second: 1 to 4 gives tokens 1,
  // 2 and 3, and an empty range gives "".
  EXPECT_EQ(TokensToSQL(lexer, 1, 4), "a , 'it''s'");
  EXPECT_EQ(TokensToSQL(lexer, 2, 2), "");
}

TEST(RewritePositionalParameters, NamesEachPlaceholder) {
  for (const auto& c : kRewriteCases) {
    // Starting from "stale" shows that the output is replaced, not appended to.
    std::string output = "stale";
    RewritePositionalParameters(c.text, output);
    EXPECT_EQ(output, c.rewritten) << c.text;
  }
}

TEST(RewritePositionalParameters, OutputReadsBackToTheSameTokens) {
  const char* text = "select 'x''y', [a]]b], `c``d` from t where a = ? and b = :`p``q` or c = ?";
  std::string output;
  RewritePositionalParameters(text, output);
  std::vector<Tok> expected = TokensOf(text);
  int counter = 0;
  // Only the plain "?" tokens change, each becoming a parameter named Halvex_MS_Param with a
  // counter from 0; the already named :`p``q` is left as it is.
  for (auto& token : expected)
    if (token == Tok{S, "?"}) token = {P, "Halvex_MS_Param" + std::to_string(counter++)};
  EXPECT_EQ(TokensOf(output), expected) << output;
}

TEST(RewritePositionalParameters, PassesLexicalErrorsOn) {
  std::string output;
  // Lexical errors pass out of the rewrite unchanged: the quote at column 5 never closes.
  ExpectHalvexError(30061, "Unterminated string at line 1, column 5",
                    [&] { RewritePositionalParameters("a = 'b and ?", output); });
}

}  // namespace
}  // namespace halvex
