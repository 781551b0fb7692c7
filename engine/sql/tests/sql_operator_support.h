#pragma once
// Tables for the operator tests: an in-memory table of (id, a, s) rows with
// an index on id, made through the table component.

#include <string>
#include <vector>

#include "engine/client/database_list.h"
#include "engine/client/table.h"
#include "engine/storage/database_data.h"

namespace halvex::testing {

struct TRow {
  int id;
  int a;
  std::string s;
};

inline void MakeRowsTable(const std::string& name, const std::vector<TRow>& rows, bool index = true) {
  THalvexTable table;
  table.SetTableName(name);
  table.FieldDefs().Add("id", platform::ftInteger);
  table.FieldDefs().Add("a", platform::ftInteger);
  table.FieldDefs().Add("s", platform::ftString, 8);
  if (index) table.IndexDefs().Add("ById", "id", {});
  table.CreateTable();
  table.Open();
  for (const TRow& row : rows) {
    table.Append();
    table.FieldByName("id").SetAsInteger(row.id);
    table.FieldByName("a").SetAsInteger(row.a);
    if (!row.s.empty()) table.FieldByName("s").SetAsString(row.s);
    table.Post();
  }
  table.Close();
}

inline std::int32_t TemporaryTableCount() {
  THalvexDatabaseData* temp = DatabaseList().Find(THalvexDatabaseKind::Temporary, "TEMP");
  return temp == nullptr ? -1 : temp->TableCount();
}

}  // namespace halvex::testing
