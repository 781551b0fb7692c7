// Bodies inflated on a second thread: the reader sees exactly what the plain
// decompressing stream gives for the same source and the same calls, read
// results, positions, failures and where the source is left; and a table
// loaded through it is the table loaded without it, damage and aborts
// included.

#include "engine/storage/inflate_ahead.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/compression.h"
#include "engine/storage/compression_stream.h"
#include "engine/storage/memory_manager.h"
#include "engine/storage/memory_stream.h"
#include "engine/storage/tests/support/mixed_bytes.h"
#include "engine/storage/tests/support/photos_table.h"
#include "tests/support/halvex_errors.h"

namespace halvex::testing {
namespace {

std::vector<std::uint8_t> Compressed(const std::vector<std::uint8_t>& data, std::uint8_t algorithm) {
  THalvexHeapBytes out;
  EXPECT_TRUE(CompressBuffer(algorithm, 9, data.data(), static_cast<std::int64_t>(data.size()), out));
  return {out.begin(), out.end()};
}

// The stored bytes behind a lead and before a tail, positioned at them.
void FillSource(THalvexMemoryStream& source, const std::vector<std::uint8_t>& stored) {
  source.SetSize(0);
  source.Write("lead", 4);
  source.Write(stored.data(), static_cast<std::int64_t>(stored.size()));
  source.Write("tail", 4);
  source.SetPosition(4);
}

// Everything a reader can observe of a body stream under one script of calls.
struct TTrace {
  std::vector<std::int64_t> results;  // each call's result, or -code when it raised
  std::vector<std::uint8_t> bytes;    // what the reads gave
  std::int64_t finish = 0;            // Finish: 0, or the code it raised
  std::int64_t sourceEnd = 0;         // the source's position after a Finish that passed
  bool operator==(const TTrace&) const = default;
};

void PrintTo(const TTrace& t, std::ostream* os) {
  *os << t.results.size() << " calls, " << t.bytes.size() << " bytes, finish " << t.finish << ", source at "
      << t.sourceEnd;
}

std::int64_t Outcome(const std::function<std::int64_t()>& call) {
  try {
    return call();
  } catch (const EHalvexException& e) {
    return -e.NativeError();
  }
}

// Reads in sizes drawn around the slot edges, with skips forward and
// refused skips back, until the data ends or a call raises.
template <typename Stream>
TTrace Replay(Stream& stream, THalvexMemoryStream& source, std::int32_t slot, std::uint32_t seed) {
  std::mt19937 random(seed);
  TTrace trace;
  std::vector<std::uint8_t> buffer;
  const std::int64_t sizes[] = {0, 1, 2, slot - 1, slot, slot + 1, 2 * slot + 3, 70'000};
  for (int call = 0; call < 400; ++call) {
    std::int64_t n = random() % 3 == 0 ? std::int64_t{1} + random() % 5000 : sizes[random() % std::size(sizes)];
    n = std::max<std::int64_t>(n, 0);
    std::int64_t result = 0;
    switch (random() % 6) {
      case 0:
        result = Outcome([&] { return stream.Seek(n, platform::TSeekOrigin::soCurrent); });
        break;
      case 1:
        result = Outcome([&] { return stream.Seek(-1 - n, platform::TSeekOrigin::soCurrent); });
        break;
      default:
        buffer.assign(static_cast<std::size_t>(n), 0);
        result = Outcome([&] { return stream.Read(buffer.data(), n); });
        if (result > 0) trace.bytes.insert(trace.bytes.end(), buffer.begin(), buffer.begin() + result);
    }
    trace.results.push_back(result);
    if (result < 0 || stream.Position() == stream.Size()) break;
  }
  trace.results.push_back(stream.Position());
  trace.finish = Outcome([&] {
    stream.Finish();
    return 0;
  });
  // Where a failed body leaves the source is nobody's business.
  trace.sourceEnd = trace.finish == 0 ? source.Position() : -1;
  return trace;
}

struct TCase {
  const char* what;
  std::uint8_t algorithm;
  std::size_t size;
  std::int32_t slot;
};

const TCase kCases[] = {
    {"one byte", caZlib, 1, 4096},
    {"one byte, one-byte slots", caZlib, 1, 1},
    {"tiny slots", caZlib, 3000, 1},
    {"odd slots", caZlib, 50'000, 7},
    {"a slot less one", caZlib, 4095, 4096},
    {"a slot", caZlib, 4096, 4096},
    {"a slot and one", caZlib, 4097, 4096},
    {"many slots", caZlib, 1'000'003, 4096},
    {"large slots", caZlib, 2'600'000, THalvexInflateAheadStream::kSlotSize},
    {"bzip, odd slots", caBzip, 300'001, 4099},
    {"bzip, large slots", caBzip, 1'500'000, THalvexInflateAheadStream::kSlotSize},
};

class InflateAhead : public ::testing::TestWithParam<TCase> {};

TEST_P(InflateAhead, GivesWhatThePlainStreamGivesForEveryScriptOfCalls) {
  const TCase& c = GetParam();
  const std::vector<std::uint8_t> data = MixedBytes(c.size, 7, 3000);
  const std::vector<std::uint8_t> stored = Compressed(data, c.algorithm);
  const auto storedSize = static_cast<std::int64_t>(stored.size());
  const auto size = static_cast<std::int64_t>(data.size());
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    THalvexMemoryStream plainSource, aheadSource;
    FillSource(plainSource, stored);
    FillSource(aheadSource, stored);
    THalvexDecompressingStream plain(plainSource, c.algorithm, storedSize, size, 55);
    THalvexInflateAheadStream ahead(aheadSource, c.algorithm, storedSize, size, 55, c.slot);
    ASSERT_TRUE(ahead.Ahead());
    const TTrace expected = Replay(plain, plainSource, c.slot, seed);
    EXPECT_EQ(Replay(ahead, aheadSource, c.slot, seed), expected);
    EXPECT_EQ(expected.finish, 0);
    EXPECT_EQ(expected.sourceEnd, 4 + storedSize) << "behind the stored bytes";
  }
}

// Cut short, promised too little or too much, or damaged anywhere: the same
// reads come up short at the same place and Finish raises the same code.
TEST_P(InflateAhead, DamageAndWrongSizesFailAsWithThePlainStream) {
  const TCase& c = GetParam();
  const std::vector<std::uint8_t> data = MixedBytes(c.size, 8, 3000);
  const std::vector<std::uint8_t> stored = Compressed(data, c.algorithm);
  const auto whole = static_cast<std::int64_t>(stored.size());
  const auto size = static_cast<std::int64_t>(data.size());
  struct Damage {
    const char* what;
    std::int64_t storedSize;
    std::int64_t expected;
    std::size_t flipAt;  // 0: none
  };
  const Damage damages[] = {
      {"stored bytes cut short", whole / 2, size, 0},
      {"no stored bytes", 0, size, 0},
      {"less data promised", whole, std::max<std::int64_t>(size - 1000, 1), 0},
      {"more data promised", whole, size + 5000, 0},
      {"damaged at the start", whole, size, 2},
      {"damaged in the middle", whole, size, stored.size() / 2},
      {"damaged checksum", whole, size, stored.size() - 2},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<std::uint8_t> bytes = stored;
    if (d.flipAt > 0 && d.flipAt < bytes.size()) bytes[d.flipAt] ^= 0x5A;
    THalvexMemoryStream plainSource, aheadSource;
    FillSource(plainSource, bytes);
    FillSource(aheadSource, bytes);
    THalvexDecompressingStream plain(plainSource, c.algorithm, d.storedSize, d.expected, 55);
    THalvexInflateAheadStream ahead(aheadSource, c.algorithm, d.storedSize, d.expected, 55, c.slot);
    EXPECT_EQ(Replay(ahead, aheadSource, c.slot, 11), Replay(plain, plainSource, c.slot, 11));
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, InflateAhead, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.what;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// A source that fails once so many of its bytes have been read.
class TFailingSource final : public THalvexMemoryStream {
 public:
  enum class Kind { Engine, Memory };
  TFailingSource(Kind kind, std::int64_t failAt) : kind_(kind), failAt_(failAt) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    if (Position() + count > failAt_) {
      if (kind_ == Kind::Memory) throw std::bad_alloc();
      RaiseHalvex(10204, THalvexMessage::CannotReadFromStream, {Position(), Size(), count, std::int64_t{0}});
    }
    return THalvexMemoryStream::Read(buffer, count);
  }

 private:
  const Kind kind_;
  const std::int64_t failAt_;
};

// A failure reaches the reader as it was raised, after the sound bytes
// before it, and again from Finish: the source's (read on the reader's
// thread) and the codec's running out of memory (on the ahead thread).
TEST(InflateAheadFailures, FailuresOfTheSourceAndOfTheCodecAreRaisedOnTheReadersThread) {
  const std::vector<std::uint8_t> data = MixedBytes(3'000'000, 9, 3000);
  const std::vector<std::uint8_t> stored = Compressed(data, caZlib);
  const auto size = static_cast<std::int64_t>(data.size());
  enum class Failure { SourceEngineError, SourceOutOfMemory, CodecOutOfMemory };
  for (const Failure failure : {Failure::SourceEngineError, Failure::SourceOutOfMemory, Failure::CodecOutOfMemory}) {
    SCOPED_TRACE(static_cast<int>(failure));
    // Past the first megabyte of the source: a part of the body comes first.
    const std::int64_t failAt =
        failure == Failure::CodecOutOfMemory ? std::numeric_limits<std::int64_t>::max() : 4 + (1 << 20) + 10;
    TFailingSource source(
        failure == Failure::SourceOutOfMemory ? TFailingSource::Kind::Memory : TFailingSource::Kind::Engine, failAt);
    FillSource(source, stored);
    THalvexInflateAheadStream ahead(source, caZlib, static_cast<std::int64_t>(stored.size()), size, 55, 4096);
    // Everything this side takes is taken; what fails now fails for the codec.
    if (failure == Failure::CodecOutOfMemory) MemoryManager().FailAllocationAfter(0, true);
    std::vector<std::uint8_t> read;
    std::vector<std::uint8_t> buffer(10'000);
    std::int32_t code = 0;
    bool outOfMemory = false;
    try {
      for (;;) {
        const std::int64_t got = ahead.Read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
        ASSERT_EQ(got, static_cast<std::int64_t>(buffer.size())) << "the reads end only by the failure";
        read.insert(read.end(), buffer.begin(), buffer.end());
      }
    } catch (const EHalvexException& e) {
      code = e.NativeError();
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
    MemoryManager().StopFailingAllocations();
    switch (failure) {
      case Failure::SourceEngineError:
        EXPECT_EQ(code, 10204);
        EXPECT_EQ(Raised([&] { ahead.Finish(); }).NativeError(), 10204) << "the source fails again";
        break;
      case Failure::SourceOutOfMemory:
        EXPECT_TRUE(outOfMemory);
        EXPECT_THROW(ahead.Finish(), std::bad_alloc);
        break;
      case Failure::CodecOutOfMemory:
        EXPECT_EQ(code, 30015);
        EXPECT_EQ(Raised([&] { ahead.Finish(); }).NativeError(), 30015);
        break;
    }
    if (failure != Failure::CodecOutOfMemory) {
      EXPECT_GT(read.size(), 0u);
    }
    EXPECT_TRUE(std::equal(read.begin(), read.end(), data.begin())) << "the bytes before the failure are sound";
  }
}

// A reader that stops early (a failed parse, an abort) destroys the stream
// while the ahead thread is busy or waiting for room: it ends, and all the
// memory taken comes back.
TEST(InflateAheadFailures, AReaderThatStopsEarlyEndsTheAheadThreadAndFreesEverything) {
  const std::vector<std::uint8_t> data = MixedBytes(2'000'000, 10, 3000);
  const std::vector<std::uint8_t> stored = Compressed(data, caZlib);
  THalvexMemoryStream source;
  FillSource(source, stored);
  const std::int64_t before = MemoryManager().AllocatedBytes();
  for (const std::int64_t stopAt : {std::int64_t{0}, std::int64_t{1}, std::int64_t{300'000}, std::int64_t{1'999'999}}) {
    SCOPED_TRACE(stopAt);
    source.SetPosition(4);
    {
      THalvexInflateAheadStream ahead(source, caZlib, static_cast<std::int64_t>(stored.size()),
                                      static_cast<std::int64_t>(data.size()), 55, 8192);
      std::vector<std::uint8_t> read(static_cast<std::size_t>(stopAt));
      ASSERT_EQ(ahead.Read(read.data(), stopAt), stopAt);
      EXPECT_TRUE(std::equal(read.begin(), read.end(), data.begin()));
    }
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
  }
}

// --- through the table's load --------------------------------------------------

// "Photos" with enough records and pictures that its body passes many slots.
std::vector<std::uint8_t> SavedPhotos(std::uint8_t algorithm, std::int32_t extraRows) {
  TPhotos photos;
  for (std::int32_t i = 0; i < extraRows; ++i) {
    photos.BeginInsert("p" + std::to_string(i), i, i % 5 == 0 ? std::string() : Picture(char(i), 3000 + 997 * (i % 40)));
    photos.Post(true);
  }
  photos.cursor.CloseTable();
  THalvexMemoryStream stream;
  photos.cursor.SaveTableToStream(stream, algorithm, 9, 0, false, false);
  return {stream.Buffer(), stream.Buffer() + stream.Size()};
}

class TSavedStream : public THalvexMemoryStream {
 public:
  explicit TSavedStream(const std::vector<std::uint8_t>& bytes) {
    Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    Seek(0, platform::TSeekOrigin::soBeginning);
  }
};

// Loads the bytes with or without the ahead thread: the rows, or the code raised.
struct TLoaded {
  std::int32_t code = 0;
  std::vector<TRow> rows;
  std::int64_t endPosition = 0;
  bool operator==(const TLoaded&) const = default;
};

void PrintTo(const TLoaded& l, std::ostream* os) { *os << "code " << l.code << ", " << l.rows.size() << " rows"; }

TLoaded Load(const std::vector<std::uint8_t>& bytes, bool ahead, const THalvexProgressEvent& progress = {}) {
  SetInflateAheadThresholdForTesting(ahead ? 1 : std::numeric_limits<std::int64_t>::max());
  THalvexMemoryDatabaseData database("AHEAD");
  TTestSession session(&database);
  TSavedStream stream(bytes);
  stream.OnProgress = progress;
  TLoaded loaded;
  try {
    THalvexLocalCursor loader;
    loader.Session = &session;
    loader.InMemory = true;
    loader.LoadTableFromStream(stream);
    loaded.rows = ReadRows(session, "Photos");
    static_cast<THalvexMemoryTableData*>(database.FindTable("Photos"))->MemoryRecordManager()->CheckInvariants();
  } catch (const EHalvexException& e) {
    loaded.code = e.NativeError();
    EXPECT_EQ(database.TableCount(), 0) << "a failed load leaves no table";
  }
  // Where a failed load leaves the stream is nobody's business.
  loaded.endPosition = loaded.code == 0 ? stream.Position() : -1;
  SetInflateAheadThresholdForTesting(0);
  return loaded;
}

class InflateAheadLoad : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(InflateAheadLoad, LoadsTheSameTableAndFailsWithTheSameCodes) {
  const std::vector<std::uint8_t> saved = SavedPhotos(GetParam(), 150);
  ASSERT_GT(saved.size(), 3u * THalvexInflateAheadStream::kSlotSize / 2) << "the body passes several slots";
  const TLoaded sound = Load(saved, true);
  EXPECT_EQ(sound.code, 0);
  EXPECT_EQ(sound.rows.size(), 153u);
  EXPECT_EQ(sound, Load(saved, false));

  // Damage all over the body, and streams cut short.
  std::mt19937 random(12);
  for (int i = 0; i < 12; ++i) {
    std::vector<std::uint8_t> bytes = saved;
    const std::size_t at = 60 + random() % (bytes.size() - 60);
    bytes[at] ^= static_cast<std::uint8_t>(1 + random() % 255);
    SCOPED_TRACE(::testing::Message() << "damaged at " << at);
    const TLoaded expected = Load(bytes, false);
    EXPECT_EQ(Load(bytes, true), expected);
  }
  for (const std::size_t keep : {std::size_t{80}, saved.size() / 3, saved.size() - 5}) {
    SCOPED_TRACE(::testing::Message() << "cut to " << keep);
    const std::vector<std::uint8_t> bytes(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(keep));
    const TLoaded expected = Load(bytes, false);
    EXPECT_NE(expected.code, 0);
    EXPECT_EQ(Load(bytes, true), expected);
  }
}

TEST_P(InflateAheadLoad, AnAbortFromTheProgressEventStopsTheLoadAndLeavesNothing) {
  const std::vector<std::uint8_t> saved = SavedPhotos(GetParam(), 150);
  const std::int64_t before = MemoryManager().AllocatedBytes();
  std::vector<double> seen;
  const TLoaded aborted = Load(saved, true, [&](THalvexStream*, bool& abort, double percent) {
    seen.push_back(percent);
    abort = percent >= 40;
  });
  EXPECT_EQ(aborted.code, 10461);
  ASSERT_FALSE(seen.empty());
  EXPECT_GE(seen.back(), 40);
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](double p) { return p >= 40; }), 1) << "none after the abort";
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, InflateAheadLoad, ::testing::Values(caZlib, caBzip),
                         [](const auto& info) { return info.param == caZlib ? "Zlib" : "Bzip"; });

}  // namespace
}  // namespace halvex::testing
