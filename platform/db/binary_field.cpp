/*
 * Converts binary field values between the record's stored bytes and strings, variants and byte
 * spans. TBinaryField's conversions all go through the virtual GetBytes and SetBytes, which
 * TBytesField and TVarBytesField implement against their record slots: a fixed slot of Size bytes,
 * or a two-byte length followed by Size bytes. Writes build the slot in the field's Scratch buffer
 * and pass it to SetData; reads fill a buffer through GetData, whose false result means null.
 */
#include "platform/db/binary_field.h"

#include <algorithm>
#include <cstring>

#include "platform/db/database_error.h"
#include "platform/db/dataset.h"
#include "platform/db/string_field.h"

namespace platform {

void TBinaryField::CheckTypeSize(std::int32_t size) const {
  // Only sizes from 1 to kMaxStringSize pass; 0 or a negative size is refused with the field's
  // display name.
  if (size < 1 || size > kMaxStringSize) DatabaseErrorFmt(db_msg::InvalidFieldSize, {size, DisplayName()}, DataSet());
}

std::string TBinaryField::GetAsString() const {
  std::vector<std::uint8_t> bytes;
  // A null value reads as the empty string.
  if (!GetBytes(bytes)) return {};
  // Each byte becomes one char, zeros included, so a TBytesField value always gives Size
  // characters.
  return std::string(bytes.begin(), bytes.end());
}

void TBinaryField::SetAsStringValue(const std::string& value) {
  SetBytes(std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

TVariant TBinaryField::GetAsVariant() const {
  std::vector<std::uint8_t> bytes;
  if (!GetBytes(bytes)) return TVariant::Null();
  return TVariant::ByteArray(std::move(bytes));
}

void TBinaryField::SetAsVariantValue(const TVariant& value) {
  // Only a byte array is taken as bytes; any other variant kind goes through TField's generic
  // handling.
  if (value.VarType() == varByteArray)
    SetBytes(value.AsByteArray());
  else
    TField::SetAsVariantValue(value);
}

bool TBytesField::GetBytes(std::vector<std::uint8_t>& bytes) const {
  // Sized to the whole slot first, so GetData can copy all Size bytes into it.
  bytes.resize(static_cast<std::size_t>(Size()));
  if (!GetData(bytes.data())) {
    bytes.clear();
    return false;
  }
  return true;
}

void TBytesField::SetBytes(std::span<const std::uint8_t> bytes) {
  const auto size = static_cast<std::size_t>(Size());
  std::uint8_t* buffer = Scratch(size);
  // Longer values are cut to Size and shorter ones zero-padded, e.g. 3 bytes into a 16-byte field
  // leave 13 zeros.
  const std::size_t length = std::min(bytes.size(), size);
  if (length > 0) std::memcpy(buffer, bytes.data(), length);  // an empty span may have no data
  std::memset(buffer + length, 0, size - length);
  SetData(buffer);
}

bool TVarBytesField::GetBytes(std::vector<std::uint8_t>& bytes) const {
  // The slot is Size + 2 bytes, the stored length first in host byte order.
  std::uint8_t* buffer = Scratch(static_cast<std::size_t>(DataSize()));
  if (!GetData(buffer)) {
    bytes.clear();
    return false;
  }
  std::uint16_t length;
  std::memcpy(&length, buffer, sizeof length);
  // A length past Size is a damaged record; show what the slot holds.
  length = static_cast<std::uint16_t>(std::min<std::int32_t>(length, Size()));
  // The value starts after the two length bytes.
  bytes.assign(buffer + 2, buffer + 2 + length);
  return true;
}

void TVarBytesField::SetBytes(std::span<const std::uint8_t> bytes) {
  std::uint8_t* buffer = Scratch(static_cast<std::size_t>(DataSize()));
  // The length stored is the number of bytes kept after cutting to Size.
  const auto length = static_cast<std::uint16_t>(std::min(bytes.size(), static_cast<std::size_t>(Size())));
  std::memcpy(buffer, &length, sizeof length);
  if (length > 0) std::memcpy(buffer + 2, bytes.data(), length);
  // The unused tail is zeroed, so equal values leave identical slots.
  std::memset(buffer + 2 + length, 0, static_cast<std::size_t>(Size()) - length);
  SetData(buffer);
}

}  // namespace platform
