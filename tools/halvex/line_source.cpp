#include "tools/halvex/line_source.h"

#include <readline/history.h>
#include <readline/readline.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace halvex::shell {
namespace {

void DropCarriageReturn(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

// Bounds what the history file may grow to.
constexpr int kHistoryLines = 1000;

}  // namespace

std::optional<std::string> TTextLineSource::ReadLine(const char*) {
  if (position_ >= text_.size()) return std::nullopt;
  const std::size_t end = std::min(text_.find('\n', position_), text_.size());
  std::string line = text_.substr(position_, end - position_);
  position_ = end + 1;
  DropCarriageReturn(line);
  return line;
}

std::optional<std::string> TStreamLineSource::ReadLine(const char*) {
  std::string line;
  if (!std::getline(input_, line)) return std::nullopt;
  DropCarriageReturn(line);
  return line;
}

TReadlineSource::TReadlineSource() {
  // Prompts and echo go with the messages, so that standard output carries
  // results only, even when it is redirected.
  rl_outstream = stderr;
  // Readline edits a character of several bytes as one only when the C
  // library knows the locale's character set; nothing else here depends on
  // the C library's character classes.
  std::setlocale(LC_CTYPE, "");
  // Tab would complete file names of the current directory, which is rarely
  // what a command wants; keep it literal.
  rl_bind_key('\t', rl_insert);
  using_history();
  if (const char* home = std::getenv("HOME"); home && *home) {
    historyFile_ = std::string(home) + "/.halvex_history";
    read_history(historyFile_.c_str());
  }
}

TReadlineSource::~TReadlineSource() {
  if (historyFile_.empty()) return;
  // A history that cannot be written is not worth a message at exit.
  write_history(historyFile_.c_str());
  history_truncate_file(historyFile_.c_str(), kHistoryLines);
}

std::optional<std::string> TReadlineSource::ReadLine(const char* prompt) {
  std::unique_ptr<char, decltype(&std::free)> raw(readline(prompt), &std::free);
  if (!raw) {
    // End of input typed at the prompt: end the prompt's line.
    std::fputc('\n', rl_outstream);
    return std::nullopt;
  }
  return std::string(raw.get());
}

void TReadlineSource::AddHistory(const std::string& entry) {
  if (entry.find_first_not_of(" \t") != std::string::npos) add_history(entry.c_str());
}

}  // namespace halvex::shell
