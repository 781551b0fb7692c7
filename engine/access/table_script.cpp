/*
 * Builds SQL text that recreates a cursor's table. BuildTableScript calls up to three appenders in
 * a fixed order, each switched on by an option: the CREATE TABLE statement (field lines, PRIMARY
 * KEY lines, FOREIGN KEY lines), then a CREATE INDEX statement for each non-primary index, then
 * one INSERT per record. TNames decides whether names are bracketed. One TValueWriter turns
 * defaults, check bounds and record values into literals that read back the same whatever the
 * locale. TRecordScan holds the cursor's position and record buffer for the length of the data
 * pass.
 */
#include "engine/access/table_script.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "engine/access/variant.h"
#include "engine/expr/date_format.h"
#include "engine/expr/text_encodings.h"
#include "engine/storage/compression.h"
#include "engine/storage/data_types.h"
#include "engine/storage/record_manager.h"
#include "platform/rtl/code_page.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/text_conversions.h"

namespace halvex {
namespace {

constexpr std::string_view kCRLF = "\r\n";
// Joins list elements so that each one sits on its own line, with the comma ending the line before
// it.
constexpr std::string_view kListSeparator = ",\r\n";
// TODATE reads the dates back with this format.
constexpr std::string_view kDateFormat = "M/D/YYYY H24:N:S:Z";

// Wraps a name in square brackets when asked, so My Table becomes [My Table]. Otherwise the name
// is left as it is.
class TNames {
 public:
  explicit TNames(bool bracket) : bracket_(bracket) {}
  std::string operator()(std::string_view name) const {
    return bracket_ ? "[" + std::string(name) + "]" : std::string(name);
  }

 private:
  bool bracket_;
};

// Doubles every single quote inside the text, so it's becomes 'it''s'.
std::string Quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// Values as SQL text that reads back the same whatever the locale.
class TValueWriter {
 public:
  // The locale's settings are copied and only the decimal separator is forced to '.', so 1.5 is
  // never written as 1,5.
  TValueWriter() : settings_(*platform::CurrentFormatSettings()), dates_(kDateFormat) {
    settings_.DecimalSeparator = '.';
  }

  // Numbers and other values that need no quoting.
  std::string Plain(const THalvexVariant& value) const {
    switch (value.DataType()) {
      case hbtSingle: return Floating(value.AsExtended(), 7, 9, true);
      case hbtDouble:
      case hbtExtended: return Floating(value.AsExtended(), 15, 17, false);
      case hbtCurrency: return platform::CurrToStr(value.AsCurrency(), settings_);
      default: return value.AsString();
    }
  }

  static std::string Blob(const void* bytes, std::int32_t count) {
    // A count of zero or less gives NULL, so an empty BLOB is written as NULL.
    if (count <= 0) return "NULL";
    return "TOBLOB ('" + EncodeMime64(bytes, count) + "',MIME64)";
  }

  // Byte arrays have no text form: their bytes as a BLOB literal, which a
  // byte-array column takes raw. A VARBYTES value starts with its length.
  static std::string ByteArray(const THalvexVariant& value) {
    const std::uint8_t* data = value.Data();
    std::int32_t count = value.DataSize();
    if (value.DataType() == hbtVarBytes) {
      // The first two bytes hold the length, low byte first: 05 00 means 5. If fewer than two
      // bytes are present, the length is taken as 0.
      const std::int32_t length = count >= 2 ? data[0] | (data[1] << 8) : 0;
      data += 2;
      // The length is capped at the bytes actually there. For example, DataSize 10 with a stored
      // length of 5 gives min(5, 8) = 5 bytes.
      count = std::min(length, count - 2);
      // TOBLOB of no bytes is NULL; an empty text is an empty byte array.
      if (count <= 0) return "''";
    }
    return Blob(data, count);
  }

  // A float with its usual digits when they read back as the same value,
  // else with all it needs. A literal reads back as a double, which a
  // SINGLE column then narrows.
  std::string Floating(long double value, int usualDigits, int allDigits, bool single) const {
    // Tries the short form first. For example, a double 0.1 written with 15 digits gives "0.1",
    // which reads back equal and is kept. A value that needs 17 digits fails the check and is
    // written again with allDigits. If the text does not parse, the short text is returned.
    std::string text = platform::FloatToStr(value, usualDigits, settings_);
    long double back = 0;
    if (!platform::TryStrToFloat(text, back, settings_)) return text;
    const double read = static_cast<double>(back);
    // For SINGLE both sides are narrowed to float, because the column narrows the double it reads.
    // Matching to float precision is therefore enough.
    const bool same =
        single ? static_cast<float>(read) == static_cast<float>(value) : read == static_cast<double>(value);
    return same ? text : platform::FloatToStr(value, allDigits, settings_);
  }

  std::string Literal(const THalvexVariant& value) const {
    // The order of the checks matters. NULL comes first, BLOBs come before byte arrays, and
    // anything not caught by a check falls through to Plain.
    if (value.IsNull()) return "NULL";
    if (value.IsBlob()) return Blob(value.Data(), value.DataSize());
    if (value.DataType() == hbtBytes || value.DataType() == hbtVarBytes) return ByteArray(value);
    // The same kDateFormat formats the text and is passed to TODATE, so the parse matches what was
    // written.
    if (value.IsDateOrTime()) {
      return "TODATE('" + dates_.Format(DateTimeOfParts(value.AsDateTimeParts())) + "','" +
             std::string(kDateFormat) + "')";
    }
    if (value.IsText()) return Quoted(value.AsString());
    return Plain(value);
  }

 private:
  platform::TFormatSettings settings_;
  TDateFormater dates_;
};

// For example, a descending, case-insensitive column Name gives "Name DESC NOCASE".
std::string IndexColumn(const THalvexIndexColumn& column, const TNames& names) {
  std::string text = names(column.FieldName);
  if (column.Descending) text += " DESC";
  if (column.CaseInsensitive) text += " NOCASE";
  return text;
}

std::string JoinedColumns(const std::vector<THalvexIndexColumn>& columns, const TNames& names) {
  std::string text;
  for (const auto& column : columns) {
    if (!text.empty()) text += ", ";
    text += IndexColumn(column, names);
  }
  return text;
}

// A MinValue of 0 is written as NOMINVALUE and the int64 maximum as NOMAXVALUE. InitialValue 1,
// Increment 1 with both defaults gives "INITIALVALUE 1 INCREMENT 1 NOMINVALUE NOMAXVALUE
// NOCYCLED)".
std::string AutoIncClause(const THalvexFieldDef& field) {
  std::string text = " AUTOINC (" + std::string(FieldTypeToTypeName(field.FieldType())) + " INITIALVALUE " +
                     std::to_string(field.InitialValue) + " INCREMENT " + std::to_string(field.Increment) + " ";
  text += field.MinValue == 0 ? "NOMINVALUE" : "MINVALUE " + std::to_string(field.MinValue);
  text += " ";
  text += field.MaxValue == std::numeric_limits<std::int64_t>::max() ? "NOMAXVALUE"
                                                                      : "MAXVALUE " + std::to_string(field.MaxValue);
  text += field.Cycled ? " CYCLED)" : " NOCYCLED)";
  return text;
}

// NOT NULL and range checks of the field, in the order of the constraint list.
std::string ConstraintClauses(const THalvexFieldDef& field, const THalvexConstraintDefs& constraints,
                              const TValueWriter& values) {
  std::string text;
  // Names are compared upper-cased, so a constraint that spells the field in another case still
  // matches. Each matching constraint appends its own clause.
  const std::string name = platform::AnsiUpperCase(field.Name());
  for (std::int32_t i = 0; i < constraints.Count(); ++i) {
    const THalvexConstraintDef* constraint = constraints.Items(i);
    if (constraint->ConstraintType() == kConstraintNotNull) {
      // The static_cast relies on ConstraintType to identify the concrete constraint class.
      const auto* notNull = static_cast<const THalvexConstraintDefNotNull*>(constraint);
      if (platform::AnsiUpperCase(notNull->Field.Name) == name) text += " NOT NULL";
    } else if (constraint->ConstraintType() == kConstraintCheck) {
      const auto* check = static_cast<const THalvexConstraintDefCheck*>(constraint);
      if (platform::AnsiUpperCase(check->Field.Name) != name) continue;
      // Written as literals, as defaults are: text quoted, dates and byte
      // arrays in the forms that read back.
      if (!check->MinValue.IsNull()) text += " MINVALUE " + values.Literal(check->MinValue);
      if (!check->MaxValue.IsNull()) text += " MAXVALUE " + values.Literal(check->MaxValue);
    }
  }
  return text;
}

std::string FieldLine(const THalvexFieldDef& field, const THalvexConstraintDefs& constraints, const TNames& names,
                      const TValueWriter& values) {
  const std::uint8_t type = field.FieldType();
  std::string line = "\t" + names(field.Name()) + " ";
  // Auto-increment fields carry their type name inside the AUTOINC clause, so no separate type is
  // written for them.
  if (IsAutoIncFieldType(type)) {
    line += AutoIncClause(field);
  } else {
    line += FieldTypeToTypeName(type);
    // Only string and byte types carry a size, for example " (40)".
    if (IsStringFieldType(type) || IsBytesFieldType(type)) line += " (" + std::to_string(field.Size()) + ")";
  }
  if (IsBlobFieldType(type)) {
    line += " BLOBBLOCKSIZE " + std::to_string(field.BlobBlockSize) + " BLOBCOMPRESSIONALGORITHM " +
            std::string(CompressionAlgorithmName(field.BlobCompressionAlgorithm)) + " BLOBCOMPRESSIONMODE " +
            std::to_string(field.BlobCompressionMode);
  }
  if (!field.DefaultValue.IsNull()) line += " DEFAULT " + values.Literal(field.DefaultValue);
  // Clause order is type, then BLOB settings, then DEFAULT, then NOT NULL and range checks.
  return line + ConstraintClauses(field, constraints, values);
}

std::string_view MatchClause(std::uint8_t matchType) {
  switch (matchType) {
    case 1: return "MATCH FULL";
    case 2: return "MATCH PARTIAL";
    // Match types other than 1 and 2 write nothing.
    default: return "";
  }
}

std::string ActionClause(std::string_view event, std::uint8_t action) {
  std::string_view what;
  switch (action) {
    case 1: what = "CASCADE"; break;
    case 2: what = "SET NULL"; break;
    case 3: what = "SET DEFAULT"; break;
    case 4: what = "NO ACTION"; break;
    // Action values outside 1 to 4 give an empty string, so no ON clause is written.
    default: return {};
  }
  return " ON " + std::string(event) + " " + std::string(what);
}

std::string ForeignKeyLine(const THalvexConstraintDefForeignKey& key, const TNames& names) {
  std::string columns;
  for (const auto& column : key.Columns) {
    if (!columns.empty()) columns += ", ";
    columns += names(column.Name);
  }
  return "\tFOREIGN KEY " + key.Name() + " (" + columns + ") REFERENCES " + key.OtherTable.Name + " " +
         std::string(MatchClause(key.MatchType)) + ActionClause("DELETE", key.DeleteAction) +
         ActionClause("UPDATE", key.UpdateAction);
}

void AppendTableDefinition(std::string& script, const THalvexCursor& cursor, const THalvexTableScriptOptions& options,
                           std::string_view table, const TNames& names, const TValueWriter& values) {
  // With CASCADE, the drop also takes objects that depend on the table.
  if (options.DropTable) script.append("DROP TABLE ").append(table).append(" CASCADE;").append(kCRLF);
  // Lines are collected first so that separators go only between them. Field lines come first,
  // then PRIMARY KEY, then FOREIGN KEY.
  std::vector<std::string> lines;
  const THalvexFieldDefs& fields = cursor.FieldDefs;
  for (std::int32_t i = 0; i < fields.Count(); ++i)
    lines.push_back(FieldLine(*fields.Items(i), cursor.ConstraintDefs, names, values));
  const THalvexIndexDefs& indexes = cursor.IndexDefs;
  for (std::int32_t i = 0; i < indexes.Count(); ++i) {
    const THalvexIndexDef& index = *indexes.Items(i);
    // Only primary indexes are written here. The others get their own statements in
    // AppendIndexStatements.
    if (index.Primary) lines.push_back("\tPRIMARY KEY " + index.Name() + " (" + JoinedColumns(index.Columns, names) + ")");
  }
  const THalvexConstraintDefs& constraints = cursor.ConstraintDefs;
  for (std::int32_t i = 0; i < constraints.Count(); ++i) {
    const THalvexConstraintDef* constraint = constraints.Items(i);
    if (constraint->ConstraintType() == kConstraintForeignKey)
      lines.push_back(ForeignKeyLine(*static_cast<const THalvexConstraintDefForeignKey*>(constraint), names));
  }
  script.append("CREATE TABLE ").append(table).append(" (").append(kCRLF);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) script += kListSeparator;
    script += lines[i];
  }
  script.append(kCRLF).append(");").append(kCRLF);
}

void AppendIndexStatements(std::string& script, const THalvexCursor& cursor, bool dropFirst, std::string_view table,
                           const TNames& names) {
  const THalvexIndexDefs& indexes = cursor.IndexDefs;
  for (std::int32_t i = 0; i < indexes.Count(); ++i) {
    const THalvexIndexDef& index = *indexes.Items(i);
    // Primary indexes are skipped because they are already part of CREATE TABLE.
    if (index.Primary) continue;
    // IF EXISTS lets the script run against a database that lacks the index.
    if (dropFirst)
      script.append("DROP INDEX IF EXISTS ").append(table).append(".").append(index.Name()).append(";").append(kCRLF);
    script.append(index.Unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ")
        .append(index.Name())
        .append(" ON ")
        .append(table)
        .append(" (")
        .append(kCRLF);
    for (std::size_t c = 0; c < index.Columns.size(); ++c) {
      if (c > 0) script += kListSeparator;
      script.append("\t").append(IndexColumn(index.Columns[c], names));
    }
    script.append(kCRLF).append(");").append(kCRLF);
  }
}

// Reads the records into a buffer of its own and puts back the caller's
// position and buffer, whatever happens in between.
class TRecordScan {
 public:
  // Members are initialised in declaration order. callerBuffer_ reads the caller's buffer before
  // this body swaps in the private one.
  explicit TRecordScan(THalvexCursor& cursor) : cursor_(cursor), position_{cursor}, buffer_{cursor} {
    cursor.RecordBuffer = buffer_.Buffer;
  }
  // Destruction runs in reverse order. This body puts the caller's buffer back first, then buffer_
  // frees the private buffer, then position_ restores the position. The restore therefore happens
  // with the caller's buffer in place.
  ~TRecordScan() { cursor_.RecordBuffer = callerBuffer_; }
  TRecordScan(const TRecordScan&) = delete;
  TRecordScan& operator=(const TRecordScan&) = delete;

 private:
  struct TPosition {
    // The saved position is used once by the destructor and then freed.
    explicit TPosition(THalvexCursor& c) : Cursor(c), Saved(c.SavePosition()) {}
    ~TPosition() {
      Cursor.RestorePosition(Saved);
      Cursor.FreePosition(Saved);
    }
    THalvexCursor& Cursor;
    std::uint8_t* Saved;
  };
  struct TBuffer {
    explicit TBuffer(THalvexCursor& c) : Cursor(c), Buffer(c.AllocRecordBuffer()) {}
    ~TBuffer() { Cursor.FreeRecordBuffer(Buffer); }
    THalvexCursor& Cursor;
    std::uint8_t* Buffer;
  };

  THalvexCursor& cursor_;
  // This member is declared before position_ and buffer_ so that its initializer runs first.
  std::uint8_t* callerBuffer_ = cursor_.RecordBuffer;  // not owned
  TPosition position_;
  TBuffer buffer_;
};

void AppendData(std::string& script, THalvexCursor& cursor, bool blobValues, std::string_view table,
                const TNames& names, const TValueWriter& values) {
  const THalvexFieldDefs& fields = cursor.FieldDefs;
  // Holds the indexes of the fields that are written. BLOB fields are left out when blobValues is
  // false.
  std::vector<std::int32_t> written;
  std::string fieldList;
  bool leftOut = false;
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    if (!blobValues && IsBlobFieldType(fields.Items(i)->FieldType())) {
      leftOut = true;
      continue;
    }
    if (!written.empty()) fieldList += ", ";
    fieldList += names(fields.Items(i)->Name());
    written.push_back(i);
  }
  std::string head = "INSERT INTO " + std::string(table) + " ";
  // A column list is written only when some fields are left out. Otherwise VALUES maps onto all
  // the columns in order.
  if (leftOut) head += "(" + fieldList + ") ";
  head.append("VALUES (").append(kCRLF);

  // The scan is created before CloseAllBlobs and SetBOF, so the position it saves is the caller's.
  TRecordScan scan(cursor);
  cursor.CloseAllBlobs(false);
  cursor.SetBOF();
  THalvexVariant value;
  // Records are read from first to last in the cursor's current order, and each one becomes its
  // own INSERT.
  while (cursor.GetRecord(kNavNext) == kGetFound) {
    script += head;
    for (std::size_t k = 0; k < written.size(); ++k) {
      if (k > 0) script += kListSeparator;
      cursor.GetFieldValue(value, written[k], false);
      script += '\t';
      if (value.IsBlob() && !value.IsNull()) {
        // The cursor hands text BLOBs over with their terminator.
        const std::int32_t terminator =
            value.DataType() == hbtWideTextBlob ? 2 : (value.DataType() == hbtTextBlob ? 1 : 0);
        script += TValueWriter::Blob(value.Data(), value.DataSize() - terminator);
      } else {
        script += values.Literal(value);
      }
    }
    script.append(kCRLF).append(");").append(kCRLF);
  }
}

}  // namespace

std::string BuildTableScript(THalvexCursor& cursor, const THalvexTableScriptOptions& options) {
  const TNames names(options.BracketNames);
  // The MEMORY prefix becomes part of the table name in every statement, including DROP, INSERT
  // and CREATE INDEX.
  const std::string table = (cursor.InMemory ? "MEMORY " : "") + names(cursor.TableName);
  const TValueWriter values;
  std::string script;
  // The definition comes before the indexes and the data, so each statement refers only to objects
  // made earlier in the script.
  if (options.TableDefinition) AppendTableDefinition(script, cursor, options, table, names, values);
  if (options.Indexes) AppendIndexStatements(script, cursor, options.DropIndexes, table, names);
  if (options.Data) AppendData(script, cursor, options.BlobValues, table, names, values);
  return script;
}

}  // namespace halvex
