/*
 * Runs the shell's lines: Run takes each line from a TLineSource and hands it to RunLine, which
 * sends a dot-command to RunCommand and feeds anything else to a TStatementSplitter whose complete
 * statements go one by one to RunSql. RunSql converts a statement into the engine's code page,
 * binds the .param values, and either opens the query and writes its rows or executes it and
 * writes the rows affected, to whichever stream Results picks. Every failure travels as an
 * exception up to Run or LoadFiles, where ReportError prints it; a failed SQL statement becomes an
 * ESqlError carrying its line and a caret. While .read runs, nested calls share scriptQuery_ and
 * readDepth_, and each command first closes the INSERT target the script keeps.
 */
#include "tools/halvex/shell.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "engine/access/cursor.h"
#include "engine/client/names.h"
#include "engine/client/query.h"
#include "engine/sql/lexer.h"
#include "engine/sql/reserved_words.h"
#include "platform/db/field.h"
#include "platform/db/field_type.h"
#include "platform/rtl/code_page.h"
#include "platform/rtl/exception.h"
#include "tools/halvex/atomic_file.h"
#include "tools/halvex/catalogue.h"
#include "tools/halvex/check.h"
#include "tools/halvex/commands.h"
#include "tools/halvex/error_position.h"
#include "tools/halvex/indexes.h"
#include "tools/halvex/plan_text.h"
#include "tools/halvex/scan.h"
#include "tools/halvex/script_text.h"

namespace halvex::shell {
namespace {

constexpr const char* kPrompt = "halvex> ";
// Both prompts are eight characters wide, so continued lines stay aligned; this one is shown while
// the splitter holds an unfinished statement.
constexpr const char* kContinuationPrompt = "   ...> ";

// Strips only spaces and tabs, at both ends; for example "  .tables\t" gives ".tables", and an
// all-blank text gives an empty view.
std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // Cannot reach npos here: a character that is not blank was found above, so the last one exists
  // too.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// These types are exported as text (".txt", converted to UTF-8); every other BLOB type is written
// as raw bytes.
bool IsMemo(platform::TFieldType type) {
  return type == platform::ftMemo || type == platform::ftFmtMemo || type == platform::ftWideMemo ||
         type == platform::ftOraClob;
}

// Sizes the buffer from GetSize and loops because Read may return fewer bytes than asked; a Read
// of 0 or less before the buffer is full means the stream is shorter than it claimed, which
// raises.
std::vector<std::uint8_t> ReadAll(platform::TStream& stream) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream.GetSize()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::int64_t read = stream.Read(bytes.data() + done, static_cast<std::int64_t>(bytes.size() - done));
    if (read <= 0) throw platform::EDatabaseError("BLOB value ended early");
    done += static_cast<std::size_t>(read);
  }
  return bytes;
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  // Closed before the state is tested, so a failure while flushing the buffered bytes also shows
  // in the stream state and raises.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) throw platform::EOSError("cannot write '" + path.string() + "'", 0);
}

bool IsJpeg(const std::vector<std::uint8_t>& bytes) {
  // Values of fewer than three bytes are never taken as JPEG.
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// A memo's text, held in the engine's code page or as UTF-16 units, in UTF-8.
std::vector<std::uint8_t> MemoAsUtf8(const std::vector<std::uint8_t>& bytes, platform::TFieldType type,
                                     std::int32_t codePage) {
  std::u16string wide;
  // Wide memos are read as little-endian UTF-16 units: bytes 41 00 give u'A'; an odd last byte is
  // dropped by the halving.
  if (type == platform::ftWideMemo) {
    wide.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < wide.size(); ++i)
      wide[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  } else {
    // Every other memo type is decoded from the engine's code page passed by the caller.
    wide = platform::AnsiToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), codePage);
  }
  const std::string utf8 = platform::WideToUtf8(wide);
  return std::vector<std::uint8_t>(utf8.begin(), utf8.end());
}

// An SQL statement that failed: the engine's message, in terminal text,
// with the line of the statement and a caret under the column it names.
class ESqlError : public EShellError {
 public:
  using EShellError::EShellError;
};

// .read files nested deeper than this are refused: a file that reads
// itself would otherwise exhaust the stack.
constexpr int kMaxReadDepth = 16;

bool ParseOnOff(const std::string& word) {
  std::string lower;
  // Only ASCII letters are lowered, so "On", "OFF" and "off" are all accepted; any other word
  // raises.
  for (const char c : word) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "on") return true;
  if (lower == "off") return false;
  throw ECommandError("expected on or off, not '" + word + "'");
}

bool IsUtf8(const std::string& charset) {
  std::string upper;
  // Case, hyphens and underscores are ignored, so "utf-8", "UTF_8" and "Utf8" all count as UTF-8.
  for (const char c : charset)
    if (c != '-' && c != '_') upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return upper == "UTF8";
}

// The blanks that put a caret under the column-th character of line (1-based,
// as the engine counts: one character a column); tabs stay tabs.
std::string CaretPadding(std::string_view line, std::int32_t column, bool utf8) {
  std::string padding;
  std::size_t i = 0;
  // One pass per character before the column: column 3 on "ab" pads for 'a' and 'b', putting the
  // caret under the third character; a column beyond the line's end stops at the end.
  for (std::int32_t n = 1; n < column && i < line.size(); ++n) {
    std::size_t length = 1;
    if (utf8) {
      const auto lead = static_cast<unsigned char>(line[i]);
      // The lead byte gives the sequence length; a byte that is not a valid lead counts as one
      // character of its own.
      length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    }
    const std::string_view character = line.substr(i, length);
    if (character == "\t") padding += '\t';
    else padding.append(utf8 ? DisplayWidth(character) : 1, ' ');
    i += length;
  }
  return padding;
}

// The message of a failed statement; for one that names a position (see
// ErrorPosition), followed by that line of the statement and a caret.
std::string WithCaret(const std::string& message, const std::string& statement,
                      const std::optional<TErrorPosition>& position, bool utf8) {
  // Without a position the message stands alone.
  if (!position) return message;
  std::size_t start = 0;
  // Walks to the start of the 1-based line the position names; if the statement has fewer lines,
  // only the message is returned.
  for (std::int32_t n = 1; n < position->Line; ++n) {
    start = statement.find('\n', start);
    if (start == std::string::npos) return message;
    ++start;
  }
  // Without a further LF the length is huge and substr clamps it to the end of the statement, so
  // the last line is taken whole.
  std::string text = statement.substr(start, statement.find('\n', start) - start);
  // A CR from a CR LF line end is dropped so that it is not printed before the caret line.
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return message + "\n" + text + "\n" + CaretPadding(text, position->Column, utf8) + "^";
}

// Whether the statement reads rows (a query expression) and is opened, or
// is executed. A text the lexer refuses counts as a query: opening it
// raises the same error, with its position.
bool ReadsRows(const std::string& engineText) {
  try {
    THalvexLexer lexer(engineText);
    // An empty statement, or one without a first token, is also opened as a query.
    if (!lexer.NextStatement()) return true;
    TToken first;
    if (!lexer.GetToken(first)) return true;
    // A leading "(" or the SELECT keyword means the statement is opened; anything else goes to
    // ExecSQL.
    return first.Kind == tktLeftParenthesis || THalvexLexer::IsKeyword(first, kwSELECT);
  } catch (const platform::Exception&) {
    return true;
  }
}

std::optional<std::int64_t> ParseLimit(const std::string& text) {
  std::int64_t limit = 0;
  // from_chars takes neither blanks nor a '+', and it fails on overflow.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  // Accepts only whole text that is a decimal number of 0 or more: "10" gives 10; "", "10x", "-1"
  // and "+5" give nullopt.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || limit < 0) return std::nullopt;
  return limit;
}

}  // namespace

bool THalvexShell::LoadFiles(std::span<const std::string> files) {
  for (const std::string& file : files) {
    // Only this file name is kept as typed, so an engine message that quotes it is printed back
    // unconverted.
    fileNames_.assign(1, file);
    try {
      Load(file);
    } catch (const std::exception& error) {
      ReportError(error);
      // The first failure ends the loading; files after it are not tried.
      return false;
    }
  }
  return true;
}

int THalvexShell::Run(TLineSource& source, bool interactive) {
  TStatementSplitter splitter;
  // The lines of the history entry being typed: a whole statement is one.
  std::string entry;
  while (true) {
    // The continuation prompt shows that the next line continues an unfinished statement.
    const std::optional<std::string> line = source.ReadLine(splitter.Pending() ? kContinuationPrompt : kPrompt);
    TNext next = TNext::Continue;
    bool failed = false;
    try {
      if (!line) {
        // A statement left open at the end of input still runs.
        const std::string last = splitter.Finish();
        if (!last.empty()) RunSql(last);
        next = TNext::Quit;
      } else {
        // Lines are trimmed and joined by one blank, so a statement typed over several lines
        // becomes one history entry.
        if (!entry.empty()) entry += ' ';
        entry += Trim(*line);
        next = RunLine(*line, splitter);
      }
      // Results that cannot be written (a full disk) must not pass for success.
      CheckResults();
    } catch (const std::exception& error) {
      ReportError(error);
      failed = true;
      // What was typed after the failing statement is dropped with it.
      splitter.Clear();
    }
    // History gets an entry only once no statement is left open, i.e. after a statement or command
    // is whole.
    if (!splitter.Pending()) {
      source.AddHistory(entry);
      entry.clear();
    }
    // Without interactivity the first failure ends the run with 1; an interactive session also
    // ends once standard output is in a failed state, since nothing more could be shown.
    if (failed && (!interactive || !out_)) return Leave(1);
    if (next == TNext::Quit) return Leave(0);
  }
}

// Even a 0 status becomes 1 when the .output file cannot be completed.
int THalvexShell::Leave(int status) {
  try {
    // A results file is complete only once it is closed.
    SetOutput({});
  } catch (const std::exception& error) {
    ReportError(error);
    return 1;
  }
  return status;
}

void THalvexShell::CheckResults() {
  // Flushed before the state is tested, so a write that failed inside the buffer is also caught.
  out_.flush();
  if (!out_) throw platform::EOSError("cannot write the results to standard output", 0);
  if (outputFile_) {
    outputFile_->flush();
    if (!*outputFile_) throw platform::EOSError("cannot write the results to '" + outputName_ + "'", 0);
  }
}

THalvexShell::TNext THalvexShell::RunLine(std::string_view line, TStatementSplitter& splitter) {
  const std::string_view text = Trim(line);
  // Dot-commands and blank lines are recognised only between statements; inside an unfinished
  // statement such a line is SQL text and goes to the splitter.
  if (!splitter.Pending()) {
    if (text.empty()) return TNext::Continue;
    if (text.front() == '.') return RunCommand(ParseCommandLine(text));
  }
  // The list is refilled for each line, so only the statements this line completes are run; a
  // failing one stops the rest of the line.
  statements_.Clear();
  // The line goes in untrimmed, so the splitter sees the statement text exactly as typed.
  splitter.AddLine(line, statements_);
  for (const std::string& statement : statements_) RunSql(statement);
  return TNext::Continue;
}

THalvexShell::TNext THalvexShell::RunCommand(const TCommandLine& command) {
  // A command finds the tables as the statements before it left them.
  ReleaseScriptTarget();
  const std::string_view name = command.Info->Name;
  fileNames_.clear();
  std::vector<std::string> arguments;
  for (std::size_t i = 0; i < command.Arguments.size(); ++i) {
    const std::string& word = command.Arguments[i];
    // Arguments that name tables, fields or indexes are converted into the engine's code page;
    // every other argument (file names, modes, values) is kept as typed and remembered for
    // ReportError.
    if (IsNameArgument(*command.Info, i)) {
      arguments.push_back(text_.In(word));
    } else {
      arguments.push_back(word);
      fileNames_.push_back(word);
    }
  }
  // Empty when no arguments were given; commands such as .tables, .schema and .check take that to
  // mean all tables.
  const std::string first = arguments.empty() ? std::string() : arguments[0];
  if (name == ".load") {
    Load(first);
  } else if (name == ".save") {
    Save(arguments);
  } else if (name == ".tables") {
    PrintTables();
  } else if (name == ".schema" || name == ".dump") {
    PrintScripts(first, name == ".dump");
  } else if (name == ".count") {
    PrintCount(first);
  } else if (name == ".export") {
    Export(arguments[0], arguments[1], arguments[2]);
  } else if (name == ".scan") {
    Scan(first, std::span(arguments).subspan(1));
  } else if (name == ".indexes") {
    PrintIndexes(first);
  } else if (name == ".check") {
    Check(first);
  } else if (name == ".mode") {
    const std::optional<TOutputMode> mode = OutputModeByName(first);
    if (!mode) throw ECommandError("unknown output mode '" + first + "' (box, tabs, csv or json)");
    output_.Mode = *mode;
  } else if (name == ".headers") {
    output_.Headers = ParseOnOff(first);
  } else if (name == ".nullvalue") {
    output_.NullText = first;
  } else if (name == ".timer") {
    timer_ = ParseOnOff(first);
  } else if (name == ".param") {
    SetParameter(arguments);
  } else if (name == ".plan") {
    Plan(first);
  } else if (name == ".read") {
    // Returning Read's result lets a .quit inside a script end the whole shell.
    return Read(first);
  } else if (name == ".output") {
    SetOutput(first);
  } else if (name == ".help") {
    out_ << CommandHelpText();
  } else if (name == ".quit") {
    return TNext::Quit;
  }
  return TNext::Continue;
}

void THalvexShell::RunSql(const std::string& statement) {
  // Refuses what the code page cannot hold before anything else.
  const std::string engineText = text_.In(statement);
  const auto started = std::chrono::steady_clock::now();
  try {
    std::optional<THalvexQuery> own;
    // Inside a .read file the statement runs through the script's shared query; otherwise through
    // its own query, which dies with this call.
    THalvexQuery& query = scriptQuery_ != nullptr ? *scriptQuery_ : own.emplace();
    query.SetDatabaseName("MEMORY");
    // As a grid would: a query that needs no copy reads its table in place.
    query.SetRequestLive(true);
    query.SetSQL(engineText);
    BindParameters(query);
    if (ReadsRows(engineText)) {
      query.Open();
      WriteResult(query, output_, text_, Results());
      // A script's query must not keep its result's table open.
      query.Close();
    } else {
      query.ExecSQL();
      WriteRowsAffected(query.RowsAffected(), output_, Results());
    }
  } catch (const EShellError&) {
    throw;
  } catch (const platform::Exception& error) {
    // The position is found in the converted text, but the caret line is taken from the statement
    // as typed.
    throw ESqlError(WithCaret(text_.Out(error.Message()), statement, ErrorPosition(error.Message(), engineText),
                              IsUtf8(text_.Charset())));
  }
  CheckResults();
  // Timing covers running and writing the result, and is printed only after a statement succeeds,
  // e.g. "Time: 0.001234 s", to err_ so that results files stay clean.
  if (timer_) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", elapsed.count());
    err_ << "Time: " << seconds << " s\n";
    err_.flush();
  }
}

void THalvexShell::BindParameters(THalvexQuery& query) const {
  platform::TParams& params = query.Params();
  // Every parameter the SQL names must have been set by .param; names are matched with SameName.
  for (std::int32_t i = 0; i < params.Count(); ++i) {
    platform::TParam& param = params[i];
    const auto found = std::find_if(parameters_.begin(), parameters_.end(),
                                    [&](const TParameter& p) { return SameName(p.Name, param.Name()); });
    if (found == parameters_.end()) {
      const std::string name = text_.Out(param.Name());
      throw ECommandError("parameter :" + name + " is not set; set it with .param set :" + name + " VALUE");
    }
    switch (found->Kind) {
      // A Null value clears the parameter, so the statement sees NULL.
      case TParameter::TKind::Null: param.Clear(); break;
      case TParameter::TKind::Integer: param.SetAsLargeInt(found->Integer); break;
      case TParameter::TKind::Float: param.SetAsFloat(found->Float); break;
      case TParameter::TKind::Text: param.SetAsString(found->Text); break;
    }
  }
}

void THalvexShell::SetParameter(std::span<const std::string> arguments) {
  const std::string usage = "usage: .param set :NAME VALUE | list | clear";
  const std::string& verb = arguments[0];
  // list and clear take no further words; with extra ones they fall through to the usage error
  // below.
  if (verb == "list" && arguments.size() == 1) return ListParameters();
  if (verb == "clear" && arguments.size() == 1) {
    parameters_.clear();
    return;
  }
  if (verb != "set" || arguments.size() != 3) throw ECommandError(usage);
  std::string_view typed = arguments[1];
  // The colon is optional, ":id" and "id" name the same parameter, but ":" alone is refused.
  if (typed.starts_with(':')) typed.remove_prefix(1);
  if (typed.empty()) throw ECommandError(usage);
  TParameter parameter;
  parameter.Name = text_.In(typed);
  const std::string& value = arguments[2];
  parameter.Literal = value;
  std::string upper;
  for (const char c : value) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (upper == "NULL") {
    parameter.Kind = TParameter::TKind::Null;
  } else if (value.front() == '\'') {
    std::string text;
    std::size_t i = 1;
    bool closed = false;
    while (i < value.size()) {
      const char c = value[i++];
      if (c != '\'') {
        text += c;
      } else if (i < value.size() && value[i] == '\'') {
        text += c;
        ++i;
      } else {
        closed = true;
        break;
      }
    }
    // The closing quote must be the last character, so "'a'b" and an unterminated "'a" are both
    // refused.
    if (!closed || i != value.size())
      throw ECommandError("VALUE must be one quoted string (' inside doubled), not " + value);
    parameter.Kind = TParameter::TKind::Text;
    parameter.Text = text_.In(text);
  } else {
    const char* begin = value.data();
    const char* end = begin + value.size();
    // from_chars does not take a '+', so one is skipped by hand: "+7" becomes the integer 7.
    if (*begin == '+') ++begin;
    // The integer is tried first, so "42" is Integer and "4.2" or "1e3" is Float; an integer too
    // large for 64 bits fails here and is then read as a Float.
    if (const auto [at, error] = std::from_chars(begin, end, parameter.Integer); error == std::errc() && at == end) {
      parameter.Kind = TParameter::TKind::Integer;
    } else if (const auto [at2, error2] = std::from_chars(begin, end, parameter.Float);
               error2 == std::errc() && at2 == end) {
      parameter.Kind = TParameter::TKind::Float;
    } else {
      throw ECommandError("VALUE must be an SQL literal (a number, a quoted string or NULL), not " + value);
    }
  }
  const auto same = std::find_if(parameters_.begin(), parameters_.end(),
                                 [&](const TParameter& p) { return SameName(p.Name, parameter.Name); });
  // Setting a name again replaces its value in place, so .param list keeps the order in which
  // names were first set.
  if (same != parameters_.end()) *same = std::move(parameter);
  else parameters_.push_back(std::move(parameter));
}

void THalvexShell::ListParameters() {
  for (const TParameter& parameter : parameters_)
    Results() << ':' << text_.Out(parameter.Name) << ' ' << parameter.Literal << '\n';
}

void THalvexShell::Plan(const std::string& statement) {
  const std::string engineText = text_.In(statement);
  THalvexPlanNode plan;
  try {
    // Always its own query, even inside a .read file, so a plan never disturbs the script's kept
    // INSERT target.
    THalvexQuery query;
    query.SetDatabaseName("MEMORY");
    query.SetRequestLive(true);
    query.SetSQL(engineText);
    BindParameters(query);
    plan = query.Plan();
  } catch (const EShellError&) {
    throw;
  } catch (const platform::Exception& error) {
    throw ESqlError(WithCaret(text_.Out(error.Message()), statement, ErrorPosition(error.Message(), engineText),
                              IsUtf8(text_.Charset())));
  }
  // Only the plan is printed; the statement is never opened or executed.
  for (const std::string& line : PlanLines(plan)) Results() << text_.Out(line) << '\n';
}

THalvexShell::TNext THalvexShell::Read(const std::string& path) {
  // Checked before the file is opened: with 16 files already nested, the next .read is refused.
  if (readDepth_ >= kMaxReadDepth)
    throw ECommandError(".read nests more than " + std::to_string(kMaxReadDepth) + " files deep at '" + path +
                        "' (does a file read itself?)");
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ECommandError("cannot open '" + path + "'");
  ++readDepth_;
  // The guard lowers the depth again on every way out, exceptions included.
  struct TDepth {
    int& depth;
    ~TDepth() { --depth; }
  } depth{readDepth_};
  // The outermost file's statements run through one query, so that an
  // INSERT into the table the previous INSERT wrote to finds it open.
  std::unique_ptr<THalvexQuery> query;
  // Only the outermost Read makes the query; nested files run through the same one.
  if (scriptQuery_ == nullptr) {
    query = std::make_unique<THalvexQuery>();
    query->SetKeepsInsertTarget(true);
  }
  struct TScriptQuery {
    THalvexQuery*& current;
    bool owned;
    ~TScriptQuery() {
      if (owned) current = nullptr;
    }
  } scriptQuery{scriptQuery_, query != nullptr};
  if (query) scriptQuery_ = query.get();
  TStreamLineSource source(file);
  TStatementSplitter splitter;
  // Each file has its own splitter, so a statement must end within the file it began in.
  while (const std::optional<std::string> line = source.ReadLine("")) {
    if (RunLine(*line, splitter) == TNext::Quit) {
      // Closes the kept target before quitting so that a failure to close it is still reported.
      ReleaseScriptTarget();
      return TNext::Quit;
    }
  }
  // bad() tells a read error apart from simply reaching the end of the file.
  if (file.bad()) throw ECommandError("cannot read '" + path + "'");
  const std::string last = splitter.Finish();
  if (!last.empty()) RunSql(last);
  // The file's last INSERT target closes here, where a failure is reported.
  if (query) query->SetKeepsInsertTarget(false);
  return TNext::Continue;
}

void THalvexShell::ReleaseScriptTarget() {
  if (scriptQuery_ == nullptr || !scriptQuery_->KeepsInsertTarget()) return;
  // Turning keeping off closes the current target and may raise; turning it back on lets the
  // script's later INSERTs keep their target again.
  scriptQuery_->SetKeepsInsertTarget(false);
  scriptQuery_->SetKeepsInsertTarget(true);
}

void THalvexShell::SetOutput(const std::string& path) {
  if (outputFile_) {
    outputFile_->close();
    // The state is tested after close, since only then is the last buffered write known to have
    // succeeded.
    const bool failed = !*outputFile_;
    // The stream is dropped even when closing failed, so results go back to standard output and
    // the failure is raised only once.
    outputFile_.reset();
    if (failed) throw platform::EOSError("cannot write the results to '" + outputName_ + "'", 0);
  }
  // An empty path means results go to standard output from now on.
  if (path.empty()) return;
  auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  // On failure outputFile_ is already empty, so results keep going to standard output.
  if (!*file) throw ECommandError("cannot open '" + path + "' for writing");
  outputFile_ = std::move(file);
  outputName_ = path;
}

void THalvexShell::ReportError(const std::exception& error) {
  std::string message = error.what();
  // The shell's own messages are terminal text already; the engine's are in
  // its code page; the C++ library's speak the system's character set.
  const auto* engine = dynamic_cast<const platform::Exception*>(&error);
  // Only engine messages are converted; OutKeeping leaves the file names of the running command as
  // they were typed.
  if (engine && !dynamic_cast<const EShellError*>(&error)) {
    try {
      message = text_.OutKeeping(engine->Message(), fileNames_);
    } catch (const EShellError& unconverted) {
      // A message that cannot be converted is printed as it is, followed by why the conversion
      // failed.
      message += " (" + unconverted.Message() + ")";
    }
  }
  // Flushing the results first keeps the error after the output that came before it when both
  // streams reach one terminal.
  out_.flush();
  err_ << "Error: " << message << '\n';
  err_.flush();
}

void THalvexShell::Load(const std::string& path) {
  THalvexTable table;
  table.SetDatabaseName("MEMORY");
  // Only the first table loaded takes the journal; journalFile_ stays set afterwards, so later
  // loads are not journaled.
  const bool journaled = !journal_.empty() && journalFile_.empty();
  if (journaled) table.SetJournalFileName(journal_);
  table.LoadFromFile(path);
  if (journaled) {
    // Remembered so that Save can tell when the journaled table is written back to the file it
    // came from.
    journalFile_ = path;
    journalTable_ = table.TableName();
  }
  // An index rebuilt for this machine's collation is no failure, but the
  // user learns that the next save writes it differently.
  for (const std::string& notice : table.LoadNotices()) err_ << "Notice: " << text_.Out(notice) << '\n';
  err_.flush();
}

void THalvexShell::Save(std::span<const std::string> arguments) {
  // arguments[0] is the table, arguments[1] the file; the words after them choose the compression.
  const TCompression compression = ParseCompression(arguments.subspan(2));
  THalvexTable table;
  table.SetDatabaseName("MEMORY");
  table.SetTableName(CatalogueName(arguments[0]));
  // Paths are compared as typed strings, so "a.hx" and "./a.hx" are different files here.
  if (!journalFile_.empty() && arguments[1] == journalFile_ && table.TableName() == journalTable_) {
    // Its journal extends the file: the two are replaced together.
    table.SetJournalFileName(journal_);
    table.SaveToFile(arguments[1], compression.Algorithm, compression.Mode);
    return;
  }
  TAtomicFile file(arguments[1]);
  // The whole stream is written before Commit; if SaveToStream raises, Commit is never reached.
  table.SaveToStream(file.Stream(), compression.Algorithm, compression.Mode);
  file.Commit();
}

void THalvexShell::PrintTables() {
  for (const std::string& name : TableNames()) out_ << text_.Out(name) << '\n';
}

void THalvexShell::PrintScripts(const std::string& table, bool dump) {
  THalvexTableScriptOptions options;
  options.TableDefinition = true;
  options.BracketNames = true;
  options.Indexes = true;
  // .dump adds the drop statements, the data and the BLOB values; .schema writes only the table
  // definition and its indexes.
  options.DropTable = dump;
  options.DropIndexes = dump;
  options.Data = dump;
  options.BlobValues = dump;
  // An empty name means all tables, in the order TableNames gives them.
  const std::vector<std::string> names = table.empty() ? TableNames() : std::vector<std::string>{table};
  // Each script is made whole before any of it is printed, so a failure
  // leaves no half a script behind.
  for (const std::string& name : names) {
    const std::string script = OpenTable(name)->Cursor()->GetTableScript(options);
    // Without crlf_ the engine's CR LF line ends become LF, except those inside quoted values and
    // bracketed names.
    out_ << text_.Out(crlf_ ? script : WithLfLineEnds(script));
  }
}

void THalvexShell::PrintCount(const std::string& table) { out_ << OpenTable(table)->RecordCount() << '\n'; }

void THalvexShell::Export(const std::string& tableName, const std::string& fieldName, const std::string& directory) {
  const std::unique_ptr<THalvexTable> table = OpenTable(tableName);
  platform::TField& field = table->FieldByName(fieldName);
  if (!platform::IsBlobType(field.DataType()))
    throw ECommandError("field '" + text_.Out(field.FieldName()) + "' is not a BLOB or memo field");
  const bool memo = IsMemo(field.DataType());
  // An existing directory is no failure.
  std::filesystem::create_directories(directory);
  std::int64_t written = 0;
  for (table->First(); !table->EOF_(); table->Next()) {
    // Records whose field is NULL write no file and are not counted.
    if (field.IsNull()) continue;
    std::vector<std::uint8_t> bytes;
    {
      // The stream is scoped so that it is released before the table moves to the next record.
      const std::unique_ptr<platform::TStream> stream = table->CreateBlobStream(field, platform::bmRead);
      bytes = ReadAll(*stream);
    }
    const bool jpeg = IsJpeg(bytes);
    // Files are named after the record number: record 7 of a memo gives "7.txt", of another BLOB
    // "7.bin"; JPEG bytes give "7.jpg" even in a memo and are written unconverted.
    const std::string file = std::to_string(table->RecNo()) + (jpeg ? ".jpg" : memo ? ".txt" : ".bin");
    WriteFile(std::filesystem::path(directory) / file,
              memo && !jpeg ? MemoAsUtf8(bytes, field.DataType(), text_.CodePage()) : bytes);
    ++written;
  }
  // Prints how many files were written.
  out_ << written << '\n';
}

void THalvexShell::Scan(const std::string& tableName, std::span<const std::string> arguments) {
  std::string index;
  std::optional<std::int64_t> limit;
  // Two words are INDEX then LIMIT, and the LIMIT must be a valid number: ".scan t ByName 5".
  if (arguments.size() == 2) {
    index = arguments[0];
    limit = ParseLimit(arguments[1]);
    if (!limit) throw ECommandError("LIMIT must be a whole number of 0 or more, not '" + text_.Out(arguments[1]) + "'");
  } else if (arguments.size() == 1) {
    limit = ParseLimit(arguments[0]);
    // One word is a LIMIT when it reads as a number, otherwise an index name, so an index named
    // "5" can only be given together with a LIMIT.
    if (!limit) index = arguments[0];
  }
  const std::unique_ptr<THalvexTable> table = OpenTable(tableName, index);
  PrintRecords(*table, limit, text_, out_);
}

void THalvexShell::PrintIndexes(const std::string& tableName) {
  const std::vector<std::string> names = tableName.empty() ? TableNames() : std::vector<std::string>{tableName};
  std::vector<std::string> damaged;
  // The header is printed even when no table has indexes.
  out_ << IndexHeader() << '\n';
  for (const std::string& name : names) {
    for (const TIndexLine& line : IndexLines(name)) {
      out_ << text_.Out(line.Text) << '\n';
      // Damaged indexes are still listed in full; they are reported together as "table.index" once
      // every line has been printed.
      if (!line.Damage.empty()) damaged.push_back(text_.Out(line.Table + "." + line.Index));
    }
  }
  if (damaged.empty()) return;
  std::string list;
  for (const std::string& index : damaged) list += (list.empty() ? "" : ", ") + index;
  // Example: damage in two indexes raises "cannot walk the B-tree of t.a, t.b; .check tells what
  // is wrong".
  throw ECommandError("cannot walk the B-tree of " + list + "; .check tells what is wrong");
}

void THalvexShell::Check(const std::string& tableName) {
  const std::vector<std::string> names = tableName.empty() ? TableNames() : std::vector<std::string>{tableName};
  std::size_t problems = 0;
  for (const std::string& name : names) {
    // Each line CheckTable returns counts as one problem.
    for (const std::string& line : CheckTable(name)) {
      out_ << text_.Out(line) << '\n';
      ++problems;
    }
  }
  if (problems == 0) {
    out_ << "ok\n";
    return;
  }
  // Raises so that a non-interactive run ends with 1, e.g. ".check found 2 problems".
  throw ECommandError(".check found " + std::to_string(problems) + (problems == 1 ? " problem" : " problems"));
}

}  // namespace halvex::shell
