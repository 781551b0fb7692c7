#pragma once
// What the examples share: each prints what it does and compares what it got
// with what it expects; the first difference is thrown, so that main stops
// the engine on its way out and ends with exit status 1. (Stop the engine
// before the process ends: std::exit with the engine running crashes in the
// engine's static destructors.)

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <halvex/halvex.h>

namespace example {

// Raised by Expect on a difference.
struct TMismatch : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Prints what was got; throws TMismatch when it differs from expected.
inline void Expect(const std::string& what, const std::string& got, const std::string& expected) {
  std::printf("%-44s %s\n", what.c_str(), got.c_str());
  if (got != expected) throw TMismatch(what + ": got \"" + got + "\", expected \"" + expected + "\"");
}

// Every row of an open dataset from the first on, fields separated by "|",
// NULL for a null field.
inline std::vector<std::string> Rows(halvex::THalvexDataSet& data) {
  std::vector<std::string> rows;
  for (data.First(); !data.EOF_(); data.Next()) {
    std::string row;
    for (std::int32_t f = 0; f < data.FieldCount(); ++f)
      row += (f ? "|" : "") + (data.Fields()[f].IsNull() ? std::string("NULL") : data.Fields()[f].AsString());
    rows.push_back(row);
  }
  return rows;
}

inline std::string Join(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += (text.empty() ? "" : "; ") + row;
  return text;
}

}  // namespace example
