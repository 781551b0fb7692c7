#pragma once
// TFieldType: the dataset layer's kinds of field. The engine maps its own
// column types to and from these where definitions meet the datasets.

#include <cstdint>
#include <string_view>

#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {

enum TFieldType : std::uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
  ftFixedWideChar,
  ftWideMemo,
};

// The name of a field type as messages show it ("String", "Integer", ...).
constexpr std::string_view FieldTypeName(TFieldType type) noexcept {
  constexpr std::string_view kNames[] = {
      "Unknown",    "String",    "Smallint",  "Integer",    "Word",      "Boolean",     "Float",         "Currency",
      "BCD",        "Date",      "Time",      "DateTime",   "Bytes",     "VarBytes",    "AutoInc",       "Blob",
      "Memo",       "Graphic",   "FmtMemo",   "ParadoxOle", "DBaseOle",  "TypedBinary", "Cursor",        "FixedChar",
      "WideString", "Largeint",  "ADT",       "Array",      "Reference", "DataSet",     "OraBlob",       "OraClob",
      "Variant",    "Interface", "IDispatch", "Guid",       "TimeStamp", "FMTBcd",      "FixedWideChar", "WideMemo",
  };
  return type < std::size(kNames) ? kNames[type] : std::string_view("Unknown");
}

// The BLOB family: values live outside the record and are read and written
// through the dataset's BLOB streams.
constexpr bool IsBlobType(TFieldType type) noexcept {
  return type == ftBlob || type == ftMemo || type == ftGraphic || type == ftFmtMemo || type == ftParadoxOle ||
         type == ftDBaseOle || type == ftTypedBinary || type == ftOraBlob || type == ftOraClob || type == ftWideMemo;
}

}  // namespace platform
