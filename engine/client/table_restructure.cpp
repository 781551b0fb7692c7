// THalvexTable::RestructureTable: rebuilding a table with the structure of
// its restructure definitions (table.h).

#include <memory>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/client/names.h"
#include "engine/client/table_operations.h"
#include "engine/storage/constraint_def.h"
#include "engine/storage/exception.h"
#include "engine/storage/foreign_keys.h"
#include "engine/storage/table_data.h"
#include "engine/storage/table_journal.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/format.h"

namespace halvex {

using namespace platform;

namespace {

constexpr const char* kOperationName = "restructure";

std::string ErrorText(const std::exception& error) {
  if (const auto* ours = dynamic_cast<const Exception*>(&error)) return ours->Message();
  return std::string(LoadMessage(THalvexMessage::UnknownError));
}

void AppendLine(std::string& log, THalvexMessage message, std::initializer_list<TVarRec> args) {
  log += Format(LoadMessage(message), args);
}

// What a foreign key of another table needs to be made again for the
// rebuilt table: read from the mirror the key leaves in this table.
struct TReferencingKey {
  std::string table;
  std::string name;
  std::uint8_t matchType = 0;
  std::uint8_t deleteAction = 0;
  std::uint8_t updateAction = 0;
};

// A component on another table of the same database as `like`.
std::unique_ptr<THalvexTable> Sibling(const THalvexTable& like, const std::string& name) {
  auto table = std::make_unique<THalvexTable>();
  table->SetInMemory(like.InMemory());
  if (like.Temporary()) table->SetTemporary(true);
  table->SetDatabaseName(like.DatabaseName());
  table->SetSessionName(like.SessionName());
  table->SetTableName(name);
  return table;
}

// A table name that no table of the database has yet.
std::string FreeName(THalvexTable& probe, const std::string& prefix) {
  for (;;) {
    std::string name = GenerateTableName(prefix);
    probe.SetTableName(name);
    if (!probe.Exists()) return name;
  }
}

// Closes and deletes the temporary table after a failure. Closing cannot
// fail in a way that matters here; a table that cannot be deleted (when
// memory runs out for good) is named in the log, so that nothing stays
// behind unreported.
void DropTemporary(THalvexTable& table, std::string& log, const std::string& name) {
  try {
    table.Close();
  } catch (const Exception&) {
  }
  try {
    if (table.Exists()) table.DeleteTable(true);
  } catch (const std::exception& e) {
    AppendLine(log, THalvexMessage::RestructureTemporaryLeft, {kOperationName, name, table.TableName(), ErrorText(e)});
  }
}

// Renames the table named `from` to `to`; the error text when that fails.
bool Rename(const THalvexTable& like, const std::string& from, const std::string& to, std::string& error) {
  try {
    Sibling(like, from)->RenameTable(to);
    return true;
  } catch (const std::exception& e) {
    error = ErrorText(e);
    return false;
  }
}

// The journal follows the table's name through the rebuild: taken from the
// old table before it steps aside (its renames are no change of the
// journaled table), given to the table that holds the name when the rebuild
// ends, the rebuilt one or the old one put back, which starts it again from
// its own stream. A table that cannot take it (the rebuilt one lacks a key)
// closes it, and the log says so.
class TJournalHandover {
 public:
  TJournalHandover(const THalvexTable& like, std::string name, std::string& log)
      : like_(like), name_(std::move(name)), log_(log) {}
  ~TJournalHandover() { Give(); }
  TJournalHandover(const TJournalHandover&) = delete;
  TJournalHandover& operator=(const TJournalHandover&) = delete;

  void Take(THalvexLocalCursor& cursor) { journal_ = cursor.TableData()->DetachJournal(); }
  void Give() {
    if (!journal_) return;
    try {
      std::unique_ptr<THalvexTable> table = Sibling(like_, name_);
      table->Open();
      THalvexTableData& data = *table->Cursor()->TableData();
      data.AttachJournal(std::move(journal_));
      data.JournalStructureChanged(table->Cursor());
      table->Close();
    } catch (const std::exception& e) {
      journal_.reset();
      AppendLine(log_, THalvexMessage::RestructureJournalClosed, {kOperationName, name_, ErrorText(e)});
    }
  }

 private:
  const THalvexTable& like_;
  const std::string name_;
  std::string& log_;
  std::unique_ptr<THalvexTableJournal> journal_;
};

}  // namespace

bool THalvexTable::RestructureTable(std::string& log) {
  CheckInactive();
  const std::string start = log;
  const std::string name = tableName_;
  struct TRestore {
    THalvexTable& table;
    bool exclusive;
    ~TRestore() {
      // The table is left closed whatever happened; closing a dataset only
      // fails when its cursor cannot be given back, and then there is
      // nothing more this operation could do.
      try {
        table.Close();
      } catch (const Exception&) {
      }
      table.exclusive_ = exclusive;
    }
  } restore{*this, exclusive_};
  exclusive_ = true;

  std::unique_ptr<THalvexTable> temporary = Sibling(*this, name);
  // The copy reports to the table that receives the records.
  temporary->OnProgress = OnProgress;
  const std::string temporaryName = FreeName(*temporary, "TEMP_TABLE_" + name + "_");

  try {
    temporary->FieldDefs().Clear();
    temporary->IndexDefs().Clear();
    temporary->AdvFieldDefs().Clear();
    temporary->ForeignKeyDefs().Clear();
    temporary->AdvFieldDefs().Assign(restructureAdvFieldDefs_);
    temporary->IndexDefs().Assign(restructureIndexDefs_);
    temporary->ForeignKeyDefs().Assign(restructureForeignKeyDefs_);
    for (std::int32_t i = 0; i < temporary->ForeignKeyDefs().Count(); ++i) {
      THalvexForeignKeyDef& key = temporary->ForeignKeyDefs().Items(i);
      if (SameName(key.ReferencedTableName, name)) key.ReferencedTableName = temporaryName;
    }
  } catch (const std::exception& e) {
    AppendLine(log, THalvexMessage::RestructureNoStructure, {kOperationName, name, ErrorText(e)});
    return false;
  }
  try {
    temporary->CreateTable();
  } catch (const std::exception& e) {
    AppendLine(log, THalvexMessage::RestructureCannotCreateTemporary, {kOperationName, name, temporaryName, ErrorText(e)});
    return false;
  }
  try {
    temporary->Open();
  } catch (const std::exception& e) {
    AppendLine(log, THalvexMessage::RestructureCannotOpenTemporary, {kOperationName, name, temporaryName, ErrorText(e)});
    DropTemporary(*temporary, log, name);
    return false;
  }
  try {
    Open();
  } catch (const std::exception& e) {
    AppendLine(log, THalvexMessage::RestructureCannotOpenSource, {kOperationName, name, ErrorText(e)});
    DropTemporary(*temporary, log, name);
    return false;
  }
  if (log == start) {
    try {
      std::string copyLog;
      CopyRecords(*this, *temporary, copyLog, tbopRestructure);
      if (!copyLog.empty()) AppendLine(log, THalvexMessage::RestructureCannotCopyData, {kOperationName, name, copyLog});
    } catch (const std::exception& e) {
      AppendLine(log, THalvexMessage::RestructureCannotCopyRecords, {kOperationName, name, ErrorText(e)});
      DropTemporary(*temporary, log, name);
      return false;
    }
  }
  if (log != start) {
    DropTemporary(*temporary, log, name);
    return false;
  }

  // Foreign keys of other tables that reference this one, read from the
  // mirrors they leave here.
  std::vector<TReferencingKey> keys;
  try {
    const THalvexConstraintDefs& constraints = Cursor()->ConstraintDefs;
    for (std::int32_t i = 0; i < constraints.Count(); ++i) {
      const THalvexConstraintDef& constraint = *constraints.Items(i);
      if (constraint.ConstraintType() != kConstraintForeignKeyAction) continue;
      const auto& mirror = static_cast<const THalvexConstraintDefForeignKeyAction&>(constraint);
      // A key of the table on itself was redirected with the definitions.
      if (SameName(mirror.OtherTable.Name, name)) continue;
      keys.push_back({mirror.OtherTable.Name, mirror.Partner.Name, mirror.MatchType, mirror.DeleteAction,
                      mirror.UpdateAction});
    }
  } catch (const std::exception& e) {
    AppendLine(log, THalvexMessage::RestructureCannotRecreateForeignKeys, {kOperationName, name, ErrorText(e)});
    DropTemporary(*temporary, log, name);
    return false;
  }
  try {
    temporary->Close();
  } catch (const std::exception& e) {
    AppendLine(log, THalvexMessage::RestructureCannotCloseTemporary, {kOperationName, name, ErrorText(e)});
    DropTemporary(*temporary, log, name);
    return false;
  }
  TJournalHandover journal(*this, name, log);
  journal.Take(*Cursor());
  Close();

  // The old table steps aside, the rebuilt one takes the name, and the old
  // one is deleted only after that, so that every failure on the way can
  // put it back: the table is never missing under its name.
  std::string error;
  std::unique_ptr<THalvexTable> probe = Sibling(*this, name);
  const std::string asideName = FreeName(*probe, "OLD_TABLE_" + name + "_");
  if (!Rename(*this, name, asideName, error)) {
    AppendLine(log, THalvexMessage::RestructureCannotSetAside, {kOperationName, name, asideName, error});
    DropTemporary(*temporary, log, name);
    return false;
  }
  auto putBack = [&] {
    std::string backError;
    if (Rename(*this, asideName, name, backError)) {
      AppendLine(log, THalvexMessage::RestructureRestored, {name});
    } else {
      AppendLine(log, THalvexMessage::RestructureNotRestored, {name, asideName, backError});
    }
  };
  if (!Rename(*this, temporaryName, name, error)) {
    AppendLine(log, THalvexMessage::RestructureCannotRenameTemporary, {kOperationName, name, temporaryName, error});
    putBack();
    DropTemporary(*temporary, log, name);
    return false;
  }
  // From here the rebuilt table holds the name; undoing deletes it (with
  // the keys recreated for it) and puts the old one back.
  auto undo = [&] {
    try {
      Sibling(*this, name)->DeleteTable(true);
    } catch (const std::exception& e) {
      AppendLine(log, THalvexMessage::RestructureNotRestored, {name, asideName, ErrorText(e)});
      return;
    }
    putBack();
  };
  try {
    for (const TReferencingKey& key : keys) {
      std::unique_ptr<THalvexTable> referencing = Sibling(*this, key.table);
      referencing->SetExclusive(true);
      referencing->Open();
      std::string columns;
      bool found = false;
      for (std::int32_t i = 0; i < referencing->ForeignKeyDefs().Count() && !found; ++i) {
        const THalvexForeignKeyDef& def = referencing->ForeignKeyDefs().Items(i);
        if (!SameName(def.Name, key.name)) continue;
        columns = def.Fields;
        found = true;
      }
      referencing->Close();
      if (!found) RaiseHalvex(11581, THalvexMessage::CannotFindForeignKey, {key.name});
      THalvexForeignKeyDef recreated;
      recreated.Name = std::string(kForeignKeyTemporaryPrefix) + key.name;
      recreated.ReferencedTableName = name;
      recreated.Fields = columns;
      recreated.MatchType = key.matchType;
      recreated.DeleteAction = key.deleteAction;
      recreated.UpdateAction = key.updateAction;
      referencing->AddForeignKey(recreated);
    }
  } catch (const std::exception& e) {
    AppendLine(log, THalvexMessage::RestructureCannotRecreateForeignKeys, {kOperationName, name, ErrorText(e)});
    undo();
    return false;
  }
  try {
    Sibling(*this, asideName)->DeleteTable(true);
  } catch (const std::exception& e) {
    AppendLine(log, THalvexMessage::RestructureCannotDeleteTable, {kOperationName, name, ErrorText(e)});
    undo();
    return false;
  }
  // The recreated keys take their own names back, as the rename of a
  // rebuilt table would give them.
  try {
    RunMaintenance(11366, true, false, [](THalvexLocalCursor& cursor) { cursor.SettleForeignKeyNames(); });
  } catch (const std::exception& e) {
    AppendLine(log, THalvexMessage::RestructureCannotRecreateForeignKeys, {kOperationName, name, ErrorText(e)});
  }
  journal.Give();
  // The component's definitions describe the rebuilt table from now on.
  exclusive_ = restore.exclusive;
  UpdateIndexDefs();
  return log == start;
}

}  // namespace halvex
