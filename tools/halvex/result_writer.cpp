/*
 * Writes the rows of an open dataset in one of four output modes and holds the helpers the modes
 * share. WriteResult sends Box to WriteBox, Json to WriteJson, and both Tabs and Csv to
 * WriteLines. Each writer first maps every column's field type to a TCellKind with KindOf, then
 * walks the dataset from First until EOF_, leaving the cursor past the last row. The line and JSON
 * writers print each row as they reach it, while the box writer keeps every cell until the column
 * widths are known. Texts pass through TTerminalText, except in JSON, which converts from the
 * engine's code page to UTF-8.
 */
#include "tools/halvex/result_writer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/db/field_type.h"
#include "platform/rtl/code_page.h"

namespace halvex::shell {
namespace {

enum class TCellKind : std::uint8_t { Null, Integer, Float, Boolean, Text, WideText, Binary };

// Every field type not listed here falls to Text and is read with AsString.
TCellKind KindOf(platform::TFieldType type) {
  using namespace platform;
  switch (type) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
      return TCellKind::Integer;
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd:
      return TCellKind::Float;
    case ftBoolean:
      return TCellKind::Boolean;
    case ftWideString: case ftFixedWideChar: case ftWideMemo:
      return TCellKind::WideText;
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftTypedBinary: case ftParadoxOle:
    case ftDBaseOle: case ftOraBlob:
      return TCellKind::Binary;
    default:
      return TCellKind::Text;
  }
}

bool IsNumber(TCellKind kind) { return kind == TCellKind::Integer || kind == TCellKind::Float; }

// Keeps a value on its line and its tabs apart from the separators.
void AppendEscaped(std::string_view value, std::string& out) {
  for (const char c : value) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
}

std::string Escaped(std::string_view value) {
  std::string out;
  AppendEscaped(value, out);
  return out;
}

// A field's value as terminal text (box, tabs, csv); binary values base64,
// or their size for box.
std::string CellText(const platform::TField& field, TCellKind kind, bool box, TTerminalText& text) {
  // Callers test IsNull before calling, so a NULL never reaches here. With box set, a 5-byte
  // binary value shows as "<5 bytes>"; otherwise it is base64.
  switch (kind) {
    case TCellKind::WideText:
      return text.OutWide(field.AsWideString());
    case TCellKind::Binary: {
      const std::string bytes = field.AsString();
      return box ? "<" + std::to_string(bytes.size()) + " bytes>" : Base64(bytes);
    }
    default:
      return text.Out(field.AsString());
  }
}

std::string Utf8(std::string_view engineText, std::int32_t codePage) {
  // Goes through a wide string because engine text is in its ANSI code page and the JSON output is
  // UTF-8.
  return platform::WideToUtf8(platform::AnsiToWide(engineText, codePage));
}

nlohmann::ordered_json JsonValue(const platform::TField& field, TCellKind kind, std::int32_t codePage) {
  // NULL is tested before the kind, so a NULL number or BLOB becomes JSON null, not 0 or an empty
  // string.
  if (field.IsNull()) return nullptr;
  switch (kind) {
    case TCellKind::Integer: return field.AsLargeInt();
    case TCellKind::Float: return field.AsFloat();
    case TCellKind::Boolean: return field.AsBoolean();
    case TCellKind::WideText: return platform::WideToUtf8(field.AsWideString());
    case TCellKind::Binary: return Base64(field.AsString());
    default: return Utf8(field.AsString(), codePage);
  }
}

bool IsUtf8Charset(std::string_view charset) {
  std::string upper;
  for (const char c : charset)
    if (c != '-' && c != '_') upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return upper == "UTF8";
}

void WriteJson(platform::TDataSet& data, TTerminalText& text, std::ostream& out) {
  const std::int32_t count = data.FieldCount();
  std::vector<std::string> names;
  std::vector<TCellKind> kinds;
  for (std::int32_t i = 0; i < count; ++i) {
    // Two columns of one name would share a key and one value would be lost.
    const std::string name = Utf8(data.Fields()[i].FieldName(), text.CodePage());
    std::string key = name;
    // Takes the first suffix free among all keys so far: columns A, A, A give A, A_2, A_3, and
    // columns A_2, A, A give A_2, A, A_3.
    for (int n = 2; std::find(names.begin(), names.end(), key) != names.end(); ++n) key = name + "_" + std::to_string(n);
    names.push_back(std::move(key));
    kinds.push_back(KindOf(data.Fields()[i].DataType()));
  }
  out << '[';
  bool first = true;
  for (data.First(); !data.EOF_(); data.Next()) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    for (std::int32_t i = 0; i < count; ++i)
      row[names[static_cast<std::size_t>(i)]] = JsonValue(data.Fields()[i], kinds[static_cast<std::size_t>(i)], text.CodePage());
    // With the strict error handler nlohmann::json raises an exception on a string that is not
    // valid UTF-8 instead of writing it. Each row object takes one line, led by a comma from the
    // second row on.
    out << (first ? "\n" : ",\n") << row.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    first = false;
  }
  // No rows gives "[]"; otherwise the closing bracket goes on its own line.
  out << (first ? "]\n" : "\n]\n");
}

void WriteLines(platform::TDataSet& data, const TOutputSettings& settings, TTerminalText& text, std::ostream& out) {
  const bool csv = settings.Mode == TOutputMode::Csv;
  const char* separator = csv ? "," : "\t";
  const char* end = csv ? "\r\n" : "\n";
  // The null text goes through the same quoting or escaping as a value, so in csv a null text
  // holding a comma is quoted.
  auto field = [&](const std::string& value) { return csv ? CsvField(value) : Escaped(value); };
  const std::int32_t count = data.FieldCount();
  std::vector<TCellKind> kinds;
  std::string line;
  for (std::int32_t i = 0; i < count; ++i) {
    kinds.push_back(KindOf(data.Fields()[i].DataType()));
    if (i > 0) line += separator;
    // The header line is built even when Headers is off, because this loop also fills kinds.
    line += field(text.Out(data.Fields()[i].FieldName()));
  }
  if (settings.Headers) out << line << end;
  for (data.First(); !data.EOF_(); data.Next()) {
    line.clear();
    for (std::int32_t i = 0; i < count; ++i) {
      if (i > 0) line += separator;
      const platform::TField& f = data.Fields()[i];
      line += f.IsNull() ? field(settings.NullText) : field(CellText(f, kinds[static_cast<std::size_t>(i)], false, text));
    }
    out << line << end;
  }
}

struct TBoxChars {
  std::string Horizontal, Vertical;
  std::string TopLeft, TopMiddle, TopRight;
  std::string MiddleLeft, Cross, MiddleRight;
  std::string BottomLeft, BottomMiddle, BottomRight;
};

// The drawn set is used only when the terminal's character set is UTF-8.
const TBoxChars& BoxChars(bool utf8) {
  static const TBoxChars kDrawn{"─", "│", "┌", "┬", "┐", "├", "┼", "┤", "└", "┴", "┘"};
  // A terminal that cannot show them gets ASCII.
  static const TBoxChars kAscii{"-", "|", "+", "+", "+", "+", "+", "+", "+", "+", "+"};
  return utf8 ? kDrawn : kAscii;
}

void WriteBox(platform::TDataSet& data, const TOutputSettings& settings, TTerminalText& text, std::ostream& out) {
  const bool utf8 = IsUtf8Charset(text.Charset());
  // Outside UTF-8 each byte counts as one column, which matches the ASCII frame used there.
  auto width = [utf8](const std::string& cell) { return utf8 ? DisplayWidth(cell) : cell.size(); };
  const std::int32_t count = data.FieldCount();
  const auto columns = static_cast<std::size_t>(count);
  std::vector<TCellKind> kinds;
  std::vector<std::string> header;
  std::vector<std::size_t> widths(columns, 0);
  for (std::int32_t i = 0; i < count; ++i) {
    kinds.push_back(KindOf(data.Fields()[i].DataType()));
    header.push_back(Escaped(text.Out(data.Fields()[i].FieldName())));
    // Without headers the header text does not widen the columns; it is then never printed.
    if (settings.Headers) widths[static_cast<std::size_t>(i)] = width(header.back());
  }
  // The widths come from every row, so the rows wait until all are read.
  std::vector<std::string> cells;
  std::vector<bool> right;  // per cell: a number, right-aligned
  const std::string nullText = Escaped(settings.NullText);
  // Cells are kept row after row in one flat vector, with right holding the matching flag, so cell
  // r * columns + i is row r, column i.
  for (data.First(); !data.EOF_(); data.Next()) {
    for (std::int32_t i = 0; i < count; ++i) {
      const platform::TField& f = data.Fields()[i];
      const TCellKind kind = kinds[static_cast<std::size_t>(i)];
      // A NULL stays left-aligned even in a numeric column.
      right.push_back(!f.IsNull() && IsNumber(kind));
      cells.push_back(f.IsNull() ? nullText : Escaped(CellText(f, kind, true, text)));
      widths[static_cast<std::size_t>(i)] = std::max(widths[static_cast<std::size_t>(i)], width(cells.back()));
    }
  }
  const TBoxChars& box = BoxChars(utf8);
  auto rule = [&](const std::string& left, const std::string& middle, const std::string& right) {
    std::string line = left;
    for (std::size_t i = 0; i < columns; ++i) {
      if (i > 0) line += middle;
      // Each column takes its width plus 2 for the blank on either side: widths {3, 5} give 5 and
      // 7 horizontal pieces between the corners.
      for (std::size_t n = 0; n < widths[i] + 2; ++n) line += box.Horizontal;
    }
    out << line << right << '\n';
  };
  auto row = [&](const std::string* values, const std::vector<bool>::const_iterator* align) {
    std::string line = box.Vertical;
    for (std::size_t i = 0; i < columns; ++i) {
      // widths[i] is the largest width in the column, header included when it is printed, so a
      // 2-wide value in a 5-wide column gets 3 blanks.
      const std::string padding(widths[i] - width(values[i]), ' ');
      // The header row passes no alignment and stays left-aligned; a data row passes an iterator
      // to its first flag.
      const bool toRight = align != nullptr && *(*align + static_cast<std::ptrdiff_t>(i));
      line += ' ';
      line += toRight ? padding + values[i] : values[i] + padding;
      line += ' ';
      line += box.Vertical;
    }
    out << line << '\n';
  };
  rule(box.TopLeft, box.TopMiddle, box.TopRight);
  if (settings.Headers) {
    row(header.data(), nullptr);
    rule(box.MiddleLeft, box.Cross, box.MiddleRight);
  }
  // Advances one whole row of cells at a time through the flat list.
  for (std::size_t start = 0; start < cells.size(); start += columns) {
    const auto align = right.cbegin() + static_cast<std::ptrdiff_t>(start);
    row(cells.data() + start, &align);
  }
  rule(box.BottomLeft, box.BottomMiddle, box.BottomRight);
}

}  // namespace

std::optional<TOutputMode> OutputModeByName(std::string_view name) {
  std::string lower;
  // Lower-cases ASCII only, then compares with OutputModeName, so the accepted names are exactly
  // the ones OutputModeName gives.
  for (const char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const TOutputMode mode : {TOutputMode::Box, TOutputMode::Tabs, TOutputMode::Csv, TOutputMode::Json})
    if (OutputModeName(mode) == lower) return mode;
  return std::nullopt;
}

std::string_view OutputModeName(TOutputMode mode) {
  switch (mode) {
    case TOutputMode::Box: return "box";
    case TOutputMode::Tabs: return "tabs";
    case TOutputMode::Csv: return "csv";
    case TOutputMode::Json: return "json";
  }
  return "tabs";
}

void WriteResult(platform::TDataSet& data, const TOutputSettings& settings, TTerminalText& text, std::ostream& out) {
  switch (settings.Mode) {
    case TOutputMode::Box: WriteBox(data, settings, text, out); break;
    case TOutputMode::Json: WriteJson(data, text, out); break;
    default: WriteLines(data, settings, text, out); break;
  }
}

void WriteRowsAffected(std::int64_t rows, const TOutputSettings& settings, std::ostream& out) {
  // Only box prints a count; 1 gives "1 row affected", any other number, 0 included, gives "rows
  // affected".
  if (settings.Mode != TOutputMode::Box) return;
  out << rows << (rows == 1 ? " row affected\n" : " rows affected\n");
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every 3 input bytes, or a final part of them, become 4 characters: 4 bytes reserve (4 + 2) / 3
  // * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full group of three bytes forms 24 bits, split into four 6-bit digit indexes.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16 | static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                            static_cast<std::uint8_t>(bytes[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  // One leftover byte yields two digits and "==", two leftover bytes yield three digits and "=".
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16 | (two ? static_cast<std::uint8_t>(bytes[i + 1]) << 8 : 0);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += two ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string CsvField(std::string_view field) {
  // A field with no comma, quote, CR or LF is returned as it is: abc stays abc, while a"b becomes
  // "a""b".
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string out = "\"";
  for (const char c : field) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + '"';
}

std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t width = 0;
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(utf8.size());
  while (i < length) {
    UChar32 c = 0;
    // U8_NEXT moves i past one character, or one bad byte, and sets c negative when the bytes are
    // not valid UTF-8.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(utf8.data()), i, length, c);
    if (c < 0) {
      ++width;  // a byte that is no character still takes a cell
      continue;
    }
    const auto category = U_GET_GC_MASK(c);
    // Nonspacing and enclosing marks and U+200B take no column, so "e" followed by a combining
    // accent has width 1.
    if ((category & (U_GC_MN_MASK | U_GC_ME_MASK)) != 0 || c == 0x200B) continue;
    const auto eaw = static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
    width += eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH ? 2 : 1;
  }
  return width;
}

}  // namespace halvex::shell
