// A table made, filled and read by SQL, saved as a table stream and loaded
// again: the road most embedding programs take.
//
// Build against an installed Halvex:
//   c++ -std=c++20 sql_table.cpp $(pkg-config --cflags --libs halvex) -o sql_table

#include "example_check.h"

using halvex::THalvexQuery;
using example::Expect;
using example::Join;
using example::Rows;

// Runs one statement that returns no rows; the number of rows it changed.
static int Exec(const std::string& sql) {
  THalvexQuery query;
  query.SetSQL(sql);
  query.ExecSQL();
  return query.RowsAffected();
}

int main() try {
  // Starts the engine: the databases "MEMORY" and "TEMP" and the session
  // "Default". Everything below uses them; the scope stops the engine.
  halvex::THalvexEngineScope engine;

  Exec("CREATE TABLE pictures (id INTEGER NOT NULL, title VARCHAR(40), bytes INTEGER, "
       "PRIMARY KEY pk_pictures (id))");
  Exec("CREATE INDEX ByTitle ON pictures (title NOCASE)");

  // One prepared INSERT, run once per row with new parameter values.
  {
  THalvexQuery insert;
  insert.SetSQL("INSERT INTO pictures (id, title, bytes) VALUES (:id, :title, :bytes)");
  insert.Prepare();
  const struct { int id; const char* title; int bytes; } pictures[] = {
      {1, "lake", 51877}, {2, "Forest", 48213}, {3, "harbour", 40960}, {4, "attic", 0}};
  for (const auto& picture : pictures) {
    insert.Params().ParamByName("id").SetAsInteger(picture.id);
    insert.Params().ParamByName("title").SetAsString(picture.title);
    if (picture.bytes > 0)
      insert.Params().ParamByName("bytes").SetAsInteger(picture.bytes);
    else
      insert.Params().ParamByName("bytes").Clear();  // NULL
    insert.ExecSQL();
  }
  insert.Unprepare();
  }

  THalvexQuery select;
  select.SetSQL("SELECT title, bytes FROM pictures WHERE bytes > :least ORDER BY title");
  select.Params().ParamByName("least").SetAsInteger(45000);
  select.Open();
  Expect("pictures over 45000 bytes, by title", Join(Rows(select)), "Forest|48213; lake|51877");
  select.Close();
  select.Unprepare();

  Expect("rows updated", std::to_string(Exec("UPDATE pictures SET bytes = bytes + 1 WHERE id <= 2")), "2");

  // Where the dialect differs from standard SQL: a comparison with NULL is
  // true or false, never unknown (NULL = NULL holds, NULL > x does not);
  // NULL counts as 0 in arithmetic and sums; TOP n instead of LIMIT n.
  THalvexQuery dialect;
  dialect.SetSQL(
      "SELECT TOP 2 title, bytes + 1 AS plus_one FROM pictures "
      "WHERE bytes = NULL OR NOT (bytes > 45000) ORDER BY title");
  dialect.Open();
  Expect("NULL = NULL, NOT (NULL > x), NULL + 1", Join(Rows(dialect)), "attic|1; harbour|40961");
  dialect.Close();
  dialect.SetSQL("SELECT SUM(bytes) AS total FROM pictures WHERE id = 4");
  dialect.Open();
  Expect("SUM over NULLs only", Join(Rows(dialect)), "0");
  dialect.Close();

  // The table as one table stream, its body compressed with ZLIB (1) at level 9.
  halvex::THalvexMemoryStream stream;
  {
    halvex::THalvexTable table;
    table.SetTableName("pictures");
    table.SaveToStream(stream, 1, 9);
  }
  Expect("table stream written", stream.GetSize() > 0 ? "yes" : "no", "yes");

  Exec("DROP TABLE pictures");
  stream.SetPosition(0);
  {
    halvex::THalvexTable table;
    table.LoadFromStream(stream);  // takes the name stored in the stream
    Expect("table loaded", table.TableName(), "pictures");
  }
  THalvexQuery again;
  again.SetSQL("SELECT id, title FROM pictures ORDER BY title");
  again.Open();
  Expect("loaded rows in title order (NOCASE)", Join(Rows(again)), "4|attic; 2|Forest; 3|harbour; 1|lake");
  again.Close();

  // Failures the engine detects are EHalvexException, with the native code
  // naming the check that failed.
  try {
    Exec("SELECT title FROM missing_table");
    Expect("unknown table refused", "no", "yes");
  } catch (const halvex::EHalvexException& e) {
    Expect("unknown table refused, native code", std::to_string(e.NativeError()), "11505");
    std::printf("  %s\n", e.Message().c_str());
  }
  // A record change that a constraint refuses reaches the program through
  // the dataset layer as an EDatabaseError carrying the engine's message.
  try {
    Exec("INSERT INTO pictures (id, title) VALUES (1, 'again')");
    Expect("duplicate key refused", "no", "yes");
  } catch (const platform::EDatabaseError& e) {
    Expect("duplicate key refused", "yes", "yes");
    std::printf("  %s\n", e.Message().c_str());
  }
  std::printf("sql_table: ok\n");
  return 0;
} catch (const platform::Exception& e) {  // engine and dataset errors
  std::fprintf(stderr, "sql_table: %s\n", e.Message().c_str());
  return 1;
} catch (const std::exception& e) {  // a TMismatch, or the standard library's
  std::fprintf(stderr, "sql_table: %s\n", e.what());
  return 1;
}
