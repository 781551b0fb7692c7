/*
 * Prints a table's records as tab-separated lines: a header line of field names, then one line per
 * record from First, stopping at EOF_ or after limit records when a limit is given. Unlike the
 * output modes, a NULL is an empty field, a BLOB shows its size in bytes, and ftBytes or
 * ftVarBytes values show as lowercase hex. Text fields are converted through TTerminalText and
 * escaped so each record stays on one line.
 */
#include "tools/halvex/scan.h"

#include "platform/db/blob_field.h"
#include "platform/db/field.h"
#include "platform/db/field_type.h"

namespace halvex::shell {
namespace {

// Keeps a value on its line and its tabs apart from the separators.
void AppendEscaped(std::string_view value, std::string& line) {
  for (const char c : value) {
    switch (c) {
      case '\t': line += "\\t"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      case '\\': line += "\\\\"; break;
      default: line += c;
    }
  }
}

// Two lowercase digits per byte, high nibble first: byte 0x1F gives "1f".
void AppendHex(std::string_view bytes, std::string& line) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    line += kDigits[b >> 4];
    line += kDigits[b & 15];
  }
}

void AppendField(const platform::TField& field, TTerminalText& text, std::string& line) {
  if (field.IsNull()) return;
  const platform::TFieldType type = field.DataType();
  // The blob test comes first, so the cast to TBlobField is made only for a type IsBlobType
  // accepts.
  if (platform::IsBlobType(type)) {
    line += std::to_string(static_cast<const platform::TBlobField&>(field).BlobSize());
  } else if (type == platform::ftBytes || type == platform::ftVarBytes) {
    AppendHex(field.AsString(), line);
  } else if (type == platform::ftWideString || type == platform::ftFixedWideChar) {
    AppendEscaped(text.OutWide(field.AsWideString()), line);
  } else {
    AppendEscaped(text.Out(field.AsString()), line);
  }
}

}  // namespace

void PrintRecords(platform::TDataSet& table, std::optional<std::int64_t> limit, TTerminalText& text, std::ostream& out) {
  const std::int32_t count = table.FieldCount();
  std::string line;
  for (std::int32_t i = 0; i < count; ++i) {
    if (i > 0) line += '\t';
    AppendEscaped(text.Out(table.Fields()[i].FieldName()), line);
  }
  out << line << '\n';
  std::int64_t printed = 0;
  // printed counts the records written, so a limit of 0 prints only the header and no limit prints
  // every record.
  for (table.First(); !table.EOF_() && (!limit || printed < *limit); table.Next(), ++printed) {
    line.clear();
    for (std::int32_t i = 0; i < count; ++i) {
      if (i > 0) line += '\t';
      AppendField(table.Fields()[i], text, line);
    }
    out << line << '\n';
  }
}

}  // namespace halvex::shell
