#pragma once
// Running one record of a case file (statement ok / count / error, query)
// through a query component in the started engine, and comparing what it
// gives with what the record expects. Shared by the case-file runner and the
// public corpus runner.

#include <cctype>
#include <string>

#include "engine/sql/tests/sql_case_file.h"

namespace halvex::testing {

struct TSqlRecordOutcome {
  std::string Failure;  // empty when the record gave what it expects
  // A query's result as compared: "N values hashing to MD5" when the record
  // expects a hash, else the values joined by "\n". Empty for statements.
  std::string Result;
};

// REQUIRES: the engine is started; c is not a table record. Exceptions the
// engine raises are part of the outcome, never thrown on.
TSqlRecordOutcome RunSqlRecord(const TSqlCase& c);

// A file name as a test name: GoogleTest takes letters, digits and '_' only.
inline std::string TestNameOfFile(std::string name) {
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

}  // namespace halvex::testing
