// SQL scripts are typed by users: every statement must dispatch and parse or
// raise an engine error, a parsed query must describe itself, and the text
// that derived tables are turned back into must read back as the same
// tokens.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "engine/sql/lexer.h"
#include "engine/sql/sql_insert.h"
#include "engine/sql/sql_params.h"
#include "engine/sql/sql_processor.h"
#include "engine/sql/sql_select.h"
#include "engine/sql/sql_union.h"
#include "engine/storage/exception.h"

namespace {

struct TOwner final : halvex::THalvexSQLOwner {
  std::string database = "MEMORY";
  std::string session = "Default";
  const std::string& OwnerDatabaseName() const override { return database; }
  const std::string& OwnerSessionName() const override { return session; }
  bool OwnerInMemory() const override { return true; }
};

// The statement's tokens, written as SQL and read again, are the same tokens.
void CheckRoundTrip(const halvex::THalvexLexer& lexer, const halvex::THalvexSQLParams& params) {
  const std::string text = halvex::TokensToSQL(lexer, 0, lexer.TokenCount());
  halvex::THalvexLexer again(text, &params);
  if (!again.NextStatement()) std::abort();
  if (again.TokenCount() != lexer.TokenCount()) std::abort();
  for (std::int32_t i = 0; i < lexer.TokenCount(); ++i) {
    const halvex::TToken& a = lexer.Tokens(i);
    const halvex::TToken& b = again.Tokens(i);
    if (a.Kind != b.Kind || a.Text != b.Text || a.KeywordNumber != b.KeywordNumber || a.Colon != b.Colon) std::abort();
  }
}

void CheckQuery(const halvex::THalvexQueryExprNode& node) {
  if ((node.Operator == halvex::qeoSelect) != (node.Select != nullptr)) std::abort();
  if (node.Operator != halvex::qeoSelect && (!node.Left || !node.Right)) std::abort();
  if (node.Left) CheckQuery(*node.Left);
  if (node.Right) CheckQuery(*node.Right);
  if (node.Select && node.Select->TableReferences().empty()) std::abort();
}

// An INSERT parsed again into a statement object that parsed another one
// before (as a script reuses it) reads the same columns and values, the
// literals among them alike.
void CheckReparse(halvex::THalvexLexer& lexer, const halvex::THalvexSQLInsert& parsed,
                  const halvex::THalvexSQLOwner& owner) {
  halvex::THalvexLexer first("INSERT INTO x (a, b, c) VALUES (1, 'two', TOBLOB('QUJD'))");
  if (!first.NextStatement()) std::abort();
  const auto spare = std::make_unique<halvex::THalvexSQLInsert>(first, owner, nullptr);
  halvex::TToken token;
  lexer.SetPosition(0, token);
  spare->Retire();
  try {
    spare->Reparse(lexer, lexer.Params());
  } catch (const halvex::EHalvexException&) {
    std::abort();  // the same statement parsed once already
  }
  if (spare->ColumnNames() != parsed.ColumnNames() || spare->ValueCount() != parsed.ValueCount() ||
      spare->LiteralCount() != parsed.LiteralCount() || spare->HasQuery() != parsed.HasQuery() ||
      spare->TableName() != parsed.TableName())
    std::abort();
  spare->Retire();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  halvex::THalvexSQLParams params;
  params.Add().SetName("p");
  params.Items(0).SetAsInt32(1);
  params.Add().SetName("name");
  params.Items(1).SetAsString("x");
  TOwner owner;
  halvex::THalvexLexer lexer(text, &params);
  try {
    while (lexer.NextStatement()) {
      CheckRoundTrip(lexer, params);
      std::unique_ptr<halvex::THalvexSQLCommand> statement;
      try {
        statement = halvex::THalvexLocalSQLProcessor::CreateStatement(lexer, owner, &params);
      } catch (const halvex::EHalvexException&) {
        continue;  // a refused statement: the script would stop here
      }
      if (auto* insert = dynamic_cast<halvex::THalvexSQLInsert*>(statement.get())) CheckReparse(lexer, *insert, owner);
      if (auto* query = dynamic_cast<halvex::THalvexSQLUnion*>(statement.get())) {
        CheckQuery(query->Root());
        if (halvex::DescribeQueryExpression(query->Root()).empty()) std::abort();
        query->UpdateParameters(params);
      }
    }
  } catch (const halvex::EHalvexException&) {
    // A lexical error ends the script.
  }
  return 0;
}
