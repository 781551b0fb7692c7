// halvex: the command-line shell over the engine's in-memory database.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/database_list.h"
#include "engine/storage/database_data.h"
#include "platform/rtl/code_page.h"
#include "tools/halvex/line_source.h"
#include "tools/halvex/options.h"
#include "tools/halvex/shell.h"
#include "tools/halvex/terminal_text.h"

int main(int argc, char** argv) {
  using namespace halvex::shell;
  TShellOptions options;
  try {
    options = ParseShellOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const EUsageError& error) {
    std::cerr << "Error: " << error.Message() << "\nUsage: halvex [OPTIONS] [FILE...]; halvex --help for more\n";
    return 2;
  }
  if (options.Help) {
    std::cout << UsageText();
    return 0;
  }

  try {
    platform::SetAnsiCodePage(options.CodePage);
    TTerminalText text(EnvironmentCharset(), options.CodePage);
    halvex::THalvexEngineScope engine;
    const TOutputMode mode = options.Mode.value_or(::isatty(STDOUT_FILENO) ? TOutputMode::Box : TOutputMode::Tabs);
    THalvexShell shell(std::cout, std::cerr, text, options.CrLf, mode);
    if (options.Journal) shell.SetJournal(*options.Journal);
    const bool interactive = !options.Commands && ::isatty(STDIN_FILENO);
    // A file that fails to load ends a script, but a person at the terminal
    // may still want to look at the others.
    if (!shell.LoadFiles(options.Files) && !interactive) return 1;
    std::unique_ptr<TLineSource> source;
    if (options.Commands) source = std::make_unique<TTextLineSource>(*options.Commands);
    else if (interactive) source = std::make_unique<TReadlineSource>();
    else source = std::make_unique<TStreamLineSource>(std::cin);
    const int status = shell.Run(*source, interactive);
    source.reset();  // writes the history
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Freeing every record of a large catalogue one by one would only delay
    // the exit: the system takes the memory back at once. The engine's
    // shutdown matters only for temporary tables (their files), and every
    // query's went with it. Sanitizer builds shut down fully, so that leaks
    // are still found.
    halvex::THalvexDatabaseData* temp = halvex::DatabaseList().Find(halvex::THalvexDatabaseKind::Temporary, "TEMP");
    if (temp == nullptr || temp->TableCount() == 0) {
      std::cout.flush();
      std::cerr.flush();
      std::fflush(nullptr);
      std::_Exit(status);
    }
#endif
    return status;
  } catch (const std::exception& error) {
    // The engine could not start or stop.
    std::cerr << "Error: " << error.what() << '\n';
    return 1;
  }
}
