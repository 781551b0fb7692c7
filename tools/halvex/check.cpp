/*
 * Opens the named table and runs three checks on it in a fixed sequence: the memory record store's
 * own invariants; each index tree's invariants, followed by a merge of the tree's record ids
 * against the occupied slots; and a full read of every non-NULL BLOB value on every record. Each
 * check turns the exceptions it expects into lines prefixed with the table name, so a damaged part
 * does not stop the checks after it. The record-store and index checks hold a table lock and skip
 * table data that is not a memory table, while the BLOB check moves the open table component from
 * First to EOF.
 */
#include "tools/halvex/check.h"

#include <algorithm>
#include <memory>

#include "engine/access/btree_index.h"
#include "engine/access/local_cursor.h"
#include "engine/storage/memory_record_manager.h"
#include "engine/storage/memory_table_data.h"
#include "engine/storage/session_context.h"
#include "engine/storage/table_managers.h"
#include "platform/db/field.h"
#include "platform/db/field_type.h"
#include "tools/halvex/catalogue.h"
#include "tools/halvex/table_lock.h"

namespace halvex::shell {
namespace {

class TChecker {
 public:
  explicit TChecker(THalvexTable& table) : table_(table), prefix_(table.TableName() + ": ") {}

  std::vector<std::string> Run() {
    CheckRecordStore();
    CheckIndexes();
    CheckBlobValues();
    // The problems are moved out, so one checker serves one Run.
    return std::move(problems_);
  }

 private:
  void Report(const std::string& what) { problems_.push_back(prefix_ + what); }

  void CheckRecordStore() {
    THalvexTableData* data = table_.Cursor()->TableData();
    // Table data of any other kind has no memory record manager, so the record-store check is
    // skipped for it.
    auto* memory = dynamic_cast<THalvexMemoryTableData*>(data);
    if (!memory) return;
    TTableLock lock(*memory);
    try {
      memory->MemoryRecordManager()->CheckInvariants();
    } catch (const std::logic_error& broken) {
      Report(broken.what());
    }
  }

  // Each tree by its own invariants, then its entries against the records.
  void CheckIndexes() {
    THalvexLocalCursor& cursor = *table_.Cursor();
    auto* data = dynamic_cast<THalvexMemoryTableData*>(cursor.TableData());
    if (!data) return;
    // The session id is passed to every tree check below.
    const std::int32_t session = SessionIDOf(cursor.SessionContext());
    TTableLock lock(*data);
    THalvexBaseIndexManager& manager = *data->IndexManager();
    const THalvexIndexDefs& definitions = manager.IndexDefs();
    // Without indexes there is nothing to compare, so the slot walk is skipped.
    if (definitions.Count() == 0) return;
    const THalvexMemoryRecordManager& records = *data->MemoryRecordManager();
    std::vector<TRecordID> stored;
    // The slot range is walked only when the manager holds records. Each occupied slot becomes an
    // id with item number 0, so an index entry with any other item number is reported as a record
    // the table does not hold.
    if (records.GetRecordCount() > 0)
      for (std::int32_t slot = records.MinSlot(); slot <= records.MaxSlot(); ++slot)
        if (!records.SlotIsFree(slot)) stored.push_back(TRecordID{slot, 0});
    for (std::int32_t i = 0; i < definitions.Count(); ++i) {
      const THalvexIndexDef& index = *definitions.Items(i);
      const std::string what = "index " + index.Name() + ": ";
      THalvexBTreeCheck tree;
      try {
        // The check also returns the record ids the tree lists, used in the comparison below.
        tree = manager.Index(index.ObjectID).CheckInvariants(session);
      } catch (const platform::Exception& damage) {
        // Entries of a broken tree cannot be told apart from its damage.
        Report(what + damage.Message());
        continue;
      }
      // The listed ids are passed by value, so sorting them leaves the tree's result untouched.
      CompareEntries(what, tree.RecordIDs, stored, records);
    }
  }

  // `stored` is in slot order, which is record-id order in a memory table.
  void CompareEntries(const std::string& what, std::vector<TRecordID> listed, const std::vector<TRecordID>& stored,
                      const THalvexMemoryRecordManager& records) {
    // Orders ids by page number, then by item number, the same order as the slot-ordered `stored`.
    const auto before = [](const TRecordID& a, const TRecordID& b) {
      return a.PageNo != b.PageNo ? a.PageNo < b.PageNo : a.PageItemNo < b.PageItemNo;
    };
    std::sort(listed.begin(), listed.end(), before);
    // Ids are shown as record numbers when they match a slot; an id the table does not hold is
    // shown raw as page.item instead.
    const auto number = [&](const TRecordID& id) { return std::to_string(records.SlotToRecordNumber(id.PageNo)); };
    std::size_t a = 0;
    std::size_t b = 0;
    // A merge of two sorted lists. For example, listed {1,3,3,5} against stored {1,2,3}: the 1s
    // match; 3 is after 2, so "does not list record 2"; the 3s match; the second 3 equals its
    // predecessor and is reported as a duplicate; 5 remains after stored is used up and is
    // reported as not held.
    while (a < listed.size() || b < stored.size()) {
      // Duplicates are caught before comparing, so the second copy of a matched id is not also
      // reported as a record the table lacks.
      if (a > 0 && a < listed.size() && listed[a] == listed[a - 1]) {
        Report(what + "lists record " + number(listed[a]) + " more than once");
        ++a;
      } else if (b == stored.size() || (a < listed.size() && before(listed[a], stored[b]))) {
        Report(what + "lists a record the table does not hold (id " + std::to_string(listed[a].PageNo) + "." +
               std::to_string(listed[a].PageItemNo) + ")");
        ++a;
      } else if (a == listed.size() || before(stored[b], listed[a])) {
        Report(what + "does not list record " + number(stored[b]));
        ++b;
      } else {
        ++a;
        ++b;
      }
    }
  }

  void CheckBlobValues() {
    std::vector<platform::TField*> blobs;
    for (platform::TField* field : table_.Fields())
      if (platform::IsBlobType(field->DataType())) blobs.push_back(field);
    if (blobs.empty()) return;
    // The table is walked in the component's order, and ReportValue takes the record number from
    // its current position.
    for (table_.First(); !table_.EOF_(); table_.Next())
      for (platform::TField* field : blobs) CheckBlobValue(*field);
  }

  // Decodes every block of the value: opening walks the block headers,
  // reading checks each block's size and checksum.
  void CheckBlobValue(platform::TField& field) {
    try {
      if (field.IsNull()) return;
      const std::unique_ptr<platform::TStream> stream = table_.CreateBlobStream(field, platform::bmRead);
      const std::int64_t size = stream->GetSize();
      // Reads in 64 KiB chunks, so the bytes of a large value are read through without holding
      // them all at once.
      std::vector<std::uint8_t> buffer(64 * 1024);
      std::int64_t total = 0;
      while (true) {
        const std::int64_t read = stream->Read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
        if (read <= 0) break;
        total += read;
      }
      // A stream that ends early, or reads past its stated size, is reported even when no block
      // raised an error.
      if (total != size)
        ReportValue(field, "its size is " + std::to_string(size) + " bytes but " + std::to_string(total) +
                               " could be read");
    } catch (const platform::Exception& damaged) {
      ReportValue(field, damaged.Message());
    }
  }

  void ReportValue(const platform::TField& field, const std::string& what) {
    Report("record " + std::to_string(table_.RecNo()) + ", field " + field.FieldName() + ": " + what);
  }

  THalvexTable& table_;
  const std::string prefix_;
  std::vector<std::string> problems_;
};

}  // namespace

std::vector<std::string> CheckTable(const std::string& name) {
  // An error from OpenTable is not caught here; it is the one failure that reaches the caller.
  const std::unique_ptr<THalvexTable> table = OpenTable(name);
  return TChecker(*table).Run();
}

}  // namespace halvex::shell
