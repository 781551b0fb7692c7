// THalvexSQLUpdate's direct row walk: the rows of the filtered view are read,
// written and posted through the cursor alone, without the dataset's Edit,
// field objects, Post and Next. It makes the cursor calls the dataset's walk
// makes, in the same order, so the view moves under it the same way; it is
// chosen only where no handler could see the dataset layer missing.

#include "engine/sql/sql_update.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/sql_update.h"

#include "engine/access/local_cursor.h"
#include "engine/client/database.h"
#include "engine/client/table.h"
#include "engine/expr/expr_arith.h"
#include "engine/expr/expr_node.h"
#include "engine/expr/expression.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "engine/storage/field_values.h"
#include "engine/storage/messages.h"
#include "engine/storage/record_manager.h"
#include "platform/db/field.h"
#include "platform/db/numeric_field.h"
#include "platform/rtl/exception.h"

namespace halvex {

namespace {

// A record buffer of the cursor for one execution.
class TCursorRecord {
 public:
  explicit TCursorRecord(THalvexCursor& cursor) : cursor_(cursor), buffer_(cursor.AllocRecordBuffer()) {}
  ~TCursorRecord() { cursor_.FreeRecordBuffer(buffer_); }
  TCursorRecord(const TCursorRecord&) = delete;
  TCursorRecord& operator=(const TCursorRecord&) = delete;
  std::uint8_t* Get() const noexcept { return buffer_; }

 private:
  THalvexCursor& cursor_;
  std::uint8_t* buffer_;
};

// The cursor must not keep the old image of a row past its post.
class TOldRecordLink {
 public:
  TOldRecordLink(THalvexCursor& cursor, std::uint8_t* old) : cursor_(cursor) { cursor_.OldRecordBuffer = old; }
  ~TOldRecordLink() { cursor_.OldRecordBuffer = nullptr; }
  TOldRecordLink(const TOldRecordLink&) = delete;
  TOldRecordLink& operator=(const TOldRecordLink&) = delete;

 private:
  THalvexCursor& cursor_;
};

// The walk's row buffer is freed at its end: the cursor and the values
// return to the buffer the cursor had before it.
class TRowBufferUse {
 public:
  TRowBufferUse(THalvexCursor& cursor, const std::vector<std::unique_ptr<THalvexExpression>>& values,
                std::uint8_t* record)
      : cursor_(cursor), values_(values), saved_(cursor.RecordBuffer) {
    for (const auto& value : values_) value->SetRecordBuffer(record);
  }
  ~TRowBufferUse() {
    cursor_.RecordBuffer = saved_;
    for (const auto& value : values_) value->SetRecordBuffer(saved_);
  }
  TRowBufferUse(const TRowBufferUse&) = delete;
  TRowBufferUse& operator=(const TRowBufferUse&) = delete;

 private:
  THalvexCursor& cursor_;
  const std::vector<std::unique_ptr<THalvexExpression>>& values_;
  std::uint8_t* saved_;
};

// The whole number the field takes from the value, as the value's
// assignment to it does; false for any other kind of value.
bool WholeNumber(const THalvexVariant& value, std::int64_t& number) {
  switch (value.DataType()) {
    case hbtInt8: number = value.AsInt8(); return true;
    case hbtInt16: number = value.AsInt16(); return true;
    case hbtInt32: number = value.AsInt32(); return true;
    case hbtInt64: number = value.AsInt64(); return true;
    case hbtUInt8: number = value.AsUInt8(); return true;
    case hbtUInt16: number = value.AsUInt16(); return true;
    default: return false;
  }
}

void StoreWhole(std::int64_t number, std::int32_t size, std::uint8_t* target) noexcept {
  switch (size) {
    case 2: { const auto v = static_cast<std::int16_t>(number); std::memcpy(target, &v, 2); break; }
    case 4: { const auto v = static_cast<std::int32_t>(number); std::memcpy(target, &v, 4); break; }
    default: std::memcpy(target, &number, 8); break;
  }
}

// The dataset's record count: one that does not fit is 0.
std::int32_t ViewCount(THalvexLocalCursor& cursor) {
  const std::int64_t count = cursor.GetRecordCount();
  if (count < 0 || count > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(count);
}

bool IsWholeBaseType(std::uint8_t type) noexcept {
  return type == hbtInt8 || type == hbtInt16 || type == hbtInt32 || type == hbtInt64 || type == hbtUInt8 ||
         type == hbtUInt16;
}

}  // namespace

bool THalvexSQLUpdate::ChooseDirect(THalvexTable& target) {
  places_.clear();
  const THalvexDatabase* database = target.Database();
  if (database != nullptr && (database->BeforeUpdateRecord || database->AfterUpdateRecord)) return false;
  THalvexLocalCursor& cursor = *target.Cursor();
  if (cursor.Temporary || target.ReadOnly() || !target.CanModify() || !target.FieldWritesUnobserved()) return false;
  if (target.BeforeEdit || target.AfterEdit || target.BeforePost || target.AfterPost || target.BeforeScroll ||
      target.AfterScroll || target.OnCalcFields || target.OnEditError || target.OnPostError || target.OnFilterRecord())
    return false;
  places_.reserve(columns_.size());
  for (const std::string& column : columns_) {
    platform::TField* field = target.FindField(column);
    // A missing column is left to the dataset's walk, which reports it.
    if (field == nullptr || field->FieldKind() != platform::fkData || field->ReadOnly()) break;
    THalvexDataSet::TFieldPlace place;
    if (!target.PlainFieldPlace(*field, place) || place.size != field->DataSize()) break;
    if (place.baseType != hbtInt16 && place.baseType != hbtInt32 && place.baseType != hbtInt64) break;
    TDirectPlace direct{place.fieldNo, place.offset, place.size, 0, 0};
    if (auto* whole = dynamic_cast<platform::TIntegerField*>(field);
        whole != nullptr && (field->DataType() == platform::ftInteger || field->DataType() == platform::ftSmallint)) {
      const bool limited = whole->MinValue() != 0 || whole->MaxValue() != 0;
      direct.low = limited ? std::max(whole->MinValue(), whole->TypeMin()) : whole->TypeMin();
      direct.high = limited ? std::min(whole->MaxValue(), whole->TypeMax()) : whole->TypeMax();
    } else if (auto* large = dynamic_cast<platform::TLargeintField*>(field);
               large != nullptr && field->DataType() == platform::ftLargeint) {
      const bool limited = large->MinValue() != 0 || large->MaxValue() != 0;
      direct.low = limited ? large->MinValue() : std::numeric_limits<std::int64_t>::min();
      direct.high = limited ? large->MaxValue() : std::numeric_limits<std::int64_t>::max();
    } else {
      break;
    }
    places_.push_back(direct);
  }
  if (places_.size() != columns_.size()) {
    places_.clear();
    return false;
  }
  // The fields the dataset's post checks for a value, as it checks them.
  required_.clear();
  for (std::int32_t i = 0; i < target.FieldCount(); ++i) {
    const platform::TField& field = target.Fields()[i];
    if (!field.Required() || field.ReadOnly() || field.FieldKind() != platform::fkData) continue;
    if (field.FieldNo() <= 0) {
      places_.clear();
      return false;
    }
    TDirectRequired entry{cursor.TableFieldNo(field.FieldNo() - 1), -1};
    for (std::size_t j = 0; j < places_.size(); ++j)
      if (places_[j].fieldNo == entry.fieldNo) entry.assigned = static_cast<std::int32_t>(j);
    required_.push_back(entry);
  }
  sums_.assign(values_.size(), TDirectSum{});
  for (std::size_t i = 0; i < values_.size(); ++i) {
    auto* sum = dynamic_cast<THalvexExprNodeArithmetic*>(values_[i]->Root());
    if (sum == nullptr || sum->Operator != THalvexExprOp::Plus || sum->ChildCount() != 2) continue;
    auto* field = dynamic_cast<THalvexExprNodeField*>(&sum->Child(0));
    const auto* constant = dynamic_cast<const THalvexExprNodeConst*>(&sum->Child(1));
    if (field == nullptr || constant == nullptr || field->Cursor() != &cursor || field->BoundOperator() != nullptr ||
        constant->Value.IsNull() || !IsWholeBaseType(field->BaseType()) ||
        !IsWholeBaseType(constant->Value.DataType()))
      continue;
    const std::uint8_t common = CommonBaseType(field->BaseType(), constant->Value.DataType());
    std::int64_t number = 0;
    if ((common != hbtInt32 && common != hbtInt64) || !WholeNumber(constant->Value, number)) continue;
    if (common == hbtInt32 && (number < std::numeric_limits<std::int32_t>::min() ||
                               number > std::numeric_limits<std::int32_t>::max()))
      continue;
    sums_[i] = TDirectSum{field, number, common == hbtInt64};
  }
  return true;
}

bool THalvexSQLUpdate::RunDirectRows(THalvexTable& target, TRowWalk& walk) {
  THalvexLocalCursor& cursor = *target.Cursor();
  TCursorRecord row(cursor);
  TCursorRecord before(cursor);
  std::uint8_t* const record = row.Get();
  const std::int32_t idOffset = cursor.RecordIDOffset;
  const auto recordSize = static_cast<std::size_t>(cursor.RecordSize);
  // A read as the dataset makes it: the record and its id into the buffer.
  auto read = [&](std::uint8_t mode) {
    cursor.RecordBuffer = record;
    if (cursor.GetRecord(mode) != kGetFound) return false;
    StoreRecordID(record + idOffset, cursor.CurrentRecordID);
    record[idOffset + kRecordIDSize] = kBookmarkCurrent;
    return true;
  };
  // The values read the row buffer of this walk.
  TRowBufferUse use(cursor, values_, record);
  struct TDirectValue {
    std::int64_t number = 0;
    bool null = false;
    bool evaluated = false;  // through the expression, into scratch_
  };
  std::vector<TDirectValue> direct(values_.size());
  cursor.SetBOF();
  bool on = read(kNavNext);
  walk.count = ViewCount(cursor);
  while (on && walk.count > 0) {
    const TRecordID id = cursor.CurrentRecordID;
    // Every value sees the row as it was: `SET a = b, b = a` swaps.
    bool fits = true;
    for (std::size_t i = 0; i < values_.size(); ++i) {
      TDirectValue& value = direct[i];
      value.null = false;
      bool computed = false;
      if (sums_[i].field != nullptr) {
        std::int64_t x = 0;
        bool null = false;
        if (sums_[i].field->ReadInteger(x, null)) {
          computed = true;
          if (null) {
            value.number = sums_[i].constant;
          } else {
            const auto sum = static_cast<std::uint64_t>(x) + static_cast<std::uint64_t>(sums_[i].constant);
            value.number = sums_[i].wide ? static_cast<std::int64_t>(sum)
                                         : static_cast<std::int64_t>(static_cast<std::int32_t>(sum));
          }
        }
      }
      if (!computed) {
        scratch_[i] = *values_[i]->GetValue(true);
        value.null = scratch_[i].IsNull();
        // The field converts any other value, or refuses it, in its own words.
        if (!value.null && !WholeNumber(scratch_[i], value.number)) fits = false;
      }
      value.evaluated = !computed;
      if (!value.null && (value.number < places_[i].low || value.number > places_[i].high)) fits = false;
    }
    // A required field left NULL is refused by the dataset's post, in its words.
    for (const TDirectRequired& field : required_)
      if (field.assigned >= 0 ? direct[static_cast<std::size_t>(field.assigned)].null
                              : FieldIsNull(record, field.fieldNo))
        fits = false;
    if (!fits) {
      // The dataset takes the row over with the values as the expressions
      // give them; a sum has no side effect, so it is simply evaluated.
      for (std::size_t i = 0; i < values_.size(); ++i)
        if (!direct[i].evaluated) scratch_[i] = *values_[i]->GetValue(true);
      cursor.RecordBuffer = record;
      return false;
    }
    std::memcpy(before.Get(), record, recordSize);
    for (std::size_t i = 0; i < values_.size(); ++i) {
      const TDirectPlace& place = places_[i];
      if (direct[i].null) {
        SetFieldNull(record, place.fieldNo, true);
        continue;
      }
      SetFieldNull(record, place.fieldNo, false);
      StoreWhole(direct[i].number, place.size, record + place.offset);
    }
    {
      cursor.RecordBuffer = record;
      TOldRecordLink link(cursor, before.Get());
      try {
        cursor.PostRecord(false);
      } catch (const platform::Exception& e) {
        throw platform::EDatabaseError(std::string(LoadMessage(THalvexMessage::ErrorUpdatingRecord)) + e.Message());
      }
      if (cursor.LastResult != kResultOK) throw platform::EDatabaseError(cursor.LastErrorText);
    }
    ++walk.rows;
    SetRowsAffected(walk.rows);
    const std::int32_t count = walk.count;
    walk.count = ViewCount(cursor);
    if (walk.count == count) {
      walk.lastStayed = id;
      walk.anyStayed = true;
      cursor.CurrentRecordID = id;
      cursor.BOF = cursor.EOF_ = false;
      on = read(kNavNext);
      continue;
    }
    // The row left the view and the cursor moved to the one that took its
    // place; it is read again as the dataset's resync reads it.
    on = read(kNavCurrent) || read(kNavNext) || read(kNavPrior);
    if (!on || walk.count == 0) break;
    if (walk.anyStayed && cursor.CurrentRecordID == walk.lastStayed) break;
  }
  return true;
}

}  // namespace halvex
