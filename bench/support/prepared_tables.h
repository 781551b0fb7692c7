#pragma once
// Filled album-like tables kept between the benchmarks that read them (scan,
// save, load), so that 200 000 records are inserted once per side. Only one
// side's tables are alive at a time: asking for ours frees SQLite's and the
// other way round, which keeps the peak near one copy of the data.

#include <cstddef>
#include <string>

#include "bench/support/sqlite_db.h"

namespace halvex::bench {

// The name of our filled table ("Album<records>" with the image compressed
// by ZLIB at mode 1, "AlbumStored<records>" with it stored as it is). Asking
// for the other kind frees the tables of this one.
const std::string& OurAlbumTable(std::size_t records, bool compressedImage = true);
// An in-memory SQLite database holding "entries" with the same rows, the
// pictures compressed by the application with zlib at level 1 or stored as
// they are. Asking for the other kind frees the databases of this one.
TSqliteDb& SqliteAlbum(std::size_t records, bool compressedImage);
void ReleasePreparedTables();

// A file of the run's scratch folder (made on first use, removed at exit).
std::string ScratchFile(const std::string& name);

}  // namespace halvex::bench
