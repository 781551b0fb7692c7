/*
 * Decides, for SQL text the shell has gathered, whether a statement is complete and whether its
 * first word asks for rows. Both functions walk the text with ForEachPlainChar, so characters
 * inside quoted or bracketed literals and inside comments never reach them, and an unclosed
 * literal or block comment is reported as an index of npos.
 */
#include "tools/halvex/sql_text.h"

#include <cctype>
#include <string>

namespace halvex::shell {
namespace {

// Blanks are the space and the bytes from tab to carriage return (0x09 to 0x0D), which takes in
// LF, VT and FF.
bool IsBlank(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Walks the text outside literals and comments; `visit` sees each such
// character with its index.
template <typename Visit>
void ForEachPlainChar(std::string_view text, Visit&& visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      ++i;
      while (i < text.size()) {
        if (text[i] == close) {
          // A doubled closing character stands for one.
          if (i + 1 < text.size() && text[i + 1] == close) {
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      // Running off the end without the closing character means the literal is still open; the
      // walk stops after one npos report, so nothing after it is seen.
      if (i >= text.size()) {
        visit(std::string_view::npos, '\0');  // an open literal
        return;
      }
      // The closing character is reported as plain text, so a statement ending in a literal has
      // that quote, not ";", as its last character.
      visit(i, close);
      ++i;
      continue;
    }
    // The comment is skipped unreported up to the "\n", which the next round then reports as an
    // ordinary blank.
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      // An unclosed block comment counts as open, like an unclosed literal, so a ";" typed inside
      // it never ends the statement.
      const std::size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) {
        visit(std::string_view::npos, '\0');
        return;
      }
      i = end + 2;
      continue;
    }
    visit(i, c);
    ++i;
  }
}

}  // namespace

bool EndsStatement(std::string_view text) {
  char last = '\0';
  bool open = false;
  ForEachPlainChar(text, [&](std::size_t index, char c) {
    if (index == std::string_view::npos) {
      open = true;
      return;
    }
    if (!IsBlank(c)) last = c;
  });
  // Example: "SELECT 1; -- done" leaves last at ';' and gives true; "SELECT 'a;" leaves the
  // literal open and gives false.
  return !open && last == ';';
}

bool ReturnsRows(std::string_view text) {
  std::string word;
  bool done = false;
  ForEachPlainChar(text, [&](std::size_t index, char c) {
    if (done || index == std::string_view::npos) return;
    if (IsBlank(c)) {
      if (!word.empty()) done = true;
      return;
    }
    // A "(" before any letter counts as the whole first word, as in "(SELECT a FROM t) UNION ...".
    if (word.empty() && c == '(') {
      word = "(";
      done = true;
      return;
    }
    // Any other non-letter ends the word: "SELECT*FROM t" yields "SELECT", while "1" or a leading
    // quote leaves the word empty and the answer false.
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      done = true;
      return;
    }
    word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  });
  return word == "SELECT" || word == "(";
}

}  // namespace halvex::shell
