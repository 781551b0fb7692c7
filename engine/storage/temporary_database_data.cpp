#include "engine/storage/temporary_database_data.h"

#include "engine/storage/exception.h"

namespace halvex {

THalvexTemporaryDatabaseData::THalvexTemporaryDatabaseData(std::string name)
    : THalvexDatabaseData(THalvexDatabaseKind::Temporary, std::move(name)) {}

THalvexTemporaryDatabaseData::~THalvexTemporaryDatabaseData() { FreeAllTables(); }

THalvexTableData* THalvexTemporaryDatabaseData::CreateTableData(THalvexCursor&) {
  RaiseHalvex(10523, THalvexMessage::NotAvailableYet, {"a temporary table"});
}

}  // namespace halvex
