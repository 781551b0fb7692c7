// SQL and filter text is typed by users: any text must tokenise statement by
// statement or raise an engine error, and a script that tokenises must still
// tokenise, statement for statement, once its ? placeholders are rewritten.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/sql/lexer.h"
#include "engine/sql/sql_params.h"
#include "engine/storage/exception.h"

namespace {

// Tokenises every statement; returns the number of statements, or -1 when
// the text raised. Checks what every token must satisfy.
int TokeniseAll(std::string_view text, const halvex::THalvexSQLParams* params) {
  halvex::THalvexLexer lexer(text, params);
  int statements = 0;
  try {
    while (lexer.NextStatement()) {
      ++statements;
      if (lexer.TokenCount() <= 0) std::abort();
      halvex::TToken token;
      for (bool more = lexer.GetToken(token); more; more = lexer.NextToken(token)) {
        if (token.Kind == halvex::tktNone || token.Line < 1 || token.Column < 1) std::abort();
        if ((token.Kind == halvex::tktReservedWord) != (token.KeywordNumber != halvex::kNoKeyword)) std::abort();
        if (token.Value && (token.Kind != halvex::tktParameter || !params)) std::abort();
        if (token.Kind == halvex::tktParameter && params && !token.Value) std::abort();
      }
      if (token.Kind != halvex::tktNone) std::abort();
    }
  } catch (const halvex::EHalvexException&) {
    return -1;
  }
  if (lexer.TokenCount() != 0) std::abort();
  return statements;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  halvex::THalvexSQLParams params;
  params.Add().SetName("p");
  params.Items(0).SetAsInt32(1);
  params.Add().SetName("name");
  params.Items(1).SetAsString("x");
  TokeniseAll(text, &params);

  const int statements = TokeniseAll(text, nullptr);
  std::string rewritten;
  try {
    halvex::RewritePositionalParameters(text, rewritten);
  } catch (const halvex::EHalvexException&) {
    if (statements >= 0) std::abort();  // the rewrite reads the text as the lexer does
    return 0;
  }
  if (statements < 0) std::abort();
  if (TokeniseAll(rewritten, nullptr) != statements) std::abort();
  return 0;
}
