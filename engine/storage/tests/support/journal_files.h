#pragma once
// Helpers for the change journal tests: whole files as bytes, the records a
// reader takes from bytes, and a system seam that counts syncs and fails
// writes and syncs on request.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/storage/journal_reader.h"
#include "engine/storage/journal_writer.h"
#include "platform/rtl/stream.h"

namespace halvex::testing {

inline std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct TJournalEntry {
  THalvexJournalRecordKind kind;
  std::vector<std::uint8_t> payload;
  bool operator==(const TJournalEntry&) const = default;
};

// What a reader makes of some bytes.
struct TJournalReading {
  THalvexJournalHeaderState header;
  std::vector<TJournalEntry> entries;
  std::vector<std::int64_t> offsets;
  THalvexJournalStop stop;
  std::int64_t wholeEnd;
};

inline TJournalReading ReadJournal(THalvexJournalReader& reader) {
  TJournalReading reading{reader.HeaderState(), {}, {}, THalvexJournalStop::jsReading, 0};
  THalvexJournalRecord record;
  while (reader.Next(record)) {
    reading.entries.push_back({record.Kind, {record.Bytes().begin(), record.Bytes().end()}});
    reading.offsets.push_back(record.Offset);
  }
  reading.stop = reader.Stop();
  reading.wholeEnd = reader.WholeEnd();
  return reading;
}

inline TJournalReading ReadJournal(platform::TStream& stream) {
  THalvexJournalReader reader(stream, "test");
  return ReadJournal(reader);
}

inline TJournalReading ReadJournal(const std::vector<std::uint8_t>& bytes) {
  platform::TBytesStream stream(bytes);
  return ReadJournal(stream);
}

// The bytes of a journal holding `entries` for `identity`, built with the
// encoders alone.
inline std::vector<std::uint8_t> JournalBytes(const THalvexJournalIdentity& identity,
                                              const std::vector<TJournalEntry>& entries) {
  const auto header = EncodeJournalHeader(identity);
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  std::vector<std::uint8_t> record;
  for (const TJournalEntry& entry : entries) {
    EncodeJournalRecord(entry.kind, entry.payload, record);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

inline THalvexJournalIdentity TestIdentity(std::uint8_t seed = 7) {
  THalvexJournalIdentity identity;
  for (std::size_t i = 0; i < identity.StreamId.size(); ++i)
    identity.StreamId[i] = static_cast<std::uint8_t>(seed + i * 13);
  identity.StreamSize = 123456 + seed;
  identity.StreamCrc = 0xA5A5F00Du + seed;
  return identity;
}

// The real calls, with counting and failures on request. Writes happen under
// the writer's mutex; the counters are atomic because syncs may come from the
// writer's thread.
class TJournalTestSystem : public THalvexJournalSystem {
 public:
  std::atomic<int> syncs{0};
  std::atomic<int> failSyncErrno{0};  // 0: syncs succeed
  // Bytes still let through before a write fails with failWriteErrno; -1 never.
  std::int64_t failWriteAfter = -1;
  int failWriteErrno = ENOSPC;
  // The most bytes one write call moves (short writes); 0 no limit.
  std::size_t maxPerWrite = 0;
  int truncates = 0;

  std::int64_t Write(int fd, const void* buffer, std::size_t count, std::int64_t offset) override {
    if (maxPerWrite > 0) count = std::min(count, maxPerWrite);
    if (failWriteAfter == 0) {
      failWriteAfter = -1;
      errno = failWriteErrno;
      return -1;
    }
    if (failWriteAfter > 0) {
      count = std::min<std::size_t>(count, static_cast<std::size_t>(failWriteAfter));
      failWriteAfter -= static_cast<std::int64_t>(count);
    }
    return Real().Write(fd, buffer, count, offset);
  }
  int SyncData(int fd) override {
    if (const int error = failSyncErrno.load()) {
      errno = error;
      return -1;
    }
    ++syncs;
    return Real().SyncData(fd);
  }
  int Truncate(int fd, std::int64_t size) override {
    ++truncates;
    return Real().Truncate(fd, size);
  }
};

}  // namespace halvex::testing
