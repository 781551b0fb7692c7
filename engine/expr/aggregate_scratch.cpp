#include "engine/expr/aggregate_scratch.h"

#include "engine/access/index.h"
#include "engine/access/local_cursor.h"
#include "engine/client/table.h"
#include "engine/storage/exception.h"
#include "engine/storage/object_names.h"
#include "engine/storage/record_manager.h"
#include "platform/rtl/exception.h"

namespace halvex {
namespace {

constexpr char kScratchPrefix[] = "TEMPORARY_TABLE_";

// The cursor reads and writes the record and key buffers it is pointed at;
// the component's own buffers come back when the row's work is done.
class TBufferSwap {
 public:
  TBufferSwap(std::uint8_t*& slot, std::uint8_t* buffer) : slot_(slot), saved_(slot) { slot_ = buffer; }
  ~TBufferSwap() { slot_ = saved_; }
  TBufferSwap(const TBufferSwap&) = delete;
  TBufferSwap& operator=(const TBufferSwap&) = delete;

 private:
  std::uint8_t*& slot_;
  std::uint8_t* saved_;
};

}  // namespace

THalvexAggregateScratch::THalvexAggregateScratch(std::uint8_t dataType, std::int32_t size, bool descending)
    : table_(std::make_unique<THalvexTable>()) {
  THalvexTable& table = *table_;
  table.SetTemporary(true);
  // The temporary database names the table itself; the drawn name still
  // must not be one in use, so that the component never points at another
  // table meanwhile.
  do {
    table.SetTableName(MakeUniqueName(kScratchPrefix));
  } while (table.Exists());
  THalvexAdvFieldDef& field = table.AdvFieldDefs().Add();
  field.Name = "Expr";
  field.DataType = dataType;
  field.Size = size;
  platform::TIndexOptions options;
  if (descending) options.Include(platform::ixDescending);
  table.IndexDefs().Add("Index", "Expr", options);
  table.CreateTable();
  table.SetIndexName("Index");
  try {
    table.Open();
  } catch (const platform::Exception&) {
    // A table no cursor ever kept open is not freed by a closing cursor.
    if (table.Exists()) table.DeleteTable(true);
    throw;
  }
  // From here on the open cursor frees the table when the component closes.
  THalvexLocalCursor& cursor = Cursor();
  record_.Reset(cursor.AllocRecordBuffer());
  key_.Reset(cursor.AllocKeyBuffer());
  cursor.InitRecordBuffer(record_.Bytes(), false);
}

THalvexAggregateScratch::~THalvexAggregateScratch() = default;

const std::string& THalvexAggregateScratch::TableName() const { return table_->TableName(); }

THalvexLocalCursor& THalvexAggregateScratch::Cursor() const {
  THalvexLocalCursor* cursor = table_->Cursor();
  if (cursor == nullptr) RaiseHalvex(11340, THalvexMessage::NilPointer);
  return *cursor;
}

bool THalvexAggregateScratch::Contains(const THalvexVariant& value) {
  THalvexLocalCursor& cursor = Cursor();
  cursor.ClearKeyBuffer(key_.Bytes());
  cursor.SetFieldValue(key_.Bytes(), value, 0, false);
  TBufferSwap key(cursor.KeyBuffer, key_.Bytes());
  const std::int32_t savedCount = cursor.KeyFieldCount;
  cursor.KeyFieldCount = 1;
  bool found = false;
  try {
    found = cursor.FindKey(kConditionEqual);
  } catch (const platform::Exception&) {
    cursor.KeyFieldCount = savedCount;
    throw;
  }
  cursor.KeyFieldCount = savedCount;
  return found;
}

void THalvexAggregateScratch::Insert(const THalvexVariant& value) {
  THalvexLocalCursor& cursor = Cursor();
  TBufferSwap record(cursor.RecordBuffer, record_.Bytes());
  cursor.InitRecordBuffer(record_.Bytes(), false);
  cursor.SetFieldValue(record_.Bytes(), value, 0, false);
  // A temporary table skips the preparation (-11); posting still appends.
  cursor.InsertRecord(true);
  cursor.PostRecord(true);
  if (cursor.LastResult != kResultOK)
    throw platform::EDatabaseError(cursor.LastErrorText);  // as the component's Post reports it
}

void THalvexAggregateScratch::Rewind() { Cursor().SetBOF(); }

bool THalvexAggregateScratch::Next(THalvexVariant& value) {
  THalvexLocalCursor& cursor = Cursor();
  TBufferSwap record(cursor.RecordBuffer, record_.Bytes());
  if (cursor.GetRecord(kNavNext) != kGetFound) return false;
  cursor.GetFieldValue(value, 0, false);
  return true;
}

}  // namespace halvex
