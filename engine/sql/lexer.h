#pragma once
// THalvexLexer: splits SQL or filter text into statements at `;` and each
// statement into tokens, resolving reserved words and parameter values.
//
// Lexical rules in short:
//   - blanks, tabs, carriage returns and line feeds separate tokens;
//     `-- ...` runs to the end of the line, `/* ... */` to its end (or to the
//     end of the text); a comment also ends the token before it;
//   - 'text' and "text" are quoted strings, [name] bracketed and `name`
//     back-quoted; a doubled closing character stands for one;
//   - numbers: 12, 1.5, .5, 1e-5, hexadecimal 0x1F and $1F (read as their
//     decimal value, always integers);
//   - :name, :'name' and :`name` are parameters; a colon before a blank,
//     a `;`, another colon or the end is the word ":";
//   - operators: the single characters ( ) , . + - * / = < > | & ! ~ % ^ and
//     the pairs <= >= <> != == << >> || &&;
//   - anything else up to the next boundary is a word; a word spelling a
//     reserved word in any case is that keyword.
//
// Errors are EHalvexException, ending in "at line %d, column %d":
//   30059 Missing symbol ')'            position of the last unclosed `(`
//   30060 Unexpected symbol ')' found   position of the unmatched `)`
//   30061 Unterminated string           position of the opening quote
//   30062 Invalid numeric symbol '%s'   position of that character
//   30358 Value for parameter '%s' not found (no position)
// After an error the statement's tokens are gone (TokenCount() is 0).
//
// Not thread-safe: a lexer belongs to one parse on one thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/variant.h"
#include "engine/sql/reserved_words.h"
#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

class THalvexSQLParams;

// Token kinds; the numbers are fixed.
enum TTokenKind : std::uint8_t {
  tktNone,              // no token: past the end of the statement
  tktString,            // a bare word or a symbol
  tktQuotedString,      // text in single or double quotes
  tktBracketedString,   // text in square brackets
  tktInt,
  tktFloat,
  tktReservedWord,      // KeywordNumber says which
  tktParameter,         // Text is the name, Value its value (if any)
  tktLeftParenthesis,
  tktRightParenthesis,
  tktComma,
  tktDot,
  tktBackQuotedString,  // text in back quotes
};

// One token of SQL text: its kind, its text and where it stands.
struct TToken {
  TTokenKind Kind = tktNone;
  // The token began with `:` (parameter marker).
  bool Colon = false;
  // Index in kReservedWords, kNoKeyword when not a reserved word.
  std::uint16_t KeywordNumber = kNoKeyword;
  // Without quotes, brackets or the leading colon; a hexadecimal number's
  // text is its decimal value.
  std::string Text;
  // Owned copy of the parameter's value; only for tktParameter tokens of a
  // lexer that has a parameter list, otherwise empty.
  std::unique_ptr<THalvexVariant> Value;
  // Position of the token's first character (of the colon for parameters),
  // both from 1.
  std::int32_t Line = 0;
  std::int32_t Column = 0;

  TToken() = default;
  TToken(const TToken& other);
  TToken& operator=(const TToken& other);
  TToken(TToken&&) noexcept = default;
  TToken& operator=(TToken&&) noexcept = default;

  // Back to an empty tktNone token; keeps the text's capacity.
  void Reset() noexcept;
};

// Reads SQL text as tokens.
class THalvexLexer {
 public:
  // Create(text, params): keeps a copy of the text and, when given, a
  // reference to the parameter list. REQUIRES: params, if not null, outlives
  // the lexer and is not changed while statements are tokenised.
  explicit THalvexLexer(std::string_view text, const THalvexSQLParams* params = nullptr);

  // As a new lexer on text and params, keeping the text's and the token
  // slots' buffers: a lexer that reads many short texts one after another
  // allocates nothing once they have grown. Same REQUIRES as the constructor.
  void Reset(std::string_view text, const THalvexSQLParams* params = nullptr);

  THalvexLexer(const THalvexLexer&) = delete;
  THalvexLexer& operator=(const THalvexLexer&) = delete;

  // Drops the previous statement's tokens (and their parameter values),
  // increments the statement number and tokenises the next statement; the
  // current token index becomes 0. Returns whether a statement with at least
  // one token was read: empty statements (blanks, comments, `;`) are passed
  // over, and false means the end of the text. Raises the errors above.
  bool NextStatement();
  // With this set, NextStatement stops at the first empty statement (as in
  // "a;;b") and reports false there instead of passing over it; a script
  // ends at a doubled `;`.
  void SetStopAtEmptyStatement(bool stop) noexcept { stopAtEmpty_ = stop; }

  // Copies the current token; false (and a tktNone token) past the last one.
  bool GetToken(TToken& token) const;
  // Advances the index and copies the token there; past the last one the
  // copy is a tktNone token and false is returned, but the index still
  // advances.
  bool NextToken(TToken& token);
  // Copies the token after the current one without advancing.
  bool PeekToken(TToken& token) const;

  // The current token index (for backtracking).
  std::int32_t GetPosition() const noexcept { return index_; }
  // Sets the current token index and copies the token there (tktNone past
  // the end). REQUIRES: index >= 0.
  bool SetPosition(std::int32_t index, TToken& token);

  // Cuts tokens off the end or appends empty (tktNone) ones; the current
  // token index becomes 0. REQUIRES: count >= 0.
  void SetTokenCount(std::int32_t count);
  std::int32_t TokenCount() const noexcept { return tokenCount_; }

  // Direct access to the tokens of the current statement. Assigning to a
  // slot frees the value it held. An index outside 0..TokenCount()-1 raises
  // "Invalid item number - ItemNo = %d, ItemCount = %d" (30510).
  TToken& Tokens(std::int32_t index);
  const TToken& Tokens(std::int32_t index) const;

  // -1 before the first NextStatement, then 0, 1, ...
  std::int32_t StatementNumber() const noexcept { return statementNumber_; }
  const std::string& Text() const noexcept { return text_; }
  const THalvexSQLParams* Params() const noexcept { return params_; }

  // A tktReservedWord with that keyword number; kAnyKeyword matches every
  // reserved word.
  static bool IsKeyword(const TToken& token, std::uint16_t number) noexcept;
  // A tktQuotedString with empty text.
  static bool IsEmptyString(const TToken& token) noexcept;

 private:
  class TStatementScanner;
  friend class TStatementScanner;

  // Frees the tokens' values and empties the list (slots kept for reuse).
  void DropTokens() noexcept;
  // Appends a fresh token slot (reusing an old one's text buffer).
  TToken& StartToken();
  void CopyTokenAt(std::int32_t index, TToken& token) const;

  std::string text_;
  const THalvexSQLParams* params_;  // not owned, may be null
  std::size_t position_ = 0;        // where the next statement starts
  // Line and column at position_: positions count from the start of the
  // whole text, so an error in a later statement points at its real line.
  std::int32_t line_ = 1;
  std::int32_t column_ = 1;
  std::int32_t statementNumber_ = -1;
  // Slots beyond tokenCount_ are kept for reuse of their text buffers.
  std::vector<TToken> tokens_;
  std::int32_t tokenCount_ = 0;
  std::int32_t index_ = 0;
  bool stopAtEmpty_ = false;
};

// SQL text of one token that the lexer reads back as the same token: the
// same kind, text, keyword and colon, and for a parameter the same name
// (and so the same value from the same list). Quoted strings go in single
// quotes, bracketed and back-quoted names are re-enclosed, a parameter is a
// colon and its name in double quotes, each closing character inside
// doubled; a hexadecimal number whose value came out negative goes back as
// hexadecimal. Empty (tktNone) slots give nothing.
void AppendTokenSQL(const TToken& token, std::string& out);

// The one way a statement's tokens become text again (derived tables and
// sub-queries run from it): tokens [first, last) of the lexer's statement,
// each as AppendTokenSQL writes it, separated by one blank, so that
// re-reading the text gives the same tokens. REQUIRES: 0 <= first <= last
// <= lexer.TokenCount().
std::string TokensToSQL(const THalvexLexer& lexer, std::int32_t first, std::int32_t last);

// Turns `?` placeholders into named parameters :Halvex_MS_Param0,
// :Halvex_MS_Param1, ... (counting across all statements). When at least
// one `?` was found the output is rebuilt from the tokens, each followed by
// a blank, and each statement ends with "; "; otherwise it is the input
// unchanged. Raises the lexer's errors.
void RewritePositionalParameters(std::string_view text, std::string& output);

}  // namespace halvex
