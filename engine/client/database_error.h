#pragma once
// The dataset layer's own failures: the platform's database error, without a
// native code, with a text from the engine's message table.

#include <initializer_list>

#include "engine/storage/messages.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/format.h"

namespace halvex {

[[noreturn]] inline void RaiseDatabaseError(THalvexMessage message) {
  throw platform::EDatabaseError(std::string(LoadMessage(message)));
}

[[noreturn]] inline void RaiseDatabaseError(THalvexMessage message, std::initializer_list<platform::TVarRec> args) {
  throw platform::EDatabaseError(platform::Format(LoadMessage(message), args));
}

}  // namespace halvex
