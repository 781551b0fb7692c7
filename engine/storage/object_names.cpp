/*
 * Builds names for sequences and unnamed constraints that the engine creates itself. Most names
 * follow a $kind$table$column pattern. When such a name is taken in the given list, a random
 * number or a unique suffix (random draws, tick readings and the thread id) is added, and every
 * candidate is checked with the list's case-insensitive lookup until a free one is found.
 * NameUnnamedConstraint dispatches on the constraint's type tag and casts to the matching subclass
 * to read its table, field or partner names.
 */
#include "engine/storage/object_names.h"

#include "engine/storage/constraint_def.h"
#include "engine/storage/exception.h"
#include "platform/rtl/random.h"
#include "platform/rtl/threads.h"

namespace halvex {
namespace {

// base, or base followed by a random number below 65535 while that is taken.
std::string FreeName(const std::string& base, const THalvexMetaObjectDefs& list) {
  std::string name = base;
  while (list.IndexOfName(name) >= 0) name = base + std::to_string(platform::Random(65535));
  return name;
}

std::string Compose(std::string_view kind, std::string_view table, std::string_view column) {
  // For example, Compose("C_Check", "T", "F") gives "$C_Check$T$F".
  std::string name = "$";
  name += kind;
  name += '$';
  name += table;
  name += '$';
  name += column;
  return name;
}

}  // namespace

std::string UniqueNameSuffix() {
  const auto mixed = static_cast<std::uint32_t>(platform::Random(INT32_MAX)) ^
                     static_cast<std::uint32_t>(platform::Random(INT32_MAX)) ^ platform::GetTickCount() ^
                     platform::GetTickCount();
  // Same mixing as MakeUniqueName, but the result is printed without the cast to a signed 32-bit
  // value.
  return std::to_string(mixed) + "-" + std::to_string(platform::GetCurrentThreadId());
}

std::string MakeUniqueName(std::string_view prefix) {
  const auto mixed = static_cast<std::uint32_t>(platform::Random(INT32_MAX)) ^
                     static_cast<std::uint32_t>(platform::Random(INT32_MAX)) ^ platform::GetTickCount() ^
                     platform::GetTickCount();
  std::string name(prefix);
  // Through the signed cast, a mix with the top bit set prints with a minus sign; for example,
  // 4294967295 prints as -1.
  name += std::to_string(static_cast<std::int32_t>(mixed));
  name += '-';
  name += std::to_string(platform::GetCurrentThreadId());
  return name;
}

std::string AutoIncSequenceName(std::string_view table, std::string_view column, const THalvexMetaObjectDefs& list) {
  return FreeName(Compose("S_Autoinc", table, column), list);
}

std::string LinkedSequenceName(std::string_view table, std::string_view column, const THalvexMetaObjectDefs& list) {
  return FreeName(Compose("S_Linked", table, column), list);
}

std::string ForeignKeyActionName(std::string_view foreignKeyName, const THalvexMetaObjectDefs& list) {
  // The plain name is tried once; every later try appends a newly drawn unique suffix.
  const std::string name = std::string(foreignKeyName) + "_Action";
  if (list.IndexOfName(name) < 0) return name;
  std::string candidate;
  do {
    candidate = name + "_" + UniqueNameSuffix();
  } while (list.IndexOfName(candidate) >= 0);
  return candidate;
}

void NameUnnamedConstraint(THalvexConstraintDef& constraint, const THalvexConstraintDefs& list) {
  // Each case casts to the subclass that its type tag names; the tag is what makes the static_cast
  // valid.
  switch (constraint.ConstraintType()) {
    case kConstraintNotNull: {
      auto& c = static_cast<THalvexConstraintDefNotNull&>(constraint);
      c.SetName(FreeName(Compose("C_NotNull", c.Table.Name, c.Field.Name), list));
      return;
    }
    case kConstraintCheck: {
      auto& c = static_cast<THalvexConstraintDefCheck&>(constraint);
      c.SetName(FreeName(Compose("C_Check", c.Table.Name, c.Field.Name), list));
      return;
    }
    case kConstraintForeignKey: {
      std::string name;
      do {
        // This naming has no table and field pair for a foreign key, so the name is only
        // FOREIGN_KEY_ plus a suffix, drawn again while it is taken.
        name = "FOREIGN_KEY_" + UniqueNameSuffix();
      } while (list.IndexOfName(name) >= 0);
      constraint.SetName(name);
      return;
    }
    case kConstraintForeignKeyAction: {
      auto& c = static_cast<THalvexConstraintDefForeignKeyAction&>(constraint);
      if (c.Partner.Name.empty()) {
        // A mirror without its key yet is named like an unnamed key.
        std::string name;
        do {
          name = "FOREIGN_KEY_" + UniqueNameSuffix();
        } while (list.IndexOfName(name) >= 0);
        c.SetName(name);
      } else {
        // Named after its partner key, so the mirror of key K becomes K_Action when that is free.
        c.SetName(ForeignKeyActionName(c.Partner.Name, list));
      }
      return;
    }
    default:
      RaiseHalvex(30038, THalvexMessage::NotImplemented);
  }
}

}  // namespace halvex
