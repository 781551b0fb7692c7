#pragma once
// A table of people (ID, Name, Number, Grp) with indexes, worked through a
// local cursor the way the dataset layer does, and a model of what it must
// hold: every index walked in key order must list the model's records in an
// order its keys allow. The table is a memory table or a temporary table;
// a temporary one keeps only its first two index pages in memory and its
// first records in 64 KiB, so that its trees live mostly in the page stream
// and its records in the record file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/access/btree_index.h"
#include "engine/access/btree_key.h"
#include "engine/access/local_cursor.h"
#include "engine/access/record_buffer_cache.h"
#include "engine/storage/data_types.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_def.h"
#include "engine/storage/memory_database_data.h"
#include "engine/storage/memory_table_data.h"
#include "engine/storage/page_manager.h"
#include "engine/storage/temporary_database_data.h"
#include "engine/storage/temporary_limits.h"
#include "engine/storage/temporary_page_manager.h"
#include "engine/storage/temporary_record_manager.h"
#include "engine/storage/temporary_table_data.h"
#include "tests/support/test_session.h"

namespace halvex::testing {

enum class TTableKind { Memory, Temporary };

inline void PrintTo(TTableKind kind, std::ostream* os) { *os << (kind == TTableKind::Memory ? "memory" : "temporary"); }
inline std::string KindName(const ::testing::TestParamInfo<TTableKind>& info) {
  return info.param == TTableKind::Memory ? "memory" : "temporary";
}

// Index pages a temporary test table keeps in memory (later ones go to its
// page stream), and the memory its record limit is computed from.
inline constexpr std::int32_t kTemporaryTestPageLimit = 2;
inline constexpr std::int64_t kTemporaryTestMemory = 64 * 1024;

enum : std::int32_t { kPersonID = 0, kPersonName = 1, kPersonNumber = 2, kPersonGroup = 3 };

struct TPerson {
  std::int32_t id = 0;
  std::string name;
  std::int32_t number = 0;
  std::int32_t group = 0;
  bool nullNumber = false;
  friend bool operator==(const TPerson&, const TPerson&) = default;
};

inline std::unique_ptr<THalvexIndexDef> IndexOn(std::string_view name,
                                                std::vector<THalvexIndexColumn> columns) {
  auto index = std::make_unique<THalvexIndexDef>();
  index->SetName(name);
  index->Columns = std::move(columns);
  return index;
}

// Name NOCASE; Number DESC; Grp then Name.
inline std::unique_ptr<THalvexIndexDefs> ThreeIndexes() {
  auto indexes = std::make_unique<THalvexIndexDefs>();
  indexes->Add(IndexOn("ByName", {{"Name", 0, 1}}));
  indexes->Add(IndexOn("ByNumber", {{"Number", 1, 0}}));
  indexes->Add(IndexOn("ByGroupName", {{"Grp", 0, 0}, {"Name", 0, 0}}));
  return indexes;
}

class TIndexedTable {
 public:
  explicit TIndexedTable(const std::unique_ptr<THalvexIndexDefs>& indexes, std::int32_t nameSize = 30)
      : TIndexedTable(TTableKind::Memory, indexes, nameSize) {}
  TIndexedTable(TTableKind kind, const std::unique_ptr<THalvexIndexDefs>& indexes, std::int32_t nameSize = 30)
      : kind(kind), session(kind == TTableKind::Memory ? static_cast<THalvexDatabaseData*>(&database) : &temporary) {
    THalvexFieldDefs fields;
    fields.AddField("ID", hftInteger, 0);
    fields.AddField("Name", hftVarchar, nameSize);
    fields.AddField("Number", hftInteger, 0);
    fields.AddField("Grp", hftInteger, 0);
    fields.ComputeLayout();
    cursor.Session = &session;
    cursor.TableName = "People";
    cursor.InMemory = kind == TTableKind::Memory;
    cursor.Temporary = kind == TTableKind::Temporary;
    // A temporary table is named by its database; the cursor learns the name.
    cursor.CreateTable(fields, *indexes, THalvexConstraintDefs());
    cursor.OpenTable();
    cursor.RefreshFieldDefs();
    buffer.assign(static_cast<std::size_t>(cursor.RecordSize), 0);
    cursor.RecordBuffer = buffer.data();
  }
  ~TIndexedTable() { cursor.CloseTable(); }

  THalvexTableData& Table() { return *cursor.TableData(); }
  bool IsTemporary() const { return kind == TTableKind::Temporary; }
  THalvexPageManager& Pages() { return *Table().GetPageManager(); }
  THalvexBTreeIndex& Index(std::string_view name) {
    const THalvexIndexDefs& defs = Table().IndexManager()->IndexDefs();
    return Table().IndexManager()->Index(defs.FindByName(name)->ObjectID);
  }

  void Fill(const TPerson& p) {
    cursor.InitRecordBuffer(buffer.data(), false);
    const THalvexFieldDefs& defs = cursor.FieldDefs;
    SetFieldValue(kPersonID, defs, &p.id, buffer.data());
    SetFieldValue(kPersonName, defs, p.name.c_str(), buffer.data());
    if (!p.nullNumber) SetFieldValue(kPersonNumber, defs, &p.number, buffer.data());
    SetFieldValue(kPersonGroup, defs, &p.group, buffer.data());
  }
  TPerson Read() const {
    TPerson p;
    const THalvexFieldDefs& defs = cursor.FieldDefs;
    GetFieldValue(kPersonID, defs, &p.id, buffer.data());
    char name[256] = {};
    GetFieldValue(kPersonName, defs, name, buffer.data());
    p.name = name;
    p.nullNumber = !GetFieldValue(kPersonNumber, defs, &p.number, buffer.data());
    if (p.nullNumber) p.number = 0;
    GetFieldValue(kPersonGroup, defs, &p.group, buffer.data());
    return p;
  }

  // Each raises a platform exception with the cursor's text when refused.
  TRecordID Insert(const TPerson& p) {
    cursor.InsertRecord(false);
    Fill(p);
    cursor.PostRecord(true);
    if (cursor.LastResult != kResultOK) throw platform::Exception(cursor.LastErrorText);
    return cursor.CurrentRecordID;
  }
  // Reads the record of that id into the buffer, as the current record.
  bool GoToRecord(const TRecordID& id) {
    cursor.SetIndexName("");
    cursor.CurrentRecordID = id;
    cursor.BOF = cursor.EOF_ = false;
    return cursor.GetRecord(kNavCurrent) == kGetFound;
  }
  // Reads the record of that id into the buffer without changing the index.
  bool GoToRecordKeepingIndex(const TRecordID& id) {
    TRecordID saved = cursor.CurrentRecordID;
    const bool bof = cursor.BOF, eof = cursor.EOF_;
    cursor.CurrentRecordID = id;
    cursor.BOF = cursor.EOF_ = false;
    const bool found = cursor.TableData()->ReadRecordForAction(id, buffer.data(), cursor.SessionContext());
    cursor.CurrentRecordID = saved;
    cursor.BOF = bof;
    cursor.EOF_ = eof;
    return found;
  }
  void UpdateRecord(const TRecordID& id, const TPerson& p) {
    ASSERT_TRUE(GoToRecord(id));
    cursor.EditRecord();
    Fill(p);
    StoreRecordID(buffer.data() + cursor.RecordIDOffset, id);
    cursor.PostRecord(false);
    if (cursor.LastResult != kResultOK) throw platform::Exception(cursor.LastErrorText);
  }
  void DeleteRecord(const TRecordID& id) {
    ASSERT_TRUE(GoToRecord(id));
    cursor.DeleteRecord();
    if (cursor.LastResult != kResultOK) throw platform::Exception(cursor.LastErrorText);
  }
  // Positions on the record of that ID (storage order); false when none.
  bool GoTo(std::int32_t id) {
    cursor.SetIndexName("");
    cursor.SetBOF();
    while (cursor.GetRecord(kNavNext) == kGetFound)
      if (Read().id == id) return true;
    return false;
  }
  void Update(std::int32_t id, const TPerson& p) {
    ASSERT_TRUE(GoTo(id));
    cursor.EditRecord();
    const TRecordID recordID = cursor.CurrentRecordID;
    Fill(p);
    StoreRecordID(buffer.data() + cursor.RecordIDOffset, recordID);
    cursor.PostRecord(false);
    if (cursor.LastResult != kResultOK) throw platform::Exception(cursor.LastErrorText);
  }
  void Delete(std::int32_t id) {
    ASSERT_TRUE(GoTo(id));
    cursor.DeleteRecord();
    if (cursor.LastResult != kResultOK) throw platform::Exception(cursor.LastErrorText);
  }

  // The records in the order of an index ("" storage order), walked with
  // next from BOF or prior from EOF (then reversed back).
  std::vector<TPerson> Walk(std::string_view index, bool forward = true) {
    cursor.SetIndexName(index);
    std::vector<TPerson> rows;
    if (forward) {
      cursor.SetBOF();
      while (cursor.GetRecord(kNavNext) == kGetFound) rows.push_back(Read());
    } else {
      cursor.SetEOF();
      while (cursor.GetRecord(kNavPrior) == kGetFound) rows.push_back(Read());
      std::reverse(rows.begin(), rows.end());
    }
    return rows;
  }

  // Engine memory the table keeps once it has it: the record buffer cache
  // and each index's leaf starts.
  std::int64_t KeptBytes() {
    std::int64_t bytes = Table().RecordBufferCache() ? Table().RecordBufferCache()->HeldBytes() : 0;
    const THalvexIndexDefs& defs = Table().IndexManager()->IndexDefs();
    for (std::int32_t i = 0; i < defs.Count(); ++i)
      bytes += Table().IndexManager()->Index(defs.Items(i)->ObjectID).KeptLeafStarts().HeldBytes();
    return bytes;
  }

  void CheckInvariants() {
    Table().IndexManager()->CheckInvariants(&session);
    Pages().CheckInvariants();
    if (IsTemporary()) Temporary().TemporaryRecordManager()->CheckInvariants();
  }
  // Of a temporary table: index pages past the limit went to the page
  // stream, records past it to the record file.
  THalvexTemporaryTableData& Temporary() { return static_cast<THalvexTemporaryTableData&>(Table()); }
  bool PagesInStream() { return Temporary().TemporaryPageManager()->HasPageStream(); }
  bool RecordsInFile() { return Temporary().TemporaryRecordManager()->HasRecordFile(); }

  const TTableKind kind;
  // Before the temporary database: its tables' page managers take the limit.
  TTemporaryLimitsOverride limits{kTemporaryTestMemory, kTemporaryTestPageLimit};
  THalvexMemoryDatabaseData database{"BTREE"};
  THalvexTemporaryDatabaseData temporary{"TEMP"};
  TTestSession session;
  THalvexLocalCursor cursor;
  std::vector<std::uint8_t> buffer;
};

// The order an index must give: records sorted by the index's own key
// comparison; equal keys in any order.
class TKeyOrder {
 public:
  TKeyOrder(TIndexedTable& table, std::string_view index) : table_(table) {
    const THalvexIndexDef& def = *table.Table().IndexManager()->IndexDefs().Items(
        table.Table().IndexManager()->IndexDefs().IndexOfName(index));
    key_.Build(&table.cursor.FieldDefs, def);
    a_.resize(static_cast<std::size_t>(key_.KeySize()));
    b_.resize(a_.size());
  }
  int Compare(const TPerson& x, const TPerson& y) {
    std::vector<std::uint8_t> rx(table_.buffer.size()), ry(table_.buffer.size());
    Record(x, rx);
    Record(y, ry);
    key_.BuildKey(rx.data(), a_.data());
    key_.BuildKey(ry.data(), b_.data());
    return key_.CompareKeys(a_.data(), b_.data());
  }
  // Walk is ordered by the keys and lists exactly the model's records.
  void Expect(const std::vector<TPerson>& walk, const std::map<std::int32_t, TPerson>& model) {
    ASSERT_EQ(walk.size(), model.size());
    for (std::size_t i = 1; i < walk.size(); ++i)
      ASSERT_LE(Compare(walk[i - 1], walk[i]), 0) << "keys out of order at " << i;
    for (const TPerson& p : walk) {
      auto it = model.find(p.id);
      ASSERT_NE(it, model.end()) << "record " << p.id << " is not in the model";
      ASSERT_EQ(p, it->second);
    }
    std::vector<std::int32_t> ids;
    for (const TPerson& p : walk) ids.push_back(p.id);
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "a record listed twice";
  }

 private:
  void Record(const TPerson& p, std::vector<std::uint8_t>& record) {
    std::fill(record.begin(), record.end(), 0);
    std::fill(record.begin(), record.begin() + table_.cursor.FirstFieldOffset, 0xFF);
    const THalvexFieldDefs& defs = table_.cursor.FieldDefs;
    SetFieldValue(kPersonID, defs, &p.id, record.data());
    SetFieldValue(kPersonName, defs, p.name.c_str(), record.data());
    if (!p.nullNumber) SetFieldValue(kPersonNumber, defs, &p.number, record.data());
    SetFieldValue(kPersonGroup, defs, &p.group, record.data());
  }

  TIndexedTable& table_;
  THalvexBTreeKeyRef key_;
  std::vector<std::uint8_t> a_, b_;
};

// The three indexes the search tests walk: one column, another, and two.
inline std::unique_ptr<THalvexIndexDefs> SearchIndexes() {
  auto indexes = std::make_unique<THalvexIndexDefs>();
  indexes->Add(IndexOn("ByID", {{"ID", 0, 0}}));
  indexes->Add(IndexOn("ByNumber", {{"Number", 0, 0}}));
  indexes->Add(IndexOn("ByGroupName", {{"Grp", 0, 0}, {"Name", 0, 0}}));
  return indexes;
}

}  // namespace halvex::testing
