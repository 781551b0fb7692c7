#include "platform/db/database_error.h"

#include <string>

#include "platform/rtl/component.h"

namespace platform {

void DatabaseError(std::string_view message, const TComponent* component) {
  if (component != nullptr && !component->Name().empty())
    throw EDatabaseError(component->Name() + ": " + std::string(message));
  throw EDatabaseError(std::string(message));
}

void DatabaseErrorFmt(std::string_view format, std::initializer_list<TVarRec> args, const TComponent* component) {
  std::string text;
  try {
    text = Format(format, args);
  } catch (const EConvertError&) {
    // A wrong argument list is our bug; the refusal itself must still reach
    // the caller as a database error.
    text = std::string(format);
  }
  DatabaseError(text, component);
}

std::string_view DataSetStateName(std::uint8_t state) noexcept {
  static constexpr std::string_view kNames[] = {
      "Inactive", "Browse",   "Edit",     "Insert",    "SetKey",       "CalcFields", "Filter",
      "NewValue", "OldValue", "CurValue", "BlockRead", "InternalCalc", "Opening",
  };
  return state < std::size(kNames) ? kNames[state] : std::string_view("Unknown");
}

}  // namespace platform
