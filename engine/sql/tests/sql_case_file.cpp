/*
 * Turns case-file text into a list of TSqlCase records. The text is first cut into lines with any
 * trailing CR removed, then one cursor i walks them. Blank and '#' lines are passed over, and
 * control lines change parser state. Any other line heads a record whose SQL and expected lines
 * run to the next blank line. The current hash threshold is copied into each record, and a skip
 * flag drops exactly the next record.
 */
#include "engine/sql/tests/sql_case_file.h"

#include <sstream>
#include <stdexcept>

namespace halvex::testing {

namespace {

// Splits on whitespace, so runs of blanks give no empty words.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Messages that hold line breaks are written with \r and \n.
std::string Unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
      out += text[++i] == 'r' ? '\r' : '\n';
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::vector<TSqlCase> ParseSqlCases(const std::string& text) {
  std::vector<std::string> lines;
  {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      // getline already drops '\n'; removing '\r' here lets CR LF files parse like LF files.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  }
  std::vector<TSqlCase> cases;
  std::int32_t hashThreshold = 0;
  bool skipNext = false;
  std::size_t i = 0;
  // The lambda reads i when it throws, so the message names the line being read, counted from 1.
  auto fail = [&](const std::string& what) {
    throw std::runtime_error("line " + std::to_string(i + 1) + ": " + what);
  };
  while (i < lines.size()) {
    const std::string& head = lines[i];
    if (head.empty() || head[0] == '#') {
      ++i;
      continue;
    }
    const std::vector<std::string> words = Words(head);
    // halt stops reading, and the records parsed before it are still returned.
    if (words[0] == "halt") break;
    if (words[0] == "hash-threshold") {
      if (words.size() < 2) fail("hash-threshold without a number");
      hashThreshold = std::stoi(words[1]);
      ++i;
      continue;
    }
    if (words[0] == "skipif" || words[0] == "onlyif") {
      const bool us = words.size() > 1 && words[1] == "halvex";
      // The skip flag is set by "skipif halvex" or by onlyif naming another engine. "skipif other"
      // and "onlyif halvex" leave the flag as it was.
      if ((words[0] == "skipif") == us) skipNext = true;
      ++i;
      continue;
    }
    TSqlCase c;
    c.Line = static_cast<std::int32_t>(i + 1);
    c.HashThreshold = hashThreshold;
    if (words[0] == "statement" && words.size() >= 2 && words[1] == "ok") {
      c.Kind = TSqlCase::StatementOk;
    } else if (words[0] == "statement" && words.size() >= 3 && words[1] == "count") {
      c.Kind = TSqlCase::StatementOk;
      c.RowsAffected = std::stoi(words[2]);
    } else if (words[0] == "statement" && words.size() >= 2 && words[1] == "error") {
      c.Kind = TSqlCase::StatementError;
      // The third word counts as a code only if it is all digits: "30156" is a code, but "Integer"
      // starts a message.
      const bool coded = words.size() >= 3 && words[2].find_first_not_of("0123456789") == std::string::npos;
      if (words.size() >= 3 && !coded) {
        // A platform error has no native code: the whole rest is its message.
        c.ErrorMessage = Unescaped(head.substr(head.find_first_not_of(' ', head.find("error") + 5)));
      } else if (coded) {
        c.ErrorCode = std::stoi(words[2]);
        // The search starts after "error" so the code is found in its own place, and whatever
        // follows it is the message.
        const std::size_t at = head.find(words[2], head.find("error") + 5) + words[2].size();
        if (at < head.size()) c.ErrorMessage = Unescaped(head.substr(head.find_first_not_of(' ', at)));
      }
    } else if (words[0] == "table") {
      if (words.size() < 3) fail("table without name or columns");
      c.Kind = TSqlCase::Table;
      // The whole head line is kept so the table builder can read the name, columns and index from
      // it.
      c.Sql = head;
      ++i;
      while (i < lines.size() && !lines[i].empty()) c.Expected.push_back(lines[i++]);
      if (!skipNext) cases.push_back(std::move(c));
      skipNext = false;
      continue;
    } else if (words[0] == "query") {
      c.Kind = TSqlCase::Query;
      if (words.size() < 2) fail("query without column types");
      c.Types = words[1];
      if (words.size() >= 3) c.Sort = words[2];
      if (words.size() >= 4) c.Label = words[3];
    } else {
      fail("unknown record '" + head + "'");
    }
    ++i;
    std::string sql;
    // SQL lines are joined with '\n' up to a blank line or "----".
    while (i < lines.size() && !lines[i].empty() && lines[i] != "----") {
      if (!sql.empty()) sql += '\n';
      sql += lines[i++];
    }
    if (sql.empty()) fail("record without SQL");
    c.Sql = sql;
    if (i < lines.size() && lines[i] == "----") {
      if (c.Kind != TSqlCase::Query) fail("results after a statement");
      ++i;
      while (i < lines.size() && !lines[i].empty()) c.Expected.push_back(lines[i++]);
    }
    // A skipped record still uses up its lines. The flag clears after one record whether or not it
    // was dropped.
    if (!skipNext) cases.push_back(std::move(c));
    skipNext = false;
  }
  return cases;
}

}  // namespace halvex::testing
