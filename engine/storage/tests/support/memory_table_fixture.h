/*
 * Builds an album-shaped field list and gives tests a cursor wrapper and a fixture that drive a
 * memory table directly through its table-data methods. The field list has an auto-increment key,
 * a 40-character title, an integer and a compressed BLOB. TMemoryTableFixture owns a memory
 * database and a test session, and CreateTable makes tables in that database. TTableClient opens a
 * cursor on a table with a record buffer of its own. NewRecord and the setters fill that buffer
 * and Insert stores it; Navigate loads stored records back into the same buffer for the getters.
 */
#pragma once
// A memory table with an auto-increment key, a title, a number and a
// compressed BLOB, created in a database of its own through a cursor, with
// helpers to build, store and read records the way the cursor layer does.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "tests/support/test_session.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/field_values.h"
#include "engine/storage/memory_database_data.h"
#include "engine/storage/memory_record_manager.h"
#include "engine/storage/memory_table_data.h"

namespace halvex::testing {

// These numbers follow the order of the AddField calls in AlbumLikeFieldList, so both must change
// together.
enum : std::int32_t { kIdField = 0, kTitleField = 1, kNumberField = 2, kPictureField = 3 };

inline std::unique_ptr<THalvexFieldDefs> AlbumLikeFieldList(std::uint8_t blobAlgorithm = 1) {
  auto fields = std::make_unique<THalvexFieldDefs>();
  fields->AddField("ID", hftAutoInc, 0);
  fields->AddField("Title", hftVarchar, 40);
  fields->AddField("Number", hftInteger, 0);
  THalvexFieldDef* picture = fields->AddField("Picture", hftBlob, 0);
  // Only the algorithm comes from the caller (1 by default); mode and block size are fixed, so a
  // picture longer than 4096 bytes spans several blocks.
  picture->BlobCompressionAlgorithm = blobAlgorithm;
  picture->BlobCompressionMode = 1;
  picture->BlobBlockSize = 4096;
  // Runs once every field is added, so the layout covers all four.
  fields->ComputeLayout();
  return fields;
}

// The list lives until the end of the full expression that asks for it.
#define AlbumLikeFields(...) (*AlbumLikeFieldList(__VA_ARGS__))

// One cursor on a table; several may share a table.
class TTableClient {
 public:
  // The buffer is sized only after OpenCursor has filled cursor.RecordSize, and the cursor keeps a
  // pointer into it, so the vector must never be resized while the cursor is in use.
  TTableClient(THalvexTableData& table, THalvexBaseSession* session) : table_(table) {
    cursor.TableName = table.TableName();
    cursor.Session = session;
    table_.OpenCursor(cursor);
    buffer.assign(static_cast<std::size_t>(cursor.RecordSize), 0);
    cursor.RecordBuffer = buffer.data();
  }
  ~TTableClient() {
    // BLOBs the buffer still owns are released before the cursor closes; the close happens only
    // for an open cursor with a session.
    table_.ReleaseOwnedBlobs(buffer.data());
    if (cursor.IsOpen && cursor.Session) table_.CloseCursor(cursor);
  }
  TTableClient(const TTableClient&) = delete;
  TTableClient& operator=(const TTableClient&) = delete;

  // A new record buffer: all NULL, then defaults and the next key.
  void NewRecord() {
    // Owned BLOBs must go before the bytes that refer to them are zeroed, or they would no longer
    // be reachable.
    table_.ReleaseOwnedBlobs(buffer.data());
    std::fill(buffer.begin(), buffer.end(), 0);
    // The bytes before the first field are the null flags, where a set bit means NULL
    // (EveryKindRecord clears the bits of present fields), so 0xFF marks every field NULL.
    std::fill(buffer.begin(), buffer.begin() + cursor.FirstFieldOffset, 0xFF);
    table_.ApplyDefaults(cursor, buffer.data(), true);
  }
  void SetTitle(const std::string& title) {
    SetFieldValue(kTitleField, table_.FieldDefs(), title.c_str(), buffer.data());
  }
  void SetNumber(std::int32_t number) { SetFieldValue(kNumberField, table_.FieldDefs(), &number, buffer.data()); }
  void SetPicture(const std::string& bytes) {
    auto stream = table_.OpenBlob(cursor, THalvexBlobOpenMode::bomWrite, false, kPictureField);
    if (!bytes.empty()) WriteExact(bytes.data(), static_cast<std::int64_t>(bytes.size()), *stream, 1);
    else stream->SetSize(0);
    table_.StoreBlob(cursor, kPictureField, *stream);
  }
  bool Insert(const std::string& title, std::int32_t number, const std::string& picture = {}) {
    NewRecord();
    SetTitle(title);
    SetNumber(number);
    // An empty picture is never written, so the field stays NULL; SetPicture("") would store an
    // empty value instead.
    if (!picture.empty()) SetPicture(picture);
    return table_.InsertRecord(cursor);
  }

  std::int64_t Id() const {
    std::int32_t id = 0;
    // The key is read as 32 bits and widened, so -1 can stand for a NULL key.
    return GetFieldValue(kIdField, table_.FieldDefs(), &id, buffer.data()) ? id : -1;
  }
  std::string Title() const {
    // 64 bytes leave room for the 40-character title and its terminator.
    char text[64] = {};
    return GetFieldValue(kTitleField, table_.FieldDefs(), text, buffer.data()) ? std::string(text) : std::string();
  }
  std::int32_t Number() const {
    std::int32_t n = 0;
    // The result is ignored, so a NULL number reads as 0.
    GetFieldValue(kNumberField, table_.FieldDefs(), &n, buffer.data());
    return n;
  }
  bool PictureIsNull() const { return FieldIsNull(buffer.data(), kPictureField); }
  std::string Picture() {
    auto stream = table_.OpenBlob(cursor, THalvexBlobOpenMode::bomRead, true, kPictureField);
    // The string takes the stream's full size, so an empty or NULL picture yields "".
    std::string bytes(static_cast<std::size_t>(stream->GetSize()), '\0');
    if (!bytes.empty()) ReadExact(bytes.data(), static_cast<std::int64_t>(bytes.size()), *stream, 1);
    return bytes;
  }

  // Titles in storage order, walked with Navigate.
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    // Resetting BOF and clearing EOF_ makes the first kNavNext return the first stored record.
    cursor.BOF = true;
    cursor.EOF_ = false;
    while (table_.Navigate(cursor, kNavNext) == kGetFound) titles.push_back(Title());
    return titles;
  }
  bool GoTo(const std::string& title) {
    cursor.BOF = true;
    cursor.EOF_ = false;
    // On a match the cursor stays on that record; on false it has run past the last one.
    while (table_.Navigate(cursor, kNavNext) == kGetFound)
      if (Title() == title) return true;
    return false;
  }

  // Public so helpers such as FillEveryKindTable can hand the cursor and buffer to table methods.
  THalvexLocalCursor cursor;
  std::vector<std::uint8_t> buffer;

 private:
  THalvexTableData& table_;
};

class TMemoryTableFixture : public ::testing::Test {
 protected:
  THalvexMemoryTableData& CreateTable(const std::string& name, const THalvexFieldDefs& fields,
                                      const THalvexIndexDefs& indexes = {}, std::int32_t allocBy = 1000) {
    THalvexLocalCursor creator;
    creator.TableName = name;
    creator.MemoryTableAllocBy = allocBy;
    // A cursor carrying only the name and allocation step is enough for GetTableData; the table is
    // created in what it returns.
    THalvexTableData* table = database.GetTableData(creator);
    table->CreateTable(creator, fields, THalvexConstraintDefs(), indexes);
    // The cast holds only because a memory database hands out memory tables.
    return static_cast<THalvexMemoryTableData&>(*table);
  }

  // Declared before the session so it is built first and destroyed last.
  THalvexMemoryDatabaseData database{"FIXTURE"};
  TTestSession session{&database};
};

}  // namespace halvex::testing
