// Allocation failures while a compressed BLOB value is written, shrunk and
// read: every failing allocation in turn leaves the value as it was or as the
// change makes it, in the stream and in its stored form alike, and no memory
// behind.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "engine/storage/compressed_blob_stream.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/temp_file_stream.h"
#include "engine/storage/temporary_stream.h"
#include "tests/support/allocation_sweep.h"

namespace halvex::testing {
namespace {

constexpr std::int32_t kBlockSize = 4096;

std::string Bytes(char seed, std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = static_cast<unsigned char>(seed) * 2654435761u + 7;
  // Runs of repeated bytes, so that every algorithm has something to do.
  for (std::size_t i = 0; i < size;) {
    state = state * 1103515245u + 12345u;
    const std::size_t run = 1 + (state >> 28);
    for (std::size_t k = 0; k < run && i < size; ++k) bytes[i++] = static_cast<char>(state >> 20);
  }
  return bytes;
}

const std::string kOld = Bytes('o', 10000);  // two whole blocks and a partial one
const std::string kMore = Bytes('m', 5000);

// Compares values by size and first difference; the bytes would flood the log.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " are expected; the first difference is at " << at;
}

// Reads a value, turning a failure to read into a test failure with its message.
std::string ReadOrReport(const std::function<std::string()>& read) {
  try {
    return read();
  } catch (const platform::Exception& e) {
    ADD_FAILURE() << "cannot read the value: " << e.Message();
    return "<unreadable>";
  }
}

enum class Underlying { Memory, File };

void PrintTo(Underlying u, std::ostream* os) { *os << (u == Underlying::Memory ? "in memory" : "in a file"); }

// A stored value in a stream of its own, the way a cursor opens it.
class TStoredValue {
 public:
  TStoredValue(Underlying kind, std::uint8_t algorithm) {
    if (kind == Underlying::Memory)
      stored_ = std::make_unique<THalvexTemporaryStream>();
    else
      stored_ = std::make_unique<THalvexTempFileStream>();
    // The room of the BLOB block's header, which the owner writes later.
    const std::uint8_t room[12] = {};
    WriteExact(room, sizeof room, *stored_, 1);
    descriptor_.BlockSize = kBlockSize;
    descriptor_.CompressionAlgorithm = algorithm;
    descriptor_.CompressionMode = algorithm == 0 ? 0 : 1;
    descriptor_.StartPosition = 12;
    blob = std::make_unique<THalvexCompressedBLOBStream>(*stored_, descriptor_, true);
  }

  // The value read through the stream, its position left where it was.
  std::string Contents() {
    const std::int64_t position = blob->Position();
    std::string bytes(static_cast<std::size_t>(blob->GetSize()), '\0');
    blob->Seek(0, platform::TSeekOrigin::soBeginning);
    if (!bytes.empty()) ReadExact(bytes.data(), static_cast<std::int64_t>(bytes.size()), *blob, 1);
    blob->Seek(position, platform::TSeekOrigin::soBeginning);
    return bytes;
  }
  // The value read from its stored form alone, as the owner opens it again
  // from the descriptor it keeps. An empty value is stored as NULL.
  std::string Reopened() {
    if (blob->GetSize() == 0) return {};
    THalvexCompressedBLOBStream again(*stored_, blob->Descriptor(), false);
    std::string bytes(static_cast<std::size_t>(again.GetSize()), '\0');
    if (!bytes.empty()) ReadExact(bytes.data(), static_cast<std::int64_t>(bytes.size()), again, 1);
    return bytes;
  }

  // The memory stream beneath keeps the capacity it grew to, by design; the
  // file keeps its one cache block from its first use on.
  std::int64_t BufferBytes() const {
    auto* temporary = dynamic_cast<THalvexTemporaryStream*>(stored_.get());
    return temporary ? MemoryManager().BlockSize(temporary->MemoryBytes()) : 0;
  }

  std::unique_ptr<THalvexCompressedBLOBStream> blob;

 private:
  std::unique_ptr<THalvexStream> stored_;
  THalvexBlobDescriptor descriptor_;
};

struct TBlobCase {
  const char* name;
  std::string before;  // written unarmed first
  std::function<void(THalvexCompressedBLOBStream&)> change;
  std::string after;
};

void PrintTo(const TBlobCase& c, std::ostream* os) { *os << c.name; }

void Write(THalvexCompressedBLOBStream& blob, const std::string& bytes, std::int64_t at) {
  blob.Seek(at, platform::TSeekOrigin::soBeginning);
  WriteExact(bytes.data(), static_cast<std::int64_t>(bytes.size()), blob, 1);
}

const TBlobCase kChanges[] = {
    {"write a new value", "", [](THalvexCompressedBLOBStream& b) { Write(b, kOld, 0); }, kOld},
    {"append behind a partial block", kOld,
     [](THalvexCompressedBLOBStream& b) { Write(b, kMore, static_cast<std::int64_t>(kOld.size())); }, kOld + kMore},
    {"write past the end", kOld,
     [](THalvexCompressedBLOBStream& b) { Write(b, kMore, static_cast<std::int64_t>(kOld.size()) + 3000); },
     kOld + std::string(3000, '\0') + kMore},
    {"shrink inside a block", kOld, [](THalvexCompressedBLOBStream& b) { b.SetSize(5000); }, kOld.substr(0, 5000)},
    {"grow with zeros", kOld, [](THalvexCompressedBLOBStream& b) { b.SetSize(15000); }, kOld + std::string(5000, '\0')},
};

using TBlobParam = std::tuple<TBlobCase, Underlying, std::uint8_t>;

std::string ParamName(const ::testing::TestParamInfo<TBlobParam>& info) {
  std::string name;
  for (const char* p = std::get<0>(info.param).name; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  name += std::get<1>(info.param) == Underlying::Memory ? "_InMemory" : "_InAFile";
  static const char* const kAlgorithms[] = {"_Raw", "_Zlib", "_Bzip", "_Ppm"};
  return name + kAlgorithms[std::get<2>(info.param)];
}

class BlobChangeFaults : public ::testing::TestWithParam<TBlobParam> {};

TEST_P(BlobChangeFaults, LeaveTheValueAsBeforeOrAsAfter) {
  const auto& [c, kind, algorithm] = GetParam();
  SweepAllocationFailures(c.name, [&](TSweepAttempt& attempt) {
    TStoredValue value(kind, algorithm);
    if (!c.before.empty()) Write(*value.blob, c.before, 0);
    attempt.KeepsByDesign([&] { return value.BufferBytes(); });
    const bool done = attempt.Run([&] { c.change(*value.blob); });
    const std::string& expected = done ? c.after : c.before;
    EXPECT_TRUE(SameBytes(ReadOrReport([&] { return value.Contents(); }), expected)) << "read through the stream";
    EXPECT_TRUE(SameBytes(ReadOrReport([&] { return value.Reopened(); }), expected)) << "read from the stored form";
  });
}

INSTANTIATE_TEST_SUITE_P(Values, BlobChangeFaults,
                         ::testing::Combine(::testing::ValuesIn(kChanges),
                                            ::testing::Values(Underlying::Memory, Underlying::File),
                                            ::testing::Values(std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{3})),
                         ParamName);

// Reading: a failed read gives no bytes and leaves the position alone, so
// that the caller can read again.
using TReadParam = std::tuple<Underlying, std::uint8_t>;

class BlobReadFaults : public ::testing::TestWithParam<TReadParam> {};

TEST_P(BlobReadFaults, FailOrDeliverAndKeepTheValue) {
  const auto& [kind, algorithm] = GetParam();
  struct TRead {
    std::int64_t from;
    std::int64_t count;
  };
  for (const TRead read : {TRead{0, 10000}, TRead{3000, 4000}}) {
    SweepAllocationFailures(
        ::testing::PrintToString(read.from) + " for " + ::testing::PrintToString(read.count),
        [&](TSweepAttempt& attempt) {
          TStoredValue value(kind, algorithm);
          Write(*value.blob, kOld, 0);
          attempt.KeepsByDesign([&] { return value.BufferBytes(); });
          value.blob->Seek(read.from, platform::TSeekOrigin::soBeginning);
          std::string bytes(static_cast<std::size_t>(read.count), '\0');
          const bool done = attempt.Run([&] { ReadExact(bytes.data(), read.count, *value.blob, 1); });
          if (done)
            EXPECT_TRUE(SameBytes(
                bytes, kOld.substr(static_cast<std::size_t>(read.from), static_cast<std::size_t>(read.count))));
          else
            EXPECT_EQ(value.blob->Position(), read.from);
          EXPECT_TRUE(SameBytes(ReadOrReport([&] { return value.Contents(); }), kOld));
        });
  }
}

std::string ReadParamName(const ::testing::TestParamInfo<TReadParam>& info) {
  static const char* const kAlgorithms[] = {"Raw", "Zlib", "Bzip", "Ppm"};
  return std::string(std::get<0>(info.param) == Underlying::Memory ? "InMemory_" : "InAFile_") +
         kAlgorithms[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Values, BlobReadFaults,
                         ::testing::Combine(::testing::Values(Underlying::Memory, Underlying::File),
                                            ::testing::Values(std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{3})),
                         ReadParamName);

}  // namespace
}  // namespace halvex::testing
