#include "tools/halvex/options.h"

#include "tools/halvex/commands.h"

namespace halvex::shell {

TShellOptions ParseShellOptions(const std::vector<std::string>& arguments) {
  TShellOptions options;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      options.Files.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      options.Help = true;
    } else if (argument == "-c") {
      if (options.Commands) throw EUsageError("-c given more than once");
      if (i + 1 == arguments.size()) throw EUsageError("-c needs the text of the commands");
      options.Commands = arguments[++i];
    } else {
      throw EUsageError("unknown option '" + argument + "'");
    }
  }
  return options;
}

std::string UsageText() {
  std::string text =
      "Usage: halvex [OPTIONS] [FILE...]\n"
      "\n"
      "Each FILE is a table stream, loaded into the in-memory database MEMORY\n"
      "before any command runs; the table takes the name stored in the file.\n"
      "Commands come from -c, else from standard input (interactively, with line\n"
      "editing and history, when that is a terminal). Lines that are not\n"
      "dot-commands are SQL, which this build does not run yet.\n"
      "\n"
      "Options:\n"
      "  -c TEXT      run the commands in TEXT (one per line) and exit\n"
      "  -h, --help   show this text and exit\n"
      "  --           end of options; every later argument is a FILE\n"
      "\n"
      "Commands:\n";
  text += CommandHelpText();
  text +=
      "\n"
      "Exit status: 0 when everything ran; 1 when a command failed (outside an\n"
      "interactive session the first failure ends the run); 2 for a usage error.\n";
  return text;
}

}  // namespace halvex::shell
