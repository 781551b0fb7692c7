#pragma once
// The engine's message table: every text the engine raises, in one place.
// A raise site names its message by identifier and passes its own native code;
// the text is looked up at the moment of raising.

#include <cstdint>
#include <string_view>

namespace halvex {

enum class THalvexMessage : std::uint16_t {
  // Shared by many subsystems
  NilPointer,
  PointerIsNil,
  NotImplemented,
  MethodNotOverrided,
  OperationNotSupported,
  InvalidFieldNumber,
  InvalidItemNumber,
  // Memory manager
  CannotAllocateZero,
  MemoryLimitExceeded,
  GetMemError,
  InvalidPointer,
  MemoryOverrun,
  FreeMemError,
  ReallocMemError,
  // Exact stream helpers
  CannotReadFromStream,
  CannotWriteToStream,
  CannotSetStreamPosition,
  // Containers
  InvalidBitNo,
  RecordIDSortError,
  InvalidHashKeySize,
  InvalidHashCount,
  // Engine streams
  StreamBlockSizeNotAllowed,
  CannotCreateFile,
  CannotOpenFile,
  CannotWriteToReadOnlyStream,
  // Compressed BLOB streams
  StreamSizeTooSmall,
  CompressBufferFailed,
  DecompressBufferFailed,
  DecompressSizeMismatch,
  DecompressChecksumMismatch,
  CannotReadReadSize,
  InvalidStreamSize,
  ErrorWritingToStream,
  // Data types and definitions
  UnknownDataType,
  UnsupportedDataType,
  DuplicateFieldName,
  ErrorGettingFieldData,
  DifferentListsLength,
  // Values
  ValueIsNull,
  CannotCast,
  NotNumericArgument,
  CannotInvert,
  DivisionError,
  UnsupportedVariantType,
  // Value comparison
  CannotCompareIncompatible,
  UnknownReturnCode,

  // Database and table data
  NoFieldsSpecified,
  CreateTableNoFields,
  CreateTableUnnamedField,
  CreateTableDuplicateField,
  CreateTableUnnamedIndex,
  CreateTableNoIndexFields,
  CreateTableDuplicateIndex,
  CreateTableMultiplePrimary,
  CreateTableDuplicateConstraint,
  BlobBlockSizeZero,
  DeleteTableOpen,
  DeleteTableForeignKeys,
  EmptyTableForeignKeyActions,
  RenameTableExists,
  RenameTableOpen,
  LoadTableOpen,
  SaveTableOpen,
  FieldNotFound,
  RenameFieldExists,
  RenameFieldInIndex,
  RenameFieldInForeignKey,
  CannotLoadRecord,
  CannotFindFieldInTable,
  IndexByIDNotFound,
  IndexNotFound,
  FieldNumberNotFound,
  ErrorAddingRecord,
  // Memory table storage
  InvalidRecordSizeZero,
  ErrorRetrievingRecord,
  InvalidRecordCount,
  // Sequences
  SequenceOverflow,
  SequenceNotFound,
  NoSequenceLastValue,
  // Engine sessions and components
  DatabaseAlreadyOpen,
  TransactionAlreadyStarted,
  TransactionOnlyDiskDatabases,
  TransactionNotStarted,
  InvalidSessionName,
  EngineNotInitialized,
  DatabaseUsedByOtherSessions,
  CannotOpenDatabase,
  CannotConnectDiskDatabase,
  NotAvailableYet,
  OperationAborted,
  SessionNameAutoEnabled,
  ActiveSessionOperation,
  DuplicateSessionName,
  SessionNameMissing,
  AutoSessionNameMultiple,
  AutoSessionNameAddSession,
  DatabaseOpenError,
  OpenDatabaseOperation,
  DatabaseNameMissing,
  CannotCreateDatabase,
  // Cursors
  TableNotFound,
  InsideTransaction,
  NotExclusive,
  BlobFieldValueNotAllowed,
  ProjectionNoFields,
  CannotFindField,
  BlobFieldAlreadyOpened,
  IndexAlreadyExists,
  DeleteIndexNotFound,
  ErrorUpdatingRecord,
  DatabaseDataNotFound,
  RecNoBeyondCount,
  RepairCannotCreateTable,
  RepairCannotInsertRecord,
  RepairCannotGetRecord,
  RepairCannotGetFromFirst,
  RepairCannotGetFromLast,
  // Text encodings of BLOB literals
  EncodedTextInvalidCharacter,
  EncodedTextTooLong,
  // Dataset components
  ErrorCreatingTableHandle,
  InvalidSetRecNoValue,
  DataSetNotInEditOrInsertMode,
  FieldNotInCurrentIndex,
  DataSetNotOpened,
  DataSetNotInInsertOrEditMode,
  DataSetReadOnlyMode,
  ErrorEditingRecord,
  CannotUpdateInTemporaryMode,
  InsertBlockedByEvent,
  UpdateBlockedByEvent,
  DeleteBlockedByEvent,
  ErrorInsertingRecord,
  ErrorDeletingRecord,
  CannotDeleteInTemporaryMode,
  DeleteModifiedByOther,
  DeleteDeletedByOther,
  CannotRetrieveRecord,
  CannotFindIndexNamed,
  NotHalvexDataSet,
  UnknownTable,
  // Table streams
  InvalidSignature,
  InvalidVersion,
  UnknownConstraintType,
  InvalidRecordNo,
  InvalidStreamValue,
  // Table component
  MissingTableName,
  CannotCreateCursor,
  DatabaseReadOnlyMode,
  InvalidIndexName,
  CannotFindIndexField,
  ForeignKeyWithoutColumns,

  Count_  // keep last
};

// REQUIRES: message < Count_. Thread-safe; the text lives for the process.
std::string_view LoadMessage(THalvexMessage message) noexcept;

}  // namespace halvex
