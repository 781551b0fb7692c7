/*
 * Runs one parsed record through a THalvexQuery and turns any difference from what the record
 * expects into failure text. A statement is executed and judged by rows affected or by the
 * exception it raises. A query is opened and each field is printed under its column letter. Rows
 * or values are sorted as the record asks. The flat list of values is then compared line by line,
 * or as an MD5 of the values joined by newlines when the record lists a digest or passes the hash
 * threshold.
 */
#include "engine/sql/tests/sql_case_runner.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <sstream>
#include <vector>

#include "engine/client/query.h"
#include "engine/sql/tests/md5.h"
#include "engine/storage/exception.h"
#include "platform/db/field.h"
#include "platform/rtl/format.h"

namespace halvex::testing {

namespace {

// Only these types count as text; any other type goes down the integer or float path in Printed.
bool IsText(platform::TFieldType type) {
  return type == platform::ftString || type == platform::ftFixedChar || type == platform::ftWideString ||
         type == platform::ftFixedWideChar || type == platform::ftMemo || type == platform::ftWideMemo;
}

bool IsReal(platform::TFieldType type) {
  return type == platform::ftFloat || type == platform::ftCurrency || type == platform::ftBCD;
}

// How the corpus prints a value under each column letter, whatever its type:
// I an integer (a real truncated toward zero, a text by its leading digits,
// else 0), R a number with three decimals (a text by its leading number, else
// 0), T the text (a real always with a decimal point or exponent); NULL as
// "NULL" and empty text as "(empty)" under every letter.
std::string Printed(const platform::TField& field, char type) {
  // NULL is tested before the switch, so no conversion is tried on a null field.
  if (field.IsNull()) return "NULL";
  const platform::TFieldType dataType = field.DataType();
  char text[64];
  switch (type) {
    case 'I':
      // The value is truncated toward zero, so 2.75 gives "2" and -1.5 gives "-1".
      if (IsReal(dataType)) return std::to_string(static_cast<std::int64_t>(std::trunc(field.AsFloat())));
      // strtoll reads leading digits only, so "12x" gives 12 and "abc" gives 0.
      if (IsText(dataType)) return std::to_string(std::strtoll(field.AsString().c_str(), nullptr, 10));
      if (dataType == platform::ftBoolean) return field.AsBoolean() ? "1" : "0";
      return std::to_string(field.AsLargeInt());
    case 'R': {
      double value = 0;
      if (IsText(dataType))
        value = std::strtod(field.AsString().c_str(), nullptr);
      else if (dataType == platform::ftBoolean)
        value = field.AsBoolean() ? 1 : 0;
      else
        value = field.AsFloat();
      // Three decimals: 2.75 prints as "2.750".
      std::snprintf(text, sizeof text, "%.3f", value);
      return text;
    }
    default: {
      if (IsReal(dataType)) {
        // %.15g drops trailing zeros, so 9.0 prints "9". ".0" is added unless a '.', an exponent,
        // "nan" or "inf" is already there, which turns it into "9.0" while "2.75" stays as it is.
        std::snprintf(text, sizeof text, "%.15g", field.AsFloat());
        std::string real = text;
        if (real.find_first_of(".eni") == std::string::npos) real += ".0";
        return real;
      }
      std::string value = field.AsString();
      return value.empty() ? "(empty)" : value;
    }
  }
}

// The first few values, enough to see a difference without flooding the log.
std::string Shown(const std::vector<std::string>& values) {
  // With 20 values, the text shows the first 12 and then "... (20 values)".
  constexpr std::size_t kShown = 12;
  std::string text = "[";
  for (std::size_t i = 0; i < values.size() && i < kShown; ++i) text += (i ? " " : "") + values[i];
  if (values.size() > kShown) text += " ... (" + std::to_string(values.size()) + " values)";
  return text + "]";
}

std::string Joined(const std::vector<std::string>& values) {
  std::string text;
  // Every value ends in '\n', the last one included, and the digest is taken over exactly this
  // text.
  for (const std::string& v : values) text += v + "\n";
  return text;
}

std::string ErrorOutcome(const TSqlCase& c, const EHalvexException& e) {
  std::ostringstream out;
  // The code is checked before the message, so a wrong code is reported without a message check.
  // The expected message is the record's text plus " - Native error: " plus the code padded to
  // five digits, so code 123 gives "00123".
  if (c.ErrorCode >= 0 && e.NativeError() != c.ErrorCode)
    out << "native error " << e.NativeError() << ", expected " << c.ErrorCode << ": " << e.Message();
  else if (!c.ErrorMessage.empty() &&
           e.Message() != c.ErrorMessage + " - Native error: " + platform::Format("%.5d", {e.NativeError()}))
    out << "message '" << e.Message() << "', expected '" << c.ErrorMessage << "'";
  // An empty string means the error matched.
  return out.str();
}

}  // namespace

TSqlRecordOutcome RunSqlRecord(const TSqlCase& c) {
  TSqlRecordOutcome outcome;
  THalvexQuery query;
  query.SetSQL(c.Sql);
  if (c.Kind == TSqlCase::StatementOk) {
    try {
      query.ExecSQL();
      // A RowsAffected of -1 means the count is not checked.
      if (c.RowsAffected >= 0 && query.RowsAffected() != c.RowsAffected)
        outcome.Failure = "rows affected " + std::to_string(query.RowsAffected()) + ", expected " +
                          std::to_string(c.RowsAffected);
    } catch (const platform::Exception& e) {
      outcome.Failure = "statement failed: " + e.Message();
    }
    return outcome;
  }
  if (c.Kind == TSqlCase::StatementError) {
    try {
      query.ExecSQL();
      // Reaching this line means no exception was raised.
      outcome.Failure = "statement succeeded but should fail";
    } catch (const EHalvexException& e) {
      outcome.Failure = ErrorOutcome(c, e);
    } catch (const platform::Exception& e) {
      if (c.ErrorCode >= 0)
        outcome.Failure = "not an engine error: " + e.Message();
      else if (!c.ErrorMessage.empty() && e.Message() != c.ErrorMessage)
        outcome.Failure = "message '" + e.Message() + "', expected '" + c.ErrorMessage + "'";
    }
    return outcome;
  }
  std::vector<std::vector<std::string>> rows;
  try {
    query.Open();
    // The column count must equal the number of type letters before any value is printed.
    if (query.FieldCount() != static_cast<std::int32_t>(c.Types.size())) {
      outcome.Failure = "column count " + std::to_string(query.FieldCount()) + ", expected " +
                        std::to_string(c.Types.size());
      return outcome;
    }
    for (query.First(); !query.EOF_(); query.Next()) {
      std::vector<std::string>& row = rows.emplace_back();
      for (std::int32_t f = 0; f < query.FieldCount(); ++f)
        row.push_back(Printed(query.Fields()[f], c.Types[static_cast<std::size_t>(f)]));
    }
    query.Close();
  } catch (const platform::Exception& e) {
    outcome.Failure = "query failed: " + e.Message();
    return outcome;
  }
  // rowsort compares rows by their printed strings, so "10" sorts before "9". valuesort sorts the
  // flattened values instead.
  if (c.Sort == "rowsort") std::sort(rows.begin(), rows.end());
  std::vector<std::string> values;
  for (const auto& row : rows) values.insert(values.end(), row.begin(), row.end());
  if (c.Sort == "valuesort") std::sort(values.begin(), values.end());
  // Past the threshold the record lists a digest; a record that lists one
  // below it is compared by digest too.
  const bool expectsHash = c.Expected.size() == 1 && c.Expected[0].find(" values hashing to ") != std::string::npos;
  // A threshold of 0 never forces a hash. With a threshold of 8, a 9-value result is hashed.
  const bool overThreshold = c.HashThreshold > 0 && values.size() > static_cast<std::size_t>(c.HashThreshold);
  if (expectsHash || overThreshold) {
    // The result reads, for example, "9 values hashing to " followed by the digest of the
    // newline-joined values.
    outcome.Result = std::to_string(values.size()) + " values hashing to " + Md5Hex(Joined(values));
    if (outcome.Result != c.Expected[0])
      outcome.Failure = "got " + outcome.Result + " " + Shown(values) + ", expected " + c.Expected[0];
    return outcome;
  }
  // Result is kept even on success so callers can compare the results of records that share a
  // label.
  outcome.Result = Joined(values);
  if (values != c.Expected) outcome.Failure = "got " + Shown(values) + ", expected " + Shown(c.Expected);
  return outcome;
}

}  // namespace halvex::testing
