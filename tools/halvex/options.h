#pragma once
// The shell's command line: halvex [OPTIONS] [FILE...].

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/halvex/result_writer.h"
#include "tools/halvex/shell_error.h"

namespace halvex::shell {

// A command line the shell cannot run; main answers it with exit status 2.
class EUsageError : public EShellError {
 public:
  using EShellError::EShellError;
};

struct TShellOptions {
  // The text of -c: commands to run instead of reading standard input.
  std::optional<std::string> Commands;
  // Table streams to load before any command runs, in the given order.
  std::vector<std::string> Files;
  bool Help = false;
  // Scripts keep the engine's CR LF line ends instead of LF.
  bool CrLf = false;
  // The engine's ANSI code page: the album's by default, so that a
  // catalogue reads the same on every machine.
  std::int32_t CodePage = 1250;
  // --mode: how SQL results are written; box on a terminal, else tabs.
  std::optional<TOutputMode> Mode;
  // --journal: the change journal of the one FILE, replayed when it loads
  // and kept up with every change of its table afterwards.
  std::optional<std::string> Journal;
};

// `arguments` excludes the program name. Raises EUsageError for an unknown
// option, a missing option argument, -c, --codepage or --mode given twice,
// a code page the engine has no table for or an unknown mode, and for
// --journal given twice or with other than one FILE. "--" ends the options.
TShellOptions ParseShellOptions(const std::vector<std::string>& arguments);

// The text of --help: the command line, then every dot-command.
std::string UsageText();

}  // namespace halvex::shell
