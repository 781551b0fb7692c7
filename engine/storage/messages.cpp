/*
 * Maps each THalvexMessage value to its format text through a constant table indexed by the
 * enumeration's integer value. A compile-time check proves the table has one row per enumerator,
 * in enumerator order, so a lookup is a plain array index with no search. LoadMessage is the only
 * function outside the anonymous namespace, and it returns an empty view for an out-of-range
 * value. The texts carry printf-style placeholders such as %s, %d and %f for callers to fill in,
 * and a few end in a colon or a label that expects text appended after it.
 */
#include "engine/storage/messages.h"

#include <array>

namespace halvex {
namespace {

// Each row pairs its text with an identifier only so that the static_assert can check the row's
// position; LoadMessage reads the text alone.
struct Entry {
  // Must equal the row's index in kMessages.
  THalvexMessage id;
  // Views a string literal, so the text has static storage and the view LoadMessage returns stays
  // valid for the whole program.
  std::string_view text;
};

// The order of rows must follow the enumeration; the check below keeps them in step.
constexpr Entry kMessages[] = {
    {THalvexMessage::NilPointer, "Nil pointer occured"},
    {THalvexMessage::PointerIsNil, "Pointer is nil"},
    {THalvexMessage::NotImplemented, "Not implemented yet"},
    {THalvexMessage::MethodNotOverrided, "The method '%s' not overrided in class '%s'"},
    {THalvexMessage::OperationNotSupported, "Error - operation is not supported"},
    {THalvexMessage::InvalidFieldNumber, "Invalid field number - FieldNo = %d, FieldCount = %d"},
    {THalvexMessage::InvalidItemNumber, "Invalid item number - ItemNo = %d, ItemCount = %d"},
    {THalvexMessage::CannotAllocateZero, "Cannot alocate 0 bytes"},
    {THalvexMessage::MemoryLimitExceeded, "Memory limit exceeded (Limit = %d bytes)"},
    {THalvexMessage::GetMemError, "GetMem error: %s"},
    {THalvexMessage::InvalidPointer, "Invalid pointer"},
    {THalvexMessage::MemoryOverrun, "Memory overrun detected"},
    {THalvexMessage::FreeMemError, "FreeAndNillMem error: %s"},
    {THalvexMessage::ReallocMemError, "ReallocMem error: %s"},
    {THalvexMessage::CannotReadFromStream,
     "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"},
    {THalvexMessage::CannotWriteToStream,
     "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"},
    {THalvexMessage::CannotSetStreamPosition, "Cannot set stream position to %d. Position = %d, Size = %d"},
    {THalvexMessage::InvalidBitNo, "Invalid bit no = %d, number of bits = %d"},
    {THalvexMessage::RecordIDSortError,
     "Sorting error in THalvexRecordIDArray: Hi = %d, Lo = %d, iHi = %d, iLo = %d, ItemCount = %d"},
    {THalvexMessage::InvalidHashKeySize,
     "Error setting Key, invalid KeySize = %d. KeySize should be >= 0 and < %d"},
    {THalvexMessage::InvalidHashCount, "Invalid count = %d, max count = %d"},
    {THalvexMessage::StreamBlockSizeNotAllowed, "Stream block size = %d is not allowed"},
    {THalvexMessage::CannotCreateFile, "Cannot create file. FileName = %s"},
    {THalvexMessage::CannotOpenFile, "Cannot open file. FileName = %s, Mode = %d"},
    {THalvexMessage::CannotWriteToReadOnlyStream, "Cannot write to read only stream"},
    {THalvexMessage::StreamSizeTooSmall, "Stream size = %d too small. Should be at least = %d"},
    {THalvexMessage::CompressBufferFailed,
     "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d"},
    {THalvexMessage::DecompressBufferFailed, "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d"},
    {THalvexMessage::DecompressSizeMismatch, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d"},
    {THalvexMessage::DecompressChecksumMismatch, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d"},
    {THalvexMessage::CannotReadReadSize, "Cannot read from stream. ReadSize = %d"},
    {THalvexMessage::InvalidStreamSize, "Invalid stream size = %d. Should be = %d"},
    {THalvexMessage::ErrorWritingToStream, "Error writing to stream"},
    {THalvexMessage::UnknownDataType, "Unknown DataType: '%s'"},
    {THalvexMessage::UnsupportedDataType, "Unsuported data type '%s'"},
    {THalvexMessage::DuplicateFieldName, "Duplicate field name %s"},
    {THalvexMessage::ErrorGettingFieldData, "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d"},
    {THalvexMessage::DifferentListsLength, "Error - different lists length. L1 = %d, L2 = %d"},
    {THalvexMessage::ValueIsNull, "Value is Null"},
    {THalvexMessage::CannotCast, "Cannot cast from '%s' to '%s'"},
    {THalvexMessage::NotNumericArgument, "Not numeric argument in numeric operator '%s'"},
    {THalvexMessage::CannotInvert, "Cannot invert value with not numeric type '%s'"},
    {THalvexMessage::DivisionError, "Division error: %s"},
    {THalvexMessage::UnsupportedVariantType, "Unsupported Variant Type %s"},
    {THalvexMessage::CannotCompareIncompatible, "Cannot compare Incompatible DataTypes: '%s' and '%s'"},
    {THalvexMessage::UnknownReturnCode, "Unknown return code: %d"},
    {THalvexMessage::NoFieldsSpecified, "Error creating table - no fields were specified"},
    {THalvexMessage::CreateTableNoFields, "Cannot create table '%s'. No fields were defined"},
    {THalvexMessage::CreateTableUnnamedField, "Cannot create table '%s'. Unnamed fields are not allowed"},
    {THalvexMessage::CreateTableDuplicateField, "Cannot create table '%s'. Duplicate field name '%s'"},
    {THalvexMessage::CreateTableUnnamedIndex, "Cannot create table '%s'. Unnamed indexes are not allowed"},
    {THalvexMessage::CreateTableNoIndexFields, "Cannot create table '%s'. No fields defined in index '%s'"},
    {THalvexMessage::CreateTableDuplicateIndex, "Cannot create table '%s'. Duplicate index name '%s'"},
    {THalvexMessage::CreateTableMultiplePrimary,
     "Cannot create table '%s'. Error in indexes definition - multiple primary indexes are not allowed"},
    {THalvexMessage::CreateTableDuplicateConstraint, "Cannot create table '%s'. Duplicate constraint name '%s'"},
    {THalvexMessage::BlobBlockSizeZero, "BLOB block size should be > 0 for field %s"},
    {THalvexMessage::DeleteTableOpen, "Cannot delete table '%s'. Table is open by another dataset"},
    {THalvexMessage::DeleteTableForeignKeys, "Cannot delete table '%s' - foreign key constraint(s) violated"},
    {THalvexMessage::EmptyTableForeignKeyActions,
     "Cannot empty table '%s' - foreign key(s) with delete action referencing this table exists"},
    {THalvexMessage::RenameTableExists, "Cannot rename table '%s' to '%s' - table with such name already exists"},
    {THalvexMessage::RenameTableOpen, "Cannot rename table '%s'. Table is open by another dataset"},
    {THalvexMessage::LoadTableOpen, "Cannot load table '%s'. Table is open by another dataset"},
    {THalvexMessage::SaveTableOpen, "Cannot save table '%s'. Table is open by another dataset"},
    {THalvexMessage::FieldNotFound, "Field '%s' not found"},
    {THalvexMessage::RenameFieldExists, "Cannot rename field '%s'. Field '%s' already exists"},
    {THalvexMessage::RenameFieldInIndex, "Cannot rename field '%s' in table '%s' - index '%s' includes this field"},
    {THalvexMessage::RenameFieldInForeignKey,
     "Cannot rename field '%s' in table '%s' - foreign key '%s' includes this field"},
    {THalvexMessage::CannotLoadRecord, "Error - cannot load record (PageNo = %d, PageItemNo = %d) in table '%s'"},
    {THalvexMessage::CannotFindFieldInTable, "Cannot find field %s in table %s"},
    {THalvexMessage::IndexByIDNotFound, "Cannot find index by ID = %d"},
    {THalvexMessage::IndexNotFound, "Index not found"},
    {THalvexMessage::FieldNumberNotFound, "Field #%d not found"},
    {THalvexMessage::ErrorAddingRecord, "Error adding record, table name = %s, InMemory = %s, Temporary = %s"},
    {THalvexMessage::InvalidRecordSizeZero, "Invalid record size = 0"},
    {THalvexMessage::ErrorRetrievingRecord, "Error retreiving record"},
    {THalvexMessage::InvalidRecordCount, "Invalid record count = %d. Limit is %d"},
    {THalvexMessage::SequenceOverflow, "Sequence '%s' overflow"},
    {THalvexMessage::SequenceNotFound, "Sequence #%d not found"},
    {THalvexMessage::NoSequenceLastValue, "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first"},
    {THalvexMessage::DatabaseAlreadyOpen, "Cannot create database. Database is already open"},
    {THalvexMessage::TransactionAlreadyStarted, "Transaction already started in database '%s'"},
    {THalvexMessage::TransactionOnlyDiskDatabases, "Cannot start transaction. Only disk databases are allowed for this"},
    {THalvexMessage::TransactionNotStarted, "Transaction is not started in database '%s'"},
    {THalvexMessage::InvalidSessionName, "Invalid session name '%s'"},
    {THalvexMessage::EngineNotInitialized, "Database Engine is not initialized"},
    {THalvexMessage::DatabaseUsedByOtherSessions, "Error - database '%s' is used by other sessions"},
    {THalvexMessage::CannotOpenDatabase, "Cannot open database '%s'"},
    {THalvexMessage::CannotConnectDiskDatabase,
     "Cannot connect to database '%s' - only in-memory and temporary databases are available"},
    {THalvexMessage::NotAvailableYet, "Error - %s is not available yet"},
    {THalvexMessage::SessionNameAutoEnabled, "Cannot modify SessionName while AutoSessionName is enabled"},
    {THalvexMessage::ActiveSessionOperation, "Cannot perform this operation on an active session"},
    {THalvexMessage::DuplicateSessionName, "Duplicate session name '%s'"},
    {THalvexMessage::SessionNameMissing, "Session name missing"},
    {THalvexMessage::AutoSessionNameMultiple,
     "Cannot enable AutoSessionName property with more than one session on a form or data-module"},
    {THalvexMessage::AutoSessionNameAddSession,
     "Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled"},
    {THalvexMessage::DatabaseOpenError, "Database open error"},
    {THalvexMessage::OpenDatabaseOperation, "Cannot perform this operation on an open database"},
    {THalvexMessage::DatabaseNameMissing, "Database name missing"},
    {THalvexMessage::CannotCreateDatabase, "Cannot create database"},
    {THalvexMessage::TableNotFound, "Table not found, table name = %s"},
    {THalvexMessage::InsideTransaction, "Cannot perform this operation inside a transaction"},
    {THalvexMessage::NotExclusive, "Error - table '%s' is not opened in exclusive mode"},
    {THalvexMessage::BlobFieldValueNotAllowed,
     "Setting blob field value is not allowed in this method, FieldNo = %d, TableName = %s"},
    {THalvexMessage::ProjectionNoFields, "No fields were specified while setting projection"},
    {THalvexMessage::CannotFindField, "Cannot find field %s"},
    {THalvexMessage::BlobFieldAlreadyOpened, "BLOB field already opened. FieldNo = %d, FieldName = %s"},
    {THalvexMessage::IndexAlreadyExists, "Cannot create index '%s'. Index already exists"},
    {THalvexMessage::DeleteIndexNotFound, "Cannot delete index '%s'. Index not found"},
    {THalvexMessage::ErrorUpdatingRecord, "Error updating record: "},
    {THalvexMessage::DatabaseDataNotFound,
     "DatabaseData not found. DatabaseName = %s, DatabaseFileName = %s, DatabaseFileNameUnicode = %s, InMemory = %s, "
     "Temporary = %s"},
    {THalvexMessage::RecNoBeyondCount, "Cannot set RecNo greater than RecordCount"},
    {THalvexMessage::RepairCannotCreateTable, "Error - repair table failed. Cannot create new table: "},
    {THalvexMessage::RepairCannotInsertRecord, "Error during table repairing. Cannot insert recird, table:"},
    {THalvexMessage::RepairCannotGetRecord,
     "Error during table repairing. Cannot get record, PageNo = %d, PageItemNo = %d, talbeName = "},
    {THalvexMessage::RepairCannotGetFromFirst, "Error during table repairing. Cannot get records from first, table: "},
    {THalvexMessage::RepairCannotGetFromLast, "Error during table repairing. Cannot get records from last, table: "},
    {THalvexMessage::EncodedTextInvalidCharacter, "Cannot decode %s text: invalid character '%s' at position %d"},
    {THalvexMessage::EncodedTextTooLong, "Cannot decode %s text: the result would exceed %d bytes"},
    {THalvexMessage::InvalidSignature, "Invalid signature = %s. Should be %s"},
    {THalvexMessage::InvalidVersion, "Invalid version number = %f. Should be %f"},
    {THalvexMessage::UnknownConstraintType, "Unknown Constraint Type: '%d'"},
    {THalvexMessage::InvalidRecordNo, "Invalid record No = %d"},
    {THalvexMessage::InvalidStreamValue, "Invalid stream value: %s = %d"},
};

// Runs at compile time in two steps. First the row count must match Count_, then each row's id
// must equal its position. Example: swapping two adjacent rows keeps the count right but fails at
// the first swapped index.
constexpr bool RowsFollowEnumeration() {
  // A missing or extra row fails here, before any position is compared.
  if (std::size(kMessages) != static_cast<std::size_t>(THalvexMessage::Count_)) return false;
  // Every position is checked, not only the count, so that reordered rows are caught too.
  for (std::size_t i = 0; i < std::size(kMessages); ++i)
    if (static_cast<std::size_t>(kMessages[i].id) != i) return false;
  return true;
}
// A mismatch stops the build instead of giving the wrong text at run time.
static_assert(RowsFollowEnumeration(), "message table rows out of step with THalvexMessage");

}  // namespace

// The function only indexes a constexpr array and builds a view, so nothing in it can throw.
std::string_view LoadMessage(THalvexMessage message) noexcept {
  // The enumeration's integer value serves as the row index, which the static_assert above
  // guarantees is correct for every enumerator.
  const auto index = static_cast<std::size_t>(message);
  // Identifiers come from the enumeration only; the guard keeps a cast-in
  // value from reading outside the table.
  if (index >= std::size(kMessages)) return {};
  // The view points into a string literal, so a terminating zero follows it, but size() does not
  // count it; the empty view returned above for an out-of-range value has size zero.
  return kMessages[index].text;
}

}  // namespace halvex
