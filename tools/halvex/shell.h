#pragma once
// THalvexShell: runs the shell's lines against the in-memory database
// "MEMORY" through the engine's dataset components. Results go to `out`,
// failures to `err` as "Error: " and the exception's message. Names typed
// are converted into the engine's code page and everything printed out of
// it (terminal_text.h); file names are used as typed.
//
// REQUIRES: the engine is started for the shell's whole life.
// Not thread-safe.

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/halvex/line_source.h"
#include "tools/halvex/terminal_text.h"

namespace halvex::shell {

struct TCommandLine;

class THalvexShell {
 public:
  // `crlf`: scripts keep CR LF line ends.
  THalvexShell(std::ostream& out, std::ostream& err, TTerminalText& text, bool crlf)
      : out_(out), err_(err), text_(text), crlf_(crlf) {}

  // Loads the table streams named on the command line, in order. A failure
  // is reported and ends the loading; returns whether all loaded.
  bool LoadFiles(std::span<const std::string> files);
  // Reads and runs lines until the end of input or .quit and returns the
  // exit status. Interactive: a failure is reported and the session goes on,
  // the status is 0. Otherwise the first failure ends the run with 1.
  int Run(TLineSource& source, bool interactive);

 private:
  // What the shell does next after a line.
  enum class TNext { Continue, Quit };

  // Raises on failure.
  TNext RunLine(std::string_view line);
  TNext RunCommand(const TCommandLine& command);
  void RunSql(const std::string& text);
  void ReportError(const std::exception& error);

  void Load(const std::string& path);
  void Save(std::span<const std::string> arguments);
  void PrintTables();
  // `table` empty: every table in catalogue order.
  void PrintScripts(const std::string& table, bool dump);
  void PrintCount(const std::string& table);
  void Export(const std::string& table, const std::string& field, const std::string& directory);
  // `arguments`: INDEX and LIMIT as .scan takes them.
  void Scan(const std::string& table, std::span<const std::string> arguments);
  void PrintIndexes(const std::string& table);
  void Check(const std::string& table);
  // Runs the lines of a file; a statement left open at its end runs too.
  void Read(const std::string& path);

  std::ostream& out_;
  std::ostream& err_;
  TTerminalText& text_;  // not owned
  const bool crlf_;
  // The file names of the command running, as typed: engine messages quote
  // them, and they are printed back unconverted.
  std::vector<std::string> fileNames_;
  // The lines of an SQL statement not yet ended by ";".
  std::string pendingSql_;
  // How deep .read commands are nested; a file that reads itself stops.
  int readDepth_ = 0;
};

}  // namespace halvex::shell
