/*
 * Keeps the advanced field definitions of a table component as a list of separately allocated
 * items, with case-insensitive lookup, deletion by name and deep copying. Find scans in order and
 * upper-cases both names, so "id" and "ID" match and only the first of two same-named items is
 * ever found.
 */
#include "engine/client/adv_field_defs.h"

#include "engine/storage/exception.h"
#include "platform/rtl/code_page.h"

namespace halvex {

THalvexAdvFieldDef& THalvexAdvFieldDefs::Add() { return *items_.emplace_back(std::make_unique<THalvexAdvFieldDef>()); }

THalvexAdvFieldDef* THalvexAdvFieldDefs::Find(std::string_view name) const {
  const std::string wanted = platform::AnsiUpperCase(name);
  for (const auto& item : items_)
    if (platform::AnsiUpperCase(item->Name) == wanted) return item.get();
  return nullptr;
}

// Removes only the item Find returned, compared by address, so a later item with the same name
// stays in the list.
void THalvexAdvFieldDefs::Delete(std::string_view name) {
  const THalvexAdvFieldDef* found = Find(name);
  if (found == nullptr) RaiseHalvex(30349, THalvexMessage::FieldNotFound, {std::string(name)});
  std::erase_if(items_, [found](const auto& item) { return item.get() == found; });
}

// Copies are built into a separate vector and moved in last, so a throw while copying leaves this
// list as it was.
void THalvexAdvFieldDefs::Assign(const THalvexAdvFieldDefs& other) {
  if (this == &other) return;
  std::vector<std::unique_ptr<THalvexAdvFieldDef>> copies;
  copies.reserve(other.items_.size());
  for (const auto& item : other.items_) copies.push_back(std::make_unique<THalvexAdvFieldDef>(*item));
  items_ = std::move(copies);
}

}  // namespace halvex
