// THalvexVariant into a dataset field. Kept apart so that the value core
// needs no dataset types.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/access/variant.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "platform/db/dataset.h"
#include "platform/db/field.h"

namespace halvex {

using namespace platform;

namespace {

// The bytes a BLOB or byte-array field takes: text up to its terminator,
// BLOB and byte values whole.
std::int64_t RawSize(const THalvexVariant& value) {
  std::int64_t size = value.DataSize();
  if (IsNarrowTextBaseType(value.DataType()) && value.DataType() != hbtTextBlob) {
    size = static_cast<std::int64_t>(::strnlen(reinterpret_cast<const char*>(value.Data()), static_cast<std::size_t>(size)));
  } else if (IsWideBaseType(value.DataType()) && value.DataType() != hbtWideTextBlob) {
    std::int64_t units = 0;
    // Read byte-wise: the value may sit unaligned in a record.
    while (units * 2 + 1 < size && (value.Data()[units * 2] != 0 || value.Data()[units * 2 + 1] != 0)) ++units;
    size = units * 2;
  }
  return size;
}

}  // namespace

void THalvexVariant::AssignToField(TField& field) const {
  if (IsNull()) {
    field.Clear();
    return;
  }
  switch (field.DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
      field.SetAsDateTime(AsDateTime());
      return;
    case ftBytes: {
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(field.DataSize()), 0);
      std::memcpy(bytes.data(), Data(), std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(RawSize(*this))));
      field.SetData(bytes.data());
      return;
    }
    case ftVarBytes: {
      const auto length = static_cast<std::uint16_t>(std::min<std::int64_t>(RawSize(*this), field.Size()));
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(field.DataSize()), 0);
      std::memcpy(bytes.data(), &length, 2);
      std::memcpy(bytes.data() + 2, Data(), length);
      field.SetData(bytes.data());
      return;
    }
    default:
      break;
  }
  if (IsBlobType(field.DataType())) {
    {
      const std::int64_t size = RawSize(*this);
      std::unique_ptr<TStream> stream = field.DataSet()->CreateBlobStream(field, bmWrite);
      if (size > 0) WriteExact(Data(), size, *stream, 30360);
      return;
    }
  }
  if (field.DataType() == ftLargeint) {
    field.SetAsLargeInt(AsInt64());
    return;
  }
  // A whole number into a whole-number field: the value the variant route
  // hands to SetAsLargeInt, without building the variant (a parameterised
  // INSERT does this for every row).
  if (field.DataType() == ftInteger || field.DataType() == ftSmallint || field.DataType() == ftWord) {
    switch (DataType()) {
      case hbtInt8:
        field.SetAsLargeInt(AsInt8());
        return;
      case hbtInt16:
        field.SetAsLargeInt(AsInt16());
        return;
      case hbtInt32:
        field.SetAsLargeInt(AsInt32());
        return;
      case hbtInt64:
        field.SetAsLargeInt(AsInt64());
        return;
      case hbtUInt8:
        field.SetAsLargeInt(AsUInt8());
        return;
      case hbtUInt16:
        field.SetAsLargeInt(AsUInt16());
        return;
      default:
        break;
    }
  }
  field.SetAsVariant(ToOleVariant());
}

void AssignToField(const THalvexVariant* value, TField& field) {
  if (value == nullptr) RaiseHalvex(30359, THalvexMessage::ValueIsNull);
  value->AssignToField(field);
}

}  // namespace halvex
