/*
 * Inserts the shared generated rows into our engine and into SQLite, so both sides receive the
 * same bytes. The album fills write the title and text first, then the picture. On our side the
 * picture goes through a write-mode BLOB stream on the Image field; on SQLite it is a bound blob,
 * optionally zlib-compressed at level 1 beforehand. The narrow fills come in three forms: through
 * the dataset's fields, through a bare cursor's record buffer, and through one prepared SQLite
 * statement inside a single transaction. Each reads from AlbumData or NarrowRows, which generate
 * exactly the requested number of records.
 */
#include "bench/support/album_fill.h"

#include <zlib.h>

#include <stdexcept>
#include <string_view>
#include <vector>

#include "bench/support/workload_data.h"
#include "engine/client/blob_stream.h"
#include "engine/storage/exact_io.h"
#include "platform/db/field.h"

namespace halvex::bench {

// Field references are looked up once, before the loop. Each record is then Insert, field writes,
// image, Post. RecID is never written here, because the album field definitions make it an autoinc
// field.
void FillAlbum(THalvexTable& table, std::size_t records) {
  const TAlbumData& data = AlbumData(records);
  platform::TField& title = table.FieldByName("Title");
  platform::TField& text = table.FieldByName("Text");
  platform::TField& image = table.FieldByName("Image");
  for (std::size_t i = 0; i < records; ++i) {
    table.Insert();
    title.SetAsString(data.Titles[i]);
    text.SetAsString(data.Texts[i]);
    {
      THalvexBlobStream stream(image, platform::bmWrite);
      const std::string& picture = data.Picture(i);
      // Writes every byte of the picture, which is kPictureSize bytes for each generated picture.
      WriteExact(picture.data(), static_cast<std::int64_t>(picture.size()), stream, 1);
    }
    table.Post();
  }
}

// The table is created here, so a database that already holds "entries" makes Exec throw. All
// inserts share one BEGIN/COMMIT; an exception part way through leaves the transaction
// uncommitted.
void FillAlbum(TSqliteDb& db, std::size_t records, bool compressedImage) {
  const TAlbumData& data = AlbumData(records);
  db.Exec("CREATE TABLE entries(RecID INTEGER PRIMARY KEY, Title TEXT, Text TEXT, Image BLOB)");
  db.Exec("BEGIN");
  // RecID is left out, so SQLite assigns it as the rowid alias of the INTEGER PRIMARY KEY.
  TSqliteStatement insert(db, "INSERT INTO entries(Title, Text, Image) VALUES(?1, ?2, ?3)");
  // A single buffer is sized once to zlib's worst case for a picture and reused for every row, so
  // compress2 never runs short of room.
  std::vector<Bytef> packed(compressBound(kPictureSize));
  for (std::size_t i = 0; i < records; ++i) {
    insert.BindText(1, data.Titles[i]);
    insert.BindText(2, data.Texts[i]);
    const std::string& picture = data.Picture(i);
    if (compressedImage) {
      // size goes in as the buffer capacity and comes back as the compressed length.
      uLongf size = static_cast<uLongf>(packed.size());
      if (compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(picture.data()), picture.size(), 1) != Z_OK)
        throw std::runtime_error("compress2 failed");
      // The bind does not copy, which holds because packed is not overwritten until the next
      // iteration, after Run has stepped.
      insert.BindBlob(3, std::string_view(reinterpret_cast<const char*>(packed.data()), size));
    } else {
      insert.BindBlob(3, picture);
    }
    // Run steps and then resets the statement; all three parameters are bound again on the next
    // iteration.
    insert.Run();
  }
  db.Exec("COMMIT");
}

void FillNarrow(THalvexTable& table, std::size_t records) {
  const auto& rows = NarrowRows(records);
  platform::TField& a = table.FieldByName("A");
  platform::TField& b = table.FieldByName("B");
  platform::TField& c = table.FieldByName("C");
  platform::TField& d = table.FieldByName("D");
  platform::TField& s1 = table.FieldByName("S1");
  platform::TField& s2 = table.FieldByName("S2");
  for (std::size_t i = 0; i < records; ++i) {
    const TNarrowRow& row = rows[i];
    table.Insert();
    a.SetAsInteger(row.A);
    b.SetAsInteger(row.B);
    c.SetAsInteger(row.C);
    d.SetAsInteger(row.D);
    s1.SetAsString(row.S1);
    s2.SetAsString(row.S2);
    table.Post();
  }
}

// Bypasses the dataset. For each row the cursor opens an insert, initialises open.buffer, writes
// each field by number (the NarrowFields definition order), and posts. Only the post's LastResult
// is checked, and a refusal throws with the engine's error text.
void FillNarrow(TOpenCursor& open, std::size_t records) {
  const auto& rows = NarrowRows(records);
  THalvexLocalCursor& cursor = open.cursor;
  for (std::size_t i = 0; i < records; ++i) {
    const TNarrowRow& row = rows[i];
    cursor.InsertRecord(true);
    cursor.InitRecordBuffer(open.buffer, true);
    cursor.WriteFieldData(kNarrowA, &row.A);
    cursor.WriteFieldData(kNarrowB, &row.B);
    cursor.WriteFieldData(kNarrowC, &row.C);
    cursor.WriteFieldData(kNarrowD, &row.D);
    // The strings are handed over as NUL-terminated character data.
    cursor.WriteFieldData(kNarrowS1, row.S1.c_str());
    cursor.WriteFieldData(kNarrowS2, row.S2.c_str());
    cursor.PostRecord(true);
    if (cursor.LastResult != kResultOK) throw std::runtime_error("insert refused: " + cursor.LastErrorText);
  }
}

// Throws through Exec if "narrow" already exists.
void FillNarrow(TSqliteDb& db, std::size_t records) {
  db.Exec("CREATE TABLE narrow(A INTEGER, B INTEGER, C INTEGER, D INTEGER, S1 TEXT, S2 TEXT)");
  FillNarrowRows(db, records);
}

// The insert is positional, so the existing table must have exactly these six columns in this
// order.
void FillNarrowRows(TSqliteDb& db, std::size_t records) {
  const auto& rows = NarrowRows(records);
  db.Exec("BEGIN");
  TSqliteStatement insert(db, "INSERT INTO narrow VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  for (std::size_t i = 0; i < records; ++i) {
    const TNarrowRow& row = rows[i];
    insert.BindInt(1, row.A);
    insert.BindInt(2, row.B);
    insert.BindInt(3, row.C);
    insert.BindInt(4, row.D);
    insert.BindText(5, row.S1);
    insert.BindText(6, row.S2);
    insert.Run();
  }
  db.Exec("COMMIT");
}

}  // namespace halvex::bench
