#pragma once
// The dataset layer's messages and the helpers that raise them. Every failure
// of platform/db is an EDatabaseError; when the component involved has a
// name, the message starts with "Name: " so that a report says which
// dataset, field or data source refused.

#include <initializer_list>
#include <string_view>

#include "platform/rtl/exception.h"
#include "platform/rtl/format.h"
#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {

class TComponent;

namespace db_msg {
inline constexpr std::string_view DataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr std::string_view DataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr std::string_view NotEditing = "Dataset not in edit or insert mode";
inline constexpr std::string_view DataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr std::string_view DataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr std::string_view RecordNotFound = "Record not found";
inline constexpr std::string_view BookmarkNotFound = "Bookmark not found";
inline constexpr std::string_view CircularDataLink = "Circular datalinks are not allowed";
inline constexpr std::string_view BufferCountRange = "Buffer count %d is outside 0 to %d";
inline constexpr std::string_view NotBrowsing = "Operation not allowed while the dataset is in %s state";
inline constexpr std::string_view FieldNotFound = "Field '%s' not found";
inline constexpr std::string_view FieldRequired = "Field '%s' must have a value";
inline constexpr std::string_view FieldReadOnly = "Field '%s' cannot be modified";
inline constexpr std::string_view FieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr std::string_view FieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr std::string_view FieldSizeMismatch = "Size mismatch for field '%s', expecting: %d actual: %d";
inline constexpr std::string_view FieldRangeError =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr std::string_view InvalidIntegerValue = "'%s' is not a valid integer value for field '%s'";
inline constexpr std::string_view InvalidFloatValue = "'%s' is not a valid floating point value for field '%s'";
inline constexpr std::string_view InvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr std::string_view InvalidDateTimeValue = "'%s' is not a valid date and time for field '%s'";
inline constexpr std::string_view InvalidFieldValue = "Invalid value for field '%s'";
inline constexpr std::string_view InvalidFieldSize = "Invalid size %d for field '%s'";
inline constexpr std::string_view FieldNameMissing = "Field name missing";
inline constexpr std::string_view DuplicateFieldName = "Duplicate field name '%s'";
inline constexpr std::string_view UnsupportedFieldType = "Field '%s' is of an unsupported type";
inline constexpr std::string_view FieldHasNoDataSet = "Field '%s' has no dataset";
inline constexpr std::string_view FieldIndexRange = "Field index %d out of range";
inline constexpr std::string_view LookupInfoError = "Lookup information for field '%s' is incomplete";
inline constexpr std::string_view NotCalcField = "Field '%s' is not a calculated field and cannot be set here";
inline constexpr std::string_view KeyValueCount = "%d key values given for %d key fields";
inline constexpr std::string_view IndexNotFound = "Index '%s' not found";
inline constexpr std::string_view NoIndexForFields = "No index for fields '%s'";
inline constexpr std::string_view DuplicateIndexName = "Duplicate index name '%s'";
inline constexpr std::string_view IndexNameMissing = "Index name missing";
inline constexpr std::string_view ParameterNotFound = "Parameter '%s' not found";
inline constexpr std::string_view ParamConvertError = "Cannot convert the value of parameter '%s' to %s";
inline constexpr std::string_view ParamNameMissing = "Parameter name missing";
inline constexpr std::string_view NoBlobStream = "Dataset cannot open a stream on BLOB field '%s'";
inline constexpr std::string_view LinkRecordRange = "Row %d is outside the %d rows of the data link";
inline constexpr std::string_view DefIndexRange = "Definition index %d out of range";
}  // namespace db_msg

// Raises EDatabaseError with `message`, prefixed with the component's name
// when it has one.
[[noreturn]] void DatabaseError(std::string_view message, const TComponent* component = nullptr);
// The same with the message composed by Format; a format that does not fit
// its arguments still raises an EDatabaseError, with the bare format text.
[[noreturn]] void DatabaseErrorFmt(std::string_view format, std::initializer_list<TVarRec> args,
                                   const TComponent* component = nullptr);

// The names of the dataset states, for messages ("Browse", "Edit", ...).
std::string_view DataSetStateName(std::uint8_t state) noexcept;

}  // namespace platform
