#pragma once
// Halvex for embedding programs: everything an application needs to use the
// engine, in one include.
//
//   #include <halvex/halvex.h>
//
//   halvex::THalvexEngineScope engine;          // StartEngine ... StopEngine
//   halvex::THalvexQuery query;                 // session "Default", database "MEMORY"
//   query.SetSQL("CREATE TABLE t (id INTEGER, name VARCHAR(20))");
//   query.ExecSQL();
//
// What it brings:
//   engine start-up and shutdown   StartEngine, StopEngine, THalvexEngineScope
//   sessions and databases         THalvexSession, THalvexDatabase
//   datasets and fields            THalvexDataSet, platform::TField and its kinds
//   the table component            THalvexTable (definitions, indexes, keys,
//                                  ranges, table streams to streams and files)
//   the query component            THalvexQuery with platform::TParams
//   BLOB fields as streams         THalvexBlobStream
//   streams for table streams      THalvexMemoryStream, THalvexFileStream
//   errors                         halvex::EHalvexException (NativeError()),
//                                  platform::EDatabaseError, platform::Exception
//   memory limits                  halvex::MemoryManager()
//   journal durability settings    THalvexJournalDurability, THalvexJournalOptions
//   text and locale                platform::SetAnsiCodePage, SetFormatSettings
//
// The headers it includes live under <halvex/engine/...> and
// <halvex/platform/...>; the CMake package and halvex.pc put both the include
// directory and its halvex/ folder on the include path, so each header's own
// includes resolve. C++20 is required.

#include "halvex/version.h"

#include "platform/rtl/code_page.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/stream.h"
#include "platform/rtl/variant.h"

#include "platform/db/binary_field.h"
#include "platform/db/blob_field.h"
#include "platform/db/boolean_field.h"
#include "platform/db/data_source.h"
#include "platform/db/database_error.h"
#include "platform/db/date_time_field.h"
#include "platform/db/field.h"
#include "platform/db/numeric_field.h"
#include "platform/db/params.h"
#include "platform/db/string_field.h"

#include "engine/storage/exception.h"
#include "engine/storage/file_stream.h"
#include "engine/storage/journal_writer.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/memory_stream.h"

#include "engine/client/blob_stream.h"
#include "engine/client/database.h"
#include "engine/client/database_list.h"
#include "engine/client/dataset.h"
#include "engine/client/query.h"
#include "engine/client/session.h"
#include "engine/client/table.h"
