#include "tools/halvex/check.h"

#include <memory>

#include "engine/access/local_cursor.h"
#include "engine/storage/memory_record_manager.h"
#include "engine/storage/memory_table_data.h"
#include "platform/db/field.h"
#include "platform/db/field_type.h"
#include "tools/halvex/catalogue.h"

namespace halvex::shell {
namespace {

// The table lock for a scope, for checks that read the stores directly.
class TTableLock {
 public:
  explicit TTableLock(THalvexTableData& table) : table_(table) { table_.Lock(false); }
  ~TTableLock() { table_.Unlock(); }
  TTableLock(const TTableLock&) = delete;
  TTableLock& operator=(const TTableLock&) = delete;

 private:
  THalvexTableData& table_;
};

class TChecker {
 public:
  explicit TChecker(THalvexTable& table) : table_(table), prefix_(table.TableName() + ": ") {}

  std::vector<std::string> Run() {
    CheckRecordStore();
    CheckBlobValues();
    return std::move(problems_);
  }

 private:
  void Report(const std::string& what) { problems_.push_back(prefix_ + what); }

  void CheckRecordStore() {
    THalvexTableData* data = table_.Cursor()->TableData();
    auto* memory = dynamic_cast<THalvexMemoryTableData*>(data);
    if (!memory) return;
    TTableLock lock(*memory);
    try {
      memory->MemoryRecordManager()->CheckInvariants();
    } catch (const std::logic_error& broken) {
      Report(broken.what());
    }
  }

  void CheckBlobValues() {
    std::vector<platform::TField*> blobs;
    for (platform::TField* field : table_.Fields())
      if (platform::IsBlobType(field->DataType())) blobs.push_back(field);
    if (blobs.empty()) return;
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
      std::vector<std::uint8_t> buffer(64 * 1024);
      std::int64_t total = 0;
      while (true) {
        const std::int64_t read = stream->Read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
        if (read <= 0) break;
        total += read;
      }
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
  const std::unique_ptr<THalvexTable> table = OpenTable(name);
  return TChecker(*table).Run();
}

}  // namespace halvex::shell
