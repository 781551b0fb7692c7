#include "engine/storage/temporary_database_data.h"

#include "engine/storage/exception.h"

namespace halvex {

THalvexTemporaryDatabaseData::THalvexTemporaryDatabaseData(std::string name)
    : THalvexDatabaseData(THalvexDatabaseKind::Temporary, std::move(name)) {}

THalvexTemporaryDatabaseData::~THalvexTemporaryDatabaseData() { FreeAllTables(); }

void THalvexTemporaryDatabaseData::LoadDatabase(THalvexBaseSession&, THalvexStream&) {
  RaiseHalvex(11392, THalvexMessage::OperationNotSupported);
}

void THalvexTemporaryDatabaseData::SaveDatabase(THalvexBaseSession&, THalvexStream&, std::uint8_t, std::uint8_t,
                                                std::int64_t) {
  RaiseHalvex(11392, THalvexMessage::OperationNotSupported);
}

THalvexTableData* THalvexTemporaryDatabaseData::CreateTableData(THalvexCursor&) {
  RaiseHalvex(10523, THalvexMessage::NotAvailableYet, {"a temporary table"});
}

}  // namespace halvex
