#include "engine/storage/table_stream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "engine/storage/stream.h"
#include "platform/rtl/exception.h"

namespace halvex {
namespace {

void WriteDouble(platform::TStream& stream, double value, std::int32_t code) {
  std::int64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  WriteInt64(stream, bits, code);
}

double ReadDouble(platform::TStream& stream, std::int32_t code) {
  const std::int64_t bits = ReadInt64(stream, code);
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Each older format is refused with a code of its own. Exactly 1.02 is the
// oldest format read, so its bound sits just below it.
void CheckVersion(double version) {
  struct Bound {
    double below;
    std::int32_t code;
  };
  static constexpr Bound kTooOld[] = {{1.0001, 10443}, {1.010001, 10454}, {1.019999, 10455}};
  // Written so that a NaN is refused as well.
  if (!(version <= 4.2001)) RaiseHalvex(10162, THalvexMessage::InvalidVersion, {version, kTableStreamVersion});
  for (const Bound& bound : kTooOld)
    if (version < bound.below) RaiseHalvex(bound.code, THalvexMessage::InvalidVersion, {version, kTableStreamVersion});
}

std::atomic<std::int64_t> testStoredBodyLimit{0};

}  // namespace

std::int64_t MaxStoredBodySize() noexcept {
  const std::int64_t limit = testStoredBodyLimit.load(std::memory_order_relaxed);
  return limit > 0 ? limit : std::numeric_limits<std::int32_t>::max();
}

void SetMaxStoredBodySizeForTesting(std::int64_t limit) noexcept {
  testStoredBodyLimit.store(limit, std::memory_order_relaxed);
}

bool IsTableStreamDamage(const std::exception& failure) noexcept {
  const auto* engine = dynamic_cast<const EHalvexException*>(&failure);
  if (!engine) return false;
  // Everything else a load raises comes of the bytes it read.
  static constexpr std::int32_t kNotTheStream[] = {
      30004, 30014, 30015,  // memory: the limit, a failed growth, a failed allocation
      10104, 10105,         // the file could not be created or opened
      10152, 11607,         // the table is open elsewhere; no cursor
      10461,                // aborted through the progress event
      11392,                // an operation this engine does not offer yet
      30960,                // keys equal under this machine's collation, not under the writer's
  };
  const std::int32_t code = engine->NativeError();
  // The change journal's errors (its files, its records, a record the table
  // refuses) say nothing about the stream's bytes.
  if (code >= 30970 && code <= 30999) return false;
  return std::find(std::begin(kNotTheStream), std::end(kNotTheStream), code) == std::end(kNotTheStream);
}

bool TTableStreamProgress::Active() const noexcept { return static_cast<bool>(stream_.OnProgress); }

void TTableStreamProgress::Report(double percent) {
  if (!Active()) return;
  const int whole = static_cast<int>(std::floor(std::clamp(percent, 0.0, 100.0)));
  if (whole <= last_) return;
  last_ = whole;
  bool abort = false;
  stream_.OnProgress(&stream_, abort, static_cast<double>(whole));
  if (abort) RaiseHalvex(abortCode_, THalvexMessage::OperationAborted);
}

void WriteTableStreamHeader(platform::TStream& stream, const TTableStreamHeader& header, const std::string& name,
                            std::int64_t objectIDCounter) {
  if (name.size() > 255) throw platform::ERangeError("Range check error");
  WriteExact(kTableStreamSignature, 4, stream, 10156);
  WriteDouble(stream, header.Version, 10156);
  WriteInt64(stream, header.RecordCount, 10156);
  WriteInt64(stream, header.BodySize, 10156);
  WriteInt64(stream, header.Reserved, 10156);
  WriteInt32(stream, header.StoredBodySize, 10156);
  WriteUInt8(stream, header.CompressionAlgorithm, 10156);
  WriteUInt8(stream, header.CompressionMode, 10156);
  WriteUInt8(stream, static_cast<std::uint8_t>(name.size()), 10156);
  WriteExact(name.data(), static_cast<std::int64_t>(name.size()), stream, 10157);
  WriteInt64(stream, objectIDCounter, 10416);
}

TTableStreamHeader ReadTableStreamHeader(platform::TStream& stream, std::uint8_t& nameLength) {
  char signature[4];
  ReadExact(signature, 4, stream, 10160);
  TTableStreamHeader header;
  header.Version = ReadDouble(stream, 10160);
  header.RecordCount = ReadInt64(stream, 10160);
  header.BodySize = ReadInt64(stream, 10160);
  header.Reserved = ReadInt64(stream, 10160);
  header.StoredBodySize = ReadInt32(stream, 10160);
  header.CompressionAlgorithm = ReadUInt8(stream, 10160);
  header.CompressionMode = ReadUInt8(stream, 10160);
  nameLength = ReadUInt8(stream, 10160);
  if (std::memcmp(signature, kTableStreamSignature, 4) != 0)
    RaiseHalvex(10161, THalvexMessage::InvalidSignature,
                {std::string_view(signature, 4), std::string_view(kTableStreamSignature, 4)});
  CheckVersion(header.Version);
  return header;
}

std::string PeekTableName(platform::TStream& stream) {
  const std::int64_t start = stream.Position();
  std::string name;
  try {
    std::uint8_t header[kTableStreamHeaderSize];
    ReadExact(header, kTableStreamHeaderSize, stream, 11723);
    name.resize(header[kTableStreamHeaderSize - 1]);
    ReadExact(name.data(), static_cast<std::int64_t>(name.size()), stream, 11724);
  } catch (const EHalvexException&) {
    // Peeking answers "no name" for a stream too short to hold one; the
    // load that follows reports what is wrong with it.
    name.clear();
  }
  stream.Seek(start, platform::TSeekOrigin::soBeginning);
  return name;
}

}  // namespace halvex
