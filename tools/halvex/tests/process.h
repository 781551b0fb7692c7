#pragma once
// Runs a program as a child process with the given arguments and standard
// input, and collects its standard output, standard error and exit status.

#include <string>
#include <vector>

namespace halvex::shell::testing {

struct TProcessResult {
  int ExitStatus = -1;  // -1 when the child did not exit normally
  std::string Out;
  std::string Err;
};

// Raises std::runtime_error when the child cannot be started.
// `terminalInput`: standard input is a pseudo-terminal into which `input` is
// typed (what the terminal echoes is dropped); otherwise a pipe.
// `environment`: changes to this process's environment for the child, each
// "NAME=value" (set) or "NAME" (removed).
TProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& input = {}, bool terminalInput = false,
                          const std::vector<std::string>& environment = {});

}  // namespace halvex::shell::testing
