#pragma once
// A journaled memory table for tests: a journal that keeps its records in
// memory (and refuses an append when told), a table of many field types
// with a primary key, a unique key, a BLOB and a memo, whose rows a parent
// table deletes and changes through foreign-key actions; a snapshot of a
// table's rows to compare two tables; and a replay of the kept records onto
// a copy loaded from the stream saved when the journal started.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/storage/compressed_blob_stream.h"
#include "engine/storage/constraint_def.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_def.h"
#include "engine/storage/journal_reader.h"
#include "engine/storage/memory_database_data.h"
#include "engine/storage/memory_page_manager.h"
#include "engine/storage/memory_record_manager.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/memory_table_data.h"
#include "engine/storage/messages.h"
#include "engine/storage/table_journal.h"
#include "engine/storage/tests/support/foreign_key_tables.h"
#include "tests/support/test_session.h"

namespace halvex::testing {

// What a TMemoryJournal keeps; owned by the test, outlives the table.
struct TJournalLog {
  std::vector<THalvexJournalRecord> records;
  std::int64_t appends = 0;        // tried, refused ones included
  std::int64_t failAt = -1;        // the append (0-based) that is refused
  bool failFromThereOn = false;    // every later one too
  std::int32_t structureChanges = 0;
};

class TMemoryJournal final : public THalvexTableJournal {
 public:
  explicit TMemoryJournal(TJournalLog& log) : log_(log) {}
  void Append(THalvexJournalRecordKind kind, std::span<const std::uint8_t> payload) override {
    const std::int64_t n = log_.appends++;
    if (n == log_.failAt || (log_.failFromThereOn && log_.failAt >= 0 && n > log_.failAt))
      RaiseHalvex(30991, THalvexMessage::JournalCannotWrite, {"memory", "refused by the test"});
    THalvexJournalRecord record;
    record.Kind = kind;
    record.Offset = static_cast<std::int64_t>(log_.records.size());
    record.Payload.assign(payload.begin(), payload.end());
    log_.records.push_back(std::move(record));
  }
  void StructureChanged(THalvexTableData&, THalvexCursor&) override { ++log_.structureChanges; }
  std::int64_t ChangeCount() const override { return static_cast<std::int64_t>(log_.records.size()); }

 private:
  TJournalLog& log_;
};

// A table's rows by primary key (its raw bytes), each an image of every
// field: NULL, the raw bytes, or a BLOB's whole value.
using TRowImages = std::map<std::string, std::string>;

inline TRowImages RowImages(THalvexCursor& cursor, THalvexTableData& table, std::int32_t keyField = 0) {
  TRowImages rows;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(cursor.RecordSize), 0);
  std::uint8_t* saved = cursor.RecordBuffer;
  cursor.RecordBuffer = buffer.data();
  const THalvexFieldDefs& fields = table.FieldDefs();
  std::string scratch;
  cursor.BOF = true;
  cursor.EOF_ = false;
  while (table.Navigate(cursor, kNavNext) == kGetFound) {
    std::string image;
    for (std::int32_t i = 0; i < fields.Count(); ++i) {
      const THalvexFieldDef& field = *fields.Items(i);
      if (FieldIsNull(buffer.data(), i)) {
        image += "|N";
        continue;
      }
      image += "|V";
      if (IsBlobBaseType(field.BaseType()))
        image += std::string(table.ReadBlobValue(cursor, i, scratch));
      else
        image.append(reinterpret_cast<const char*>(buffer.data() + field.MemoryOffset),
                     static_cast<std::size_t>(field.DataSize()));
    }
    const THalvexFieldDef& key = *fields.Items(keyField);
    rows[std::string(reinterpret_cast<const char*>(buffer.data() + key.MemoryOffset),
                     static_cast<std::size_t>(key.DataSize()))] = image;
  }
  cursor.RecordBuffer = saved;
  return rows;
}

// Where every auto-increment sequence of the table stands.
inline std::vector<std::int64_t> SequenceValues(THalvexTableData& table) {
  std::vector<std::int64_t> values;
  const THalvexFieldDefs& fields = table.FieldDefs();
  for (std::int32_t i = 0; i < fields.Count(); ++i)
    if (IsAutoIncFieldType(fields.Items(i)->FieldType()))
      values.push_back(table.SequenceManager()->GetSequence(fields.Items(i)->SequenceID).CurrentValue);
  return values;
}

inline void CheckTableInvariants(THalvexCursor& cursor, THalvexMemoryTableData& table) {
  table.MemoryRecordManager()->CheckInvariants();
  table.IndexManager()->CheckInvariants(cursor.SessionContext());
}

// A cursor opened on a table by name, with a record buffer of its own.
class TOpenCursor {
 public:
  TOpenCursor(THalvexBaseSession& session, const std::string& table) {
    cursor.Session = &session;
    cursor.TableName = table;
    cursor.InMemory = true;
    cursor.OpenTable();
    cursor.RefreshFieldDefs();
    buffer.assign(static_cast<std::size_t>(cursor.RecordSize), 0);
    old.assign(static_cast<std::size_t>(cursor.RecordSize), 0);
    cursor.RecordBuffer = buffer.data();
  }
  ~TOpenCursor() {
    if (cursor.IsOpen) {
      Table().ReleaseOwnedBlobs(buffer.data());
      cursor.RecordBuffer = nullptr;
      cursor.CloseTable();
    }
  }
  TOpenCursor(const TOpenCursor&) = delete;
  TOpenCursor& operator=(const TOpenCursor&) = delete;
  THalvexMemoryTableData& Table() { return static_cast<THalvexMemoryTableData&>(*cursor.TableData()); }

  // Positions on the n-th record in storage order (0-based); false past the end.
  bool GoToNth(std::int64_t n) {
    cursor.SetBOF();
    while (cursor.GetRecord(kNavNext) == kGetFound)
      if (n-- == 0) return true;
    return false;
  }

  THalvexLocalCursor cursor;
  std::vector<std::uint8_t> buffer;
  std::vector<std::uint8_t> old;
  THalvexBlobScratch scratch;  // for StoreBlobBytes through this cursor
};

// The stream of a table as it is now.
inline std::vector<std::uint8_t> SavedTable(THalvexTableData& table) {
  THalvexMemoryStream stream;
  table.SaveToStream(stream, 0, true, 0, 0);
  return std::vector<std::uint8_t>(stream.Buffer(), stream.Buffer() + stream.Size());
}

// A copy of a saved table in a database of its own, with the records of a
// journal applied to it.
class TReplayedCopy {
 public:
  TReplayedCopy(const std::vector<std::uint8_t>& stream, const std::string& table,
                const std::vector<std::string>& parents = {}) {
    // The tables its foreign keys name exist there too (empty).
    for (const std::string& parent : parents) TIntegerTableDef({"ID", "Name"}).Primary(parent + "PK", "ID").Create(session, parent);
    THalvexMemoryStream bytes;
    bytes.Write(stream.data(), static_cast<std::int64_t>(stream.size()));
    bytes.Seek(0, platform::TSeekOrigin::soBeginning);
    THalvexLocalCursor loader;
    loader.Session = &session;
    loader.InMemory = true;
    loader.LoadTableFromStream(bytes);
    rows.emplace(session, table);
  }
  void Apply(const std::vector<THalvexJournalRecord>& records) {
    for (const THalvexJournalRecord& record : records) rows->Table().ApplyJournalRecord(rows->cursor, record);
  }
  ~TReplayedCopy() { rows.reset(); }
  TReplayedCopy(const TReplayedCopy&) = delete;
  TReplayedCopy& operator=(const TReplayedCopy&) = delete;

  THalvexMemoryDatabaseData database{"COPY"};
  TTestSession session{&database};
  std::optional<TOpenCursor> rows;
};

// The field types a record buffer holds, with the sizes the tests use.
struct TFieldKind {
  const char* name;
  std::uint8_t type;
  std::int32_t size;
};

inline const std::vector<TFieldKind>& FieldKinds() {
  static const std::vector<TFieldKind> kinds = {
      {"Char", hftChar, 6},           {"Varchar", hftVarchar, 20},     {"WideChar", hftWideChar, 4},
      {"WideVarchar", hftWideVarchar, 8}, {"ShortInt", hftShortInt, 0}, {"SmallInt", hftSmallInt, 0},
      {"Integer", hftInteger, 0},     {"LargeInt", hftLargeInt, 0},    {"Byte", hftByte, 0},
      {"Word", hftWord, 0},           {"Cardinal", hftCardinal, 0},    {"AutoIncLarge", hftAutoIncLargeInt, 0},
      {"Single", hftSingle, 0},       {"Double", hftDouble, 0},        {"Extended", hftExtended, 0},
      {"Boolean", hftBoolean, 0},     {"Currency", hftCurrency, 0},    {"Date", hftDate, 0},
      {"Time", hftTime, 0},           {"DateTime", hftDateTime, 0},    {"TimeStamp", hftTimeStamp, 0},
      {"Bytes", hftBytes, 5},         {"VarBytes", hftVarBytes, 12},   {"Blob", hftBlob, 0},
      {"Graphic", hftGraphic, 0},     {"Memo", hftMemo, 0},            {"FormattedMemo", hftFormattedMemo, 0},
      {"WideMemo", hftWideMemo, 0},
  };
  return kinds;
}

// A value for a field that is not a BLOB, written into the record buffer as
// the field's bytes: text stays text, a variable-bytes length stays in range.
inline void PutRandomValue(const THalvexFieldDef& field, std::int32_t fieldNo, std::uint8_t* record,
                           std::mt19937& random) {
  std::uint8_t* at = record + field.MemoryOffset;
  const auto size = static_cast<std::size_t>(field.DataSize());
  for (std::size_t i = 0; i < size; ++i) at[i] = static_cast<std::uint8_t>(random());
  switch (field.BaseType()) {
    case hbtVarChar:
    case hbtFixedChar: {
      std::memset(at, 0, size);
      const std::size_t n = random() % size;
      for (std::size_t i = 0; i < n; ++i) at[i] = static_cast<std::uint8_t>('a' + random() % 26);
      break;
    }
    case hbtVarWideChar:
    case hbtFixedWideChar: {
      std::memset(at, 0, size);
      const std::size_t n = random() % (size / 2);
      for (std::size_t i = 0; i < n; ++i) at[2 * i] = static_cast<std::uint8_t>('A' + random() % 26);
      break;
    }
    case hbtVarBytes: {
      const auto n = static_cast<std::uint16_t>(random() % (size - 1));
      at[0] = static_cast<std::uint8_t>(n);
      at[1] = static_cast<std::uint8_t>(n >> 8);
      break;
    }
    default:
      break;
  }
  SetFieldNull(record, fieldNo, false);
}

// A BLOB value of some size (often empty, which stores NULL), built from a few repeated bytes.
inline std::string RandomBlob(std::mt19937& random) {
  static const std::size_t sizes[] = {0, 1, 17, 900, 5000, 40000};
  std::string bytes(sizes[random() % 6], '\0');
  for (char& c : bytes) c = static_cast<char>('a' + random() % 4);
  return bytes;
}


enum : std::int32_t {
  kId = 0,
  kCode = 1,
  kTitle = 2,
  kSmall = 3,
  kBig = 4,
  kAmount = 5,
  kFlag = 6,
  kStamp = 7,
  kMoney = 8,
  kRaw = 9,
  kVarRaw = 10,
  kWide = 11,
  kPicture = 12,
  kNote = 13,
  kParent = 14,
};

inline void AddKey(THalvexIndexDefs& indexes, THalvexConstraintDefs& constraints, const std::string& name,
            const std::string& column, bool primary) {
  auto index = std::make_unique<THalvexIndexDef>();
  index->SetName(name);
  index->Primary = primary ? 1 : 0;
  index->Unique = 1;
  index->Columns.push_back({column, 0, 0});
  indexes.Add(std::move(index));
  std::unique_ptr<THalvexConstraintDefUnique> key;
  if (primary)
    key = std::make_unique<THalvexConstraintDefPrimary>();
  else
    key = std::make_unique<THalvexConstraintDefUnique>();
  key->SetName(name);
  key->Index = {name, -1};
  key->Columns.push_back({column, -1});
  constraints.Add(std::move(key));
}

// Parents 1 to 5, and a journaled child with a field of most kinds whose
// rows the parents delete (cascade) and change (set null).
class TFamily {
 public:
  explicit TFamily(std::uint8_t deleteAction = 1, std::uint8_t updateAction = 2) {
    TIntegerTableDef({"ID", "Name"}).Primary("ParentPK", "ID").Create(session, "Parent");
    THalvexFieldDefs fields;
    fields.AddField("ID", hftAutoInc, 0);
    fields.AddField("Code", hftInteger, 0);
    fields.AddField("Title", hftVarchar, 24);
    fields.AddField("Small", hftSmallInt, 0);
    fields.AddField("Big", hftLargeInt, 0);
    fields.AddField("Amount", hftDouble, 0);
    fields.AddField("Flag", hftBoolean, 0);
    fields.AddField("Stamp", hftDateTime, 0);
    fields.AddField("Money", hftCurrency, 0);
    fields.AddField("Raw", hftBytes, 6);
    fields.AddField("VarRaw", hftVarBytes, 12);
    fields.AddField("Wide", hftWideVarchar, 6);
    THalvexFieldDef* picture = fields.AddField("Picture", hftBlob, 0);
    picture->BlobCompressionAlgorithm = 1;
    picture->BlobCompressionMode = 1;
    picture->BlobBlockSize = 4096;
    fields.AddField("Note", hftMemo, 0)->BlobCompressionAlgorithm = 0;
    fields.AddField("ParentID", hftInteger, 0);
    fields.ComputeLayout();
    THalvexIndexDefs indexes;
    THalvexConstraintDefs constraints;
    AddKey(indexes, constraints, "ChildPK", "ID", true);
    AddKey(indexes, constraints, "ChildCode", "Code", false);
    auto title = std::make_unique<THalvexIndexDef>();
    title->SetName("ChildTitle");
    title->Columns.push_back({"Title", 0, 1});
    indexes.Add(std::move(title));
    constraints.Add(TIntegerTableDef::ForeignKeyDef("ChildToParent", "ParentID", "Parent", deleteAction, updateAction));
    THalvexLocalCursor creator;
    creator.Session = &session;
    creator.TableName = "Child";
    creator.InMemory = true;
    creator.CreateTable(fields, indexes, constraints);
    parents.emplace(session, "Parent");
    child.emplace(session, "Child");
    for (std::int32_t p = 1; p <= 5; ++p) parents->Insert({p, p * 3});
  }
  ~TFamily() {
    child.reset();
    parents.reset();
  }
  TFamily(const TFamily&) = delete;
  TFamily& operator=(const TFamily&) = delete;

  THalvexMemoryTableData& Child() { return child->Table(); }
  // What the tables keep once they have it: page slots and scratch buffers.
  std::int64_t KeptBytes() {
    std::int64_t bytes = 0;
    for (THalvexMemoryTableData* table : {&parents->Table(), &Child()}) {
      auto& pages = static_cast<THalvexMemoryPageManager&>(*table->GetPageManager());
      bytes += static_cast<std::int64_t>(pages.SlotCount()) * pages.PageSize() + table->RecordBufferCache()->HeldBytes();
    }
    return bytes;
  }
  // Saves the child as it is now and journals it from here on.
  void StartJournal() {
    start = SavedTable(Child());
    Child().AttachJournal(std::make_unique<TMemoryJournal>(log));
  }
  // The child's records replayed onto the saved copy give the child.
  void ExpectReplayGivesTheTable() {
    TReplayedCopy copy(start, "Child", {"Parent"});
    ASSERT_NO_THROW(copy.Apply(log.records));
    EXPECT_EQ(RowImages(copy.rows->cursor, copy.rows->Table()), RowImages(child->cursor, Child()));
    // The key sequence stands where the last kept insert left it: values
    // drawn for inserts that were not kept need not be drawn again.
    const std::int64_t copied = SequenceValues(copy.rows->Table()).at(0);
    EXPECT_LE(copied, SequenceValues(Child()).at(0));
    for (const auto& [key, image] : RowImages(child->cursor, Child())) {
      std::int32_t id = 0;
      std::memcpy(&id, key.data(), sizeof id);
      if (id < 100000) {
        EXPECT_GE(copied, id) << "a key the copy would draw again";
      }
    }
    ASSERT_NO_THROW(CheckTableInvariants(copy.rows->cursor, copy.rows->Table()));
    ASSERT_NO_THROW(CheckTableInvariants(child->cursor, Child()));
  }

  // Fills the cursor's buffer with values; code and parent as given.
  void FillRecord(TOpenCursor& rows, std::int32_t code, std::optional<std::int32_t> parent, std::mt19937& random,
                  bool pictures = true) {
    std::uint8_t* record = rows.buffer.data();
    const THalvexFieldDefs& fields = Child().FieldDefs();
    SetFieldValue(kCode, fields, &code, record);
    for (std::int32_t f : {kTitle, kSmall, kBig, kAmount, kFlag, kStamp, kMoney, kRaw, kVarRaw, kWide}) {
      if (random() % 8 == 0)
        SetFieldNull(record, f, true);
      else
        PutRandomValue(*fields.Items(f), f, record, random);
    }
    if (parent)
      SetFieldValue(kParent, fields, &*parent, record);
    else
      SetFieldNull(record, kParent, true);
    if (!pictures) return;
    for (std::int32_t f : {kPicture, kNote}) {
      if (random() % 3 == 0) continue;  // keeps what it holds
      const std::string bytes = RandomBlob(random);
      Child().StoreBlobBytes(rows.cursor, f, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             static_cast<std::int64_t>(bytes.size()), rows.scratch);
    }
  }
  // An insert through the cursor; the cursor's outcome.
  std::int32_t Insert(TOpenCursor& rows, std::int32_t code, std::optional<std::int32_t> parent, std::mt19937& random,
                      bool pictures = true) {
    rows.cursor.InsertRecord(true);
    Child().ReleaseOwnedBlobs(rows.buffer.data());
    rows.cursor.InitRecordBuffer(rows.buffer.data(), true);
    FillRecord(rows, code, parent, random, pictures);
    rows.cursor.PostRecord(true);
    // A refused insert leaves its pictures to the buffer; a stored one owns none.
    Child().ReleaseOwnedBlobs(rows.buffer.data());
    return rows.cursor.LastResult;
  }
  // An update through the cursor of the record it stands on.
  std::int32_t Update(TOpenCursor& rows, std::mt19937& random, bool newKey) {
    std::memcpy(rows.old.data(), rows.buffer.data(), rows.buffer.size());
    rows.cursor.OldRecordBuffer = rows.old.data();
    rows.cursor.EditRecord();
    const THalvexFieldDefs& fields = Child().FieldDefs();
    std::int32_t code = 0;
    GetFieldValue(kCode, fields, &code, rows.buffer.data());
    if (random() % 3 == 0) code = static_cast<std::int32_t>(random() % 400);
    FillRecord(rows, code, static_cast<std::int32_t>(1 + random() % 5), random);
    if (newKey) {
      const std::int32_t id = 100000 + static_cast<std::int32_t>(random() % 100000);
      SetFieldValue(kId, fields, &id, rows.buffer.data());
    }
    rows.cursor.PostRecord(false);
    Child().ReleaseOwnedBlobs(rows.buffer.data());
    return rows.cursor.LastResult;
  }

  TJournalLog log;  // outlives the database, which owns the journal
  THalvexMemoryDatabaseData database{"FAMILY"};
  TTestSession session{&database};
  std::optional<TIntegerRows> parents;
  std::optional<TOpenCursor> child;
  std::vector<std::uint8_t> start;
};

}  // namespace halvex::testing
