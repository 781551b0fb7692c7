#pragma once
// EShellError: a failure the shell finds itself (a command it cannot run, a
// command line it cannot read, a text it cannot convert). Its message is
// already in the terminal's character set and is shown as it is, unlike the
// engine's messages, which are in the engine's code page.

#include "platform/rtl/exception.h"

namespace halvex::shell {

class EShellError : public platform::Exception {
 public:
  using Exception::Exception;
};

}  // namespace halvex::shell
