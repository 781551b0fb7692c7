#include "engine/sql/sql_params.h"

#include "engine/storage/crc32.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "platform/rtl/code_page.h"

namespace halvex {

// ---------------------------------------------------------------------------
// THalvexSQLParam

void THalvexSQLParam::LoadFromStream(platform::TStream& stream) {
  const std::int32_t length = ReadInt32(stream, 30513);
  RequireAvailable(stream, length, 30513);
  std::string name(static_cast<std::size_t>(length), '\0');
  ReadExact(name.data(), length, stream, 30514);
  THalvexVariant::LoadFromStream(stream);
  SetName(name);
}

void THalvexSQLParam::SaveToStream(platform::TStream& stream) const {
  WriteInt32(stream, static_cast<std::int32_t>(name_.size()), 30511);
  WriteExact(name_.data(), static_cast<std::int64_t>(name_.size()), stream, 30512);
  THalvexVariant::SaveToStream(stream);
}

void THalvexSQLParam::SetName(std::string_view name) {
  std::uint32_t hash = halvex::NameHash(name);
  name_.assign(name);
  nameHash_ = hash;
}

// ---------------------------------------------------------------------------
// THalvexSQLParams

THalvexSQLParam& THalvexSQLParams::Items(std::int32_t index) {
  if (index < 0 || index >= Count()) RaiseHalvex(30515, THalvexMessage::InvalidItemNumber, {index, Count()});
  return *items_[static_cast<std::size_t>(index)];
}

const THalvexSQLParam& THalvexSQLParams::Items(std::int32_t index) const {
  if (index < 0 || index >= Count()) RaiseHalvex(30515, THalvexMessage::InvalidItemNumber, {index, Count()});
  return *items_[static_cast<std::size_t>(index)];
}

THalvexSQLParam& THalvexSQLParams::Add() {
  auto param = std::make_unique<THalvexSQLParam>();
  items_.push_back(std::move(param));
  return *items_.back();
}

void THalvexSQLParams::Clear() noexcept { items_.clear(); }

const THalvexSQLParam* THalvexSQLParams::FindParam(std::string_view name) const {
  if (items_.empty()) return nullptr;
  // Names hash alike only when their upper-case forms may be equal; the
  // comparison settles the rare collision.
  const std::uint32_t hash = NameHash(name);
  std::string upper;
  for (const auto& param : items_) {
    if (param->NameHash() != hash) continue;
    if (upper.empty()) upper = platform::AnsiUpperCase(name);
    if (platform::AnsiUpperCase(param->Name()) == upper) return param.get();
  }
  return nullptr;
}

THalvexSQLParam* THalvexSQLParams::FindParam(std::string_view name) {
  return const_cast<THalvexSQLParam*>(static_cast<const THalvexSQLParams&>(*this).FindParam(name));
}

std::int32_t THalvexSQLParams::IndexOfHash(std::uint32_t hash) const noexcept {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->NameHash() == hash) return static_cast<std::int32_t>(i);
  return -1;
}

std::uint32_t THalvexSQLParams::ValuesHash() const noexcept {
  std::uint32_t hash = 0;
  for (const auto& param : items_) {
    // The type and nullness count too: a NULL integer and a NULL string differ.
    const std::uint8_t head[2] = {param->DataType(), static_cast<std::uint8_t>(param->IsNull() ? 1 : 0)};
    const std::uint32_t valueHash = param->Hash();
    std::uint8_t bytes[6] = {head[0], head[1],
                             static_cast<std::uint8_t>(valueHash), static_cast<std::uint8_t>(valueHash >> 8),
                             static_cast<std::uint8_t>(valueHash >> 16), static_cast<std::uint8_t>(valueHash >> 24)};
    // Chaining through the CRC makes the order matter.
    hash = Crc32(bytes, sizeof bytes, hash * 31u + 1u);
  }
  return hash;
}

}  // namespace halvex
