// Differential test: random tables and random queries from a grammar that
// this engine and SQLite read with the same meaning, compared as multisets
// of rows under fixed seeds. A disagreement prints the seed, the tables and
// the query whole, so that it can become a case file.
//
// The grammar stays where both engines agree: integers, NULLs and short
// lower-case texts (whose collation order is their byte order); WHERE with
// AND, OR, comparisons, IS [NOT] NULL, BETWEEN and IN lists, and NOT only
// over what is never NULL (a comparison here is TRUE or FALSE, never
// NULL); inner, left, comma and cross joins; GROUP BY with COUNT, SUM, MIN
// and MAX (SUM over a key: a sum of only NULLs is 0 here); DISTINCT;
// two-term UNION [ALL], INTERSECT [ALL] and EXCEPT [ALL] (the ALL forms
// against a semi-join); TOP n, m against LIMIT n OFFSET m-1 under an ORDER
// BY on the unique key; select lists that show a column twice, plainly or
// under aliases, with WHERE and ORDER BY over it.
//
// Changes: random INSERT (VALUES, with and without a column list, and
// INSERT ... SELECT with result columns named as the target's), UPDATE
// (constants, the batch path, and expressions over the row, the row path,
// under WHERE conditions that the changed rows may leave) and DELETE run on
// both engines; the rows affected and both tables are compared after each.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/client/database_list.h"
#include "engine/client/query.h"
#include "engine/client/table.h"
#include "platform/db/field.h"
#include "platform/rtl/exception.h"

namespace halvex::testing {
namespace {

struct TColumn {
  std::string name;
  bool text;
  bool nullable;
};

const std::vector<TColumn> kColumns = {{"id", false, false}, {"a", false, true}, {"b", false, true}, {"s", true, true}};

std::string Number(double value) {
  if (std::floor(value) == value && std::fabs(value) < 1e15) return std::to_string(static_cast<long long>(value));
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int percent) { return Int(1, 100) <= percent; }

  std::string Text() {
    static const char* kWords[] = {"a", "ab", "abc", "b", "ba", "bb", "c", "ca", "cab", "d"};
    return kWords[Int(0, 9)];
  }

  // Column `name` of one of the tables, qualified.
  std::string Literal(const TColumn& column) { return column.text ? "'" + Text() + "'" : std::to_string(Int(0, 9)); }

  std::string Atom(const std::vector<std::string>& tables) {
    const std::string& table = tables[static_cast<std::size_t>(Int(0, static_cast<int>(tables.size()) - 1))];
    const TColumn& column = kColumns[static_cast<std::size_t>(Int(0, 3))];
    const std::string ref = table + "." + column.name;
    switch (Int(0, 7)) {
      case 0:
        return ref + " IS NULL";
      case 1:
        return ref + " IS NOT NULL";
      case 2: {
        std::string lo = Literal(column);
        std::string hi = Literal(column);
        if (hi < lo) std::swap(lo, hi);
        if (!column.text && std::stoi(hi) < std::stoi(lo)) std::swap(lo, hi);
        return ref + " BETWEEN " + lo + " AND " + hi;
      }
      case 3:
        return ref + " IN (" + Literal(column) + ", " + Literal(column) + ", " + Literal(column) + ")";
      case 4:
        // NOT and <> only where no NULL can reach them: the first table's key.
        if (Chance(50)) return "NOT (" + tables.front() + ".id " + Op() + " " + std::to_string(Int(0, 30)) + ")";
        return tables.front() + ".id <> " + std::to_string(Int(0, 30));
      default:
        return ref + " " + Op() + " " + Literal(column);
    }
  }

  std::string Op() {
    static const char* kOps[] = {"=", "<", ">", "<=", ">="};
    return kOps[Int(0, 4)];
  }

  std::string Condition(const std::vector<std::string>& tables, int depth = 0) {
    if (depth >= 2 || Chance(45)) return Atom(tables);
    return "(" + Condition(tables, depth + 1) + (Chance(50) ? " AND " : " OR ") + Condition(tables, depth + 1) + ")";
  }

  std::mt19937& Rng() { return rng_; }

 private:
  std::mt19937 rng_;
};

struct TQuery {
  std::string ours;
  std::string theirs;
};

class DifferentialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(db_);
    StopEngine();
  }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
  }

  // The same rows in both engines; the script says what was made.
  void MakeTable(Generator& gen, const std::string& name, int rows) {
    Exec("DROP TABLE IF EXISTS " + name);
    Exec("CREATE TABLE " + name + " (id INTEGER NOT NULL, a INTEGER, b INTEGER, s TEXT)");
    THalvexTable table;
    table.SetTableName(name);
    if (table.Exists()) table.DeleteTable();
    table.FieldDefs().Add("id", platform::ftInteger);
    table.FieldDefs().Add("a", platform::ftInteger);
    table.FieldDefs().Add("b", platform::ftInteger);
    table.FieldDefs().Add("s", platform::ftString, 8);
    if (gen.Chance(70)) table.IndexDefs().Add("ById_" + name, "id", {});
    if (gen.Chance(50)) table.IndexDefs().Add("ByA_" + name, "a", {});
    table.CreateTable();
    table.Open();
    script_ += "table " + name + " id:I a:I b:I s:T8\n";
    for (int id = 1; id <= rows; ++id) {
      const std::string a = gen.Chance(20) ? "NULL" : std::to_string(gen.Int(0, 9));
      const std::string b = gen.Chance(20) ? "NULL" : std::to_string(gen.Int(0, 9));
      const std::string s = gen.Chance(20) ? "NULL" : gen.Text();
      table.Append();
      table.FieldByName("id").SetAsInteger(id);
      if (a != "NULL") table.FieldByName("a").SetAsInteger(std::stoi(a));
      if (b != "NULL") table.FieldByName("b").SetAsInteger(std::stoi(b));
      if (s != "NULL") table.FieldByName("s").SetAsString(s);
      table.Post();
      Exec("INSERT INTO " + name + " VALUES (" + std::to_string(id) + ", " + a + ", " + b + ", " +
           (s == "NULL" ? s : "'" + s + "'") + ")");
      script_ += std::to_string(id) + " " + a + " " + b + " " + s + "\n";
    }
    script_ += "\n";
    table.Close();
  }

  std::vector<std::string> Ours(const std::string& sql, std::string& error) {
    std::vector<std::string> rows;
    try {
      THalvexQuery query;
      query.SetSQL(sql);
      query.Open();
      for (query.First(); !query.EOF_(); query.Next()) {
        std::string row;
        for (std::int32_t f = 0; f < query.FieldCount(); ++f) {
          const platform::TField& field = query.Fields()[f];
          if (f > 0) row += '|';
          if (field.IsNull()) {
            row += "NULL";
          } else if (field.DataType() == platform::ftString || field.DataType() == platform::ftWideString) {
            row += field.AsString();
          } else {
            row += Number(field.AsFloat());
          }
        }
        rows.push_back(std::move(row));
      }
    } catch (const platform::Exception& e) {
      error = e.Message();
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::vector<std::string> Theirs(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db_) << "\n"
                                                                                          << sql;
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        if (c > 0) row += '|';
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_NULL:
            row += "NULL";
            break;
          case SQLITE_INTEGER:
          case SQLITE_FLOAT:
            row += Number(sqlite3_column_double(statement, c));
            break;
          default:
            row += reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  TQuery MakeQuery(Generator& gen) {
    const int kind = gen.Int(0, 9);
    if (kind <= 2) return SingleTable(gen);
    if (kind <= 5) return Join(gen);
    if (kind <= 7) return Grouping(gen);
    return SetOperation(gen);
  }

  // A select list that shows a column twice, plainly or under aliases
  // (T stands for the table), and a column to order by.
  struct TRepeated {
    const char* columns;
    const char* order;
  };
  static std::string ForTable(std::string text, const std::string& table) {
    for (std::size_t at = text.find('T'); at != std::string::npos; at = text.find('T', at + table.size()))
      text.replace(at, 1, table);
    return text;
  }
  static const TRepeated& Repeated(Generator& gen) {
    static const TRepeated kLists[] = {
        {"id, a, id, s", "a"},          {"a, a AS a2, id", "a2"},    {"T.id AS c0, T.id AS c1, b", "T.id"},
        {"s, s, b AS x, b AS y", "y"},  {"T.a, a, T.a AS z, id", "T.a"},
    };
    return kLists[gen.Int(0, 4)];
  }

  TQuery SingleTable(Generator& gen) {
    const std::string table = gen.Chance(50) ? "t1" : "t2";
    const bool distinct = gen.Chance(25);
    std::string columns = distinct ? (gen.Chance(50) ? "a" : "a, s") : "id, a, b, s";
    std::string order;
    if (!distinct && gen.Chance(30)) {
      const TRepeated& repeated = Repeated(gen);
      columns = ForTable(repeated.columns, table);
      if (gen.Chance(60)) order = " ORDER BY " + ForTable(repeated.order, table) + (gen.Chance(30) ? " DESC" : "");
    }
    std::string where = gen.Chance(85) ? " WHERE " + gen.Condition({table}) : "";
    if (!distinct && gen.Chance(30)) {
      // TOP against LIMIT, over an order both engines fix.
      const int n = gen.Int(0, 6);
      const int m = gen.Int(1, 5);
      const bool desc = gen.Chance(40);
      order = std::string(" ORDER BY ") + table + ".id" + (desc ? " DESC" : "");
      return {"SELECT TOP " + std::to_string(n) + ", " + std::to_string(m) + " " + columns + " FROM " + table + where +
                  order,
              "SELECT " + columns + " FROM " + table + where + order + " LIMIT " + std::to_string(n) + " OFFSET " +
                  std::to_string(m - 1)};
    }
    const std::string sql =
        std::string("SELECT ") + (distinct ? "DISTINCT " : "") + columns + " FROM " + table + where + order;
    return {sql, sql};
  }

  std::string JoinFrom(Generator& gen, bool& left) {
    const char* keys[] = {"id", "a", "b", "s"};
    const std::string k1 = keys[gen.Int(0, 3)];
    const std::string k2 = k1 == "s" ? "s" : keys[gen.Int(0, 2)];
    left = false;
    switch (gen.Int(0, 4)) {
      case 0:
        return "t1 INNER JOIN t2 ON t1." + k1 + " = t2." + k2;
      case 1:
      case 2:
        left = true;
        return "t1 LEFT JOIN t2 ON t1." + k1 + " = t2." + k2;
      case 3:
        return "t1 CROSS JOIN t2";
      default:
        return "t1, t2";
    }
  }

  TQuery Join(Generator& gen) {
    bool left = false;
    const std::string from = JoinFrom(gen, left);
    const bool distinct = gen.Chance(20);
    std::string columns = distinct ? "t1.a, t2.s" : "t1.id, t1.a, t2.id, t2.b, t2.s";
    std::string order;
    if (!distinct && gen.Chance(25)) {
      // Columns of either side shown twice, the order on one of them.
      static const TRepeated kLists[] = {{"t1.id, t1.id AS k, t2.b, t2.b", "t1.id"},
                                         {"t2.s AS x, t2.s AS y, t1.a, t1.a", "y"},
                                         {"t1.a, t2.a, t1.a AS p, t2.id", "t2.id"}};
      const TRepeated& repeated = kLists[gen.Int(0, 2)];
      columns = repeated.columns;
      if (gen.Chance(60)) order = std::string(" ORDER BY ") + repeated.order;
    }
    std::string where;
    if (from == "t1, t2" && gen.Chance(70)) {
      where = " WHERE t1.a = t2.a";
      if (gen.Chance(60)) where += " AND " + gen.Condition({"t1", "t2"});
    } else if (gen.Chance(70)) {
      where = " WHERE " + gen.Condition({"t1", "t2"});
    }
    const std::string sql =
        std::string("SELECT ") + (distinct ? "DISTINCT " : "") + columns + " FROM " + from + where + order;
    return {sql, sql};
  }

  TQuery Grouping(Generator& gen) {
    const char* aggregates[] = {"COUNT(*)", "COUNT(b)", "SUM(id)", "MIN(b)", "MAX(b)", "MIN(s)", "MAX(s)"};
    std::string list = aggregates[gen.Int(0, 6)];
    if (gen.Chance(60)) list += std::string(", ") + aggregates[gen.Int(0, 6)];
    std::string from = gen.Chance(60) ? "t1" : "";
    std::vector<std::string> tables = {"t1"};
    if (from.empty()) {
      bool left = false;
      from = JoinFrom(gen, left);
      tables = {"t1", "t2"};
      for (std::string* item : {&list}) {
        std::string& text = *item;
        for (const char* column : {"(b)", "(s)", "(id)"}) {
          // SUM over only NULLs is 0 here and NULL there: it sums the kept
          // side's key, which a left join never makes NULL.
          const std::string name = std::string(column).substr(1, std::string(column).size() - 2);
          const std::string qualified = std::string(name == "id" ? "(t1." : "(t2.") + name + ")";
          for (std::size_t at = text.find(column); at != std::string::npos; at = text.find(column, at + qualified.size()))
            text.replace(at, std::string(column).size(), qualified);
        }
      }
    }
    const std::string where = gen.Chance(50) ? " WHERE " + gen.Condition(tables) : "";
    if (gen.Chance(25)) {
      const std::string sql = "SELECT " + list + " FROM " + from + where;
      return {sql, sql};
    }
    const std::string key = gen.Chance(50) ? "t1.a" : "t1.s";
    const std::string having = gen.Chance(25) ? " HAVING COUNT(*) > 1" : "";
    const std::string sql = "SELECT " + key + ", " + list + " FROM " + from + where + " GROUP BY " + key + having;
    return {sql, sql};
  }

  TQuery SetOperation(Generator& gen) {
    const char* ops[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT", "INTERSECT ALL", "EXCEPT ALL"};
    const int which = gen.Int(0, 5);
    const std::string op = ops[which];
    const std::string columns = gen.Chance(50) ? "a" : (gen.Chance(50) ? "a, s" : "s");
    std::string conditions[2];
    auto block = [&](const std::string& table, std::string& condition) {
      std::string text = "SELECT " + columns + " FROM " + table;
      if (gen.Chance(70)) {
        condition = gen.Condition({table});
        text += " WHERE " + condition;
      }
      return text;
    };
    const std::string left = block("t1", conditions[0]);
    const std::string sql = left + " " + op + " " + block("t2", conditions[1]);
    if (which < 4) return {sql, sql};
    // With ALL every left row stays (INTERSECT) or goes (EXCEPT) by whether
    // a right row has equal values, NULL equal to NULL; SQLite counts
    // duplicates instead, so it runs the same meaning as a semi-join.
    std::string match = conditions[1].empty() ? "1 = 1" : "(" + conditions[1] + ")";
    for (const char* column : {"a", "s"})
      if (columns.find(column) != std::string::npos)
        match += std::string(" AND t2.") + column + " IS t1." + column;
    const std::string exists = std::string(which == 4 ? "" : "NOT ") + "EXISTS (SELECT 1 FROM t2 WHERE " + match + ")";
    const std::string oracle = "SELECT " + columns + " FROM t1 WHERE " +
                               (conditions[0].empty() ? "" : "(" + conditions[0] + ") AND ") + exists;
    return {sql, oracle};
  }

  // One data-changing statement, the same text for both engines.
  std::string MakeChange(Generator& gen) {
    const std::string table = gen.Chance(50) ? "t1" : "t2";
    const std::string other = table == "t1" ? "t2" : "t1";
    auto value = [&](const TColumn& column) { return gen.Chance(15) ? std::string("NULL") : gen.Literal(column); };
    auto where = [&](const std::string& on) { return gen.Chance(80) ? " WHERE " + gen.Condition({on}) : std::string(); };
    switch (gen.Int(0, 6)) {
      case 0:
        return "INSERT INTO " + table + " VALUES (" + std::to_string(gen.Int(1, 40)) + ", " + value(kColumns[1]) + ", " +
               value(kColumns[2]) + ", " + value(kColumns[3]) + ")";
      case 1:
        return "INSERT INTO " + table + " (s, id, b) VALUES (" + value(kColumns[3]) + ", " +
               std::to_string(gen.Int(1, 40)) + ", " + value(kColumns[2]) + ")";
      case 2:
        return "INSERT INTO " + table + " SELECT id + 20 AS id, b AS a, a AS b, s FROM " + other + where(other);
      case 3: {
        // Constants only: the batch path.
        std::string set = "a = " + value(kColumns[1]);
        if (gen.Chance(50)) set += ", s = " + value(kColumns[3]);
        return "UPDATE " + table + " SET " + set + where(table);
      }
      case 4: {
        // Values over the row: the row path, rows leaving the filtered view.
        // Arithmetic only over the key: NULL + 1 is 1 here, NULL there.
        const char* sets[] = {"a = id + 1", "b = a", "a = b, b = a", "a = id - 3", "s = s, b = id * 2"};
        return "UPDATE " + table + " SET " + sets[gen.Int(0, 4)] + where(table);
      }
      default:
        return "DELETE FROM " + table + where(table);
    }
  }

  sqlite3* db_ = nullptr;
  std::string script_;
};

TEST_F(DifferentialTest, RandomChangesAgreeWithSQLite) {
  constexpr unsigned kSeeds[] = {7, 19, 29, 43, 59, 61, 79, 89, 103, 107, 137, 139, 157, 167, 179, 193};
  constexpr int kChangesPerSeed = 60;
  int compared = 0;
  int failures = 0;
  for (unsigned seed : kSeeds) {
    Generator gen(seed);
    script_.clear();
    MakeTable(gen, "t1", gen.Int(0, 14));
    MakeTable(gen, "t2", gen.Int(0, 14));
    std::string history;
    for (int c = 0; c < kChangesPerSeed && failures < 5; ++c) {
      const std::string sql = MakeChange(gen);
      history += sql + "\n";
      std::int32_t ours = -1;
      std::string error;
      try {
        THalvexQuery query;
        query.SetSQL(sql);
        query.ExecSQL();
        ours = query.RowsAffected();
      } catch (const platform::Exception& e) {
        error = e.Message();
      }
      Exec(sql);
      const int theirs = sqlite3_changes(db_);
      ++compared;
      bool same = error.empty() && ours == theirs;
      std::string tables;
      for (const char* table : {"t1", "t2"}) {
        const std::string select = std::string("SELECT id, a, b, s FROM ") + table;
        std::string selectError;
        const std::vector<std::string> ourRows = Ours(select, selectError);
        const std::vector<std::string> theirRows = Theirs(select);
        if (ourRows == theirRows && selectError.empty()) continue;
        same = false;
        tables += std::string(table) + " ours:";
        for (const auto& row : ourRows) tables += "\n  " + row;
        tables += "\n" + std::string(table) + " SQLite:";
        for (const auto& row : theirRows) tables += "\n  " + row;
        tables += "\n";
      }
      if (same) continue;
      ++failures;
      ADD_FAILURE() << "seed " << seed << ", change " << c << "\n" << script_ << "statements\n" << history
                    << "rows affected: ours " << ours << ", SQLite " << theirs << "\n"
                    << (error.empty() ? "" : "our error: " + error + "\n") << tables;
    }
  }
  std::printf("compared %d changes\n", compared);
}

TEST_F(DifferentialTest, RandomQueriesAgreeWithSQLite) {
  constexpr unsigned kSeeds[] = {11, 23, 37, 41, 53, 67, 71, 83, 97, 101, 113, 127, 131, 149, 151, 163, 173, 181, 191, 199};
  constexpr int kQueriesPerSeed = 520;
  int compared = 0;
  int failures = 0;
  for (unsigned seed : kSeeds) {
    Generator gen(seed);
    script_.clear();
    MakeTable(gen, "t1", gen.Int(0, 14));
    MakeTable(gen, "t2", gen.Int(0, 14));
    for (int q = 0; q < kQueriesPerSeed && failures < 10; ++q) {
      const TQuery query = MakeQuery(gen);
      std::string error;
      const std::vector<std::string> ours = Ours(query.ours, error);
      const std::vector<std::string> theirs = Theirs(query.theirs);
      ++compared;
      if (error.empty() && ours == theirs) continue;
      ++failures;
      std::ostringstream report;
      report << "seed " << seed << ", query " << q << "\n" << script_ << "query\n" << query.ours << "\n";
      if (query.theirs != query.ours) report << "SQLite ran: " << query.theirs << "\n";
      if (!error.empty()) report << "our error: " << error << "\n";
      report << "ours (" << ours.size() << " rows):";
      for (const auto& row : ours) report << "\n  " << row;
      report << "\nSQLite (" << theirs.size() << " rows):";
      for (const auto& row : theirs) report << "\n  " << row;
      ADD_FAILURE() << report.str();
    }
  }
  std::printf("compared %d queries\n", compared);
}

}  // namespace
}  // namespace halvex::testing
