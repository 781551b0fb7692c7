#pragma once
// Where the shell's lines come from: the text of -c, a non-interactive
// stream, or the terminal through readline (prompt, line editing, history).

#include <istream>
#include <memory>
#include <optional>
#include <string>

namespace halvex::shell {

class TLineSource {
 public:
  virtual ~TLineSource() = default;
  // The next line without its end-of-line, or nothing at the end of input.
  // `prompt` is shown only by an interactive source.
  virtual std::optional<std::string> ReadLine(const char* prompt) = 0;
  // Keeps an entry in the history of an interactive source: a dot-command,
  // or a whole SQL statement however many lines it took.
  virtual void AddHistory(const std::string& entry) { static_cast<void>(entry); }
};

// The lines of a text held in memory ("\n" or "\r\n" separated).
class TTextLineSource : public TLineSource {
 public:
  explicit TTextLineSource(std::string text) : text_(std::move(text)) {}
  std::optional<std::string> ReadLine(const char* prompt) override;

 private:
  std::string text_;
  std::size_t position_ = 0;
};

// The lines of a stream, read silently.
class TStreamLineSource : public TLineSource {
 public:
  explicit TStreamLineSource(std::istream& input) : input_(input) {}
  std::optional<std::string> ReadLine(const char* prompt) override;

 private:
  std::istream& input_;  // not owned
};

// The terminal through readline; the prompt and the echo of what is typed
// go to standard error. History is kept in $HOME/.halvex_history
// when HOME is set: read at creation, written at destruction.
class TReadlineSource : public TLineSource {
 public:
  TReadlineSource();
  ~TReadlineSource() override;
  std::optional<std::string> ReadLine(const char* prompt) override;
  void AddHistory(const std::string& entry) override;

 private:
  std::string historyFile_;
};

}  // namespace halvex::shell
