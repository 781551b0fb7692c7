#pragma once
// Reading sqllogictest-style case files. Records are separated by blank
// lines; lines may end in CR LF; '#' starts a comment line.
//
//   statement ok                      the SQL must run
//   statement count N                 it must run and report N rows affected
//   statement error [CODE [MESSAGE]]  it must fail; with CODE the native code,
//                                     with MESSAGE the exact text before the
//                                     native-error suffix (\r and \n
//                                     stand for line breaks)
//   statement error MESSAGE           it must fail with a platform error (no
//                                     native code) of exactly that text
//   query TYPES [nosort|rowsort|valuesort] [LABEL]
//   SQL ...
//   ----
//   expected values, one per line (or "N values hashing to MD5")
//   hash-threshold N, skipif ENGINE, onlyif ENGINE (this engine is "halvex"),
//   halt (stop reading the file)
//   table NAME COLUMN:TYPE ... [index=NAME:COL;COL[:desc]]
//   row values, blank-separated, one row per line (NULL, '' for empty text)
//                                     makes an in-memory table with those
//                                     rows; TYPE is I (integer), L (64-bit),
//                                     R (float) or T<n> (text of n characters)

#include <cstdint>
#include <string>
#include <vector>

namespace halvex::testing {

struct TSqlCase {
  enum TKind { StatementOk, StatementError, Query, Table } Kind = StatementOk;
  std::int32_t Line = 0;        // of the record's first line, for reports
  std::string Sql;              // lines joined with "\n"
  std::int32_t RowsAffected = -1;  // statement count: the rows it must report
  std::int32_t ErrorCode = -1;  // -1: any code
  std::string ErrorMessage;     // empty: any message
  std::string Types;            // query: one letter per column (I, R, T)
  std::string Sort = "nosort";  // query
  std::string Label;            // query: records of one label give one result
  std::vector<std::string> Expected;  // query: values one per line
  std::int32_t HashThreshold = 0;     // in force for this record; 0 = never hash
};

// Parses the text of a case file; raises std::runtime_error naming the line
// of a record it cannot read.
std::vector<TSqlCase> ParseSqlCases(const std::string& text);

}  // namespace halvex::testing
