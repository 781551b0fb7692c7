/*
 * Lists the tables of the database named by kDatabase and opens them for the shell. TableNames
 * copies the session's list within one TDatabaseUse. CatalogueName matches a given name against
 * that list with SameName and returns the stored spelling. OpenTable opens a table component on
 * that spelling, checks a requested index against the index definitions before opening and, after
 * opening, checks that the cursor did switch to an index.
 */
#include "tools/halvex/catalogue.h"

#include "engine/access/local_cursor.h"
#include "engine/client/database.h"
#include "engine/client/local_session.h"
#include "engine/client/names.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/string_list.h"

namespace halvex::shell {
namespace {

constexpr const char* kDatabase = "MEMORY";

// One use of the database component, released however the scope ends.
class TDatabaseUse {
 public:
  TDatabaseUse() : database_(OpenDatabaseForDataset("", kDatabase)) {}
  ~TDatabaseUse() { ReleaseDatabaseForDataset(database_); }
  TDatabaseUse(const TDatabaseUse&) = delete;
  TDatabaseUse& operator=(const TDatabaseUse&) = delete;
  THalvexDatabase& Database() noexcept { return database_; }

 private:
  THalvexDatabase& database_;
};

}  // namespace

std::vector<std::string> TableNames() {
  TDatabaseUse use;
  THalvexLocalSession* session = use.Database().EngineSession();
  // Without a session there is no catalogue to list, so the database's name is reported instead of
  // an empty list.
  if (!session) throw platform::EDatabaseError(std::string("Cannot open database '") + kDatabase + "'");
  platform::TStringList list;
  session->GetTableNames(list);
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < list.Count(); ++i) names.push_back(list.Strings(i));
  return names;
}

std::string CatalogueName(const std::string& name) {
  // The first stored name SameName accepts wins, and its spelling, not the caller's, is returned.
  for (std::string& stored : TableNames())
    if (SameName(stored, name)) return std::move(stored);
  throw platform::EDatabaseError("Table '" + name + "' does not exist");
}

std::unique_ptr<THalvexTable> OpenTable(const std::string& name, const std::string& index) {
  auto table = std::make_unique<THalvexTable>();
  table->SetDatabaseName(kDatabase);
  table->SetTableName(CatalogueName(name));
  if (!index.empty()) {
    // Asked before opening, so that the message names the table.
    table->IndexDefs().Update();
    if (table->IndexDefs().FindDef(index) == nullptr)
      throw platform::EDatabaseError("Index '" + index + "' does not exist on table '" + table->TableName() + "'");
  }
  table->SetIndexName(index);
  table->Open();
  // With no index asked for, storage order is the right order and needs no check.
  if (index.empty()) return table;
  // Storage order under an index's name would pass for the index's order.
  if (table->Cursor()->IndexID == -1)
    throw platform::EDatabaseError("The table component did not switch to index '" + index + "'");
  return table;
}

}  // namespace halvex::shell
