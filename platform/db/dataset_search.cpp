// TDataSet: filter settings, the record filter, Locate / Lookup and the
// FindFirst .. FindPrior searches. The generic searches walk the records
// through GetRecord, so they see exactly what navigation sees; a dataset
// with an index or a search of its own overrides them.

#include <cstring>

#include "platform/db/binary_field.h"
#include "platform/db/database_error.h"
#include "platform/db/dataset.h"
#include "platform/db/string_field.h"
#include "platform/rtl/code_page.h"
#include "platform/rtl/collation.h"
#include "platform/rtl/text_conversions.h"

namespace platform {
namespace {

// A partial key compares only the value's first key.size() bytes. Case-insensitive, value
// "Smithson" and key "smith" compare "Smith" with "smith" and match. A value shorter than the key
// never matches.
bool SameText(std::string_view value, std::string_view key, bool caseInsensitive, bool partial) {
  if (partial) {
    if (value.size() < key.size()) return false;
    value = value.substr(0, key.size());
  }
  if (!caseInsensitive) return value == key;
  // One byte per character: texts equal but for case have equal lengths.
  if (value.size() != key.size()) return false;
  const int result = CompareAnsiText(value.data(), static_cast<std::int32_t>(value.size()), key.data(),
                                     static_cast<std::int32_t>(key.size()), true);
  // When the collation compare fails, the uppercase forms are compared instead.
  if (result == kCompareFailed) return AnsiUpperCase(value) == AnsiUpperCase(key);
  return result == kCompareEqual;
}

// The same rules for UTF-16 text.
bool SameWideText(std::u16string_view value, std::u16string_view key, bool caseInsensitive, bool partial) {
  if (partial) {
    if (value.size() < key.size()) return false;
    value = value.substr(0, key.size());
  }
  if (!caseInsensitive) return value == key;
  const int result = CompareWideText(value.data(), static_cast<std::int32_t>(value.size()), key.data(),
                                     static_cast<std::int32_t>(key.size()), true);
  if (result == kCompareFailed) return WideUpperCase(value) == WideUpperCase(key);
  return result == kCompareEqual;
}

// One key field and its value, converted once to the field's kind so that
// testing a record neither parses nor allocates for fixed-size kinds.
class TKeyMatcher {
 public:
  // Converts the key once to the field's kind. A null or empty key matches only null fields.
  TKeyMatcher(TField& field, const TVariant& key, TLocateOptions options)
      : field_(field), caseInsensitive_(options.Contains(loCaseInsensitive)), partial_(options.Contains(loPartialKey)) {
    if (key.IsNull() || key.IsEmpty()) {
      kind_ = Kind::Null;
      return;
    }
    switch (field.DataType()) {
      case ftString:
      case ftFixedChar:
      case ftMemo:
      case ftFmtMemo:
        kind_ = Kind::Text;
        // An ANSI field turns a wide key into ANSI.
        text_ = key.VarType() == varOleStr ? WideToAnsi(key.AsOleStr()) : key.ToString();
        break;
      case ftWideString:
      case ftFixedWideChar:
      case ftWideMemo:
        kind_ = Kind::WideText;
        // A wide field widens an ANSI key.
        wide_ = key.VarType() == varOleStr ? key.AsOleStr() : AnsiToWide(key.ToString());
        break;
      case ftSmallint:
      case ftInteger:
      case ftWord:
      case ftAutoInc:
      case ftLargeint:
        kind_ = Kind::Integer;
        integer_ = ToInteger(key);
        break;
      case ftBoolean:
        kind_ = Kind::Boolean;
        boolean_ = ToBoolean(key);
        break;
      case ftFloat:
      case ftCurrency:
      case ftDate:
      case ftTime:
      case ftDateTime:
      case ftTimeStamp:
        kind_ = Kind::Number;
        number_ = ToNumber(key);
        break;
      case ftBytes:
      case ftVarBytes:
        kind_ = Kind::Bytes;
        // A byte-array key is used as is; any other key gives the bytes of its text.
        if (key.VarType() == varByteArray) {
          bytes_ = key.AsByteArray();
        } else {
          const std::string text = key.ToString();
          bytes_.assign(text.begin(), text.end());
        }
        break;
      default:
        // Unlisted types compare as text.
        kind_ = Kind::Other;
        text_ = key.ToString();
        break;
    }
  }

  // Reads the field as it stands, so the caller must point the field at the record under test
  // first. A null field never matches a non-null key.
  bool Matches() {
    if (kind_ == Kind::Null) return field_.IsNull();
    if (field_.IsNull()) return false;
    switch (kind_) {
      case Kind::Text: {
        // String fields hand out their text without a copy.
        if (auto* text = dynamic_cast<TStringField*>(&field_)) {
          std::string_view value;
          text->GetValue(value);
          return SameText(value, text_, caseInsensitive_, partial_);
        }
        return SameText(field_.AsString(), text_, caseInsensitive_, partial_);
      }
      case Kind::WideText:
        return SameWideText(field_.AsWideString(), wide_, caseInsensitive_, partial_);
      case Kind::Integer:
        return field_.AsLargeInt() == integer_;
      case Kind::Boolean:
        return field_.AsBoolean() == boolean_;
      case Kind::Number:
        // Date and time kinds compare as TDateTime numbers.
        return field_.AsFloat() == number_;
      case Kind::Bytes: {
        // A reference dynamic_cast throws std::bad_cast when the field is no TBinaryField.
        // scratch_ is kept across records.
        auto& binary = dynamic_cast<TBinaryField&>(field_);
        binary.GetBytes(scratch_);
        return scratch_ == bytes_;
      }
      default:
        return field_.AsString() == text_;
    }
  }

 private:
  enum class Kind { Null, Text, WideText, Integer, Boolean, Number, Bytes, Other };

  // Integer variant types are taken directly. Anything else is parsed from its text, and arrays or
  // unparsable text raise InvalidIntegerValue.
  std::int64_t ToInteger(const TVariant& key) const {
    switch (key.VarType()) {
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varInt64:
        return key.AsInt64();
      default: {
        std::int64_t value = 0;
        if (key.IsArray() || !TryStrToInt64(key.ToString(), value))
          DatabaseErrorFmt(db_msg::InvalidIntegerValue, {key.IsArray() ? "" : key.ToString(), field_.DisplayName()},
                           field_.DataSet());
        return value;
      }
    }
  }

  // The text is uppercased first, so "true", "t", "1" and "-1" give true and "false", "f" and "0"
  // give false. Anything else raises InvalidBoolValue.
  bool ToBoolean(const TVariant& key) const {
    if (key.VarType() == varBoolean) return key.AsBoolean();
    const std::string text = key.IsArray() ? std::string() : AnsiUpperCase(key.ToString());
    if (text == "TRUE" || text == "T" || text == "1" || text == "-1") return true;
    if (text == "FALSE" || text == "F" || text == "0") return false;
    DatabaseErrorFmt(db_msg::InvalidBoolValue, {text, field_.DisplayName()}, field_.DataSet());
  }

  // Float and date variants are taken directly and integers widened. Other text is read as a
  // number first and only then as a date and time, both with the current format settings.
  double ToNumber(const TVariant& key) const {
    switch (key.VarType()) {
      case varSingle:
      case varDouble:
      case varCurrency:
      case varDate:
        return key.AsDouble();
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varInt64:
        return static_cast<double>(key.AsInt64());
      default: {
        if (key.IsArray()) DatabaseErrorFmt(db_msg::InvalidFieldValue, {field_.DisplayName()}, field_.DataSet());
        const std::string text = key.ToString();
        long double number = 0;
        if (TryStrToFloat(text, number, *CurrentFormatSettings())) return static_cast<double>(number);
        TDateTime date = 0;
        if (TryStrToDateTime(text, date, *CurrentFormatSettings())) return date;
        DatabaseErrorFmt(db_msg::InvalidFloatValue, {text, field_.DisplayName()}, field_.DataSet());
      }
    }
  }

  // Held by reference, so a matcher must not outlive its field.
  TField& field_;
  bool caseInsensitive_;
  bool partial_;
  Kind kind_ = Kind::Other;
  std::string text_;
  std::u16string wide_;
  std::int64_t integer_ = 0;
  bool boolean_ = false;
  double number_ = 0;
  std::vector<std::uint8_t> bytes_;
  // Receives the field's bytes on each test.
  std::vector<std::uint8_t> scratch_;
};

}  // namespace

// --- Filter settings ------------------------------------------------------------

void TDataSet::SetFilterText(const std::string& text) { filterText_ = text; }

void TDataSet::SetFiltered(bool value) { filtered_ = value; }

void TDataSet::SetFilterOptions(TFilterOptions value) { filterOptions_ = value; }

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) { onFilterRecord_ = std::move(handler); }

// Asks the OnFilterRecord handler whether the record in buffer passes; with no active filter every
// record does. During the call the dataset is in dsFilter with filterBuffer_ on that record, so
// field reads see it.
bool TDataSet::FilterRecord(TRecordBuffer buffer) {
  if (!FilterActive()) return true;
  const TDataSetState saved = SetTempState(dsFilter);
  const TRecordBuffer savedBuffer = filterBuffer_;
  filterBuffer_ = buffer;
  bool accept = true;
  // A handler that fails has not decided: its failure ends the move that
  // asked, instead of letting the record pass unseen.
  struct TRestore {
    TDataSet& dataSet;
    TRecordBuffer buffer;
    TDataSetState state;
    // Runs on return and on throw alike, putting back the previous filter buffer and then the
    // state, so nested calls unwind in order.
    ~TRestore() {
      dataSet.filterBuffer_ = buffer;
      dataSet.RestoreState(state);
    }
  } restore{*this, savedBuffer, saved};
  // accept starts true, so a handler that leaves it alone accepts the record.
  onFilterRecord_(*this, accept);
  return accept;
}

// --- Locate and Lookup -----------------------------------------------------------

bool TDataSet::Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
  // BeforeScroll fires even when nothing is found. Only a found record rebuilds the ring, centred,
  // and fires AfterScroll.
  DoBeforeScroll();
  const bool found = LocateRecord(keyFields, keyValues, options, true);
  if (found) {
    Resync({rmExact, rmCenter});
    DoAfterScroll();
  }
  return found;
}

// Scans forward from the first record and stops at the first one where every key field matches.
// syncCursor then sets the cursor exactly on it; Lookup passes false.
bool TDataSet::LocateRecord(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options,
                            bool syncCursor) {
  CheckBrowseMode();
  const std::vector<TField*> fields = GetFieldList(keyFields);
  std::vector<TVariant> values;
  // One field takes a single value that is not a variant array, and n fields need a variant array
  // of exactly n values. Two key fields with one plain value raise KeyValueCount for 1 against 2.
  if (fields.size() == 1 && !(keyValues.IsArray() && keyValues.VarType() == varVariantArray)) {
    values.push_back(keyValues);
  } else if (keyValues.VarType() == varVariantArray && keyValues.AsArray().size() == fields.size()) {
    values = keyValues.AsArray();
  } else {
    const std::size_t given = keyValues.VarType() == varVariantArray ? keyValues.AsArray().size() : 1;
    DatabaseErrorFmt(db_msg::KeyValueCount, {given, fields.size()}, this);
  }
  std::vector<TKeyMatcher> matchers;
  matchers.reserve(fields.size());
  // Converting the keys before the cursor moves means a bad key raises its error with the cursor
  // untouched.
  for (std::size_t i = 0; i < fields.size(); ++i) matchers.emplace_back(*fields[i], values[i], options);

  // The search moves the cursor away from the active record.
  CursorPosChanged();
  const TRecordBuffer buffer = TempBuffer();
  // With filterBuffer_ on the temporary buffer in dsFilter, the matchers read each fetched record.
  const TDataSetState saved = SetTempState(dsFilter);
  const TRecordBuffer savedBuffer = filterBuffer_;
  filterBuffer_ = buffer;
  bool found = false;
  try {
    InternalFirst();
    while (!found && GetRecord(buffer, gmNext, true) == grOK) {
      found = true;
      for (TKeyMatcher& matcher : matchers) {
        if (!matcher.Matches()) {
          found = false;
          break;
        }
      }
    }
  } catch (...) {
    // State and filter buffer are put back on both paths.
    filterBuffer_ = savedBuffer;
    RestoreState(saved);
    throw;
  }
  filterBuffer_ = savedBuffer;
  RestoreState(saved);
  if (found && syncCursor) InternalSetToRecord(buffer);
  return found;
}

// Computes calculated fields into the temporary buffer that holds the found record, under
// dsCalcFields, and reads the result fields from it. Returns Null when nothing matches; with no
// options, keys compare case-sensitively and in full.
TVariant TDataSet::Lookup(const std::string& keyFields, const TVariant& keyValues, const std::string& resultFields) {
  TVariant result = TVariant::Null();
  if (!LocateRecord(keyFields, keyValues, {}, false)) return result;
  const TDataSetState saved = SetTempState(dsCalcFields);
  const TRecordBuffer savedCalc = calcBuffer_;
  try {
    CalculateFields(TempBuffer());
    result = FieldValues(resultFields);
  } catch (...) {
    // The calc buffer and state are put back on both paths.
    calcBuffer_ = savedCalc;
    RestoreState(saved);
    throw;
  }
  calcBuffer_ = savedCalc;
  RestoreState(saved);
  return result;
}

// --- FindFirst .. FindPrior --------------------------------------------------------

bool TDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  // The cursor is synced to the active record, then marked moved, since the search fetches from
  // there.
  UpdateCursorPos();
  CursorPosChanged();
  const bool wasFiltering = findFiltering_;
  // findFiltering_ is set only around the fetch and put back even when the fetch throws.
  findFiltering_ = true;
  bool found = false;
  try {
    if (restart) {
      if (goForward)
        InternalFirst();
      else
        InternalLast();
    }
    found = GetRecord(TempBuffer(), goForward ? gmNext : gmPrior, true) == grOK;
  } catch (...) {
    findFiltering_ = wasFiltering;
    throw;
  }
  findFiltering_ = wasFiltering;
  if (found) {
    // A found record becomes the active one, centred in the rebuilt ring.
    Resync({rmExact, rmCenter});
    SetFound(true);
    DoAfterScroll();
  }
  return found;
}

}  // namespace platform
