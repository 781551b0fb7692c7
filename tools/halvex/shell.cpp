#include "tools/halvex/shell.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "engine/access/cursor.h"
#include "engine/client/query.h"
#include "tools/halvex/sql_text.h"
#include "platform/db/field.h"
#include "platform/db/field_type.h"
#include "platform/rtl/code_page.h"
#include "platform/rtl/exception.h"
#include "tools/halvex/atomic_file.h"
#include "tools/halvex/catalogue.h"
#include "tools/halvex/check.h"
#include "tools/halvex/commands.h"
#include "tools/halvex/indexes.h"
#include "tools/halvex/scan.h"
#include "tools/halvex/script_text.h"

namespace halvex::shell {
namespace {

constexpr const char* kPrompt = "halvex> ";
constexpr const char* kContinuationPrompt = "   ...> ";

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool IsMemo(platform::TFieldType type) {
  return type == platform::ftMemo || type == platform::ftFmtMemo || type == platform::ftWideMemo ||
         type == platform::ftOraClob;
}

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
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) throw platform::EOSError("cannot write '" + path.string() + "'", 0);
}

bool IsJpeg(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// A memo's text, held in the engine's code page or as UTF-16 units, in UTF-8.
std::vector<std::uint8_t> MemoAsUtf8(const std::vector<std::uint8_t>& bytes, platform::TFieldType type,
                                     std::int32_t codePage) {
  std::u16string wide;
  if (type == platform::ftWideMemo) {
    wide.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < wide.size(); ++i)
      wide[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  } else {
    wide = platform::AnsiToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), codePage);
  }
  const std::string utf8 = platform::WideToUtf8(wide);
  return std::vector<std::uint8_t>(utf8.begin(), utf8.end());
}

std::optional<std::int64_t> ParseLimit(const std::string& text) {
  std::int64_t limit = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || limit < 0) return std::nullopt;
  return limit;
}

}  // namespace

bool THalvexShell::LoadFiles(std::span<const std::string> files) {
  for (const std::string& file : files) {
    fileNames_.assign(1, file);
    try {
      Load(file);
    } catch (const std::exception& error) {
      ReportError(error);
      return false;
    }
  }
  return true;
}

int THalvexShell::Run(TLineSource& source, bool interactive) {
  while (true) {
    const std::optional<std::string> line = source.ReadLine(pendingSql_.empty() ? kPrompt : kContinuationPrompt);
    TNext next = TNext::Continue;
    try {
      if (!line) {
        // A statement left open at the end of input still runs.
        if (!pendingSql_.empty()) RunSql(std::exchange(pendingSql_, {}));
        next = TNext::Quit;
      } else {
        next = RunLine(*line);
      }
      out_.flush();
      // Results that cannot be written (a full disk) must not pass for success.
      if (!out_) throw platform::EOSError("cannot write the results to standard output", 0);
    } catch (const std::exception& error) {
      ReportError(error);
      if (!interactive || !out_) return 1;
    }
    if (next == TNext::Quit) return 0;
  }
}

THalvexShell::TNext THalvexShell::RunLine(std::string_view line) {
  const std::string_view text = Trim(line);
  if (pendingSql_.empty()) {
    if (text.empty()) return TNext::Continue;
    if (text.front() == '.') return RunCommand(ParseCommandLine(text));
  }
  pendingSql_.append(line).push_back('\n');
  if (EndsStatement(pendingSql_)) RunSql(std::exchange(pendingSql_, {}));
  return TNext::Continue;
}

THalvexShell::TNext THalvexShell::RunCommand(const TCommandLine& command) {
  const std::string_view name = command.Info->Name;
  fileNames_.clear();
  std::vector<std::string> arguments;
  for (std::size_t i = 0; i < command.Arguments.size(); ++i) {
    const std::string& word = command.Arguments[i];
    if (IsNameArgument(*command.Info, i)) {
      arguments.push_back(text_.In(word));
    } else {
      arguments.push_back(word);
      fileNames_.push_back(word);
    }
  }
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
  } else if (name == ".read") {
    Read(arguments[0]);
  } else if (name == ".help") {
    out_ << CommandHelpText();
  } else if (name == ".quit") {
    return TNext::Quit;
  }
  return TNext::Continue;
}

void THalvexShell::RunSql(const std::string& text) {
  // Refuses what the code page cannot hold before anything else.
  THalvexQuery query;
  query.SetDatabaseName("MEMORY");
  query.SetSQL(text_.In(text));
  if (!ReturnsRows(text)) {
    query.ExecSQL();
    return;
  }
  query.Open();
  PrintRecords(query, std::nullopt, text_, out_);
}

void THalvexShell::Read(const std::string& path) {
  if (readDepth_ >= kMaxReadDepth) throw ECommandError("files read each other too deeply: " + path);
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ECommandError("cannot open " + path);
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw ECommandError("cannot read " + path);
  struct TDepth {
    int& depth;
    std::string saved;
    std::string& pending;
    TDepth(int& d, std::string& p) : depth(d), saved(std::exchange(p, {})), pending(p) { ++depth; }
    ~TDepth() {
      --depth;
      pending = std::move(saved);
    }
  } depth(readDepth_, pendingSql_);
  TTextLineSource lines(std::move(content));
  while (const std::optional<std::string> line = lines.ReadLine(nullptr)) {
    if (RunLine(*line) == TNext::Quit) break;
  }
  if (!pendingSql_.empty()) RunSql(std::exchange(pendingSql_, {}));
}

void THalvexShell::ReportError(const std::exception& error) {
  std::string message = error.what();
  // The shell's own messages are terminal text already; the engine's are in
  // its code page; the C++ library's speak the system's character set.
  const auto* engine = dynamic_cast<const platform::Exception*>(&error);
  if (engine && !dynamic_cast<const EShellError*>(&error)) {
    try {
      message = text_.OutKeeping(engine->Message(), fileNames_);
    } catch (const EShellError& unconverted) {
      message += " (" + unconverted.Message() + ")";
    }
  }
  out_.flush();
  err_ << "Error: " << message << '\n';
  err_.flush();
}

void THalvexShell::Load(const std::string& path) {
  THalvexTable table;
  table.SetDatabaseName("MEMORY");
  table.LoadFromFile(path);
}

void THalvexShell::Save(std::span<const std::string> arguments) {
  const TCompression compression = ParseCompression(arguments.subspan(2));
  THalvexTable table;
  table.SetDatabaseName("MEMORY");
  table.SetTableName(CatalogueName(arguments[0]));
  TAtomicFile file(arguments[1]);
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
  options.DropTable = dump;
  options.DropIndexes = dump;
  options.Data = dump;
  options.BlobValues = dump;
  const std::vector<std::string> names = table.empty() ? TableNames() : std::vector<std::string>{table};
  // Each script is made whole before any of it is printed, so a failure
  // leaves no half a script behind.
  for (const std::string& name : names) {
    const std::string script = OpenTable(name)->Cursor()->GetTableScript(options);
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
  std::filesystem::create_directories(directory);
  std::int64_t written = 0;
  for (table->First(); !table->EOF_(); table->Next()) {
    if (field.IsNull()) continue;
    std::vector<std::uint8_t> bytes;
    {
      const std::unique_ptr<platform::TStream> stream = table->CreateBlobStream(field, platform::bmRead);
      bytes = ReadAll(*stream);
    }
    const bool jpeg = IsJpeg(bytes);
    const std::string file = std::to_string(table->RecNo()) + (jpeg ? ".jpg" : memo ? ".txt" : ".bin");
    WriteFile(std::filesystem::path(directory) / file,
              memo && !jpeg ? MemoAsUtf8(bytes, field.DataType(), text_.CodePage()) : bytes);
    ++written;
  }
  out_ << written << '\n';
}

void THalvexShell::Scan(const std::string& tableName, std::span<const std::string> arguments) {
  std::string index;
  std::optional<std::int64_t> limit;
  if (arguments.size() == 2) {
    index = arguments[0];
    limit = ParseLimit(arguments[1]);
    if (!limit) throw ECommandError("LIMIT must be a whole number of 0 or more, not '" + text_.Out(arguments[1]) + "'");
  } else if (arguments.size() == 1) {
    limit = ParseLimit(arguments[0]);
    if (!limit) index = arguments[0];
  }
  const std::unique_ptr<THalvexTable> table = OpenTable(tableName, index);
  PrintRecords(*table, limit, text_, out_);
}

void THalvexShell::PrintIndexes(const std::string& tableName) {
  const std::vector<std::string> names = tableName.empty() ? TableNames() : std::vector<std::string>{tableName};
  std::vector<std::string> damaged;
  out_ << IndexHeader() << '\n';
  for (const std::string& name : names) {
    for (const TIndexLine& line : IndexLines(name)) {
      out_ << text_.Out(line.Text) << '\n';
      if (!line.Damage.empty()) damaged.push_back(text_.Out(line.Table + "." + line.Index));
    }
  }
  if (damaged.empty()) return;
  std::string list;
  for (const std::string& index : damaged) list += (list.empty() ? "" : ", ") + index;
  throw ECommandError("cannot walk the B-tree of " + list + "; .check tells what is wrong");
}

void THalvexShell::Check(const std::string& tableName) {
  const std::vector<std::string> names = tableName.empty() ? TableNames() : std::vector<std::string>{tableName};
  std::size_t problems = 0;
  for (const std::string& name : names) {
    for (const std::string& line : CheckTable(name)) {
      out_ << text_.Out(line) << '\n';
      ++problems;
    }
  }
  if (problems == 0) {
    out_ << "ok\n";
    return;
  }
  throw ECommandError(".check found " + std::to_string(problems) + (problems == 1 ? " problem" : " problems"));
}

}  // namespace halvex::shell
