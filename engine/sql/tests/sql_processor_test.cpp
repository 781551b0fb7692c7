// The processor: dispatch, first execution, re-execution with new parameter
// values without parsing again, the end of a script at ";;", and clean-up
// after a failure. A probe statement ("EVAL expression" or "FAIL") stands in
// for statements whose execution comes later.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/expr/expr_node.h"
#include "engine/expr/expression.h"
#include "engine/sql/sql_ddl.h"
#include "engine/sql/sql_processor.h"
#include "engine/sql/sql_transaction.h"
#include "engine/sql/tests/sql_test_support.h"
#include "tests/support/halvex_errors.h"

namespace halvex {
namespace {

using testing::ExpectHalvexError;
using testing::TTestOwner;

// "EVAL value" evaluates its value at each execution into the log; "FAIL"
// parses and raises when executed; "ROWS" has a result cursor.
class TEvalStatement final : public THalvexSQLCommand {
 public:
  // Each construction counts up and each destruction counts down the shared `alive`, so tests can
  // see how many statements the processor still holds. Parsing runs in the constructor, so a
  // statement that fails to parse is never created.
  TEvalStatement(THalvexLexer& lexer, const THalvexSQLOwner& owner, const THalvexSQLParams* params,
                 std::vector<std::string>& log, int& alive)
      : THalvexSQLCommand(lexer, owner, params), log_(log), alive_(alive) {
    ++alive_;
    Parse();
  }
  ~TEvalStatement() override { --alive_; }

  THalvexLocalCursor* GetResultCursor() override { return cursor_.get(); }

  // "FAIL" and "ROWS" are read from the current token without moving on. Otherwise `Next()` steps
  // past "EVAL" to the value, and its parameters are registered with the command; in these tests,
  // texts with such parameters are the ones kept for re-execution.
  void Parse() override {
    fail_ = Token().Text == "FAIL";
    if (fail_) return;
    if (Token().Text == "ROWS") {
      cursor_ = std::make_unique<THalvexLocalCursor>();
      return;
    }
    Next();
    expression_.ParseValue(Lexer());
    expression_.CollectParameters(MutableParameterConstants());
  }
  // The flag arguments are ignored. A "ROWS" statement logs nothing and sets no row count. For
  // example, "EVAL :a + 1" re-executed with a = 5 logs "re 6".
  void Execute(bool, bool&, bool) override {
    if (fail_) throw EHalvexException(4242, "probe failure");
    if (cursor_) return;
    log_.push_back((ReExecuting() ? "re " : "") + expression_.GetValue(true)->AsString());
    SetRowsAffected(1);
  }

 private:
  std::vector<std::string>& log_;
  int& alive_;
  bool fail_ = false;
  THalvexExpression expression_;
  std::unique_ptr<THalvexLocalCursor> cursor_;  // "ROWS": a result without rows
};

class ProcessorTest : public ::testing::Test {
 protected:
  // The factory replaces the processor's own statement creation, so every statement in a script is
  // a `TEvalStatement` sharing this fixture's log and counter.
  ProcessorTest() : processor(owner) {
    processor.SetStatementFactory([this](THalvexLexer& lexer, const THalvexSQLOwner& o, const THalvexSQLParams* p)
                                      -> std::unique_ptr<THalvexSQLCommand> {
      return std::make_unique<TEvalStatement>(lexer, o, p, log, alive);
    });
  }
  // The list is cleared and refilled each time. The second name is "B" while the scripts write
  // ":b", and the tests still expect its value, so the lookup ignores case.
  void SetParams(std::int32_t a, const std::string& b) {
    processor.Params().Clear();
    processor.Params().Add().SetName("a");
    processor.Params().Items(0).SetAsInt32(a);
    processor.Params().Add().SetName("B");
    processor.Params().Items(1).SetAsString(b);
  }

  TTestOwner owner;
  THalvexLocalSQLProcessor processor;
  std::vector<std::string> log;
  int alive = 0;
};

TEST_F(ProcessorTest, ParameterisedTextIsParsedOnceAndReExecutedWithNewValues) {
  processor.SetSQLText("EVAL :a + 1; EVAL :b");
  SetParams(1, "x");
  EXPECT_EQ(processor.Execute(), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"2", "x"}));
  EXPECT_EQ(processor.StatementsParsed(), 2);
  // Each EVAL sets one affected row, and the two add up to 2.
  EXPECT_EQ(processor.RowsAffected(), 2);
  EXPECT_FALSE(processor.NeedsParsing());
  EXPECT_EQ(processor.KeptStatements().size(), 2u);

  log.clear();
  // Clearing and refilling the list as a query would gives the kept statements new values without
  // parsing them again.
  SetParams(5, "y");  // the query refills the list before each execution
  processor.Execute();
  EXPECT_EQ(log, (std::vector<std::string>{"re 6", "re y"}));
  EXPECT_EQ(processor.StatementsParsed(), 2) << "a re-execution parses nothing";
  EXPECT_TRUE(processor.ParametersChanged());
  EXPECT_EQ(processor.RowsAffected(), 2);

  log.clear();
  SetParams(5, "y");
  processor.Execute();
  EXPECT_EQ(log, (std::vector<std::string>{"re 6", "re y"}));
  EXPECT_EQ(processor.StatementsParsed(), 2);
}

TEST_F(ProcessorTest, TextWithoutParametersIsParsedAtEveryExecution) {
  processor.SetSQLText("EVAL 1; EVAL 2; EVAL 3");
  processor.Execute();
  processor.Execute();
  EXPECT_EQ(log, (std::vector<std::string>{"1", "2", "3", "1", "2", "3"}));
  // Without parameters nothing is kept, so each run parses all three statements: 2 runs × 3 = 6.
  EXPECT_EQ(processor.StatementsParsed(), 6);
  EXPECT_TRUE(processor.NeedsParsing());
  EXPECT_TRUE(processor.KeptStatements().empty());
  // Each statement is freed once the next one takes its place, so after the run only the last
  // "EVAL 3" is alive.
  EXPECT_EQ(alive, 1) << "only the last statement stays, as current";
  EXPECT_EQ(processor.RowsAffected(), 3);
}

TEST_F(ProcessorTest, ResultIsTheLastStatementsCursorAndOutlivesLaterStatements) {
  processor.SetSQLText("ROWS; EVAL 1; EVAL 2");
  THalvexLocalCursor* result = processor.Execute();
  ASSERT_NE(result, nullptr);
  // The two live statements are "ROWS" and the final "EVAL 2". `RowsAffected` counts only the two
  // EVALs.
  EXPECT_EQ(alive, 2) << "the statement holding the result stays beside the current one";
  EXPECT_EQ(processor.RowsAffected(), 2);
  EXPECT_TRUE(result->BOF) << "positioned before its first record";

  // The second "ROWS" result replaces the first, so the count stays at 2 rather than 3.
  processor.SetSQLText("ROWS; ROWS; EVAL 1");
  THalvexLocalCursor* first = processor.Execute();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(alive, 2) << "an earlier result is replaced and freed";

  processor.SetSQLText("EVAL :a; ROWS");
  SetParams(1, "x");
  ASSERT_NE(processor.Execute(), nullptr);
  // The second `Execute` is a re-execution, because the text has a parameter and the statement was
  // kept.
  EXPECT_NE(processor.Execute(), nullptr) << "a re-execution reports the kept statement's cursor";
  EXPECT_EQ(alive, 2);
}

TEST_F(ProcessorTest, ScriptEndsAtADoubledSemicolon) {
  struct Case {
    const char* text;
    std::vector<std::string> ran;
  } cases[] = {
      {"EVAL 1;; EVAL 2", {"1"}},
      {"EVAL 1; ; EVAL 2", {"1"}},
      {";;", {}},
      {"EVAL 1; -- note\n; EVAL 2", {"1"}},
      {"EVAL 1; EVAL 2;", {"1", "2"}},
  };
  for (const Case& c : cases) {
    log.clear();
    processor.SetSQLText(c.text);
    processor.Execute();
    EXPECT_EQ(log, c.ran) << c.text;
  }
}

TEST_F(ProcessorTest, FailureFreesEveryStatementAndParsesAfresh) {
  processor.SetSQLText("EVAL :a; FAIL; EVAL 3");
  SetParams(1, "x");
  // "EVAL :a" and "FAIL" were parsed and "EVAL 3" never was. After the new text is parsed once
  // more, the total reaches 3.
  ExpectHalvexError(4242, "probe failure", [&] { processor.Execute(); });
  EXPECT_EQ(log, (std::vector<std::string>{"1"})) << "statements before the failure have run";
  EXPECT_EQ(alive, 0);
  EXPECT_TRUE(processor.KeptStatements().empty());
  EXPECT_TRUE(processor.NeedsParsing());
  processor.SetSQLText("EVAL :a");
  processor.Execute();
  EXPECT_EQ(processor.StatementsParsed(), 3) << "the next execution parses again";
  EXPECT_FALSE(processor.NeedsParsing());
}

TEST_F(ProcessorTest, LexicalErrorStopsTheScriptWhereItOccurs) {
  processor.SetSQLText("EVAL 1; EVAL (2");
  // "EVAL 1" has already run and logged before the lexer error in the second statement, and no
  // statement stays alive.
  ExpectHalvexError(30059, "Missing symbol ')' at line 1, column 14", [&] { processor.Execute(); });
  EXPECT_EQ(log, (std::vector<std::string>{"1"}));
  EXPECT_EQ(alive, 0);
}

TEST_F(ProcessorTest, MissingParameterValueIsRefused) {
  processor.SetSQLText("EVAL :zz");
  SetParams(1, "x");
  // Only "a" and "B" are supplied, so ":zz" finds no value. The failed text is not kept.
  ExpectHalvexError(30358, "Value for parameter 'zz' not found", [&] { processor.Execute(); });
  EXPECT_TRUE(processor.NeedsParsing());
}

TEST(ProcessorDispatch, AFailingQueryFailsCleanly) {
  TTestOwner owner;
  // No factory is set on this processor, so the SELECT goes through the engine's own statement
  // creation and fails on the missing table.
  THalvexLocalSQLProcessor processor(owner);
  processor.SetSQLText("SELECT a FROM t WHERE a = :p");
  processor.Params().Add().SetName("p");
  ExpectHalvexError(11505, "Table 't' does not exist",
                    [&] { processor.Execute(); });
  EXPECT_TRUE(processor.NeedsParsing());
  EXPECT_TRUE(processor.KeptStatements().empty());
  EXPECT_EQ(processor.StatementsParsed(), 1);
}

TEST(ProcessorDispatch, BlankStatement) {
  TTestOwner owner;
  THalvexLexer lexer("");
  // `NextStatement()` is never called on the empty lexer before `CreateStatement`.
  ExpectHalvexError(30146, "Blank SQL command",
                    [&] { THalvexLocalSQLProcessor::CreateStatement(lexer, owner, nullptr); });
}

TEST(ProcessorDispatch, StatementsStartAtTheirObjectKeyword) {
  // What each statement read shows where dispatch left the lexer: a
  // statement starting one token early or late would read another name.
  TTestOwner owner;
  // `NextStatement()` moves the lexer to the first token of the statement, as the processor's
  // dispatch would, before `CreateStatement` reads it.
  auto parse = [&](const char* text) {
    THalvexLexer lexer(text);
    EXPECT_TRUE(lexer.NextStatement());
    return THalvexLocalSQLProcessor::CreateStatement(lexer, owner, nullptr);
  };
  EXPECT_EQ(parse("CREATE TABLE t (a INTEGER)")->TableName(), "t");
  EXPECT_TRUE(dynamic_cast<THalvexDDLCreateIndex&>(*parse("CREATE UNIQUE INDEX i ON t (a)")).Unique());
  EXPECT_EQ(dynamic_cast<THalvexDatabaseManagement&>(*parse("DROP DATABASE d")).ManagedDatabaseName(), "d");
  EXPECT_EQ(dynamic_cast<THalvexDDLAlterTable&>(*parse("ALTER TABLE t DROP a")).DroppedFields(),
            std::vector<std::string>{"a"});
  // Both RENAME forms are dispatched to the ALTER TABLE statement.
  for (const char* rename : {"RENAME TABLE a TO b", "RENAME a TO b"}) {
    auto statement = parse(rename);
    EXPECT_EQ(statement->TableName(), "a") << rename;
    EXPECT_EQ(dynamic_cast<THalvexDDLAlterTable&>(*statement).NewTableName(), "b") << rename;
  }
  // A bare COMMIT reports `Flush()` as true.
  EXPECT_TRUE(dynamic_cast<THalvexCommit&>(*parse("COMMIT")).Flush());
}

}  // namespace
}  // namespace halvex
