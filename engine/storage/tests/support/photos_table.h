#pragma once
// The table "Photos" of the album's shape, with three records (two with
// pictures of several compressed blocks), in a database of its own, and one
// open cursor on it with its record buffer: a starting state that tests of
// failures build afresh for every attempt.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/access/variant.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/local_blob_stream.h"
#include "engine/storage/memory_database_data.h"
#include "engine/storage/memory_record_manager.h"
#include "engine/storage/memory_table_data.h"
#include "engine/storage/tests/support/memory_table_fixture.h"
#include "tests/support/test_session.h"

namespace halvex::testing {

struct TRow {
  std::string title;
  std::int32_t number = 0;
  std::string picture;
  bool operator==(const TRow&) const = default;
};

inline void PrintTo(const TRow& row, std::ostream* os) {
  *os << "{" << row.title << ", " << row.number << ", " << row.picture.size() << " picture bytes}";
}

// Incompressible enough to take several 4096-byte blocks of the stored form.
inline std::string Picture(char seed, std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = static_cast<unsigned char>(seed) * 2654435761u + 1;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The records of a table in storage order, read through a cursor of their own.
inline std::vector<TRow> ReadRows(THalvexBaseSession& session, const std::string& table) {
  THalvexLocalCursor reader;
  reader.Session = &session;
  reader.TableName = table;
  reader.InMemory = true;
  reader.OpenTable();
  reader.RefreshFieldDefs();
  std::uint8_t* record = reader.AllocRecordBuffer();
  reader.RecordBuffer = record;
  std::vector<TRow> rows;
  reader.SetBOF();
  while (reader.GetRecord(kNavNext) == kGetFound) {
    TRow row;
    THalvexVariant value;
    reader.GetFieldValue(value, kTitleField, false);
    row.title = value.AsString();
    reader.GetFieldValue(value, kNumberField, false);
    row.number = value.AsInt32();
    reader.GetFieldValue(value, kPictureField, false);
    if (!value.IsNull()) row.picture.assign(reinterpret_cast<const char*>(value.Data()), value.DataSize());
    rows.push_back(row);
  }
  reader.CloseTable();
  reader.FreeRecordBuffer(record);
  return rows;
}

// A database of its own with the table "Photos" holding three records, and
// one open cursor on it with its record buffer. Built afresh for every attempt.
class TPhotos {
 public:
  explicit TPhotos(std::int32_t allocBy = 3) {
    THalvexLocalCursor creator;
    creator.Session = &session;
    creator.TableName = "Photos";
    creator.InMemory = true;
    creator.MemoryTableAllocBy = allocBy;
    creator.CreateTable(AlbumLikeFields(), THalvexIndexDefs(), THalvexConstraintDefs());
    cursor.Session = &session;
    cursor.TableName = "Photos";
    cursor.InMemory = true;
    cursor.MemoryTableAllocBy = allocBy;
    cursor.OpenTable();
    cursor.RefreshFieldDefs();
    buffer = cursor.AllocRecordBuffer();
    cursor.RecordBuffer = buffer;
    for (const TRow& row : kRows) {
      BeginInsert(row.title, row.number, row.picture);
      Post(true);
    }
  }
  ~TPhotos() {
    if (cursor.TableData()) Abandon();
    cursor.CloseTable();
    cursor.FreeRecordBuffer(buffer);
  }

  THalvexMemoryTableData& Table() const { return static_cast<THalvexMemoryTableData&>(*cursor.TableData()); }
  // The record store of the table, found by name: the cursor may be closed.
  void CheckInvariants() {
    THalvexTableData* table = database.FindTable("Photos");
    ASSERT_NE(table, nullptr);
    static_cast<THalvexMemoryTableData*>(table)->MemoryRecordManager()->CheckInvariants();
  }

  void SetField(std::int32_t field, const THalvexVariant& value) { cursor.SetFieldValue(nullptr, value, field, false); }
  void WritePicture(const std::string& picture) {
    THalvexLocalBLOBStream* stream = cursor.OpenBlob(false, kPictureField, THalvexBlobOpenMode::bomWrite);
    WriteExact(picture.data(), static_cast<std::int64_t>(picture.size()), *stream, 1);
    cursor.CloseBlob(kPictureField);
  }
  void BeginInsert(const std::string& title, std::int32_t number, const std::string& picture) {
    cursor.InsertRecord(true);
    cursor.InitRecordBuffer(buffer, true);
    THalvexVariant value;
    value.SetAsString(title);
    SetField(kTitleField, value);
    value.SetAsInt32(number);
    SetField(kNumberField, value);
    if (!picture.empty()) WritePicture(picture);
  }
  // A refused change becomes the exception a dataset would make of it.
  void Post(bool isInsert) {
    cursor.PostRecord(isInsert);
    if (cursor.LastResult != kResultOK) throw platform::Exception(cursor.LastErrorText);
  }
  void GoTo(const std::string& title) {
    cursor.SetBOF();
    while (cursor.GetRecord(kNavNext) == kGetFound) {
      THalvexVariant value;
      cursor.GetFieldValue(value, kTitleField, false);
      if (value.AsString() == title) return;
    }
    FAIL() << title << " not found";
  }
  // Abandons a change half made: what an open BLOB stream or the buffer
  // holds goes, as when the caller cancels.
  void Abandon() {
    cursor.CloseAllBlobs(false);
    Table().ReleaseOwnedBlobs(buffer);
  }

  // The table's records in storage order.
  std::vector<TRow> Rows();

  inline static const std::vector<TRow> kRows = {
      {"a", 1, Picture('a', 9000)}, {"b", 2, Picture('b', 5000)}, {"c", 3, {}}};

  THalvexMemoryDatabaseData database{"FAULTS"};
  TTestSession session{&database};
  THalvexLocalCursor cursor;
  std::uint8_t* buffer = nullptr;
};

inline std::vector<TRow> TPhotos::Rows() { return ReadRows(session, "Photos"); }

}  // namespace halvex::testing
