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
    const std::uint32_t head = param->DataType() | (param->IsNull() ? 0x100u : 0u);
    // Chaining makes the order matter. Mixed a word at a time: this runs
    // before every re-execution of a parameterised statement, and a change
    // of one value always changes the result (each step is a bijection).
    hash = hash * 31u + 1u;
    hash = (hash ^ head) * 16777619u;
    hash = (hash ^ param->Hash()) * 16777619u;
  }
  return hash;
}

}  // namespace halvex
