#pragma once
// Filling the album-like and narrow tables, on our side and in SQLite. The
// insert workloads time these; the scan, save and memory workloads use them
// to prepare their data.

#include <cstddef>
#include <cstdint>

#include "bench/support/engine_tables.h"
#include "bench/support/sqlite_db.h"
#include "engine/client/table.h"

namespace halvex::bench {

// Title, Text, RecID and Image, one record per entry, through the dataset:
// insert, field writes, the image through a BLOB stream, post.
void FillAlbum(THalvexTable& table, std::size_t records);
// The same rows into "entries" (RecID INTEGER PRIMARY KEY, Title, Text,
// Image), created by this call, in one transaction. With compressedImage the
// application compresses each picture with zlib at level 1 (compress2) and
// stores that, as a SQLite user who wants compressed pictures does.
void FillAlbum(TSqliteDb& db, std::size_t records, bool compressedImage = false);

// A..D, S1, S2 through the dataset.
void FillNarrow(THalvexTable& table, std::size_t records);
// The same through the cursor alone: record buffer writes and post.
void FillNarrow(TOpenCursor& open, std::size_t records);
// The same into "narrow" (A, B, C, D INTEGER, S1, S2 TEXT), created by this call.
void FillNarrow(TSqliteDb& db, std::size_t records);
// The rows alone, into an existing "narrow" table (with indexes, say).
void FillNarrowRows(TSqliteDb& db, std::size_t records);

}  // namespace halvex::bench
