#pragma once
// A small memory table for expression tests, fuzzing and benchmarks, with
// one cursor on it: a and b (Integer), name (Varchar 20), d (Date), flag
// (Boolean), ORDER (Integer, a reserved word as a field name) and w
// (WideVarchar 10). Rows are appended through the cursor; a missing member
// of a row stays NULL.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/access/local_cursor.h"
#include "engine/access/variant.h"
#include "engine/storage/constraint_def.h"
#include "engine/storage/data_types.h"
#include "engine/storage/index_def.h"
#include "engine/storage/memory_database_data.h"
#include "engine/storage/record_manager.h"
#include "platform/rtl/date_time.h"
#include "tests/support/test_session.h"

namespace halvex::testing {

enum : std::int32_t { kExprA = 0, kExprB, kExprName, kExprD, kExprFlag, kExprOrder, kExprW };

struct TExprRow {
  std::optional<std::int32_t> a = std::nullopt;
  std::optional<std::int32_t> b = std::nullopt;
  std::optional<std::string> name = std::nullopt;
  std::optional<platform::TDateTime> d = std::nullopt;
  std::optional<bool> flag = std::nullopt;
  std::optional<std::int32_t> order = std::nullopt;
  std::optional<std::u16string> w = std::nullopt;
};

class TExprTable {
  // Declared first: the cursor closes on them.
  THalvexMemoryDatabaseData database_{"EXPR"};
  TTestSession session_{&database_};

 public:
  explicit TExprTable(const std::string& tableName = "T") {
    THalvexFieldDefs fields;
    fields.AddField("a", hftInteger, 0);
    fields.AddField("b", hftInteger, 0);
    fields.AddField("name", hftVarchar, 20);
    fields.AddField("d", hftDate, 0);
    fields.AddField("flag", hftBoolean, 0);
    fields.AddField("ORDER", hftInteger, 0);
    fields.AddField("w", hftWideVarchar, 10);
    fields.ComputeLayout();
    THalvexLocalCursor creator;
    creator.Session = &session_;
    creator.TableName = tableName;
    creator.InMemory = true;
    creator.CreateTable(fields, THalvexIndexDefs(), THalvexConstraintDefs());
    cursor.Session = &session_;
    cursor.TableName = tableName;
    cursor.InMemory = true;
    cursor.OpenTable();
    cursor.RefreshFieldDefs();
    buffer = cursor.AllocRecordBuffer();
    cursor.RecordBuffer = buffer;
  }
  ~TExprTable() {
    cursor.CloseTable();
    cursor.FreeRecordBuffer(buffer);
  }
  TExprTable(const TExprTable&) = delete;
  TExprTable& operator=(const TExprTable&) = delete;

  void Append(const TExprRow& row) {
    cursor.InsertRecord(true);
    cursor.InitRecordBuffer(buffer, true);
    THalvexVariant value;
    const auto setInt = [&](std::int32_t field, const std::optional<std::int32_t>& v) {
      if (!v) return;
      value.Clear(hbtInt32);
      value.SetAsInt32(*v);
      cursor.SetFieldValue(nullptr, value, field, false);
    };
    setInt(kExprA, row.a);
    setInt(kExprB, row.b);
    setInt(kExprOrder, row.order);
    if (row.name) {
      value.Clear(hbtVarChar);
      value.SetAsString(*row.name);
      cursor.SetFieldValue(nullptr, value, kExprName, false);
    }
    if (row.d) {
      value.Clear(hbtDateTime);
      value.SetAsDateTime(*row.d);
      cursor.SetFieldValue(nullptr, value, kExprD, false);
    }
    if (row.flag) {
      value.Clear(hbtLogical);
      value.SetAsLogical(*row.flag);
      cursor.SetFieldValue(nullptr, value, kExprFlag, false);
    }
    if (row.w) {
      value.Clear(hbtVarWideChar);
      value.SetAsWideString(*row.w);
      cursor.SetFieldValue(nullptr, value, kExprW, false);
    }
    cursor.PostRecord(true);
  }

  // Storage-order walk: First() then Next() until false.
  bool First() {
    cursor.SetBOF();
    return Next();
  }
  bool Next() { return cursor.GetRecord(kNavNext) == kGetFound; }

  THalvexLocalCursor cursor;
  std::uint8_t* buffer = nullptr;  // engine memory, owned
};

}  // namespace halvex::testing
