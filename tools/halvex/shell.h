#pragma once
// THalvexShell: runs the shell's lines against the in-memory database
// "MEMORY" through the engine's dataset components. Results go to `out`,
// failures to `err` as "Error: " and the exception's message. Names typed
// are converted into the engine's code page and everything printed out of
// it (terminal_text.h); file names are used as typed.
//
// Lines that are not dot-commands are SQL: each statement (ended by ";",
// see statement_splitter.h) runs through its own THalvexQuery on "MEMORY",
// opened when it reads rows (SELECT, or "(" for a query expression) and
// executed with ExecSQL otherwise, with the parameters of .param. Results
// are written in the output mode (result_writer.h) to standard output or
// the .output file.
//
// REQUIRES: the engine is started for the shell's whole life.
// Not thread-safe.

#include <fstream>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/halvex/line_source.h"
#include "tools/halvex/result_writer.h"
#include "tools/halvex/statement_splitter.h"
#include "tools/halvex/terminal_text.h"

namespace halvex {
class THalvexQuery;
}

namespace halvex::shell {

struct TCommandLine;

class THalvexShell {
 public:
  // `crlf`: scripts keep CR LF line ends.
  THalvexShell(std::ostream& out, std::ostream& err, TTerminalText& text, bool crlf, TOutputMode mode)
      : out_(out), err_(err), text_(text), crlf_(crlf) {
    output_.Mode = mode;
  }

  // The change journal of the first table stream loaded (--journal).
  void SetJournal(std::string journal) { journal_ = std::move(journal); }
  // Loads the table streams named on the command line, in order. A failure
  // is reported and ends the loading; returns whether all loaded.
  bool LoadFiles(std::span<const std::string> files);
  // Reads and runs lines until the end of input or .quit and returns the
  // exit status; a .output file is closed by then. Interactive: a failure is reported and the session goes on,
  // the status is 0. Otherwise the first failure ends the run with 1.
  int Run(TLineSource& source, bool interactive);

 private:
  // What the shell does next after a line.
  enum class TNext { Continue, Quit };

  // A value of .param set.
  struct TParameter {
    std::string Name;     // in the engine's code page, without the colon
    std::string Literal;  // as .param list shows it
    enum class TKind : std::uint8_t { Null, Integer, Float, Text } Kind = TKind::Null;
    std::int64_t Integer = 0;
    double Float = 0;
    std::string Text;  // in the engine's code page
  };

  // Raises on failure. `statements` collects the SQL of the line.
  TNext RunLine(std::string_view line, TStatementSplitter& splitter);
  TNext RunCommand(const TCommandLine& command);
  void RunSql(const std::string& text);
  void ReportError(const std::exception& error);
  // The stream results go to: standard output or the .output file.
  std::ostream& Results() { return outputFile_ ? *outputFile_ : out_; }
  // Raises when the results could not be written.
  void CheckResults();
  // Closes the .output file at the end of a run; returns status, or 1 when
  // the file could not be completed.
  int Leave(int status);

  void SetParameter(std::span<const std::string> arguments);
  void ListParameters();
  void BindParameters(THalvexQuery& query) const;
  void Plan(const std::string& statement);
  TNext Read(const std::string& path);
  // Closes the INSERT target the running script keeps (a failing close
  // raises); nothing outside a script.
  void ReleaseScriptTarget();
  void SetOutput(const std::string& path);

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

  std::ostream& out_;
  std::ostream& err_;
  // --journal, the file it extends and the table loaded from it (both
  // empty until that load).
  std::string journal_;
  std::string journalFile_;
  std::string journalTable_;
  TTerminalText& text_;  // not owned
  const bool crlf_;
  // The file names of the command running, as typed: engine messages quote
  // them, and they are printed back unconverted.
  std::vector<std::string> fileNames_;
  TOutputSettings output_;
  bool timer_ = false;
  std::vector<TParameter> parameters_;
  // The .output file and its name as typed; none while results go to
  // standard output.
  std::unique_ptr<std::ofstream> outputFile_;
  std::string outputName_;
  // How deep .read files are nested now.
  int readDepth_ = 0;
  // While a .read file runs: the query its statements run through, which
  // keeps the target of consecutive INSERTs into one table open; null
  // otherwise. Owned by the outermost Read.
  THalvexQuery* scriptQuery_ = nullptr;
  // The statements of the line being run; their buffers serve every line.
  TStatementList statements_;
};

}  // namespace halvex::shell
