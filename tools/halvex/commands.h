#pragma once
// The dot-commands: their table (names, arguments, help), the splitting of a
// command line into words and the reading of compression arguments. Running
// them is the shell's business (shell.h).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/halvex/shell_error.h"

namespace halvex::shell {

// A dot-command that cannot run as typed: unknown, wrong arguments, bad
// quoting. Its message is shown after "Error: ".
class ECommandError : public EShellError {
 public:
  using EShellError::EShellError;
};

struct TCommandInfo {
  std::string_view Name;       // with the dot
  std::string_view Arguments;  // as the usage line shows them
  std::string_view Summary;    // one or more lines
  std::size_t MinArguments;
  std::size_t MaxArguments;
  // One letter per argument: N a name the engine reads (converted into its
  // code page), P a file name and W a word, both passed as typed; R, last,
  // the rest of the line as typed, quotes and all.
  std::string_view Kinds;
};

// Whether argument `index` of the command is an engine name.
bool IsNameArgument(const TCommandInfo& info, std::size_t index) noexcept;

std::span<const TCommandInfo> CommandTable();
// Every command with its arguments and summary, one block per command.
std::string CommandHelpText();

struct TCommandLine {
  const TCommandInfo* Info;
  std::vector<std::string> Arguments;
};

// Splits a dot-command into words at blanks. A word may be quoted with "
// or ' to hold blanks; inside double quotes \" and \\ stand for " and \.
// Raises ECommandError for an unknown command, a wrong number of arguments
// or an unterminated quote.
TCommandLine ParseCommandLine(std::string_view line);

struct TCompression {
  std::uint8_t Algorithm;
  std::uint8_t Mode;
};

// The [ALGORITHM [MODE]] of .save: names in any case, ZLIB by default;
// MODE defaults to 9 for ZLIB and BZIP, 5 for PPM, 0 for NONE and must lie
// in the range the algorithm accepts.
TCompression ParseCompression(std::span<const std::string> arguments);

}  // namespace halvex::shell
