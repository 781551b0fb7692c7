// Reads any bytes as a change journal, the way a journal found beside a table
// stream is read before it is replayed. Bad input may only end the reading
// (or raise EHalvexException from a payload field); every record handed out
// must be exactly the bytes at its offset, re-encoded, and the records must
// follow one another from the header to WholeEnd.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/storage/exception.h"
#include "engine/storage/journal_reader.h"
#include "engine/storage/journal_record.h"
#include "platform/rtl/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvex;
  platform::TBytesStream stream(std::vector<std::uint8_t>(data, data + size));
  THalvexJournalReader reader(stream, "fuzz");
  const bool valid = reader.HeaderState() == THalvexJournalHeaderState::jhsValid;
  std::int64_t expected = valid ? kJournalHeaderSize : 0;
  THalvexJournalRecord record;
  std::vector<std::uint8_t> encoded;
  while (reader.Next(record)) {
    if (!valid || record.Offset != expected) std::abort();
    EncodeJournalRecord(record.Kind, record.Payload, encoded);
    if (record.Offset + static_cast<std::int64_t>(encoded.size()) > static_cast<std::int64_t>(size) ||
        std::memcmp(encoded.data(), data + record.Offset, encoded.size()) != 0)
      std::abort();
    expected += static_cast<std::int64_t>(encoded.size());
    // Payload fields read field by field until the payload runs out.
    THalvexJournalPayloadReader fields(record.Payload);
    try {
      while (!fields.AtEnd()) {
        if (fields.ReadUInt8() & 1)
          (void)fields.ReadBytes();
        else
          (void)fields.ReadInt64();
      }
    } catch (const EHalvexException&) {
    }
  }
  if (reader.WholeEnd() != expected) std::abort();
  if (reader.HasDamagedTail() == (reader.Stop() == THalvexJournalStop::jsEnd)) std::abort();
  // The end is the end of the data, or zeros after the last whole record
  // (a synced journal's file kept ahead of its records).
  if (reader.Stop() == THalvexJournalStop::jsEnd) {
    if (reader.WholeEnd() > static_cast<std::int64_t>(size)) std::abort();
    for (std::size_t at = static_cast<std::size_t>(reader.WholeEnd()); at < size; ++at)
      if (data[at] != 0) std::abort();
  }
  return 0;
}
