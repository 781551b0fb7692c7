/*
 * Holds the dot-command table and the parsing built on it. ParseCommandLine splits a line into
 * words with SplitWords, finds the first word by exact name in kCommands, and checks the number of
 * remaining words against that entry's bounds. It returns a pointer into the static table together
 * with the arguments. CommandHelpText and Usage print from the same entries, so help text, usage
 * errors and argument kinds all come from one entry per command. ParseCompression reads the
 * optional algorithm and mode of .save against kAlgorithms, where an entry's position is its
 * algorithm number.
 */
#include "tools/halvex/commands.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace halvex::shell {
namespace {

// Entries appear in help in this order. In every entry Kinds has exactly MaxArguments letters, and
// IsNameArgument treats any position past Kinds as not a name.
constexpr std::array kCommands{
    TCommandInfo{".load", "FILE",
                 "Load a table stream into MEMORY; a table of the stored name is\n"
                 "replaced.",
                 1, 1, "P"},
    TCommandInfo{".save", "TABLE FILE [ALGORITHM [MODE]]",
                 "Save a table as a table stream. ALGORITHM is NONE, ZLIB, BZIP or\n"
                 "PPM (any case, default ZLIB); MODE defaults to 9 for ZLIB and BZIP,\n"
                 "5 for PPM, 0 for NONE. The file is written aside and renamed over\n"
                 "FILE, so it is never left half written.",
                 2, 4, "NPWW"},
    TCommandInfo{".tables", "", "List the tables of MEMORY, one per line, in catalogue order.", 0, 0, ""},
    TCommandInfo{".schema", "[TABLE]",
                 "Print the SQL that creates the table and its indexes (every table\n"
                 "when TABLE is left out).",
                 0, 1, "N"},
    TCommandInfo{".dump", "[TABLE]",
                 "Print the SQL that drops and recreates the table, its indexes and\n"
                 "its records, BLOB values included (every table when TABLE is left\n"
                 "out).",
                 0, 1, "N"},
    TCommandInfo{".count", "TABLE", "Print the number of records of the table.", 1, 1, "N"},
    TCommandInfo{".scan", "TABLE [INDEX] [LIMIT]",
                 "Print the records in the order of INDEX (storage order without one),\n"
                 "at most LIMIT of them (a number as the second argument is the LIMIT):\n"
                 "a line of field names, then a line per record with the fields\n"
                 "separated by a tab, NULL as an empty field, BLOB and memo fields as\n"
                 "their size in bytes; tab, line feed, carriage return and backslash in\n"
                 "a value are written \\t, \\n, \\r and \\\\.",
                 1, 3, "NNW"},
    TCommandInfo{".indexes", "[TABLE]",
                 "List the indexes of the table (of every table when TABLE is left\n"
                 "out), one per line: table, index, its columns with their DESC and\n"
                 "NOCASE options, UNIQUE or PRIMARY, its page count and depth.",
                 0, 1, "N"},
    TCommandInfo{".check", "[TABLE]",
                 "Check the table (every table when TABLE is left out): its record\n"
                 "store; each index's B-tree (structure, key order, sibling links,\n"
                 "counts) and that it lists exactly the table's records; each BLOB\n"
                 "value (its blocks decode, sizes and checksums agree). Print \"ok\", or\n"
                 "one line per problem found, and then fail.",
                 0, 1, "N"},
    TCommandInfo{".export", "TABLE FIELD DIR",
                 "Write each non-NULL value of a BLOB or memo field to DIR/N.EXT, N\n"
                 "the record number in storage order, EXT jpg for JPEG bytes, txt for\n"
                 "memo texts (written in UTF-8), else bin; DIR is created when\n"
                 "missing. Print how many files were written.",
                 3, 3, "NNP"},
    TCommandInfo{".read", "FILE",
                 "Run the lines of FILE (SQL statements and commands) as if typed; the\n"
                 "first failure stops the file.",
                 1, 1, "P"},
    TCommandInfo{".help", "", "Show the commands.", 0, 0, ""},
    TCommandInfo{".quit", "", "Leave the shell.", 0, 0, ""},
};

// One compression algorithm: the name matched after upper-casing, and the mode used when none is
// given plus the inclusive range a given mode must fall in.
struct TAlgorithm {
  std::string_view Name;
  std::uint8_t DefaultMode;
  std::uint8_t MinMode;
  std::uint8_t MaxMode;
};

// Indexed by algorithm number; the modes are those the compressors accept.
constexpr std::array<TAlgorithm, 4> kAlgorithms{{
    {"NONE", 0, 0, 0},
    {"ZLIB", 9, 0, 9},
    {"BZIP", 9, 1, 9},
    {"PPM", 5, 1, 9},
}};

// ASCII only, whatever the C library's locale: a byte of a multibyte
// character is neither a blank nor a letter to change.
std::string Upper(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

// Space, and the control characters tab through carriage return (tab, line feed, vertical tab,
// form feed, carriage return).
bool IsBlank(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The command name, followed by its argument pattern when it has one, as shown in help and in
// "usage:" errors.
std::string Usage(const TCommandInfo& info) {
  std::string usage(info.Name);
  if (!info.Arguments.empty()) usage.append(" ").append(info.Arguments);
  return usage;
}

// A quote opens inside a word and the word goes on after it closes, so a"b c"d is the single word
// `ab cd`. A line of blanks only yields no words.
std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) return words;
    std::string word;
    while (i < line.size() && !IsBlank(line[i])) {
      const char c = line[i++];
      if (c != '"' && c != '\'') {
        word.push_back(c);
        continue;
      }
      // Scans to the matching quote of the same kind; the other kind of quote inside is kept as a
      // plain character.
      bool closed = false;
      while (i < line.size()) {
        char inner = line[i++];
        if (inner == c) {
          closed = true;
          break;
        }
        // Only inside double quotes, and only before " or \, does a backslash escape. Any other
        // backslash is kept, so "a\tb" holds a backslash and a t.
        if (c == '"' && inner == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) inner = line[i++];
        word.push_back(inner);
      }
      // The whole line is quoted in the error, because the word built so far would not show where
      // the quote opened.
      if (!closed) throw ECommandError(std::string("unterminated ") + c + " in: " + std::string(line));
    }
    words.push_back(std::move(word));
  }
}

}  // namespace

std::span<const TCommandInfo> CommandTable() { return kCommands; }

// Positions past the Kinds string count as not a name.
bool IsNameArgument(const TCommandInfo& info, std::size_t index) noexcept {
  return index < info.Kinds.size() && info.Kinds[index] == 'N';
}

std::string CommandHelpText() {
  std::string text;
  // Each command gets a two-space usage line, followed by each summary line indented six spaces.
  for (const TCommandInfo& info : kCommands) {
    text += "  " + Usage(info) + "\n";
    std::string_view summary = info.Summary;
    while (!summary.empty()) {
      // When no line feed is left, find returns npos and min turns it into the summary's length,
      // so the last line is taken whole.
      const std::size_t end = std::min(summary.find('\n'), summary.size());
      text.append("      ").append(summary.substr(0, end)).push_back('\n');
      // Capping at the size keeps remove_prefix in range for the last line. For "a\nb": end 1
      // prints a and removes 2 characters; then end becomes 1 (from npos), b is printed and
      // min(2,1) removes the 1 remaining.
      summary.remove_prefix(std::min(end + 1, summary.size()));
    }
  }
  return text;
}

TCommandLine ParseCommandLine(std::string_view line) {
  std::vector<std::string> words = SplitWords(line);
  // Covers a blank line as well, since SplitWords returns no words for it.
  if (words.empty()) throw ECommandError("empty command");
  const auto found = std::find_if(kCommands.begin(), kCommands.end(),
                                  [&](const TCommandInfo& info) { return info.Name == words.front(); });
  // The match is exact and case-sensitive, so ".Help" is unknown.
  if (found == kCommands.end()) throw ECommandError("unknown command '" + words.front() + "'; enter .help for the list");
  // The command name is dropped so that the counts, and the argument indexes used with Kinds,
  // start at its first argument.
  words.erase(words.begin());
  if (words.size() < found->MinArguments || words.size() > found->MaxArguments)
    throw ECommandError("usage: " + Usage(*found));
  // The pointer refers to the static table and stays valid for the program's life.
  return {&*found, std::move(words)};
}

TCompression ParseCompression(std::span<const std::string> arguments) {
  // With no arguments the algorithm is entry 1, ZLIB.
  std::uint8_t algorithm = 1;
  if (!arguments.empty()) {
    const std::string name = Upper(arguments[0]);
    const auto found = std::find_if(kAlgorithms.begin(), kAlgorithms.end(),
                                    [&](const TAlgorithm& entry) { return entry.Name == name; });
    if (found == kAlgorithms.end())
      throw ECommandError("unknown compression algorithm '" + arguments[0] + "' (NONE, ZLIB, BZIP or PPM)");
    // The position in kAlgorithms becomes the algorithm number: NONE 0, ZLIB 1, BZIP 2, PPM 3.
    algorithm = static_cast<std::uint8_t>(found - kAlgorithms.begin());
  }
  const TAlgorithm& entry = kAlgorithms[algorithm];
  // Without a MODE the entry's default is used, for example 5 for PPM.
  if (arguments.size() < 2) return {algorithm, entry.DefaultMode};
  const std::string& text = arguments[1];
  int mode = -1;
  // The whole text must parse as a number. "9x" stops early and "+5" does not parse at all, so
  // both are rejected, as are a value too large for int and a mode outside the range, such as 0
  // for BZIP or 1 for NONE.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mode);
  if (error != std::errc() || end != text.data() + text.size() || mode < entry.MinMode || mode > entry.MaxMode)
    throw ECommandError("invalid mode '" + text + "' for " + std::string(entry.Name) + " (" +
                        std::to_string(entry.MinMode) + " to " + std::to_string(entry.MaxMode) + ")");
  return {algorithm, static_cast<std::uint8_t>(mode)};
}

}  // namespace halvex::shell
