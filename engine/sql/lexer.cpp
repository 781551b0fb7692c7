#include "engine/sql/lexer.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "engine/sql/sql_params.h"
#include "engine/storage/exception.h"

namespace halvex {
namespace {

constexpr std::size_t kKeptTextCapacity = 64 * 1024;

constexpr bool IsSeparator(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters that end a word or number and begin a token of their own.
// Beyond the comparison and grouping symbols this holds every operator
// character of the expression grammar, so that a<b, a!=b and 5%2 split
// without blanks.
constexpr bool EndsToken(char c) noexcept {
  switch (c) {
    case '>': case '<': case '=': case '(': case ')': case ',': case '/': case '*': case ':': case '|':
    case '!': case '~': case '&': case '%': case '^':
      return true;
    default:
      return false;
  }
}

// A character that an open word takes: none that ends the statement or the
// word, starts a comment or a token of its own. Looked up for every
// character of a word, hence a table.
constexpr std::array<bool, 256> WordCharacters() {
  std::array<bool, 256> table{};
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    table[static_cast<std::size_t>(i)] =
        !(IsSeparator(c) || EndsToken(c) || c == ';' || c == '.' || c == '+' || c == '-');
  }
  return table;
}
constexpr std::array<bool, 256> kWordCharacters = WordCharacters();

bool ContinuesWord(char c) noexcept { return kWordCharacters[static_cast<unsigned char>(c)]; }

// Control characters would vanish or break the message line.
std::string ShownCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F ? "#" + std::to_string(byte) : std::string(1, c);
}

}  // namespace

// ---------------------------------------------------------------------------
// TToken

TToken::TToken(const TToken& other)
    : Kind(other.Kind),
      Colon(other.Colon),
      KeywordNumber(other.KeywordNumber),
      Text(other.Text),
      Value(other.Value ? std::make_unique<THalvexVariant>(*other.Value) : nullptr),
      Line(other.Line),
      Column(other.Column) {}

TToken& TToken::operator=(const TToken& other) {
  if (this == &other) return *this;
  // The value is copied first, so a failed copy leaves this token as it was.
  std::unique_ptr<THalvexVariant> value = other.Value ? std::make_unique<THalvexVariant>(*other.Value) : nullptr;
  Text = other.Text;  // reuses this token's buffer
  Value = std::move(value);
  Kind = other.Kind;
  Colon = other.Colon;
  KeywordNumber = other.KeywordNumber;
  Line = other.Line;
  Column = other.Column;
  return *this;
}

void TToken::Reset() noexcept {
  Kind = tktNone;
  Colon = false;
  KeywordNumber = kNoKeyword;
  Text.clear();
  Value.reset();
  Line = 0;
  Column = 0;
}

// ---------------------------------------------------------------------------
// One statement, from the lexer's position to the next `;` or the end.

class THalvexLexer::TStatementScanner {
 public:
  explicit TStatementScanner(THalvexLexer& lexer) : lexer_(lexer), text_(lexer.text_), i_(lexer.position_) {
    line_ = lexer.line_;
    column_ = lexer.column_;
  }

  void Run() {
    const std::size_t n = text_.size();
    while (i_ < n) {
      const char c = text_[i_];
      if (current_ != nullptr && current_->Kind == tktString && ContinuesWord(c)) {
        // The rest of a word is taken whole; it holds no line end.
        std::size_t end = i_ + 1;
        while (end < n && ContinuesWord(text_[end])) ++end;
        current_->Text.append(text_, i_, end - i_);
        column_ += static_cast<std::int32_t>(end - i_);
        previous_ = text_[end - 1];
        i_ = end;
        continue;
      }
      if (c == ';') {
        Advance();
        break;
      }
      if (c == '-' && Next() == '-') {
        // A comment also ends the token before it: a word must not run on
        // into the next line.
        FinishToken();
        SkipLineComment();
        continue;
      }
      if (c == '/' && Next() == '*') {
        FinishToken();
        SkipBlockComment();
        continue;
      }
      if (IsSeparator(c)) {
        FinishToken();
        Advance();
        continue;
      }
      if (!current_ || StartsNewToken(c)) {
        FinishToken();
        StartToken();
        continue;
      }
      AppendToCurrent(c);
    }
    FinishToken();
    EndChecks();
    lexer_.position_ = i_;
    lexer_.line_ = line_;
    lexer_.column_ = column_;
  }

 private:
  char Next() const noexcept { return i_ + 1 < text_.size() ? text_[i_ + 1] : '\0'; }

  // Moves past one character, counting lines and columns.
  void Advance() noexcept {
    const char c = text_[i_++];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if (c != '\r') {
      ++column_;
    }
    previous_ = c;
  }

  // Moves to end as Advance would one character at a time.
  void AdvanceOver(std::size_t end) noexcept {
    const char* run = text_.data() + i_;
    const std::size_t length = end - i_;
    bool lineEnds = false;
    for (std::size_t k = 0; k < length; ++k) lineEnds |= run[k] == '\n' || run[k] == '\r';
    if (!lineEnds) {
      column_ += static_cast<std::int32_t>(length);
      i_ = end;
      previous_ = text_[end - 1];
      return;
    }
    while (i_ < end) Advance();
  }

  void SkipLineComment() noexcept {
    while (i_ < text_.size() && text_[i_] != '\n') Advance();
    if (i_ < text_.size()) Advance();  // the line feed
    previous_ = ' ';
  }

  // An unterminated block comment runs to the end of the text.
  void SkipBlockComment() noexcept {
    Advance();
    Advance();
    while (i_ < text_.size()) {
      if (text_[i_] == '*' && Next() == '/') {
        Advance();
        Advance();
        break;
      }
      Advance();
    }
    previous_ = ' ';
  }

  bool IsNumber() const noexcept { return current_->Kind == tktInt; }

  bool StartsNewToken(char c) const noexcept {
    if (EndsToken(c)) return true;
    const TTokenKind kind = current_->Kind;
    if (c == '.') return kind != tktInt;
    if (kind == tktDot) return !IsDigit(c);
    if (c == '+' || c == '-') {
      if (kind == tktString) return true;
      // A sign after E or e is the exponent's; a hexadecimal number has none.
      if (kind == tktInt) return hex_ || (previous_ != 'E' && previous_ != 'e');
    }
    return false;
  }

  void AppendToCurrent(char c) {
    TToken& token = *current_;
    if (token.Kind == tktDot) {
      token.Kind = tktInt;  // a digit after a lone dot: .5
    } else if (token.Kind == tktInt) {
      if (hex_) {
        if (HexDigit(c) < 0) InvalidNumericSymbol(c);
      } else if (c == 'x') {
        // Only 0x opens a hexadecimal number; anywhere else an x is no digit.
        if (token.Text != "0") InvalidNumericSymbol(c);
        token.Text.clear();
        hex_ = true;
        Advance();
        return;
      } else if (!IsDigit(c) && c != '.' && c != '+' && c != '-' && HexDigit(c) < 0) {
        InvalidNumericSymbol(c);
      }
    }
    token.Text += c;
    Advance();
  }

  [[noreturn]] void InvalidNumericSymbol(char c) const {
    RaiseHalvex(30062, THalvexMessage::LexerInvalidNumericSymbol, {ShownCharacter(c), line_, column_});
  }

  // Takes the character(s) at i_ as the start of a new token.
  void StartToken() {
    TToken& token = lexer_.StartToken();
    current_ = &token;
    hex_ = false;
    token.Line = line_;
    token.Column = column_;
    char c = text_[i_];
    if (c == ':') {
      const char next = Next();
      if (i_ + 1 >= text_.size() || IsSeparator(next) || next == ';' || next == ':') {
        // A colon naming nothing is a symbol of its own.
        token.Kind = tktString;
        token.Text = ":";
        Advance();
        Finish();
        return;
      }
      token.Colon = true;
      Advance();
      c = text_[i_];
    }
    switch (c) {
      case '\'':
      case '"':
        ReadQuoted(tktQuotedString, c);
        return;
      case '`':
        ReadQuoted(tktBackQuotedString, '`');
        return;
      case '[':
        ReadQuoted(tktBracketedString, ']');
        return;
      case '$':
        token.Kind = tktInt;
        hex_ = true;
        Advance();
        return;
      case '!':
        token.Kind = tktString;
        token.Text = "!";
        Advance();
        if (i_ < text_.size() && text_[i_] == '=') {
          token.Text += '=';
          Advance();
        }
        Finish();
        return;
      case '(':
        token.Kind = tktLeftParenthesis;
        token.Text = "(";
        ++depth_;
        openLine_ = line_;
        openColumn_ = column_;
        Advance();
        Finish();
        return;
      case ')':
        token.Kind = tktRightParenthesis;
        token.Text = ")";
        --depth_;
        closeLine_ = line_;
        closeColumn_ = column_;
        Advance();
        Finish();
        return;
      case ',':
        token.Kind = tktComma;
        token.Text = ",";
        Advance();
        Finish();
        return;
      case '.':
        token.Kind = tktDot;
        token.Text = ".";
        Advance();
        return;
      default:
        break;
    }
    token.Text += c;
    Advance();
    if (IsDigit(c)) {
      token.Kind = tktInt;
      return;
    }
    token.Kind = tktString;
    const char next = i_ < text_.size() ? text_[i_] : '\0';
    bool pair = false;
    switch (c) {
      case '-': case '+': case '*': case '/': case '~': case '%': case '^':
        break;
      case '=': case '&': case '|':
        pair = next == c;  // == && ||
        break;
      case '<':
        pair = next == '<' || next == '=' || next == '>';  // << <= <>
        break;
      case '>':
        pair = next == '>' || next == '=';  // >> >=
        break;
      default:
        return;  // a word: stays open
    }
    if (pair) {
      token.Text += next;
      Advance();
    }
    // Operator symbols are complete: x<<2 is x, <<, 2.
    Finish();
  }

  // Reads up to the closing character; a doubled one stands for one.
  void ReadQuoted(TTokenKind kind, char close) {
    TToken& token = *current_;
    token.Kind = kind;
    quoteLine_ = line_;
    quoteColumn_ = column_;
    Advance();
    const std::size_t n = text_.size();
    while (i_ < n) {
      // The run up to the closing character is taken whole.
      const void* at = std::memchr(text_.data() + i_, close, n - i_);
      const std::size_t end = at != nullptr ? static_cast<std::size_t>(static_cast<const char*>(at) - text_.data()) : n;
      if (end > i_) {
        token.Text.append(text_, i_, end - i_);
        AdvanceOver(end);
      }
      if (at == nullptr) break;
      Advance();
      if (i_ < n && text_[i_] == close) {
        token.Text += close;
        Advance();
        continue;
      }
      Finish();
      return;
    }
    // The text ended inside the quotes; reported once the statement ends.
    openString_ = true;
    Finish();
  }

  void FinishToken() {
    if (current_) Finish();
  }

  void Finish() {
    TToken& token = *current_;
    current_ = nullptr;
    if (token.Kind == tktInt) {
      if (hex_) {
        std::uint64_t value = 0;
        for (const char c : token.Text) value = value * 16 + static_cast<std::uint64_t>(HexDigit(c));
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(value));
        token.Text.assign(digits, result.ptr);
      } else if (token.Text.find_first_of(".Ee") != std::string::npos) {
        token.Kind = tktFloat;
      }
    }
    hex_ = false;
    if (token.Colon &&
        (token.Kind == tktString || token.Kind == tktQuotedString || token.Kind == tktBackQuotedString)) {
      token.Kind = tktParameter;
      if (const THalvexSQLParams* params = lexer_.params_) {
        const THalvexSQLParam* param = params->FindParam(token.Text);
        if (!param) RaiseHalvex(30358, THalvexMessage::LexerParameterNotFound, {token.Text});
        token.Value = std::make_unique<THalvexVariant>(*param);
      }
      return;
    }
    if (token.Kind == tktString) {
      const std::uint16_t number = FindReservedWord(token.Text);
      if (number != kNoKeyword) {
        token.Kind = tktReservedWord;
        token.KeywordNumber = number;
      }
    }
  }

  void EndChecks() const {
    if (depth_ > 0) RaiseHalvex(30059, THalvexMessage::LexerMissingParenthesis, {openLine_, openColumn_});
    if (depth_ < 0) RaiseHalvex(30060, THalvexMessage::LexerUnexpectedParenthesis, {closeLine_, closeColumn_});
    if (openString_) RaiseHalvex(30061, THalvexMessage::LexerUnterminatedString, {quoteLine_, quoteColumn_});
  }

  THalvexLexer& lexer_;
  const std::string& text_;
  std::size_t i_;
  std::int32_t line_ = 1;
  std::int32_t column_ = 1;
  char previous_ = ' ';
  // The open token (word, number or lone dot), or null between tokens.
  TToken* current_ = nullptr;
  bool hex_ = false;  // the open number is hexadecimal
  std::int64_t depth_ = 0;
  std::int32_t openLine_ = 0, openColumn_ = 0;
  std::int32_t closeLine_ = 0, closeColumn_ = 0;
  bool openString_ = false;
  std::int32_t quoteLine_ = 0, quoteColumn_ = 0;
};

// ---------------------------------------------------------------------------
// THalvexLexer

THalvexLexer::THalvexLexer(std::string_view text, const THalvexSQLParams* params) : text_(text), params_(params) {}

void THalvexLexer::Reset(std::string_view text, const THalvexSQLParams* params) {
  DropTokens();
  // A long script's buffer is not kept for the short texts after it.
  if (text_.capacity() > kKeptTextCapacity && text.size() <= kKeptTextCapacity) {
    std::string fresh(text);
    text_.swap(fresh);
  } else {
    text_.assign(text);
  }
  for (TToken& token : tokens_)
    if (token.Text.capacity() > kKeptTextCapacity) std::string().swap(token.Text);
  params_ = params;
  position_ = 0;
  line_ = 1;
  column_ = 1;
  statementNumber_ = -1;
  stopAtEmpty_ = false;
}

void THalvexLexer::DropTokens() noexcept {
  for (std::int32_t i = 0; i < tokenCount_; ++i) tokens_[i].Value.reset();
  tokenCount_ = 0;
  index_ = 0;
}

bool THalvexLexer::NextStatement() {
  DropTokens();
  ++statementNumber_;
  try {
    while (position_ < text_.size()) {
      TStatementScanner(*this).Run();
      if (tokenCount_ > 0) return true;
      if (stopAtEmpty_) break;
    }
  } catch (...) {
    // The failed statement's tokens are unusable; their values go now, not
    // when the lexer does.
    DropTokens();
    throw;
  }
  return false;
}

TToken& THalvexLexer::StartToken() {
  if (static_cast<std::size_t>(tokenCount_) == tokens_.size()) {
    tokens_.emplace_back();
  } else {
    tokens_[tokenCount_].Reset();
  }
  return tokens_[tokenCount_++];
}

void THalvexLexer::CopyTokenAt(std::int32_t index, TToken& token) const {
  if (index >= 0 && index < tokenCount_) {
    token = tokens_[index];
  } else {
    token.Reset();
  }
}

bool THalvexLexer::GetToken(TToken& token) const {
  CopyTokenAt(index_, token);
  return index_ >= 0 && index_ < tokenCount_;
}

bool THalvexLexer::NextToken(TToken& token) {
  // Past the end the index keeps advancing, short of overflow.
  if (index_ < std::numeric_limits<std::int32_t>::max()) ++index_;
  return GetToken(token);
}

bool THalvexLexer::PeekToken(TToken& token) const {
  const std::int32_t next = index_ < std::numeric_limits<std::int32_t>::max() ? index_ + 1 : index_;
  CopyTokenAt(next, token);
  return next >= 0 && next < tokenCount_;
}

bool THalvexLexer::SetPosition(std::int32_t index, TToken& token) {
  index_ = index;
  return GetToken(token);
}

void THalvexLexer::SetTokenCount(std::int32_t count) {
  if (count < 0) RaiseHalvex(30516, THalvexMessage::InvalidItemNumber, {count, tokenCount_});
  if (static_cast<std::size_t>(count) > tokens_.size()) tokens_.resize(static_cast<std::size_t>(count));
  for (std::int32_t i = count; i < tokenCount_; ++i) tokens_[i].Value.reset();
  // Slots taken over from an earlier, longer statement start empty.
  for (std::int32_t i = tokenCount_; i < count; ++i) tokens_[i].Reset();
  tokenCount_ = count;
  index_ = 0;
}

TToken& THalvexLexer::Tokens(std::int32_t index) {
  if (index < 0 || index >= tokenCount_) RaiseHalvex(30510, THalvexMessage::InvalidItemNumber, {index, tokenCount_});
  return tokens_[index];
}

const TToken& THalvexLexer::Tokens(std::int32_t index) const {
  if (index < 0 || index >= tokenCount_) RaiseHalvex(30510, THalvexMessage::InvalidItemNumber, {index, tokenCount_});
  return tokens_[index];
}

bool THalvexLexer::IsKeyword(const TToken& token, std::uint16_t number) noexcept {
  return token.Kind == tktReservedWord && (number == kAnyKeyword || token.KeywordNumber == number);
}

bool THalvexLexer::IsEmptyString(const TToken& token) noexcept {
  return token.Kind == tktQuotedString && token.Text.empty();
}

// ---------------------------------------------------------------------------

namespace {

void AppendQuoted(std::string& out, std::string_view text, char open, char close) {
  out += open;
  for (const char c : text) {
    if (c == close) out += close;
    out += c;
  }
  out += close;
}

}  // namespace

void AppendTokenSQL(const TToken& token, std::string& out) {
  if (token.Kind == tktNone) return;
  // A colon before anything but a parameter is kept as read (:5, :[x]).
  if (token.Colon && token.Kind != tktParameter) out += ':';
  switch (token.Kind) {
    case tktQuotedString:
      AppendQuoted(out, token.Text, '\'', '\'');
      break;
    case tktBracketedString:
      AppendQuoted(out, token.Text, '[', ']');
      break;
    case tktBackQuotedString:
      AppendQuoted(out, token.Text, '`', '`');
      break;
    case tktParameter:
      out += ':';
      AppendQuoted(out, token.Text, '"', '"');
      break;
    case tktLeftParenthesis:
      out += '(';
      break;
    case tktRightParenthesis:
      out += ')';
      break;
    case tktComma:
      out += ',';
      break;
    case tktDot:
      out += '.';
      break;
    case tktInt:
      // A hexadecimal number past 63 bits reads as a negative decimal text,
      // which as text would read back as a minus and a number.
      if (token.Text.starts_with('-')) {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(token.Text.data(), token.Text.data() + token.Text.size(), value);
        if (error == std::errc() && end == token.Text.data() + token.Text.size()) {
          char digits[24];
          const auto written = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(value), 16);
          out += "0x";
          out.append(digits, written.ptr);
          break;
        }
      }
      out += token.Text;
      break;
    default:
      out += token.Text;
      break;
  }
}

std::string TokensToSQL(const THalvexLexer& lexer, std::int32_t first, std::int32_t last) {
  std::string sql;
  for (std::int32_t i = first; i < last; ++i) {
    const TToken& token = lexer.Tokens(i);
    if (token.Kind == tktNone) continue;
    if (!sql.empty()) sql += ' ';
    AppendTokenSQL(token, sql);
  }
  return sql;
}

void RewritePositionalParameters(std::string_view text, std::string& output) {
  THalvexLexer lexer(text);
  std::string rebuilt;
  std::int32_t counter = 0;
  while (lexer.NextStatement()) {
    for (std::int32_t i = 0; i < lexer.TokenCount(); ++i) {
      TToken& token = lexer.Tokens(i);
      if (token.Kind == tktString && token.Text == "?") {
        token.Kind = tktParameter;
        token.Colon = true;
        token.Text = "Halvex_MS_Param" + std::to_string(counter++);
      }
      switch (token.Kind) {
        case tktParameter:
          rebuilt += ':';
          AppendQuoted(rebuilt, token.Text, '`', '`');
          break;
        case tktQuotedString: AppendQuoted(rebuilt, token.Text, '"', '"'); break;
        case tktBackQuotedString: AppendQuoted(rebuilt, token.Text, '`', '`'); break;
        // A closing bracket inside the name is doubled, or the name would end there.
        case tktBracketedString: AppendQuoted(rebuilt, token.Text, '[', ']'); break;
        default: rebuilt += token.Text; break;
      }
      rebuilt += ' ';
    }
    rebuilt += "; ";
  }
  if (counter > 0) {
    output = std::move(rebuilt);
  } else {
    output.assign(text);
  }
}

}  // namespace halvex
