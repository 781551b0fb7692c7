#pragma once
// The shell's command line: halvex [OPTIONS] [FILE...].

#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/exception.h"

namespace halvex::shell {

// A command line the shell cannot run; main answers it with exit status 2.
class EUsageError : public platform::Exception {
 public:
  using Exception::Exception;
};

struct TShellOptions {
  // The text of -c: commands to run instead of reading standard input.
  std::optional<std::string> Commands;
  // Table streams to load before any command runs, in the given order.
  std::vector<std::string> Files;
  bool Help = false;
};

// `arguments` excludes the program name. Raises EUsageError for an unknown
// option, a missing option argument or -c given twice. "--" ends the options.
TShellOptions ParseShellOptions(const std::vector<std::string>& arguments);

// The text of --help: the command line, then every dot-command.
std::string UsageText();

}  // namespace halvex::shell
