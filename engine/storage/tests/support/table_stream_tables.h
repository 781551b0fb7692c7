/*
 * Builds tables with one field of each engine field kind and writes, by hand, the exact stream
 * that saving such a table must produce. Tests compare SaveTable output with EveryKindStream, and
 * they load bytes with LoadThroughCursor and check the result with ExpectEveryKindTable.
 * EveryKindFields turns TFieldKind rows into field definitions. FillEveryKindTable stores a first
 * record with every listed value and a second with only the key and the default. EveryKindStream
 * writes the header and EveryKindBody writes the sequence, field, constraint, index and slot
 * sections, then both records through EveryKindRecord, which takes BLOB contents from StoredForm.
 */
#pragma once
// Tables for table stream tests: one field of every engine field kind, filled
// with two records, and the stream such a table must give, built by hand from
// the format (never from the writer); helpers to save a table to bytes and
// to load bytes through a cursor.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/field_values.h"
#include "engine/storage/memory_database_data.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/table_data.h"
#include "engine/storage/tests/support/memory_table_fixture.h"
#include "engine/storage/tests/support/stream_bytes.h"

namespace halvex::testing {

// One field: its declaration, the bytes it takes in a record, and its value
// in the first record (record form, or the content of a BLOB; empty: NULL).
struct TFieldKind {
  const char* name;
  // Passed to AddField; values 12 to 19 count as auto-increment.
  std::uint8_t fieldType;
  // Declared size; 0 for kinds of fixed width.
  std::int32_t size;
  // Written into the stream; values 18 to 20 mark BLOB kinds.
  std::uint8_t baseType;
  // Bytes in the record; each BLOB kind takes 8, the place of its entry's position.
  std::int32_t dataSize;
  std::vector<std::uint8_t> value;
  // 0 stores BLOB bytes as they are; otherwise StoredForm deflates them at blobMode as the zlib
  // level.
  std::uint8_t blobAlgorithm = 0;
  std::uint8_t blobMode = 0;
  std::int32_t blobBlockSize = 102400;
};

// No terminator is added.
inline std::vector<std::uint8_t> Text(std::string_view text) { return {text.begin(), text.end()}; }

// The field with a default value (Int32 7); the first field is the auto-increment key.
inline constexpr const char* kDefaultedField = "I32";

// The position in this list is the field number and the record order. ExpectEveryKindTable reads
// the default at index 7, which is I32, so rows must not be reordered. ME's 20 bytes in blocks of
// 8 split into blocks of 8, 8 and 4.
inline std::vector<TFieldKind> EveryFieldKind() {
  return {
      {"ID", 12, 0, 7, 4, {}},
      {"C", 1, 4, 1, 5, {'a', 'b', 'c', 0, 0}},
      {"V", 2, 6, 3, 7, {'h', 'e', 'l', 'l', 'o', 0, 0}},
      {"W", 3, 2, 2, 6, {'h', 0, 'i', 0, 0, 0}},
      {"WV", 4, 3, 4, 8, {'a', 0, 'b', 0, 0, 0, 0, 0}},
      {"I8", 5, 0, 5, 1, {0xFE}},
      {"I16", 6, 0, 6, 2, {0x34, 0x12}},
      {"I32", 7, 0, 7, 4, {0x78, 0x56, 0x34, 0x12}},
      {"I64", 8, 0, 8, 8, {1, 2, 3, 4, 5, 6, 7, 0x80}},
      {"U8", 9, 0, 9, 1, {0xC8}},
      {"U16", 10, 0, 10, 2, {0xFF, 0xFE}},
      {"U32", 11, 0, 11, 4, {0xFF, 0xFF, 0xFF, 0xFE}},
      {"F32", 20, 0, 12, 4, {0x00, 0x00, 0xC0, 0x3F}},                  // 1.5
      {"F64", 21, 0, 13, 8, {0, 0, 0, 0, 0, 0, 0x04, 0x40}},            // 2.5
      {"F80", 22, 0, 14, 10, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},  // 1.0
      {"L", 23, 0, 21, 2, {0xFF, 0xFF}},                                // true
      {"M", 24, 0, 22, 8, {0, 0, 0, 0, 0, 0, 0x0A, 0x40}},              // 3.25
      {"D", 25, 0, 15, 4, {0x5A, 0x95, 0x0A, 0x00}},                    // day 693594
      {"T", 26, 0, 16, 4, {0xF8, 0xCE, 0x38, 0x00}},                    // 01:02:03
      {"DT", 27, 0, 17, 8, {0x5A, 0x95, 0x0A, 0x00, 0xF8, 0xCE, 0x38, 0x00}},
      {"TS", 28, 0, 17, 8, {0x5B, 0x95, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"BY", 29, 3, 23, 3, {1, 2, 3}},
      {"VB", 30, 3, 24, 3, {1, 0, 6}},  // the length word, then its one byte
      {"BL", 31, 0, 18, 8, Text("blob!")},
      {"G", 32, 0, 18, 8, {}},
      {"ME", 33, 0, 19, 8, Text("abcdefghijklmnopqrst"), 1, 6, 8},  // three ZLIB blocks
      {"FM", 34, 0, 19, 8, {}},
      {"WM", 35, 0, 20, 8, {'w', 0, 'i', 0, 'd', 0, 'e', 0}},
  };
}

inline bool IsBlobKind(const TFieldKind& kind) { return kind.baseType >= 18 && kind.baseType <= 20; }
inline bool IsAutoIncKind(const TFieldKind& kind) { return kind.fieldType >= 12 && kind.fieldType <= 19; }

// Blob settings are copied onto every field, including non-BLOB ones, which keep 0, 0 and 102400.
inline std::unique_ptr<THalvexFieldDefs> EveryKindFields(const std::vector<TFieldKind>& kinds) {
  auto fields = std::make_unique<THalvexFieldDefs>();
  for (const TFieldKind& kind : kinds) {
    THalvexFieldDef* field = fields->AddField(kind.name, kind.fieldType, kind.size);
    field->BlobCompressionAlgorithm = kind.blobAlgorithm;
    field->BlobCompressionMode = kind.blobMode;
    field->BlobBlockSize = kind.blobBlockSize;
    if (std::string_view(kind.name) == kDefaultedField) field->DefaultValue.SetAsInt32(7);
  }
  fields->ComputeLayout();
  return fields;
}

inline void StoreBlobBytes(THalvexTableData& table, THalvexLocalCursor& cursor, std::int32_t fieldNo,
                           const std::vector<std::uint8_t>& bytes) {
  // All bytes go into a write stream on the field, and StoreBlob then takes that stream into the
  // cursor's current record.
  auto stream = table.OpenBlob(cursor, THalvexBlobOpenMode::bomWrite, false, fieldNo);
  WriteExact(bytes.data(), static_cast<std::int64_t>(bytes.size()), *stream, 1);
  table.StoreBlob(cursor, fieldNo, *stream);
}

inline std::vector<std::uint8_t> ReadBlobBytes(THalvexTableData& table, THalvexLocalCursor& cursor,
                                               std::int32_t fieldNo) {
  auto stream = table.OpenBlob(cursor, THalvexBlobOpenMode::bomRead, true, fieldNo);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream->GetSize()));
  ReadExact(bytes.data(), static_cast<std::int64_t>(bytes.size()), *stream, 1);
  return bytes;
}

// Record 1: every field that has a value in kinds; record 2: only the key
// and the default.
inline void FillEveryKindTable(THalvexTableData& table, THalvexBaseSession* session,
                               const std::vector<TFieldKind>& kinds) {
  // The client's destructor releases owned BLOBs and closes the cursor, even when an ASSERT below
  // returns early.
  TTableClient client(table, session);
  client.NewRecord();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const TFieldKind& kind = kinds[i];
    // Empty values stay NULL as NewRecord left them; the key is skipped because NewRecord gives it
    // the next value.
    if (kind.value.empty() || IsAutoIncKind(kind)) continue;
    const auto fieldNo = static_cast<std::int32_t>(i);
    // BLOBs go through a stream; every other kind is copied in its record form.
    if (IsBlobKind(kind))
      StoreBlobBytes(table, client.cursor, fieldNo, kind.value);
    else
      SetFieldValue(fieldNo, table.FieldDefs(), kind.value.data(), client.buffer.data());
  }
  ASSERT_TRUE(table.InsertRecord(client.cursor));
  // The second record gets only what NewRecord supplies: the key and I32's default of 7.
  client.NewRecord();
  ASSERT_TRUE(table.InsertRecord(client.cursor));
}

// The stored form of a BLOB value: the bytes themselves, or blocks of the
// block size, each a 20-byte header and the deflated bytes.
struct TStoredBlob {
  // Stays 0 when the bytes are stored uncompressed.
  std::int32_t blockCount = 0;
  std::vector<std::uint8_t> bytes;
};

inline TStoredBlob StoredForm(const TFieldKind& kind) {
  TStoredBlob stored;
  if (kind.blobAlgorithm == 0) {
    stored.bytes = kind.value;
    return stored;
  }
  TStreamBytes out;
  // With ME, at takes the values 0, 8 and 16, giving lengths 8, 8 and 4 and three blocks.
  for (std::size_t at = 0; at < kind.value.size(); at += static_cast<std::size_t>(kind.blobBlockSize)) {
    const std::size_t length = std::min(kind.value.size() - at, static_cast<std::size_t>(kind.blobBlockSize));
    const std::vector<std::uint8_t> deflated = Deflate(kind.value.data() + at, length, kind.blobMode);
    // The block header is deflated size, raw length, CRC of the raw bytes and an I64, 4+4+4+8 = 20
    // bytes.
    out.I32(static_cast<std::int32_t>(deflated.size())).I32(static_cast<std::int32_t>(length));
    out.I32(static_cast<std::int32_t>(BitwiseCrc32(kind.value.data() + at, length)));
    // The last header field is the block's full size, header included.
    out.I64(20 + static_cast<std::int64_t>(deflated.size())).Raw(deflated);
    ++stored.blockCount;
  }
  stored.bytes = out.bytes;
  return stored;
}

inline void EveryKindRecord(TStreamBytes& out, const std::vector<TFieldKind>& kinds, bool first,
                            std::int64_t bodyBase) {
  // 28 kinds need (28+7)/8 = 4 bitmap bytes, all NULL until present fields clear their bit i%8 of
  // byte i/8.
  std::vector<std::uint8_t> bitmap((kinds.size() + 7) / 8, 0xFF);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // The key and the defaulted field are present in both records; other fields only in the first,
    // and only when they have a value.
    const bool present = IsAutoIncKind(kinds[i]) || std::string_view(kinds[i].name) == kDefaultedField ||
                         (first && !kinds[i].value.empty());
    if (present) bitmap[i / 8] &= static_cast<std::uint8_t>(~(1u << (i % 8)));
  }
  std::int32_t recordSize = static_cast<std::int32_t>(bitmap.size());
  for (const TFieldKind& kind : kinds) recordSize += kind.dataSize;
  // Positions are absolute: bodyBase plus the offset just past this record, where its BLOB entries
  // begin.
  std::int64_t entry = bodyBase + out.Size() + recordSize;
  std::vector<TStoredBlob> entries;
  out.Raw(bitmap);
  for (const TFieldKind& kind : kinds) {
    if (IsAutoIncKind(kind)) {
      // The key holds the record number, 1 or 2.
      out.I32(first ? 1 : 2);
    } else if (std::string_view(kind.name) == kDefaultedField && !first) {
      out.I32(7);
    } else if (!first || kind.value.empty()) {
      out.Fill(static_cast<std::size_t>(kind.dataSize), 0);
    } else if (IsBlobKind(kind)) {
      entries.push_back(StoredForm(kind));
      out.I64(entry);
      entry += 20 + static_cast<std::int64_t>(entries.back().bytes.size());
    } else {
      out.Raw(kind.value);
    }
  }
  // Entries follow the record in field order, the same order in which positions were handed out,
  // so e walks them in step; the second record has none.
  std::size_t e = 0;
  for (const TFieldKind& kind : kinds) {
    // This test mirrors the BLOB branch above; if they differed, e would run past entries.
    if (!first || !IsBlobKind(kind) || kind.value.empty()) continue;
    const TStoredBlob& stored = entries[e++];
    out.I32(stored.blockCount).I64(static_cast<std::int64_t>(kind.value.size()));
    out.I64(static_cast<std::int64_t>(stored.bytes.size())).Raw(stored.bytes);
  }
}

// The body of the every-kind table; bodyBase is where it starts in the
// stream (0 when it is compressed: positions count within the body).
inline TStreamBytes EveryKindBody(const std::vector<TFieldKind>& kinds, std::int64_t bodyBase) {
  // With 28 fields holding object IDs 1 to 28, the key's sequence takes 29.
  const auto sequenceID = static_cast<std::int32_t>(kinds.size()) + 1;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  TStreamBytes body;
  body.I32(1).Name("$S_Autoinc$K$ID").I32(sequenceID).U8(7).I64(0).I64(kMax).I64(2).I64(1).U8(0);
  body.I32(static_cast<std::int32_t>(kinds.size()));
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const TFieldKind& kind = kinds[i];
    // Each field is written as name, object ID i+1, base type, field type and size, and BLOB kinds
    // add their compression settings.
    body.Name(kind.name).I32(static_cast<std::int32_t>(i) + 1).U8(kind.baseType).U8(kind.fieldType).I32(kind.size);
    if (IsBlobKind(kind)) body.U8(kind.blobAlgorithm).U8(kind.blobMode).I32(kind.blobBlockSize);
    // Auto-increment fields refer to the sequence; the defaulted field carries its Int32 default
    // of 7; every other field has no default.
    if (IsAutoIncKind(kind))
      body.I32(sequenceID).I64(1).I64(0).I64(0).I64(kMax).U8(0);
    else if (std::string_view(kind.name) == kDefaultedField)
      body.U8(7).U8(0).I32(4).I32(7);
    else
      body.U8(0).U8(255);
  }
  body.I32(0);                                                              // constraints
  body.I32(0).I32(0).I32(0).I32(50).U16(4096).U16(0).I32(0).I32(0).I32(0);  // no indexes, no pages
  body.I32(4).U8(255).I32(0).I32(1).U8(0x00);                               // four slots allocated, two used
  // bodyBase is passed on so that BLOB positions in the first record count from where the body
  // starts.
  EveryKindRecord(body, kinds, true, bodyBase);
  EveryKindRecord(body, kinds, false, bodyBase);
  return body;
}

enum class EveryKindHeader { Plain, Deflated };

// Plain: header value 7, mode 1. Deflated: ZLIB at 9.
inline TStreamBytes EveryKindStream(const std::vector<TFieldKind>& kinds, EveryKindHeader header) {
  // Must equal EveryKindBody's sequenceID.
  const std::int64_t counter = static_cast<std::int64_t>(kinds.size()) + 1;
  TStreamBytes out;
  out.Chars("ACS1").F64(4.2).I64(2);
  if (header == EveryKindHeader::Plain) {
    // In the plain form the body follows the header as it is, so its positions start at the
    // header's length, out.Size().
    out.I64(0).I64(0).I32(7).U8(0).U8(1).Name("K").I64(counter);
    out.Raw(EveryKindBody(kinds, out.Size()).bytes);
  } else {
    // Built with base 0, since positions in a compressed body count within the body; the header
    // gives the body's size and the deflated size before the deflated bytes.
    const std::vector<std::uint8_t> body = EveryKindBody(kinds, 0).bytes;
    const std::vector<std::uint8_t> deflated = Deflate(body.data(), body.size(), 9);
    out.I64(static_cast<std::int64_t>(body.size())).I64(0).I32(static_cast<std::int32_t>(deflated.size()));
    out.U8(1).U8(9).Name("K").I64(counter).Raw(deflated);
  }
  return out;
}

// The loaded table holds what FillEveryKindTable stored.
inline void ExpectEveryKindTable(THalvexTableData& table, THalvexBaseSession* session,
                                 const std::vector<TFieldKind>& kinds) {
  const THalvexFieldDefs& fields = table.FieldDefs();
  ASSERT_EQ(fields.Count(), static_cast<std::int32_t>(kinds.size()));
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const THalvexFieldDef& field = *fields.Items(static_cast<std::int32_t>(i));
    EXPECT_EQ(field.Name(), kinds[i].name);
    EXPECT_EQ(field.ObjectID, static_cast<std::int32_t>(i) + 1);
    EXPECT_EQ(field.FieldType(), kinds[i].fieldType);
    EXPECT_EQ(field.DataSize(), kinds[i].dataSize) << kinds[i].name;
    EXPECT_EQ(field.BlobBlockSize, kinds[i].blobBlockSize);
  }
  // Index 7 is the I32 field, the only one with a default.
  EXPECT_EQ(fields.Items(7)->DefaultValue.AsInt32(), 7);
  EXPECT_EQ(fields.Items(0)->SequenceID, static_cast<std::int32_t>(kinds.size()) + 1);
  EXPECT_TRUE(table.HasBlobs());

  TTableClient client(table, session);
  // Set on a fresh client, so the first kNavNext yields record 1.
  client.cursor.BOF = true;
  for (int record = 1; record <= 2; ++record) {
    ASSERT_EQ(table.Navigate(client.cursor, kNavNext), kGetFound);
    // The two records are expected to sit at PageNo 0 and 1.
    EXPECT_EQ(client.cursor.CurrentRecordID.PageNo, record - 1);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      const TFieldKind& kind = kinds[i];
      const auto fieldNo = static_cast<std::int32_t>(i);
      const bool null = FieldIsNull(client.buffer.data(), fieldNo);
      // Non-BLOB values are compared as raw record bytes at the field's offset.
      const std::uint8_t* bytes = client.buffer.data() + fields.Items(fieldNo)->MemoryOffset;
      if (IsAutoIncKind(kind) || (record == 2 && std::string_view(kind.name) == kDefaultedField)) {
        ASSERT_FALSE(null) << kind.name;
        std::int32_t number = 0;
        // The key and the default are both 4-byte integers.
        std::memcpy(&number, bytes, 4);
        EXPECT_EQ(number, IsAutoIncKind(kind) ? record : 7) << kind.name;
      } else if (record == 2 || kind.value.empty()) {
        EXPECT_TRUE(null) << kind.name;
      } else if (IsBlobKind(kind)) {
        ASSERT_FALSE(null) << kind.name;
        EXPECT_EQ(ReadBlobBytes(table, client.cursor, fieldNo), kind.value) << kind.name;
      } else {
        ASSERT_FALSE(null) << kind.name;
        EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + kind.dataSize), kind.value) << kind.name;
      }
    }
  }
  // Exactly two records are stored; a third Navigate must report kGetAfterLast.
  EXPECT_EQ(table.Navigate(client.cursor, kNavNext), kGetAfterLast);
}

// An album table of four records in eight slots; the second is deleted and
// the third has no picture.
inline THalvexTableData& MakeAlbumTable(THalvexDatabaseData& database, THalvexBaseSession& session,
                                        const std::string& name = "Album") {
  THalvexLocalCursor creator;
  creator.TableName = name;
  // Eight slots for four records; the database keeps the table after the local client closes its
  // cursor.
  creator.MemoryTableAllocBy = 8;
  THalvexTableData& table = *database.GetTableData(creator);
  table.CreateTable(creator, AlbumLikeFields(), THalvexConstraintDefs(), THalvexIndexDefs());
  TTableClient client(table, &session);
  for (int i = 0; i < 4; ++i)
    client.Insert("title " + std::to_string(i), i, i == 2 ? "" : std::string(300, static_cast<char>('a' + i)));
  client.GoTo("title 1");
  // Deletes the record GoTo stopped on, "title 1".
  table.DeleteRecord(client.cursor);
  return table;
}

inline std::vector<std::uint8_t> StreamBytes(THalvexMemoryStream& stream) {
  return std::vector<std::uint8_t>(stream.Buffer(), stream.Buffer() + stream.Size());
}

inline std::vector<std::uint8_t> SaveTable(THalvexTableData& table, std::uint8_t algorithm, std::int64_t headerValue,
                                           std::uint8_t mode) {
  THalvexMemoryStream stream;
  // headerValue and mode are passed through; the plain form of EveryKindStream expects 7 and 1
  // with algorithm 0.
  table.SaveToStream(stream, algorithm, false, headerValue, mode);
  return StreamBytes(stream);
}

// Loads bytes as a maintenance cursor does and returns the table they made.
inline THalvexTableData& LoadThroughCursor(THalvexDatabaseData& database, THalvexBaseSession& session,
                                           const std::vector<std::uint8_t>& bytes) {
  THalvexMemoryStream stream;
  // Empty input skips Write; the position is reset either way so the load reads from the start.
  if (!bytes.empty()) stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  stream.SetPosition(0);
  THalvexLocalCursor cursor;
  cursor.Session = &session;
  cursor.InMemory = true;
  cursor.LoadTableFromStream(stream);
  // The table is found under the name the load left in cursor.TableName.
  THalvexTableData* table = database.FindTable(cursor.TableName);
  // A throw is used instead of an ASSERT because the function returns a reference.
  if (!table) throw std::logic_error("the loaded table is not in the catalogue");
  return *table;
}

// Reads width bytes little-endian, so {0x34, 0x12} at width 2 gives 0x1234; at() throws
// std::out_of_range if the bytes run out.
inline std::uint64_t ReadLe(const std::vector<std::uint8_t>& bytes, std::size_t offset, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i)
    value |= static_cast<std::uint64_t>(bytes.at(offset + static_cast<std::size_t>(i))) << (8 * i);
  return value;
}

}  // namespace halvex::testing
