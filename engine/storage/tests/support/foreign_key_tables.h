#pragma once
// Tables of integer columns linked by foreign keys, created through a cursor
// the way an application creates them, and a cursor on one such table that
// inserts, finds and deletes rows by their values (NULL as nullopt).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/access/btree_index.h"
#include "engine/access/local_cursor.h"
#include "engine/storage/constraint_def.h"
#include "engine/storage/data_types.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_def.h"
#include "engine/storage/memory_table_data.h"
#include "engine/storage/session_context.h"
#include "engine/storage/table_managers.h"
#include "platform/rtl/exception.h"

namespace halvex::testing {

using TIntRow = std::vector<std::optional<std::int32_t>>;

// The definitions of a table of integer columns, with its keys.
class TIntegerTableDef {
 public:
  explicit TIntegerTableDef(std::initializer_list<const char*> columns) {
    for (const char* column : columns) fields.AddField(column, hftInteger, 0);
    fields.ComputeLayout();
  }
  // A primary (unique) index on one column and the constraint bound to it.
  TIntegerTableDef& Primary(const std::string& name, const std::string& column) { return Key(name, column, true); }
  TIntegerTableDef& Unique(const std::string& name, const std::string& column) { return Key(name, column, false); }
  TIntegerTableDef& ForeignKey(const std::string& name, const std::string& column, const std::string& other,
                               std::uint8_t deleteAction, std::uint8_t updateAction = kNoAction) {
    constraints.Add(ForeignKeyDef(name, column, other, deleteAction, updateAction));
    return *this;
  }
  static std::unique_ptr<THalvexConstraintDefForeignKey> ForeignKeyDef(const std::string& name,
                                                                       const std::string& column,
                                                                       const std::string& other,
                                                                       std::uint8_t deleteAction,
                                                                       std::uint8_t updateAction = kNoAction) {
    auto key = std::make_unique<THalvexConstraintDefForeignKey>();
    key->SetName(name);
    key->OtherTable = {other, -1};
    key->Columns.push_back({column, -1});
    key->DeleteAction = deleteAction;
    key->UpdateAction = updateAction;
    key->MatchType = 0;
    return key;
  }

  void Create(THalvexBaseSession& session, const std::string& table, std::int32_t allocBy = 1000) const {
    THalvexLocalCursor creator;
    creator.Session = &session;
    creator.TableName = table;
    creator.InMemory = true;
    creator.MemoryTableAllocBy = allocBy;
    creator.CreateTable(fields, indexes, constraints);
  }

  THalvexFieldDefs fields;
  THalvexIndexDefs indexes;
  THalvexConstraintDefs constraints;

 private:
  TIntegerTableDef& Key(const std::string& name, const std::string& column, bool primary) {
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
    return *this;
  }
};

// A cursor on one table of integer columns, with a record buffer of its own.
class TIntegerRows {
 public:
  // allocBy: how many record slots the store grows by (the opening cursor's say).
  TIntegerRows(THalvexBaseSession& session, const std::string& table, std::int32_t allocBy = 1000) {
    cursor.Session = &session;
    cursor.TableName = table;
    cursor.InMemory = true;
    cursor.MemoryTableAllocBy = allocBy;
    cursor.OpenTable();
    cursor.RefreshFieldDefs();
    buffer.assign(static_cast<std::size_t>(cursor.RecordSize), 0);
    cursor.RecordBuffer = buffer.data();
  }
  ~TIntegerRows() {
    cursor.RecordBuffer = nullptr;
    cursor.CloseTable();
  }
  TIntegerRows(const TIntegerRows&) = delete;
  TIntegerRows& operator=(const TIntegerRows&) = delete;

  THalvexMemoryTableData& Table() { return static_cast<THalvexMemoryTableData&>(*cursor.TableData()); }

  // Raises a platform exception with the cursor's text when refused.
  void Insert(const TIntRow& row) {
    cursor.InsertRecord(true);
    cursor.InitRecordBuffer(buffer.data(), false);
    for (std::size_t i = 0; i < row.size(); ++i) {
      const auto fieldNo = static_cast<std::int32_t>(i);
      if (row[i])
        SetFieldValue(fieldNo, cursor.FieldDefs, &*row[i], buffer.data());
      else
        SetFieldNull(buffer.data(), fieldNo, true);
    }
    cursor.PostRecord(true);
    if (cursor.LastResult != kResultOK) throw platform::Exception(cursor.LastErrorText);
  }
  // Positions on the first row (storage order) whose column holds value.
  bool GoTo(std::int32_t column, std::int32_t value) {
    cursor.SetBOF();
    while (cursor.GetRecord(kNavNext) == kGetFound)
      if (Read()[static_cast<std::size_t>(column)] == value) return true;
    return false;
  }
  // Deletes the row positioned on; raises with the cursor's text when refused.
  void DeleteCurrent() {
    cursor.DeleteRecord();
    if (cursor.LastResult != kResultOK) throw platform::Exception(cursor.LastErrorText);
  }
  TIntRow Read() const {
    TIntRow row(static_cast<std::size_t>(cursor.FieldDefs.Count()));
    for (std::size_t i = 0; i < row.size(); ++i) {
      std::int32_t value = 0;
      if (GetFieldValue(static_cast<std::int32_t>(i), cursor.FieldDefs, &value, buffer.data())) row[i] = value;
    }
    return row;
  }
  // Every row in storage order.
  std::vector<TIntRow> Rows() {
    std::vector<TIntRow> rows;
    cursor.SetBOF();
    while (cursor.GetRecord(kNavNext) == kGetFound) rows.push_back(Read());
    return rows;
  }
  // The trees are whole and list every record once; each record's key is
  // found in every index.
  void CheckIndexes() {
    THalvexBaseIndexManager& indexes = *Table().IndexManager();
    indexes.CheckInvariants(cursor.SessionContext());
    const std::int32_t session = SessionIDOf(cursor.SessionContext());
    cursor.SetBOF();
    while (cursor.GetRecord(kNavNext) == kGetFound)
      for (std::int32_t i = 0; i < indexes.IndexDefs().Count(); ++i) {
        THalvexBTreeIndex& index = indexes.Index(indexes.IndexDefs().Items(i)->ObjectID);
        EXPECT_TRUE(index.HasKey(session, buffer.data(), 1)) << "a record missing from index " << index.Definition().Name();
      }
  }

  THalvexLocalCursor cursor;
  std::vector<std::uint8_t> buffer;
};

}  // namespace halvex::testing
