#pragma once
// The database stream: every table of an in-memory database in one stream,
// each table saved and loaded through an auxiliary cursor of the session.
//
//   offset  width  field
//   0       4      TableCount, signed 32-bit (written with 11759, read with 11760)
//   4       ...    TableCount table streams (engine/storage/table_stream.h),
//                  one after the other in catalogue order
//
// The temporary database has no stream form: both operations refuse it
// (11392). Each holds the database lock for its whole run (loading for
// writing, saving for reading); the cursors take the table locks inside it.

#include <cstdint>
#include <string>
#include <vector>

namespace halvex {

class THalvexBaseSession;
class THalvexDatabaseData;
class THalvexStream;

// Reads the count, then loads that many table streams, each into a new table
// that replaces a table of the same name. The tables replaced go only once
// every table is read: a failure passes on and leaves the database as it was
// (a table replaced that is open elsewhere fails the load with 20017). A
// count the rest of the stream cannot hold is refused (11760) before any
// table is read.
// Returns the notices of the table loads (indexes rebuilt for the
// collation in force), in order.
// REQUIRES: `session` is attached to `database` (its cursors find their
// tables through it).
std::vector<std::string> LoadDatabase(THalvexDatabaseData& database, THalvexBaseSession& session,
                                      THalvexStream& stream);

// Writes the count and every table's stream, its body compressed by
// `compressionAlgorithm` and `compressionMode`, `sizeValue` as each header's
// stored size of an uncompressed body. Cursors open on the tables are
// ignored; each table's lock count is raised while it is saved.
// REQUIRES: as LoadDatabase.
void SaveDatabase(THalvexDatabaseData& database, THalvexBaseSession& session, THalvexStream& stream,
                  std::uint8_t compressionAlgorithm, std::uint8_t compressionMode, std::int64_t sizeValue);

}  // namespace halvex
