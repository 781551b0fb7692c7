// BLOB throughput: one 16 MiB value of prose-like text written and read
// through a cursor's BLOB stream with each compression setting, against
// memcpy of the same bytes and one-shot zlib (or bzip2) at the same level.
// ZLIB reads also against one-shot libdeflate, the inflate the engine uses
// and so the limit of a read. Then the CRC-32 of the same bytes, ours
// against zlib's crc32_z.

#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/support/engine_tables.h"
#include "bench/support/workload_data.h"
#include "bench/workloads.h"
#include "engine/storage/crc32.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/local_blob_stream.h"
#include "engine/storage/record_manager.h"

namespace halvex::bench {
namespace {

// 16 << 20 = 16,777,216 bytes. Every row moves this many bytes per iteration, so byte rates
// compare directly.
constexpr std::size_t kValueSize = 16u << 20;

// Raw values against memcpy; a ZLIB read against one-shot libdeflate.
constexpr double kMemcpyGoal = 2.0;
// Ratios against the peer rows: raw writes and reads are held against memcpy, and ZLIB reads
// against libdeflate's one-shot inflate.
constexpr double kInflateGoal = 1.1;

// Built on first use and shared by every row, so all sides handle identical bytes and the build
// cost stays outside any timing.
const std::string& Value() {
  static const std::string value = ProseBytes(kValueSize, 16);
  return value;
}

// Algorithm and Mode are copied into the BLOB field's compression settings. Registration treats
// Algorithm 1 as zlib, with Mode as its level, and Algorithm 2 as bzip2, with Mode as its block
// size.
struct TSetting {
  const char* Label;
  std::uint8_t Algorithm;
  std::uint8_t Mode;
};
constexpr TSetting kSettings[] = {
    {"NONE", 0, 0}, {"ZLIB 1", 1, 1}, {"ZLIB 6", 1, 6}, {"BZIP 9", 2, 9}, {"PPM 5", 3, 5}};

// A single BLOB field, "Data", whose compression comes from the setting. The cursor code opens it
// as BLOB 0.
std::unique_ptr<THalvexFieldDefs> BlobFields(const TSetting& s) {
  auto fields = std::make_unique<THalvexFieldDefs>();
  THalvexFieldDef* data = fields->AddField("Data", hftBlob, 0);
  data->BlobCompressionAlgorithm = s.Algorithm;
  data->BlobCompressionMode = s.Mode;
  return fields;
}

// Inserts one record and, when asked, writes the whole value through BLOB 0's stream. The stream
// is closed before the post, so the value is complete when the record is stored.
void Post(TOpenCursor& open, bool writeValue) {
  THalvexLocalCursor& cursor = open.cursor;
  cursor.InsertRecord(true);
  cursor.InitRecordBuffer(open.buffer, true);
  if (writeValue) {
    WriteExact(Value().data(), static_cast<std::int64_t>(Value().size()),
               *cursor.OpenBlob(true, 0, THalvexBlobOpenMode::bomWrite), 1);
    cursor.CloseBlob(0);
  }
  cursor.PostRecord(true);
}

// Only the insert, the stream write and the BLOB close are timed. Compression for a packed setting
// happens somewhere inside these calls.
void WriteOurs(benchmark::State& state, TSetting s) {
  TScratchTable scratch("BlobWrite", *BlobFields(s));
  TOpenCursor open(scratch.Name());
  THalvexLocalCursor& cursor = open.cursor;
  for (auto _ : state) {
    cursor.InsertRecord(true);
    cursor.InitRecordBuffer(open.buffer, true);
    THalvexLocalBLOBStream* stream = cursor.OpenBlob(true, 0, THalvexBlobOpenMode::bomWrite);
    WriteExact(Value().data(), static_cast<std::int64_t>(Value().size()), *stream, 1);
    cursor.CloseBlob(0);
    state.PauseTiming();
    // Posted and deleted so that the record buffer lets go of the value.
    cursor.PostRecord(true);
    cursor.DeleteAllRecords();
    state.ResumeTiming();
  }
  // Throughput is iterations times 16 MiB; for example, 10 iterations count 167,772,160 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kValueSize));
  if (s.Algorithm == 0) state.counters["goal memcpy"] = kMemcpyGoal;
}

// One record is posted before timing starts. Each iteration reopens its BLOB and reads all 16 MiB
// back, so the read, and any unpacking, is what gets timed.
void ReadOurs(benchmark::State& state, TSetting s) {
  TScratchTable scratch("BlobRead", *BlobFields(s));
  TOpenCursor open(scratch.Name());
  Post(open, true);
  THalvexLocalCursor& cursor = open.cursor;
  // Moving to BOF and then to the next record positions the cursor on the only record. If that
  // record is missing, the row is skipped.
  cursor.SetBOF();
  if (cursor.GetRecord(kNavNext) != kGetFound) state.SkipWithError("the value was not stored");
  std::vector<char> back(kValueSize);
  for (auto _ : state) {
    THalvexLocalBLOBStream* stream = cursor.OpenBlob(false, 0, THalvexBlobOpenMode::bomRead);
    ReadExact(back.data(), static_cast<std::int64_t>(back.size()), *stream, 1);
    cursor.CloseBlob(0);
    benchmark::DoNotOptimize(back.data());
  }
  // Only the last read is compared. A mismatch marks the row as failed instead of reporting a
  // rate.
  if (std::memcmp(back.data(), Value().data(), kValueSize) != 0) state.SkipWithError("the value read back differs");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kValueSize));
  if (s.Algorithm == 0) state.counters["goal memcpy"] = kMemcpyGoal;
  if (s.Algorithm == 1) state.counters["goal libdeflate"] = kInflateGoal;
}

// The baseline for both the write and the read rows. ClobberMemory keeps the copy from being
// dropped as unused.
void Memcpy(benchmark::State& state) {
  std::vector<char> copy(kValueSize);
  for (auto _ : state) {
    std::memcpy(copy.data(), Value().data(), kValueSize);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kValueSize));
}

void ZlibCompress(benchmark::State& state, int level) {
  std::vector<Bytef> packed(compressBound(kValueSize));
  for (auto _ : state) {
    // compress2 overwrites size with the packed length, so it is reset to the full capacity before
    // every call.
    uLongf size = packed.size();
    compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(Value().data()), kValueSize, level);
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kValueSize));
}

void ZlibUncompress(benchmark::State& state, int level) {
  std::vector<Bytef> packed(compressBound(kValueSize));
  uLongf packedSize = packed.size();
  // Packed once, outside the timing, at the same level as the engine's setting, so only the
  // inflate is measured.
  compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(Value().data()), kValueSize, level);
  std::vector<Bytef> back(kValueSize);
  for (auto _ : state) {
    uLongf size = back.size();
    uncompress(back.data(), &size, packed.data(), packedSize);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kValueSize));
}

void LibdeflateDecompress(benchmark::State& state, int level) {
  std::vector<Bytef> packed(compressBound(kValueSize));
  uLongf packedSize = packed.size();
  compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(Value().data()), kValueSize, level);
  std::vector<Bytef> back(kValueSize);
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    // compress2 writes a zlib wrapper, which libdeflate_zlib_decompress expects. With a null
    // actual-size pointer, the output must fill back exactly, or the call fails.
    if (libdeflate_zlib_decompress(decompressor, packed.data(), packedSize, back.data(), back.size(), nullptr) !=
        LIBDEFLATE_SUCCESS)
      state.SkipWithError("libdeflate failed");
    benchmark::DoNotOptimize(back.data());
  }
  libdeflate_free_decompressor(decompressor);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kValueSize));
}

void Crc32Ours(benchmark::State& state) {
  std::uint32_t crc = 0;
  for (auto _ : state) {
    crc = Crc32(Value().data(), kValueSize);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kValueSize));
}

void Crc32Zlib(benchmark::State& state) {
  uLong crc = 0;
  for (auto _ : state) {
    // A seed of 0 gives the CRC of these bytes alone, so it should equal the engine's Crc32
    // result.
    crc = crc32_z(0, reinterpret_cast<const Bytef*>(Value().data()), kValueSize);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kValueSize));
}

void Bzip2Compress(benchmark::State& state, int blockSize) {
  // The value plus 1% plus 600 bytes, room for bzip2 output that grows past its input.
  std::vector<char> packed(kValueSize + kValueSize / 100 + 600);
  // A copy of the value, because the bzip2 calls take a non-const buffer.
  std::string input = Value();
  for (auto _ : state) {
    unsigned size = static_cast<unsigned>(packed.size());
    // Verbosity 0, and work factor 0 selects bzip2's default fallback threshold.
    BZ2_bzBuffToBuffCompress(packed.data(), &size, input.data(), static_cast<unsigned>(kValueSize), blockSize, 0, 0);
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kValueSize));
}

void Bzip2Decompress(benchmark::State& state, int blockSize) {
  std::vector<char> packed(kValueSize + kValueSize / 100 + 600);
  std::string input = Value();
  unsigned packedSize = static_cast<unsigned>(packed.size());
  // Packed once, before timing, with the same block size as the engine's setting.
  BZ2_bzBuffToBuffCompress(packed.data(), &packedSize, input.data(), static_cast<unsigned>(kValueSize), blockSize, 0,
                           0);
  std::vector<char> back(kValueSize);
  for (auto _ : state) {
    unsigned size = static_cast<unsigned>(back.size());
    BZ2_bzBuffToBuffDecompress(back.data(), &size, packed.data(), packedSize, 0, 0);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kValueSize));
}

// For example, "16 MiB BLOB write ZLIB 6:ours". The text after the colon names the side.
std::string Name(const char* verb, const TSetting& s, const char* side) {
  return std::string("16 MiB BLOB ") + verb + " " + s.Label + ":" + side;
}

}  // namespace

// Every setting gets write and read rows for the engine and for memcpy. Settings with Algorithm 1
// add zlib write and read rows and a libdeflate read row. Algorithm 2 adds bzip2 rows. NONE and
// PPM have only the memcpy peer.
void RegisterBlobBenchmarks() {
  const std::vector<std::int64_t> one = {1};
  for (const TSetting& s : kSettings) {
    // The setting is captured by value, because the lambda outlives this loop.
    RegisterWorkload(Name("write", s, "ours").c_str(), [s](benchmark::State& st) { WriteOurs(st, s); }, one);
    RegisterWorkload(Name("write", s, "memcpy").c_str(), Memcpy, one);
    RegisterWorkload(Name("read", s, "ours").c_str(), [s](benchmark::State& st) { ReadOurs(st, s); }, one);
    RegisterWorkload(Name("read", s, "memcpy").c_str(), Memcpy, one);
    if (s.Algorithm == 1) {
      const int level = s.Mode;
      RegisterWorkload(Name("write", s, "zlib").c_str(), [level](benchmark::State& st) { ZlibCompress(st, level); },
                       one);
      RegisterWorkload(Name("read", s, "zlib").c_str(), [level](benchmark::State& st) { ZlibUncompress(st, level); },
                       one);
      RegisterWorkload(Name("read", s, "libdeflate").c_str(),
                       [level](benchmark::State& st) { LibdeflateDecompress(st, level); }, one);
    } else if (s.Algorithm == 2) {
      const int block = s.Mode;
      RegisterWorkload(Name("write", s, "bzip2").c_str(), [block](benchmark::State& st) { Bzip2Compress(st, block); },
                       one);
      RegisterWorkload(Name("read", s, "bzip2").c_str(),
                       [block](benchmark::State& st) { Bzip2Decompress(st, block); }, one);
    }
  }
  // The CRC pair uses the same 16 MiB value, with one argument like every other row.
  RegisterWorkload("CRC-32 of 16 MiB:ours", Crc32Ours, one);
  RegisterWorkload("CRC-32 of 16 MiB:zlib", Crc32Zlib, one);
}

}  // namespace halvex::bench
