// The column definition list of CREATE TABLE and ALTER TABLE, its table
// constraints, and the index definitions built from them.

#include <cctype>
#include <charconv>
#include <limits>

#include "engine/client/names.h"
#include "engine/client/table.h"
#include "engine/expr/expression.h"
#include "engine/sql/sql_ddl.h"
#include "engine/storage/compression.h"
#include "engine/storage/data_types.h"
#include "engine/storage/exception.h"
#include "engine/storage/object_names.h"
#include "platform/rtl/code_page.h"

namespace halvex {

namespace {

// Types in this set must be followed by "(size)" in a column definition. Every other type gets
// Size 0.
constexpr bool IsSizedType(std::uint8_t type) noexcept { return (type >= 1 && type <= 4) || type == 29 || type == 30; }
// The range 12 to 19 is inclusive. Only these types may take the parenthesized AUTOINC option
// list, and AutoIncWidth passes them through unchanged.
constexpr bool IsAutoIncType(std::uint8_t type) noexcept { return type >= 12 && type <= 19; }

// First row of the type-name table with that (upper-cased) name; 0 when none.
std::uint8_t LookUpTypeName(const std::string& text) {
  // The upper-cased text is compared exactly with each row's TypeName, so a name written in any
  // case matches an upper-case row. When names repeat, the first row wins.
  const std::string name = platform::AnsiUpperCase(text);
  for (const TSQLFieldType& row : SQLFieldTypes())
    if (row.TypeName == name) return static_cast<std::uint8_t>(row.FieldType);
  // Callers treat 0 as a miss; ParseColumn raises 30232 on it.
  return 0;
}

// The width an AUTOINC column takes from a type name in its options; 0 when
// the type cannot count.
std::uint8_t AutoIncWidth(std::uint8_t type) noexcept {
  // Maps a type named inside the AUTOINC options to the column's new type. For example, a name
  // that looks up to 7 yields 12, and 12 to 19 yield themselves. Anything else yields 0, which
  // ParseAutoIncOptions turns into 30295.
  switch (type) {
    case 5: return 13;
    case 6: return 14;
    case 7: return 12;
    case 8: return 16;
    case 9: return 17;
    case 10: return 18;
    case 11: return 19;
    default: return IsAutoIncType(type) ? type : 0;
  }
}

// A word that is no symbol and no quoted text.
bool IsBareWord(const TToken& token) noexcept {
  // Bracketed, back-quoted and reserved-word tokens always count as words. A plain string token
  // counts only when its first byte is a letter, an underscore or a byte of 0x80 or above, so "-"
  // or a digit-led token does not.
  if (token.Kind == tktBracketedString || token.Kind == tktBackQuotedString || token.Kind == tktReservedWord)
    return true;
  if (token.Kind != tktString || token.Text.empty()) return false;
  const auto first = static_cast<unsigned char>(token.Text.front());
  // The byte is cast to unsigned char because std::isalpha is undefined for negative char values.
  return std::isalpha(first) != 0 || first == '_' || first >= 0x80;
}

// These are the kinds accepted as a foreign-key name besides quoted strings. Unlike IsBareWord,
// reserved words are not included.
bool IsColumnToken(const TToken& token) noexcept {
  return token.Kind == tktString || token.Kind == tktBracketedString || token.Kind == tktBackQuotedString;
}

// Joins with commas the names the predicate accepts, giving an empty string when it accepts none.
// For example, A DESC, B, C DESC with the descending predicate gives "A,C".
std::string Joined(const std::vector<THalvexIndexField>& fields, bool (*take)(const THalvexIndexField&)) {
  std::string text;
  for (const THalvexIndexField& field : fields) {
    if (!take(field)) continue;
    if (!text.empty()) text += ',';
    text += field.Name;
  }
  return text;
}

// base + a unique suffix, drawn again while either list has the name.
std::string FreeIndexName(const platform::TIndexDefs& defs, const platform::TIndexDefs& target,
                          const std::string& base) {
  // Both the table's current IndexDefs and the target are searched. For ALTER, the target is the
  // restructure copy, so a name can clash in either list. The loop draws again until a name is
  // free in both.
  std::string name = base + UniqueNameSuffix();
  while (defs.FindDef(name) != nullptr || target.FindDef(name) != nullptr) name = base + UniqueNameSuffix();
  return name;
}

void AddIndexDef(platform::TIndexDefs& defs, const std::string& name, const std::string& fields,
                 const std::string& descending, const std::string& caseInsensitive, platform::TIndexOptions options) {
  // Add takes the comma-joined column list. The descending and case-insensitive subsets are set
  // after it and are empty strings for unique indexes.
  platform::TIndexDef& def = defs.Add(name, fields, options);
  def.SetDescFields(descending);
  def.SetCaseInsFields(caseInsensitive);
}

}  // namespace

// Name is always copied. Every other property is copied only when the statement gave it, so
// properties not written leave whatever the definition already held.
void TSQLFieldDef::ApplyTo(THalvexAdvFieldDef& definition) const {
  definition.Name = Name;
  if (EngineType.Given) definition.DataType = EngineType.Value;
  if (Size.Given) definition.Size = Size.Value;
  if (Required.Given) definition.Required = Required.Value;
  if (Increment.Given) definition.AutoincIncrement = Increment.Value;
  if (InitialValue.Given) definition.AutoincInitialValue = InitialValue.Value;
  if (SequenceMin.Given) definition.AutoincMinValue = SequenceMin.Value;
  if (SequenceMax.Given) definition.AutoincMaxValue = SequenceMax.Value;
  if (Cycled.Given) definition.AutoincCycled = Cycled.Value;
  if (BlobBlockSize.Given) definition.BlobBlockSize = BlobBlockSize.Value;
  if (BlobCompressionAlgorithm.Given) definition.BlobCompressionAlgorithm = BlobCompressionAlgorithm.Value;
  if (BlobCompressionMode.Given) definition.BlobCompressionMode = BlobCompressionMode.Value;
  // A given null CheckMin or CheckMax, as NOMINVALUE and NOMAXVALUE produce, is still assigned,
  // which makes that bound null.
  if (DefaultValue.Given) definition.DefaultValue.Assign(DefaultValue.Value);
  if (CheckMin.Given) definition.MinValue.Assign(CheckMin.Value);
  if (CheckMax.Given) definition.MaxValue.Assign(CheckMax.Value);
}

void THalvexDDLTableManipulation::RaiseTokenExpected(std::int32_t code, const char* expected) const {
  // The message takes the expected text, then the current token's text and its line and column.
  RaiseHalvex(code, THalvexMessage::TokenExpected, {expected, Token().Text, Line(), Column()});
}

void THalvexDDLTableManipulation::ExpectStatementEnd() const {
  if (!AtEnd()) RaiseAtToken(30246, THalvexMessage::UnexpectedTokenFound);
}

void THalvexDDLTableManipulation::ParseColumnList() {
  // openParenthesisRead_ means the caller already consumed "(", so the current token must itself
  // be a name: 30161 at the end of the statement, 30227 otherwise.
  if (!openParenthesisRead_) {
    if (Token().Kind != tktLeftParenthesis) RaiseTokenExpected(30226, "(");
    // The first entry must start with a name-like token; quoted strings are accepted here,
    // although the type after a column name may not be one.
    ExpectNext({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktBackQuotedString}, 30227,
               THalvexMessage::FieldNameExpected);
  } else if (!IsNameToken(Token())) {
    if (AtEnd()) RaiseUnexpectedEnd(30161);
    RaiseAtToken(30227, THalvexMessage::FieldNameExpected);
  }
  for (;;) {
    // PRIMARY and FOREIGN are tested before a column is assumed, so an entry starting with either
    // keyword is read as a table constraint.
    if (IsKw(kwPRIMARY)) {
      ParsePrimaryKeyConstraint();
    } else if (IsKw(kwFOREIGN)) {
      ParseForeignKeyConstraint();
    } else {
      ParseColumn();
    }
    // The list may also end at the end of the statement, with no closing ")".
    if (AtEnd()) return;
    if (Token().Kind == tktRightParenthesis) {
      Next();
      return;
    }
    // Between entries, only "," (followed by another name-like token) or ")" is allowed.
    if (Token().Kind != tktComma) RaiseAtToken(30229, THalvexMessage::CloseOrCommaExpected);
    ExpectNext({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktBackQuotedString}, 30227,
               THalvexMessage::FieldNameExpected);
  }
}

std::int64_t THalvexDDLTableManipulation::ReadInt64() {
  // ExpectNext moves onto the number. from_chars must consume the whole text, so a value past the
  // signed 64-bit range, such as 9223372036854775808, raises 30291.
  ExpectNext({tktInt}, 30292, THalvexMessage::IntegerExpected);
  const std::string& text = Token().Text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) RaiseAtToken(30291, THalvexMessage::IntegerExpected);
  return value;
}

THalvexVariant THalvexDDLTableManipulation::ReadColumnValue(std::uint8_t base) {
  THalvexExpression expression;
  // The expression reads from the same lexer, and Sync is called before the command looks at its
  // current token again.
  expression.ParseValue(Lexer());
  Sync();
  THalvexVariant value;
  // When the expression gives no value, the variant is left unassigned, and a null result is
  // returned without any conversion.
  if (const THalvexVariant* result = expression.GetValue(true)) value.Assign(*result);
  if (value.IsNull()) return value;
  if (base == hbtTime && value.DataType() == hbtDate) {
    // A date's time of day is midnight (TODATE of a zero time is a DATE), as
    // an INSERT of the same value stores it; the stored day number is no
    // number of milliseconds.
    value.Clear(hbtTime);
    value.SetAsTime(0);
  } else {
    // Every other value is converted to the column's base type here, so the stored value already
    // has that type.
    value.CastTo(base);
  }
  return value;
}

THalvexVariant THalvexDDLTableManipulation::ReadCheckBound(std::uint8_t fieldType) {
  // The column type is reduced to its base type, which picks one of the three reading rules below.
  const auto base = static_cast<std::uint8_t>(FieldTypeToBaseType(fieldType));
  THalvexVariant bound;
  if (IsIntegerBaseType(base)) {
    // Whole numbers stay 64-bit: a bound outside a narrower column's range
    // is kept as written, not wrapped. A minus sign before the number
    // belongs to it, so that negative bounds written back by a table script
    // read the same.
    std::string text;
    // The lexer gives a leading minus as its own token, so it is joined to the next token's text.
    // For example, MINVALUE -5 gives "-" and "5", then "-5", then the 64-bit value -5.
    if (Token().Kind == tktString && Token().Text == "-") {
      text = "-";
      ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
    }
    text += Token().Text;
    bound.SetAsString(text);
    bound.CastTo(hbtInt64);
    Next();
    return bound;
  }
  // The NULL keyword is excluded so that MINVALUE NULL reaches the expression path.
  if (IsTextBaseType(base) && IsBareWord(Token()) && !IsKw(kwNULL)) {
    // Scripts of earlier versions wrote text bounds without quotes: a single
    // word still reads as its text, unless it calls a function.
    TToken after;
    // PeekToken looks ahead without consuming. With no following token, or one that is not "(",
    // the word itself is the bound: MAXVALUE abc gives "abc", while MAXVALUE UPPER('x') is read as
    // an expression.
    if (!Lexer().PeekToken(after) || after.Kind != tktLeftParenthesis) {
      bound.SetAsString(Token().Text);
      bound.CastTo(base);
      Next();
      return bound;
    }
  }
  return ReadColumnValue(base);
}

void THalvexDDLTableManipulation::CheckOptionFollow() const {
  // This accepts the end of the statement, a name (the next option word), ")" or ",".
  if (AtEnd() || IsNameToken(Token()) || Token().Kind == tktRightParenthesis || Token().Kind == tktComma) return;
  RaiseAtToken(30229, THalvexMessage::CloseOrCommaExpected);
}

void THalvexDDLTableManipulation::ReadColumnOrder(THalvexIndexField& field) {
  // Any run of order words is read, and the last of each pair wins, so "DESC ASC NOCASE" leaves
  // the column ascending and case-insensitive. The loop stops on the first other token and leaves
  // it current.
  for (;; Next()) {
    if (IsKw(kwASC)) {
      field.Descending = false;
    } else if (IsKw(kwDESC)) {
      field.Descending = true;
    } else if (IsKw(kwCASE)) {
      field.CaseInsensitive = false;
    } else if (IsKw(kwNOCASE)) {
      field.CaseInsensitive = true;
    } else {
      return;
    }
  }
}

void THalvexDDLTableManipulation::ParseColumn() {
  // The name comes from the current token, which ParseColumnList has already checked is name-like.
  TSQLFieldDef& def = fieldDefs_.Add();
  def.Name = Token().Text;
  // Unlike the name, the type may not be a quoted string (30228).
  ExpectNext({tktString, tktBracketedString, tktReservedWord, tktBackQuotedString}, 30228,
             THalvexMessage::FieldTypeExpected);
  const std::uint8_t type = LookUpTypeName(Token().Text);
  if (type == 0) RaiseAtToken(30232, THalvexMessage::UnknownFieldType);
  def.EngineType.Set(type);
  Next();
  // Sized types need "(n)" with n parsed as a 32-bit integer; "(20)" sets Size to 20. Other types
  // have Size explicitly set to 0, and AUTOINC types may carry "(options)" instead.
  if (IsSizedType(type)) {
    if (Token().Kind != tktLeftParenthesis) RaiseAtToken(30233, THalvexMessage::OpenParenthesisExpected);
    ExpectNext({tktInt}, 30235, THalvexMessage::DecimalConstantExpected);
    std::int32_t size = 0;
    const std::string& text = Token().Text;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (error != std::errc() || end != text.data() + text.size())
      RaiseAtToken(30235, THalvexMessage::DecimalConstantExpected);
    def.Size.Set(size);
    ExpectNext({tktRightParenthesis}, 30236, THalvexMessage::CloseOrCommaExpected);
    Next();
  } else {
    def.Size.Set(0);
    if (IsAutoIncType(type) && Token().Kind == tktLeftParenthesis) ParseAutoIncOptions(def);
  }
  // Options run until "," or ")" or the end of the statement, and that token is left for
  // ParseColumnList.
  while (!AtEnd() && Token().Kind != tktComma && Token().Kind != tktRightParenthesis) {
    if (IsKw(kwNOT)) {
      // NOT without NULL raises 2011 when the next token is a reserved word and 30237 otherwise.
      if (!Next()) RaiseUnexpectedEnd(30161);
      if (!IsKw(kwNULL))
        RaiseAtToken(Token().Kind == tktReservedWord ? 2011 : 30237, THalvexMessage::NullExpectedForNotNull);
      def.Required.Set(true);
      Next();
      CheckOptionFollow();
    } else if (IsKw(kwNULL)) {
      // The last Set wins, so "NOT NULL NULL" leaves the column not required.
      def.Required.Set(false);
      Next();
    } else if (IsKw(kwBLOBBLOCKSIZE)) {
      // The value is read as 64 bits, then must fit 32 bits. Otherwise a range error is thrown
      // rather than a numbered engine error.
      const std::int64_t n = ReadInt64();
      if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
        throw platform::ERangeError("Range check error");
      def.BlobBlockSize.Set(static_cast<std::int32_t>(n));
      Next();
      CheckOptionFollow();
    } else if (IsKw(kwBLOBCOMPRESSIONMODE)) {
      const std::int64_t n = ReadInt64();
      // The mode must fit in one byte, 0 to 255.
      if (n < 0 || n > 255) throw platform::ERangeError("Range check error");
      def.BlobCompressionMode.Set(static_cast<std::uint8_t>(n));
      Next();
      CheckOptionFollow();
    } else if (IsKw(kwBLOBCOMPRESSIONALGORITHM)) {
      ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
      // Any token after the keyword is taken as the algorithm name and upper-cased before the
      // lookup.
      def.BlobCompressionAlgorithm.Set(CompressionAlgorithmFromName(platform::AnsiUpperCase(Token().Text)));
      Next();
      CheckOptionFollow();
    } else if (IsKw(kwDEFAULT)) {
      // Only DEFAULT may not be repeated (30299); any other repeated option simply overwrites the
      // earlier one.
      if (def.DefaultValue.Given) RaiseHalvex(30299, THalvexMessage::DefaultDeclaredTwice, {def.Name});
      ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
      THalvexVariant value;
      // DEFAULT NULL stores a given null value, which ApplyTo copies onto the definition, unlike
      // an absent DEFAULT.
      if (IsKw(kwNULL)) {
        value.SetNull();
        Next();
      } else {
        value = ReadColumnValue(static_cast<std::uint8_t>(FieldTypeToBaseType(type)));
      }
      def.DefaultValue.Set(std::move(value));
    } else if (IsKw(kwMINVALUE) || IsKw(kwMAXVALUE)) {
      // MINVALUE and MAXVALUE share one path. ReadCheckBound receives the full column type because
      // it derives the base type itself.
      const bool minimum = IsKw(kwMINVALUE);
      ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
      (minimum ? def.CheckMin : def.CheckMax).Set(ReadCheckBound(type));
    } else if (IsKw(kwNOMINVALUE) || IsKw(kwNOMAXVALUE)) {
      // NOMINVALUE and NOMAXVALUE give a null value with Given set, so ApplyTo clears that bound.
      THalvexVariant none;
      none.SetNull();
      (IsKw(kwNOMINVALUE) ? def.CheckMin : def.CheckMax).Set(std::move(none));
      Next();
    } else if (IsKw(kwPRIMARY)) {
      // Both inline PRIMARY markers and a PRIMARY KEY constraint append to primaryKey_, so all of
      // them form one composite key in statement order.
      Next();
      if (IsKw(kwKEY)) Next();
      THalvexIndexField field{def.Name};
      ReadColumnOrder(field);
      primaryKey_.push_back(std::move(field));
      def.PrimaryKey.Set(true);
    } else if (IsKw(kwUNIQUE)) {
      // Each UNIQUE column later gets its own single-column index from AddUniqueIndexes.
      uniqueFields_.push_back(def.Name);
      def.Unique.Set(true);
      Next();
    } else {
      // Any other word is passed over one token at a time, and each token is checked by
      // CheckOptionFollow.
      Next();
      CheckOptionFollow();
    }
  }
}

void THalvexDDLTableManipulation::ParseAutoIncOptions(TSQLFieldDef& def) {
  // Options may be separated by commas or blanks: table scripts write them
  // with blanks only.
  for (;;) {
    // Each pass advances first. Reaching the end of the statement inside the list raises 30290.
    if (!Next()) RaiseUnexpectedEnd(30290);
    if (Token().Kind == tktRightParenthesis) {
      Next();
      return;
    }
    // Commas are skipped, so "(INCREMENT 1, INITIALVALUE 10)" and "(INCREMENT 1 INITIALVALUE 10)"
    // read the same. ReadInt64 leaves the lexer on the number, and the next pass moves past it.
    if (Token().Kind == tktComma) continue;
    if (IsKw(kwINCREMENT)) {
      def.Increment.Set(ReadInt64());
    } else if (IsKw(kwINITIALVALUE)) {
      def.InitialValue.Set(ReadInt64());
    } else if (IsKw(kwMINVALUE)) {
      def.SequenceMin.Set(ReadInt64());
    } else if (IsKw(kwMAXVALUE)) {
      def.SequenceMax.Set(ReadInt64());
    } else if (IsKw(kwNOMINVALUE)) {
      // NOMINVALUE and NOMAXVALUE store explicit values, 0 and the largest signed 64-bit integer,
      // rather than leaving the bound unset.
      def.SequenceMin.Set(0);
    } else if (IsKw(kwNOMAXVALUE)) {
      def.SequenceMax.Set(std::numeric_limits<std::int64_t>::max());
    } else if (IsKw(kwCYCLED)) {
      def.Cycled.Set(true);
    } else if (IsKw(kwNOCYCLED)) {
      def.Cycled.Set(false);
    } else if (def.EngineType.Value == 12 && IsNameToken(Token())) {
      const std::uint8_t width = AutoIncWidth(LookUpTypeName(Token().Text));
      if (width == 0) RaiseAtToken(30295, THalvexMessage::UnsupportedAutoincDataType);
      def.EngineType.Set(width);
    } else {
      RaiseAtToken(30294, THalvexMessage::UnexpectedTokenFound);
    }
  }
}

void THalvexDDLTableManipulation::ParsePrimaryKeyConstraint() {
  // PRIMARY and an optional KEY are skipped; a name-like token before "(" becomes the constraint's
  // name.
  Next();
  if (IsKw(kwKEY)) Next();
  if (Token().Kind != tktLeftParenthesis && IsNameToken(Token())) {
    primaryKeyName_ = Token().Text;
    Next();
  }
  if (Token().Kind != tktLeftParenthesis) RaiseAtToken(30327, THalvexMessage::OpenParenthesisExpected);
  // Each column is a name (30244), then optional order words, then "," continues or ")" ends the
  // list (30245). The lexer is left after the ")".
  for (;;) {
    ExpectNext({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktBackQuotedString}, 30244,
               THalvexMessage::FieldNameExpected);
    THalvexIndexField field{Token().Text};
    Next();
    ReadColumnOrder(field);
    primaryKey_.push_back(std::move(field));
    if (Token().Kind == tktComma) continue;
    if (Token().Kind != tktRightParenthesis) RaiseAtToken(30245, THalvexMessage::CloseOrCommaExpected);
    Next();
    return;
  }
}

void THalvexDDLTableManipulation::ParseForeignKeyConstraint() {
  // With no ON clause, an action stays 0. Otherwise CASCADE gives 1, SET NULL 2, SET DEFAULT 3 and
  // NO ACTION 4; MATCH FULL gives 1 and PARTIAL 2.
  THalvexForeignKeyDef key;
  key.DeleteAction = 0;
  key.UpdateAction = 0;
  ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
  if (!IsKw(kwKEY)) RaiseTokenExpected(11467, "KEY");
  ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
  // The optional key name may also be a quoted string.
  if (IsColumnToken(Token()) || Token().Kind == tktQuotedString) {
    key.Name = Token().Text;
    ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
  }
  if (Token().Kind != tktLeftParenthesis) RaiseAtToken(11468, THalvexMessage::OpenParenthesisExpected);
  std::vector<std::string> columns;
  for (;;) {
    // Key columns must be string, bracketed or back-quoted tokens; reserved words and quoted
    // strings raise 11469.
    ExpectNext({tktString, tktBracketedString, tktBackQuotedString}, 11469, THalvexMessage::FieldNameExpected);
    columns.push_back(Token().Text);
    ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
    if (Token().Kind == tktComma) continue;
    if (Token().Kind != tktRightParenthesis) RaiseAtToken(11470, THalvexMessage::CloseOrCommaExpected);
    break;
  }
  // Key columns are joined with ";", unlike the comma lists of index definitions, so (A, B)
  // becomes "A;B".
  for (const std::string& column : columns) {
    if (!key.Fields.empty()) key.Fields += ';';
    key.Fields += column;
  }
  ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
  if (!IsKw(kwREFERENCES)) RaiseTokenExpected(11477, "REFERENCES");
  // Only the referenced table's name is read; no column list follows it.
  ExpectNext({tktString, tktBracketedString, tktBackQuotedString}, 11478, THalvexMessage::TableNameExpected);
  key.ReferencedTableName = Token().Text;
  Next();
  if (IsKw(kwMATCH)) {
    ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
    if (IsKw(kwFULL)) {
      key.MatchType = 1;
    } else if (IsKw(kwPARTIAL)) {
      key.MatchType = 2;
    } else {
      RaiseTokenExpected(11471, "FULL or PARTIAL");
    }
    Next();
  }
  bool updateRead = false;
  bool deleteRead = false;
  // ON UPDATE and ON DELETE may come in either order, each at most once. A repeat raises 11473,
  // and any other word raises 11472.
  while (IsKw(kwON)) {
    ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
    std::uint8_t* action = nullptr;
    if (IsKw(kwUPDATE) && !updateRead) {
      updateRead = true;
      action = &key.UpdateAction;
    } else if (IsKw(kwDELETE) && !deleteRead) {
      deleteRead = true;
      action = &key.DeleteAction;
    } else {
      RaiseTokenExpected(IsKw(kwUPDATE) || IsKw(kwDELETE) ? 11473 : 11472, "UPDATE or DELETE");
    }
    ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
    if (IsKw(kwCASCADE)) {
      *action = 1;
    } else if (IsKw(kwSET)) {
      ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
      if (IsKw(kwNULL)) {
        *action = 2;
      } else if (IsKw(kwDEFAULT)) {
        *action = 3;
      } else {
        RaiseTokenExpected(11474, "NULL or DEFAULT");
      }
    } else if (IsKw(kwNO)) {
      ExpectNext({}, 30161, THalvexMessage::UnexpectedEndOfCommand);
      if (!IsKw(kwACTION)) RaiseTokenExpected(11475, "ACTION");
      *action = 4;
    } else {
      RaiseTokenExpected(11476, "CASCADE or SET or NO");
    }
    // This moves past the action's last word before the next ON is tested.
    Next();
  }
  // The list is made on the first key, so ForeignKeys() stays null for statements without one.
  // Further keys are appended to it.
  if (!foreignKeys_) foreignKeys_ = std::make_unique<THalvexForeignKeyDefs>();
  foreignKeys_->Add() = std::move(key);
}

void THalvexDDLTableManipulation::AddPrimaryIndex(THalvexTable& table, platform::TIndexDefs& target) const {
  if (primaryKey_.empty()) return;
  std::string name = primaryKeyName_;
  // An explicit name is used as written. A generated name is "C_PK" plus "$" and each column, for
  // example "C_PK$ID$CODE", followed by a free suffix.
  if (name.empty()) {
    std::string base = "C_PK";
    for (const THalvexIndexField& field : primaryKey_) base += "$" + field.Name;
    name = FreeIndexName(table.IndexDefs(), target, base);
  }
  // For ID DESC, CODE NOCASE, this gives fields "ID,CODE", descending "ID" and case-insensitive
  // "CODE".
  const std::string fields = Joined(primaryKey_, [](const THalvexIndexField&) { return true; });
  const std::string descending = Joined(primaryKey_, [](const THalvexIndexField& f) { return f.Descending; });
  const std::string caseIns = Joined(primaryKey_, [](const THalvexIndexField& f) { return f.CaseInsensitive; });
  AddIndexDef(target, name, fields, descending, caseIns, {platform::ixPrimary});
}

void THalvexDDLTableManipulation::AddUniqueIndexes(THalvexTable& table, platform::TIndexDefs& target) const {
  for (const std::string& field : uniqueFields_) {
    // Each unique column gets an index named like "C_Unique$EMAIL" plus a free suffix, with no
    // descending or case-insensitive columns.
    const std::string name = FreeIndexName(table.IndexDefs(), target, "C_Unique$" + field);
    AddIndexDef(target, name, field, {}, {}, {platform::ixUnique});
  }
}

}  // namespace halvex
