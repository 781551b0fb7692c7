#pragma once
// ShowErrorMessage: where a component shows an error to the person using a
// designer instead of raising it. The default writes the message and a line
// break to stderr; a GUI binds a message box to it at start-up, before any
// other thread runs.

#include <functional>
#include <string>

namespace platform {

extern std::function<void(const std::string& message)> ShowErrorMessage;

}  // namespace platform
