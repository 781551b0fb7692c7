// Loads any bytes through the table component, the way the album loads its
// catalogue file, into a fresh engine per input; a table that loads is
// opened, read record by record (BLOB values whole) and saved again. Bad
// input may only end in EHalvexException, and a failed load leaves the
// component closed and its database without a table of that name.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/client/database_list.h"
#include "engine/client/table.h"
#include "engine/storage/exception.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/memory_stream.h"
#include "platform/db/field.h"
#include "platform/rtl/exception.h"

namespace {

using namespace halvex;

constexpr std::int64_t kMemoryLimit = std::int64_t{512} << 20;

void ReadEverything(THalvexTable& table) {
  for (table.First(); !table.EOF_(); table.Next()) {
    for (std::int32_t i = 0; i < table.Fields().Count(); ++i) {
      try {
        (void)table.Fields()[i].AsString();
      } catch (const EHalvexException&) {
        // A damaged stored value is reported when it is read.
      } catch (const platform::EConvertError&) {
        // A value that has no text form for its field.
      } catch (const platform::EDatabaseError&) {
        // A stored value its field refuses ("Invalid value for field").
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryManager().SetMemoryLimit(kMemoryLimit);
  StartEngine();
  {
    THalvexTable table;
    table.SetTableName("Fuzz");
    THalvexMemoryStream stream;
    stream.Write(data, static_cast<std::int64_t>(size));
    stream.SetPosition(0);
    bool loaded = false;
    try {
      table.LoadFromStream(stream);
      loaded = true;
    } catch (const EHalvexException&) {
      if (table.Active() || table.DatabaseUseFlags() != 0) std::abort();
    }
    if (loaded) {
      if (!table.Exists()) std::abort();  // a load that succeeds leaves its table
      try {
        table.Open();
        ReadEverything(table);
        table.Close();
        THalvexMemoryStream saved;
        table.SaveToStream(saved, 1, 1);
      } catch (const EHalvexException& e) {
        // Only running out of the memory limit may stop a loaded table.
        if (e.NativeError() != 30004) std::abort();
      } catch (const platform::EDatabaseError&) {
        // Definitions the dataset layer cannot show (a field size it refuses).
      }
    }
  }
  StopEngine();
  return 0;
}
