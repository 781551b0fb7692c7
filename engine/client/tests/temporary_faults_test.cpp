// Allocation failures while temporary tables are made and filled: every
// failing allocation in turn ends in an error the caller sees; afterwards
// the table holds the records it held before or those after, its record
// store, pages and indexes are consistent, no memory is left behind, and a
// table whose creation failed is not left in the catalogue.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/local_cursor.h"
#include "engine/client/blob_stream.h"
#include "engine/client/database_list.h"
#include "engine/client/table.h"
#include "engine/client/tests/search_support.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/memory_page_manager.h"
#include "engine/storage/temporary_limits.h"
#include "engine/storage/temporary_page_manager.h"
#include "engine/storage/temporary_record_manager.h"
#include "engine/storage/temporary_stream.h"
#include "engine/storage/temporary_table_data.h"
#include "tests/support/allocation_sweep.h"

namespace halvex::testing {
namespace {

using namespace platform;

THalvexDatabaseData& Temp() { return *DatabaseList().Find(THalvexDatabaseKind::Temporary, "TEMP"); }

std::int64_t BlockBytes(const void* block) { return block ? MemoryManager().BlockSize(block) : 0; }

// A started engine with an open temporary table of numbers and pictures,
// indexed by N, holding `count` rows. Built afresh for every attempt.
class TTemporaryNumbers {
 public:
  explicit TTemporaryNumbers(int count) {
    table = std::make_unique<THalvexTable>();
    table->SetTemporary(true);
    DefineNumbers(*table, "Numbers");
    table->FieldDefs().Add("Pic", ftBlob);
    table->CreateTable();
    table->Open();
    for (int n = 0; n < count; ++n) Add(n);
  }
  ~TTemporaryNumbers() { table.reset(); }

  void Add(int n) {
    table->Append();
    table->FieldByName("N").SetAsInteger(n);
    table->FieldByName("Name").SetAsString("n" + std::to_string(n));
    table->FieldByName("Grp").SetAsInteger(n % 3);
    // The value is stored when the stream closes, in its destructor, which
    // shows a failure through the application's handler: the application
    // sees it and does not post.
    std::exception_ptr shown;
    {
      SetApplicationExceptionHandler([&shown](std::exception_ptr error) {
        if (!shown) shown = error;
      });
      struct TReset {
        ~TReset() { SetApplicationExceptionHandler(nullptr); }
      } reset;
      THalvexBlobStream stream(table->FieldByName("Pic"), bmWrite);
      const std::string picture(300 + n, static_cast<char>('a' + n % 26));
      WriteExact(picture.data(), static_cast<std::int64_t>(picture.size()), stream, 1);
    }
    if (shown) std::rethrow_exception(shown);
    table->Post();
  }
  void Recover() {
    if (table->State() == dsInsert) table->Cancel();
  }
  THalvexTemporaryTableData& Data() { return *static_cast<THalvexTemporaryTableData*>(table->Cursor()->TableData()); }
  // Rows as "N:picture length", in storage order.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (table->First(); !table->EOF_(); table->Next())
      rows.push_back(table->FieldByName("N").AsString() + ":" +
                     std::to_string(table->FieldByName("Pic").AsString().size()));
    return rows;
  }
  void CheckInvariants() {
    Data().TemporaryRecordManager()->CheckInvariants();
    Data().TemporaryPageManager()->CheckInvariants();
    Data().IndexManager()->CheckInvariants(table->Cursor()->SessionContext());
  }
  // What the table keeps once it has it: scratch buffers, the grown memory
  // area and page slots, the files' caches and the streams' buffers.
  std::int64_t Kept() {
    THalvexTemporaryTableData& data = Data();
    const THalvexTemporaryRecordManager& records = *data.TemporaryRecordManager();
    const THalvexTemporaryPageManager& pages = *data.TemporaryPageManager();
    std::int64_t kept = data.RecordBufferCache()->HeldBytes() + BlockBytes(table->EditSnapshot());
    kept += static_cast<std::int64_t>(records.MemoryCapacity()) * records.RecordSize();
    kept += records.HasRecordFile() ? 32768 : 0;
    kept += static_cast<std::int64_t>(pages.MemoryPages().SlotCount()) * pages.PageSize();
    kept += BlockBytes(pages.MemoryPages().PageBits().Bits()) + BlockBytes(pages.UsedPages().Bits());
    kept += pages.HasPageStream() ? 32768 : 0;
    if (const THalvexTemporaryStream* blobs = data.BlobStream())
      kept += blobs->InMemory() ? BlockBytes(blobs->MemoryBytes()) : 32768;
    return kept;
  }

  THalvexEngineScope engine;
  std::unique_ptr<THalvexTable> table;
};

std::vector<std::string> Expected(int count) {
  std::vector<std::string> rows;
  for (int n = 0; n < count; ++n) rows.push_back(std::to_string(n) + ":" + std::to_string(300 + n));
  return rows;
}

struct TAppendCase {
  const char* name;
  std::int64_t availableBytes;  // 0: the machine's memory
  std::int32_t pageLimit;       // -1: computed
  int rows;
};

void PrintTo(const TAppendCase& c, std::ostream* os) { *os << c.name; }

class TemporaryAppendFaults : public ::testing::TestWithParam<TAppendCase> {};

TEST_P(TemporaryAppendFaults, LeaveTheTableAsBeforeOrAsAfter) {
  const TAppendCase& c = GetParam();
  TTemporaryLimitsOverride limits(c.availableBytes, c.pageLimit);
  TSweepOptions options;
  const std::int64_t allocations = SweepAllocationFailures(
      c.name,
      [&](TSweepAttempt& attempt) {
        TTemporaryNumbers numbers(c.rows);
        options.refusals = {"Error adding record, table name = " + numbers.table->TableName() +
                            ", InMemory = 0, Temporary = -1"};
        attempt.KeepsByDesign([&] { return numbers.Kept(); });
        const bool done = attempt.Run([&] { numbers.Add(c.rows); }, [&] { numbers.Recover(); });
        numbers.Recover();
        EXPECT_EQ(numbers.table->State(), dsBrowse);
        numbers.CheckInvariants();
        EXPECT_EQ(numbers.Rows(), Expected(done ? c.rows + 1 : c.rows));
      },
      options);
  EXPECT_GE(allocations, 1);
}

INSTANTIATE_TEST_SUITE_P(Temporary, TemporaryAppendFaults,
                         ::testing::Values(TAppendCase{"in memory", 0, -1, 3},
                                           // Records of about 40 bytes: four stay in memory,
                                           // the next ones go to the record file.
                                           TAppendCase{"into the record file", 10 * 40 * 4, 1, 6},
                                           TAppendCase{"growing the memory area", 10 * 40 * 2000, -1, 1000}));

TEST(TemporaryCreateFaults, ACreationThatFailsLeavesNoTable) {
  const std::int64_t allocations = SweepAllocationFailures("create", [](TSweepAttempt& attempt) {
    THalvexEngineScope engine;
    const std::int32_t before = Temp().TableCount();
    auto table = std::make_unique<THalvexTable>();
    table->SetTemporary(true);
    DefineNumbers(*table, "Numbers");
    table->FieldDefs().Add("Pic", ftBlob);
    const bool done = attempt.Run([&] { table->CreateTable(); });
    EXPECT_EQ(Temp().TableCount(), before + (done ? 1 : 0));
    if (done) {
      table->Open();
      EXPECT_EQ(table->RecordCount(), 0);
    }
    table.reset();
    EXPECT_EQ(Temp().TableCount(), before) << "closing the only cursor frees the table";
  });
  EXPECT_GE(allocations, 1);
}

TEST(TemporaryCloseFaults, ClosingTheLastCursorFreesTheTableWhateverFails) {
  SweepAllocationFailures("close", [](TSweepAttempt& attempt) {
    TTemporaryNumbers numbers(40);
    const std::string name = numbers.table->TableName();
    const bool done = attempt.Run([&] { numbers.table->Close(); });
    if (!done) numbers.table->Close();
    EXPECT_FALSE(numbers.table->Active());
    EXPECT_EQ(Temp().FindTable(name), nullptr);
  });
}

}  // namespace
}  // namespace halvex::testing
