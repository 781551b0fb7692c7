/*
 * Evaluates the string, date, BLOB-literal, last-auto-increment and sub-query nodes of an
 * expression tree, each writing its result into its own Value. Date conversions use a formatter
 * built from the node's format text at construction. The BLOB node decodes its literal once when
 * it is built. The system node opens its table read-only at construction and queries the cursor on
 * each evaluation. A sub-query node runs its query at most once per success, either early through
 * Prefetch or on the first GetValue, and caches the rows, the existence flag or the single scalar.
 * A failure caught during Prefetch is held and raised by the next GetValue.
 */
#include "engine/expr/expr_functions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <utility>

#include "engine/access/value_convert.h"
#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/sql/sql_params.h"
#include "platform/db/field.h"
#include "platform/rtl/code_page.h"
#include "engine/expr/text_encodings.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"

namespace halvex {
namespace {

// Every code unit at or below the space character counts as blank, which includes control
// characters.
bool IsTrimmed(char16_t c) noexcept { return c <= u' '; }

template <typename Text>
Text Trimmed(const Text& text, bool left, bool right) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  if (left)
    while (begin < end && IsTrimmed(static_cast<char16_t>(static_cast<std::make_unsigned_t<typename Text::value_type>>(text[begin])))) ++begin;
  if (right)
    while (end > begin && IsTrimmed(static_cast<char16_t>(static_cast<std::make_unsigned_t<typename Text::value_type>>(text[end - 1])))) --end;
  // Text made only of blanks yields an empty string.
  return text.substr(begin, end - begin);
}

// The current local date and time.
platform::TDateTime LocalNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Milliseconds come from the clock's epoch count modulo 1000, because std::tm carries no
  // fraction of a second.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  platform::TDateTime date = 0;
  platform::TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
  platform::TDateTime time = 0;
  platform::TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms), time);
  // The date holds the whole days and the time the fraction of a day, so their sum is one
  // date-time value.
  return date + time;
}

// Indexed from Sunday at 0.
constexpr const char* kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

bool IsOutOfMemory(const EHalvexException& e) {
  const std::int32_t code = e.NativeError();
  // DecodingBlobLiteral rethrows exceptions with these native codes unchanged instead of replacing
  // them with 11344.
  return code == 30004 || code == 30014 || code == 30015;
}

// Relies on enum order; GetValue reaches its DayName and MonthName cases only if the enum places
// them within this range.
bool IsDatePart(THalvexExprOp op) noexcept { return op >= THalvexExprOp::Year && op <= THalvexExprOp::MSecond; }

}  // namespace

// --- strings --------------------------------------------------------------------

THalvexVariant& THalvexExprNodeStringFunction::GetValue() {
  // Every string function needs at least one child, including those handled further down.
  if (Children.empty()) RaiseHalvex(11606, THalvexMessage::FunctionArgumentExpected, {std::string(OperatorName())});
  switch (Operator) {
    case THalvexExprOp::Length: {
      const THalvexVariant& s = Child(0).GetValue();
      std::int32_t length = 0;
      if (!s.IsNull()) {
        // Text counts code units in its own width. Any other value counts the characters of its
        // string form, so 123 gives 3.
        if (s.IsText())
          length = s.IsWideText() ? static_cast<std::int32_t>(s.AsWideString().size())
                                  : static_cast<std::int32_t>(s.AsString().size());
        else
          length = static_cast<std::int32_t>(s.AsString().size());
      }
      if (Value.DataType() != hbtInt32) Value.Clear(hbtInt32);
      Value.SetAsInt32(length);
      return Value;
    }
    case THalvexExprOp::Pos: {
      std::int32_t position = 0;
      if (Children.size() >= 2) {
        const THalvexVariant& sub = Child(0).GetValue();
        // The substring is copied before the second child is evaluated, so its value does not
        // depend on the first child's reference staying valid.
        scratch_.Assign(sub);
        const THalvexVariant& s = Child(1).GetValue();
        if (!scratch_.IsNull() && !s.IsNull()) {
          std::size_t found = std::string::npos;
          // If either side is wide, both are compared as wide text.
          if (scratch_.IsWideText() || s.IsWideText())
            found = s.AsWideString().find(scratch_.AsWideString());
          else
            found = s.AsString().find(scratch_.AsString());
          // The position is 1-based and 0 means not found. Example: "lo" in "hello" is found at 3,
          // giving 4; an empty substring gives 1.
          position = found == std::string::npos ? 0 : static_cast<std::int32_t>(found) + 1;
        }
      }
      if (Value.DataType() != hbtInt32) Value.Clear(hbtInt32);
      Value.SetAsInt32(position);
      return Value;
    }
    default:
      break;
  }
  const THalvexVariant& first = Child(0).GetValue();
  Value.Assign(first);
  // A non-text argument is cast to VarChar first; a NULL argument returns here as NULL.
  if (!Value.IsText()) Value.CastTo(hbtVarChar);
  if (Value.IsNull()) return Value;
  const bool wide = Value.IsWideText();
  switch (Operator) {
    case THalvexExprOp::Concat:
      // Each remaining child is appended with Add, so the value type decides how a NULL part
      // behaves.
      for (std::size_t i = 1; i < Children.size(); ++i) Value.Add(Children[i]->GetValue());
      break;
    case THalvexExprOp::Upper:
    case THalvexExprOp::Lower: {
      const bool upper = Operator == THalvexExprOp::Upper;
      if (wide) {
        // The text is copied out before Value is overwritten with its converted form.
        const std::u16string text = Value.AsWideString();
        Value.SetAsWideString(upper ? platform::WideUpperCase(text) : platform::WideLowerCase(text));
      } else {
        const std::string text = Value.AsString();
        Value.SetAsString(upper ? platform::AnsiUpperCase(text) : platform::AnsiLowerCase(text));
      }
      break;
    }
    case THalvexExprOp::Trim:
    case THalvexExprOp::LTrim:
    case THalvexExprOp::RTrim: {
      const bool left = Operator != THalvexExprOp::RTrim;
      const bool right = Operator != THalvexExprOp::LTrim;
      if (wide)
        Value.SetAsWideString(Trimmed(Value.AsWideString(), left, right));
      else
        Value.SetAsString(Trimmed(Value.AsString(), left, right));
      break;
    }
    case THalvexExprOp::Substring: {
      // Start defaults to 1 and length to INT32_MAX, which means the rest of the string.
      const std::int64_t start = Children.size() > 1 ? Child(1).GetValue().AsInt64() : 1;
      const std::int64_t length = Children.size() > 2 ? Child(2).GetValue().AsInt64() : INT32_MAX;
      // Positions before the first character count from it, as a copy of
      // part of a string does.
      const auto slice = [&](std::size_t size, std::size_t& from, std::size_t& count) {
        // Example: "hello" with start 0 and length 3 gives first 0, from 0 and count 3, so "hel".
        // Start 10 clamps from to 5 and leaves count 0. A negative length also gives 0.
        const std::int64_t first = std::max<std::int64_t>(start, 1) - 1;
        from = static_cast<std::size_t>(std::min<std::int64_t>(first, static_cast<std::int64_t>(size)));
        const std::int64_t left = static_cast<std::int64_t>(size - from);
        count = static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, left));
      };
      std::size_t from = 0;
      std::size_t count = 0;
      if (wide) {
        const std::u16string text = Value.AsWideString();
        slice(text.size(), from, count);
        Value.SetAsWideString(std::u16string_view(text).substr(from, count));
      } else {
        const std::string text = Value.AsString();
        slice(text.size(), from, count);
        Value.SetAsString(std::string_view(text).substr(from, count));
      }
      break;
    }
    default:
      RaiseUnknownOperator(30131);
  }
  return Value;
}

std::uint8_t THalvexExprNodeStringFunction::GetDataType() {
  switch (Operator) {
    case THalvexExprOp::Length:
    case THalvexExprOp::Pos:
      return hftInteger;
    case THalvexExprOp::Concat:
      return THalvexExprNode::GetDataType();
    default:
      if (Children.empty()) RaiseHalvex(30283, THalvexMessage::CannotDetermineExpressionType);
      // Every other function's type comes from child 0. Only Concat takes the base class's type.
      return Child(0).GetDataType();
  }
}

std::int32_t THalvexExprNodeStringFunction::GetDataSize() {
  switch (Operator) {
    case THalvexExprOp::Concat: {
      std::int32_t size = 0;
      // Concat's width is the sum of its children's widths.
      for (auto& child : Children) size += child->GetDataSize();
      return size;
    }
    case THalvexExprOp::Upper:
    case THalvexExprOp::Lower:
    case THalvexExprOp::Trim:
    case THalvexExprOp::LTrim:
    case THalvexExprOp::RTrim:
    case THalvexExprOp::Substring:
      return Children.empty() ? 0 : Child(0).GetDataSize();
    default:
      return 0;
  }
}

// --- dates ----------------------------------------------------------------------

THalvexExprNodeDateFunction::THalvexExprNodeDateFunction(THalvexExprOp op, std::string_view format)
    : THalvexExprNode(op), formatText_(format) {
  // Only TODATE and TOSTRING build a formatter. GetValue and GetDataSize use it only for those two
  // operators.
  if (op == THalvexExprOp::ToDate || op == THalvexExprOp::ToString)
    formater_ = std::make_unique<TDateFormater>(formatText_);
}

THalvexVariant& THalvexExprNodeDateFunction::GetValue() {
  switch (Operator) {
    case THalvexExprOp::Now:
    case THalvexExprOp::CurrentDate:
    case THalvexExprOp::CurrentTime: {
      const platform::TDateTime now = LocalNow();
      double whole = 0;
      // modf splits the day count from the time of day. Example: 45000.75 gives date 45000 and
      // time 0.75.
      const double fraction = std::modf(now, &whole);
      const platform::TDateTime value =
          Operator == THalvexExprOp::Now ? now : (Operator == THalvexExprOp::CurrentDate ? whole : fraction);
      if (Value.DataType() != hbtDateTime) Value.Clear(hbtDateTime);
      Value.SetAsDateTime(value);
      return Value;
    }
    case THalvexExprOp::ToDate: {
      if (Children.empty()) RaiseHalvex(11606, THalvexMessage::FunctionArgumentExpected, {"TODATE"});
      const THalvexVariant& text = Child(0).GetValue();
      if (text.IsNull()) {
        Value.Clear(hbtDateTime);
        return Value;
      }
      const platform::TDateTime parsed = formater_->Parse(text.AsString());
      double whole = 0;
      const double fraction = std::modf(parsed, &whole);
      // The narrowest type that holds what the text gave.
      if (parsed != 0 && whole == 0) {
        Value.Clear(hbtTime);
        Value.SetAsDateTimeTime(parsed);
      } else if (fraction == 0) {
        Value.Clear(hbtDate);
        Value.SetAsDateTimeDate(parsed);
      } else {
        Value.Clear(hbtDateTime);
        Value.SetAsDateTime(parsed);
      }
      return Value;
    }
    case THalvexExprOp::ToString: {
      if (Children.empty()) RaiseHalvex(11606, THalvexMessage::FunctionArgumentExpected, {"TOSTRING"});
      const THalvexVariant& date = Child(0).GetValue();
      if (date.IsNull()) {
        Value.Clear(hbtVarChar);
        return Value;
      }
      // The date is formatted with the node's format text, and the result is always VarChar.
      const std::string text = formater_->Format(date.AsDateTime());
      Value.Clear(hbtVarChar);
      Value.SetAsString(text);
      return Value;
    }
    default:
      break;
  }
  // Any operator outside the date parts raises before a child is read.
  if (!IsDatePart(Operator)) RaiseUnknownOperator(30130);
  if (Children.empty()) RaiseHalvex(11606, THalvexMessage::FunctionArgumentExpected, {std::string(OperatorName())});
  const bool named = Operator == THalvexExprOp::DayName || Operator == THalvexExprOp::MonthName;
  const std::uint8_t resultBase = named ? hbtVarChar : hbtUInt16;
  const THalvexVariant& argument = Child(0).GetValue();
  // NULL or empty text gives NULL in the result type instead of a failed conversion.
  if (argument.IsNull() || (argument.IsText() && argument.TextLength() == 0)) {
    Value.Clear(resultBase);
    return Value;
  }
  const platform::TDateTime dateTime = argument.AsDateTime();
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  platform::DecodeDate(dateTime, year, month, day);
  platform::DecodeTime(dateTime, hour, minute, second, msec);
  const int weekDay = platform::DayOfWeek(dateTime);  // Sunday 1
  int part = 0;
  switch (Operator) {
    case THalvexExprOp::Year:
      part = year;
      break;
    case THalvexExprOp::Quarter:
      // Example: month 5 gives (5 + 2) / 3 = 2.
      part = (month + 2) / 3;
      break;
    case THalvexExprOp::Month:
      part = month;
      break;
    case THalvexExprOp::Day:
      part = day;
      break;
    case THalvexExprOp::WeekDay:
      part = weekDay;
      break;
    case THalvexExprOp::DayOfWeek:
      // Shifts to Monday as 1 through Sunday as 7: Sunday 1 gives 6 % 7 + 1 = 7, and Monday 2
      // gives 7 % 7 + 1 = 1.
      part = (weekDay + 5) % 7 + 1;
      break;
    case THalvexExprOp::Hour:
      part = hour;
      break;
    case THalvexExprOp::Minute:
      part = minute;
      break;
    case THalvexExprOp::Second:
      part = second;
      break;
    case THalvexExprOp::MSecond:
      part = msec;
      break;
    case THalvexExprOp::DayName:
      Value.Clear(hbtVarChar);
      // Maps Sunday 1 to index 0.
      Value.SetAsString(kDayNames[(weekDay + 6) % 7]);
      return Value;
    default:  // MonthName
      Value.Clear(hbtVarChar);
      // A month outside 1 to 12 gives an empty name instead of reading past the table.
      Value.SetAsString(month >= 1 && month <= 12 ? kMonthNames[month - 1] : "");
      return Value;
  }
  if (Value.DataType() != hbtUInt16) Value.Clear(hbtUInt16);
  // Every part, year included, is stored as UInt16.
  Value.SetAsUInt16(static_cast<std::uint16_t>(part));
  return Value;
}

std::uint8_t THalvexExprNodeDateFunction::GetDataType() {
  switch (Operator) {
    case THalvexExprOp::Now:
    case THalvexExprOp::CurrentDate:
    case THalvexExprOp::CurrentTime:
    case THalvexExprOp::ToDate:
      return hftDateTime;
    case THalvexExprOp::ToString:
    case THalvexExprOp::DayName:
    case THalvexExprOp::MonthName:
      return hftVarchar;
    default:
      if (IsDatePart(Operator)) return hftWord;
      RaiseUnknownOperator(30287);
  }
}

std::int32_t THalvexExprNodeDateFunction::GetDataSize() {
  // TOSTRING's width is the longest text its formatter can produce. 9 is the length of the longest
  // name, "Wednesday" or "September".
  if (Operator == THalvexExprOp::ToString) return formater_->MaxLength();
  if (Operator == THalvexExprOp::DayName || Operator == THalvexExprOp::MonthName) return 9;
  return 0;
}

// --- TOBLOB ----------------------------------------------------------------------

namespace {

// Runs decode; text that does not decode raises 11344, a shortage of memory
// passes as it is.
template <class TDecode>
void DecodingBlobLiteral(std::string_view text, std::int32_t format, TDecode decode) {
  // decode runs inside the guard, so any other engine exception reports the literal and its format
  // code.
  try {
    decode();
  } catch (const EHalvexException& e) {
    if (IsOutOfMemory(e)) throw;
    RaiseHalvex(11344, THalvexMessage::CannotConvertBlobValue, {std::string(text), format});
  }
}

}  // namespace

void DecodeBlobLiteral(std::string_view text, std::int32_t format, std::string& bytes) {
  DecodingBlobLiteral(text, format, [&] {
    // Format 1 decodes hexadecimal; every other format decodes MIME base64.
    if (format != 1) return DecodeMime64Into(text, bytes);
    const THalvexDecodedBytes decoded = DecodeHex(text);
    // Copies exactly Count bytes from the decoded block into the caller's string.
    bytes.assign(static_cast<const char*>(decoded.Buffer.Get()), static_cast<std::size_t>(decoded.Count));
  });
}

THalvexExprNodeBLOBFunction::THalvexExprNodeBLOBFunction(std::string_view text, std::int32_t format)
    : THalvexExprNode(THalvexExprOp::ToBlob), text_(text), format_(format) {
  THalvexDecodedBytes bytes;
  // Decoding at construction means a bad literal raises while the node is being built, not when it
  // is evaluated.
  DecodingBlobLiteral(text_, format, [&] { bytes = format == 1 ? DecodeHex(text) : DecodeMime64(text); });
  Value.Clear(hbtBlob);
  // An empty decode leaves a NULL BLOB.
  if (bytes.Count > 0) {
    // The value adopts the decoded block.
    Value.SetData(bytes.Buffer.Get(), bytes.Count, true, 0, hbtBlob);
    // The block is released after the value adopts it, so bytes' destructor does not free what
    // Value now owns.
    bytes.Buffer.Release();
  }
}

THalvexVariant& THalvexExprNodeBLOBFunction::GetValue() {
  // Returns the constant decoded at construction; nothing is decoded again.
  if (Operator != THalvexExprOp::ToBlob) RaiseUnknownOperator(11343);
  return Value;
}

std::uint8_t THalvexExprNodeBLOBFunction::GetDataType() { return hftBlob; }

// --- LASTAUTOINC -----------------------------------------------------------------

THalvexExprNodeSystem::THalvexExprNodeSystem(std::string_view databaseName, std::string_view sessionName,
                                             bool inMemory, std::string_view tableName, std::string_view fieldName)
    : THalvexExprNode(THalvexExprOp::LastAutoInc),
      databaseName_(databaseName),
      sessionName_(sessionName),
      inMemory_(inMemory),
      tableName_(tableName),
      fieldName_(fieldName) {
  // The table is opened once, read-only, and kept for the node's whole life.
  auto table = std::make_unique<THalvexTable>();
  if (!sessionName_.empty()) table->SetSessionName(sessionName_);
  if (!databaseName_.empty()) table->SetDatabaseName(databaseName_);
  // Without the flag the database decides, as it does for a table component.
  if (inMemory_) table->SetInMemory(true);
  table->SetTableName(tableName_);
  table->SetReadOnly(true);
  table->Open();
  const THalvexFieldDefs& fields = table->Cursor()->FieldDefs;
  fieldNo_ = fields.IndexOfName(fieldName_);
  // A missing field raises before table_ is set, and the local unique_ptr frees the opened table.
  if (fieldNo_ < 0) RaiseHalvex(30337, THalvexMessage::FieldNotFound, {fieldName_});
  dataType_ = fields.Items(fieldNo_)->FieldType();
  table_ = std::move(table);
}

THalvexExprNodeSystem::~THalvexExprNodeSystem() = default;

THalvexVariant& THalvexExprNodeSystem::GetValue() {
  if (Operator != THalvexExprOp::LastAutoInc) RaiseUnknownOperator(30338);
  // The cursor is asked on every evaluation, not cached, and the answer is cast to the field's
  // base type.
  const std::int64_t last = table_->Cursor()->GetLastAutoInc(fieldNo_);
  Value.Clear(hbtInt64);
  Value.SetAsInt64(last);
  Value.CastTo(FieldTypeToBaseType(dataType_));
  return Value;
}

// --- sub-queries -----------------------------------------------------------------

THalvexExprNodeSubQuery::THalvexExprNodeSubQuery(THalvexExprOp op, std::string_view sql, bool negated)
    : THalvexExprNode(op), sql_(sql), negated_(negated) {}

THalvexExprNodeSubQuery::~THalvexExprNodeSubQuery() = default;

// Only the pointer to params is kept, so the parameter list must stay alive until the query runs.
void THalvexExprNodeSubQuery::SetContext(std::string_view databaseName, std::string_view sessionName, bool inMemory,
                                         const THalvexSQLParams* params) {
  databaseName_ = databaseName;
  sessionName_ = sessionName;
  inMemory_ = inMemory;
  params_ = params;
}

std::unique_ptr<THalvexQuery> THalvexExprNodeSubQuery::OpenQuery() const {
  auto query = std::make_unique<THalvexQuery>();
  query->SetInMemory(inMemory_);
  if (!databaseName_.empty()) query->SetDatabaseName(databaseName_);
  if (!sessionName_.empty()) query->SetSessionName(sessionName_);
  query->SetSQL(sql_);
  // Names are matched case-insensitively. A query parameter with no match keeps its value, and
  // when several outer parameters share a name, the last one wins.
  if (params_ != nullptr)
    for (const auto& param : query->Params())
      for (std::int32_t i = 0; i < params_->Count(); ++i)
        if (platform::AnsiUpperCase(params_->Items(i).Name()) == platform::AnsiUpperCase(param->Name()))
          param->SetValue(params_->Items(i).ToOleVariant());
  query->Open();
  return query;
}

void THalvexExprNodeSubQuery::Run() {
  std::unique_ptr<THalvexQuery> query = OpenQuery();
  if (Operator == THalvexExprOp::In || Operator == THalvexExprOp::NotIn) {
    values_.clear();
    for (query->First(); !query->EOF_(); query->Next()) {
      THalvexVariant& value = values_.emplace_back();
      // A NULL first column leaves the default-constructed variant in the list.
      if (!query->Fields()[0].IsNull()) value.FromOleVariant(query->Fields()[0].Value());
    }
  } else if (Operator == THalvexExprOp::Exists || Operator == THalvexExprOp::NotExists) {
    exists_ = !query->IsEmpty();
  } else {
    scalarRows_ = 0;
    // Only the first row is read. scalarRows_ becomes 1 when it is the only row and 2 when any
    // further row exists; the type and value come from that first row.
    if (!query->EOF_()) {
      const platform::TField& field = query->Fields()[0];
      dataType_ = static_cast<std::uint8_t>(ClientKindToFieldType(field.DataType()));
      scalar_.SetNull();
      if (!field.IsNull()) scalar_.FromOleVariant(field.Value());
      query->Next();
      scalarRows_ = query->EOF_() ? 1 : 2;
    }
  }
  // Set only after a successful run. A failure leaves it false, so a later GetValue runs the query
  // again.
  evaluated_ = true;
}

void THalvexExprNodeSubQuery::Prefetch() {
  // Runs at most once, and does nothing after a success or while a failure is still held.
  if (evaluated_ || failure_) return;
  try {
    Run();
  } catch (...) {
    // Raised where the statement first needs the value, as without the
    // early run; a statement that never needs it never raises it.
    failure_ = std::current_exception();
  }
}

THalvexVariant& THalvexExprNodeSubQuery::GetValue() {
  const bool in = Operator == THalvexExprOp::In || Operator == THalvexExprOp::NotIn;
  if (in && Children.empty()) RaiseHalvex(10850, THalvexMessage::SubqueryInWithoutArgument);
  // exchange clears the held failure, so it is raised once; the next call then runs the query
  // afresh.
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  if (!evaluated_) Run();
  if (in) {
    const THalvexVariant& left = Child(0).GetValue();
    bool found = false;
    for (const THalvexVariant& value : values_) {
      // NULL on either side matches only when both are NULL. Example: NULL IN (1, NULL) finds a
      // match, while 1 IN (NULL) does not.
      if (left.IsNull() || value.IsNull()) {
        found = left.IsNull() && value.IsNull();
      } else {
        found = left.Compare(value, false, false, false) == 0;
      }
      if (found) break;
    }
    // Comparing with negated_ inverts the answer for NOT IN.
    Value.SetAsLogical(found != negated_);
    return Value;
  }
  if (Operator == THalvexExprOp::Exists || Operator == THalvexExprOp::NotExists) {
    Value.SetAsLogical(exists_ != negated_);
    return Value;
  }
  // A scalar sub-query must produce exactly one row.
  if (scalarRows_ == 0) RaiseHalvex(10848, THalvexMessage::SubqueryNoRows);
  if (scalarRows_ > 1) RaiseHalvex(10849, THalvexMessage::SubqueryMultipleRows);
  Value = scalar_;
  return Value;
}

std::uint8_t THalvexExprNodeSubQuery::GetDataType() {
  if (Operator != THalvexExprOp::SubQuery) return hftBoolean;
  // A scalar sub-query's type is known only after it has run, so asking for the type runs the
  // query and can raise the row-count errors. Every other sub-query form is Boolean.
  GetValue();
  return dataType_;
}

}  // namespace halvex
