// Running a table's dump script into an empty database: 100 000 rows of an
// integer, two texts and a small BLOB. Ours is the script the engine writes
// for the table (`.dump`: DROP TABLE, CREATE TABLE, one INSERT per record with
// the BLOB as TOBLOB), cut into statements and run one by one through the script's
// query component, as the shell's `.read` does. SQLite runs the script its own
// `.dump` writes for the same rows (CREATE TABLE, one INSERT per row with the
// BLOB as X'..', inside BEGIN and COMMIT) through sqlite3_exec. Both scripts
// are made once, outside the time; each run starts from an empty database.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/sqlite_db.h"
#include "bench/workloads.h"
#include "engine/access/cursor.h"
#include "engine/client/query.h"
#include "engine/client/table.h"
#include "platform/db/field.h"
#include "tools/halvex/statement_splitter.h"

namespace halvex::bench {
namespace {

constexpr std::int64_t kRows = 100000;
constexpr const char* kTable = "DumpT";
constexpr std::size_t kBlobBytes = 48;

struct TDumpRow {
  std::string title;
  std::string note;
  std::string picture;
};

// Texts with a quote now and then, and bytes that are not text.
TDumpRow RowOf(std::int64_t i) {
  TDumpRow row;
  std::uint64_t x = static_cast<std::uint64_t>(i) * 2654435761u + 12345u;
  row.title = "Entry " + std::to_string(x % 1000003u) + (i % 10 == 0 ? " o'clock" : " title");
  row.note = "A short note about entry " + std::to_string(i) + ", written once and kept as it is.";
  row.picture.resize(kBlobBytes);
  for (char& c : row.picture) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    c = static_cast<char>(x >> 56);
  }
  return row;
}

std::int32_t OurExec(const std::string& sql) {
  THalvexQuery query;
  query.SetDatabaseName("MEMORY");
  query.SetSQL(sql);
  query.ExecSQL();
  return query.RowsAffected();
}

std::int64_t OurCount() {
  THalvexQuery query;
  query.SetDatabaseName("MEMORY");
  query.SetSQL("SELECT COUNT(*) AS n FROM DumpT");
  query.Open();
  return query.Fields()[0].AsLargeInt();
}

// The engine's script of the filled table, made once; the table is dropped.
const std::string& OurScript() {
  static const std::string script = [] {
    OurExec("CREATE TABLE DumpT (id INTEGER, title VARCHAR(40), note VARCHAR(100), "
            "picture BLOB BLOBCOMPRESSIONALGORITHM NONE)");
    std::string text;
    {
      THalvexTable table;
      table.SetDatabaseName("MEMORY");
      table.SetTableName(kTable);
      table.Open();
      for (std::int64_t i = 0; i < kRows; ++i) {
        const TDumpRow row = RowOf(i);
        table.Append();
        table.FieldByName("id").SetAsInteger(static_cast<std::int32_t>(i));
        table.FieldByName("title").SetAsString(row.title);
        table.FieldByName("note").SetAsString(row.note);
        table.FieldByName("picture").SetAsString(row.picture);
        table.Post();
      }
      THalvexTableScriptOptions options;  // the shell's .dump
      options.TableDefinition = true;
      options.BracketNames = true;
      options.Indexes = true;
      options.DropTable = true;
      options.DropIndexes = true;
      options.Data = true;
      options.BlobValues = true;
      text = table.Cursor()->GetTableScript(options);
    }
    OurExec("DROP TABLE DumpT");
    return text;
  }();
  return script;
}

std::string Quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

const std::string& SqliteScript() {
  static const std::string script = [] {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "BEGIN TRANSACTION;\nCREATE TABLE DumpT(id INTEGER, title TEXT, note TEXT, picture BLOB);\n";
    for (std::int64_t i = 0; i < kRows; ++i) {
      const TDumpRow row = RowOf(i);
      text += "INSERT INTO DumpT VALUES(" + std::to_string(i) + "," + Quoted(row.title) + "," + Quoted(row.note) + ",X'";
      for (const char c : row.picture) {
        text += kHex[static_cast<std::uint8_t>(c) >> 4];
        text += kHex[static_cast<std::uint8_t>(c) & 15];
      }
      text += "');\n";
    }
    return text + "COMMIT;\n";
  }();
  return script;
}

// As `.read` does: line by line into the splitter, each statement run as it
// completes through the script's one query, which keeps the target of
// consecutive INSERTs into one table open; the line ends left out.
void RunOurScript(const std::string& script) {
  THalvexQuery query;
  query.SetKeepsInsertTarget(true);
  auto run = [&](const std::string& statement) {
    query.SetDatabaseName("MEMORY");
    query.SetRequestLive(true);
    query.SetSQL(statement);
    query.ExecSQL();
  };
  shell::TStatementSplitter splitter;
  shell::TStatementList statements;
  std::size_t start = 0;
  while (start < script.size()) {
    std::size_t end = script.find('\n', start);
    if (end == std::string::npos) end = script.size();
    std::size_t length = end - start;
    if (length > 0 && script[start + length - 1] == '\r') --length;
    splitter.AddLine(std::string_view(script).substr(start, length), statements);
    for (const std::string& statement : statements) run(statement);
    statements.Clear();
    start = end + 1;
  }
  const std::string last = splitter.Finish();
  if (!last.empty()) run(last);
  query.SetKeepsInsertTarget(false);
}

void Expect(benchmark::State& state, std::int64_t got) {
  if (got != kRows) state.SkipWithError(("rows " + std::to_string(got) + ", expected " + std::to_string(kRows)).c_str());
}

void DumpReadOurs(benchmark::State& state) {
  const std::string& script = OurScript();
  std::int64_t rows = 0;
  for (auto _ : state) {
    RunOurScript(script);
    state.PauseTiming();
    rows = OurCount();
    OurExec("DROP TABLE DumpT");
    state.ResumeTiming();
  }
  Expect(state, rows);
  state.counters["goal sqlite"] = 1.0;
}

void DumpReadSqlite(benchmark::State& state) {
  const std::string& script = SqliteScript();
  std::int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<TSqliteDb>();
    state.ResumeTiming();
    db->Exec(script);
    state.PauseTiming();
    {
      TSqliteStatement count(*db, "SELECT COUNT(*) FROM DumpT");
      if (sqlite3_step(count.Handle()) != SQLITE_ROW) throw std::runtime_error("count failed");
      rows = sqlite3_column_int64(count.Handle(), 0);
    }
    db.reset();
    state.ResumeTiming();
  }
  Expect(state, rows);
}

}  // namespace

void RegisterDumpBenchmarks() {
  RegisterWorkload("dump read x100000:ours", DumpReadOurs, {kRows});
  RegisterWorkload("dump read x100000:sqlite", DumpReadSqlite, {kRows});
}

}  // namespace halvex::bench
