#include "engine/storage/compression_stream.h"

#include <bzlib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

#include "engine/storage/compression.h"
#include "engine/storage/exact_io.h"
#include "engine/storage/exception.h"
#include "engine/storage/wipe.h"

namespace halvex {
namespace {

// One call into zlib or libbz2 takes at most this much in either direction:
// their counters are 32-bit.
constexpr std::int64_t kCallChunk = std::int64_t{1} << 30;

enum class TStep : std::uint8_t { Progress, Finished, Failed };

}  // namespace

// One zlib or bzip2 stream in either direction, its working memory taken
// from the engine memory manager. An allocation that fails inside the codec
// is kept and raised again by the stream once the codec has reported it.
class THalvexCompressingStream::TCodec {
 public:
  enum class Kind : std::uint8_t { Deflate, Inflate, BzCompress, BzDecompress };

  TCodec(Kind kind, int parameter) : kind_(kind) {
    int result = 0;
    switch (kind_) {
      case Kind::Deflate:
        InitZ();
        // CompressBuffer's deflateInit: default window, memory level and strategy.
        result = parameter >= 1 && parameter <= 9 ? deflateInit(&z_, parameter) : Z_STREAM_ERROR;
        live_ = result == Z_OK;
        break;
      case Kind::Inflate:
        InitZ();
        // Raw: the stream's header and checksum are read here, so that the
        // checksum runs at libdeflate's speed (zlib's own is several times
        // slower and was most of a large load's inflate).
        result = inflateInit2(&z_, -15);
        live_ = result == Z_OK;
        break;
      case Kind::BzCompress:
        InitBz();
        result = parameter >= 1 && parameter <= 9 ? BZ2_bzCompressInit(&bz_, parameter, 0, 0) : BZ_PARAM_ERROR;
        live_ = result == BZ_OK;
        break;
      case Kind::BzDecompress:
        InitBz();
        result = BZ2_bzDecompressInit(&bz_, 0, 0);
        live_ = result == BZ_OK;
        break;
    }
    RethrowAllocationFailure();
  }
  ~TCodec() {
    if (!live_) return;
    switch (kind_) {
      case Kind::Deflate:
        deflateEnd(&z_);
        break;
      case Kind::Inflate:
        inflateEnd(&z_);
        break;
      case Kind::BzCompress:
        BZ2_bzCompressEnd(&bz_);
        break;
      case Kind::BzDecompress:
        BZ2_bzDecompressEnd(&bz_);
        break;
    }
  }
  TCodec(const TCodec&) = delete;
  TCodec& operator=(const TCodec&) = delete;

  bool Live() const noexcept { return live_; }

  // Runs the codec once: inSize and outSize go in as what is offered and come
  // back as what was taken and given.
  TStep Step(const std::uint8_t* in, std::int64_t& inSize, std::uint8_t* out, std::int64_t& outSize, bool finish) {
    const std::int64_t inOffered = std::min(inSize, kCallChunk);
    const std::int64_t outOffered = std::min(outSize, kCallChunk);
    std::int64_t inLeft = 0, outLeft = 0;
    TStep step = TStep::Failed;
    if (kind_ == Kind::Inflate) {
      step = StepInflate(in, inOffered, out, outOffered, inLeft, outLeft);
    } else if (kind_ == Kind::Deflate) {
      z_.next_in = const_cast<Bytef*>(in);
      z_.avail_in = static_cast<uInt>(inOffered);
      z_.next_out = out;
      z_.avail_out = static_cast<uInt>(outOffered);
      const int r = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
      inLeft = z_.avail_in;
      outLeft = z_.avail_out;
      step = r == Z_STREAM_END                 ? TStep::Finished
             : r == Z_OK || r == Z_BUF_ERROR ? TStep::Progress
                                               : TStep::Failed;
    } else {
      bz_.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in));
      bz_.avail_in = static_cast<unsigned>(inOffered);
      bz_.next_out = reinterpret_cast<char*>(out);
      bz_.avail_out = static_cast<unsigned>(outOffered);
      int r = 0;
      if (kind_ == Kind::BzCompress) {
        r = BZ2_bzCompress(&bz_, finish ? BZ_FINISH : BZ_RUN);
        step = r == BZ_STREAM_END ? TStep::Finished
               : r == BZ_RUN_OK || r == BZ_FINISH_OK ? TStep::Progress
                                                     : TStep::Failed;
      } else {
        r = BZ2_bzDecompress(&bz_);
        step = r == BZ_STREAM_END ? TStep::Finished : r == BZ_OK ? TStep::Progress : TStep::Failed;
      }
      inLeft = bz_.avail_in;
      outLeft = bz_.avail_out;
    }
    inSize = inOffered - inLeft;
    outSize = outOffered - outLeft;
    if (step == TStep::Failed) RethrowAllocationFailure();
    return step;
  }

 private:
  // Where a zlib stream being inflated stands.
  enum class TWrap : std::uint8_t { Header, Body, Trailer, Done };

  // The zlib stream's two header bytes, its deflate data and its Adler-32
  // (big-endian) behind it, with what zlib's inflate checks of them.
  TStep StepInflate(const std::uint8_t* in, std::int64_t inOffered, std::uint8_t* out, std::int64_t outOffered,
                    std::int64_t& inLeft, std::int64_t& outLeft) {
    std::int64_t taken = 0;
    std::int64_t given = 0;
    TStep step = TStep::Progress;
    if (wrap_ == TWrap::Header) {
      while (wrapHave_ < 2 && taken < inOffered) wrapBytes_[wrapHave_++] = in[taken++];
      if (wrapHave_ == 2) {
        const unsigned cmf = wrapBytes_[0], flg = wrapBytes_[1];
        const int windowBits = static_cast<int>(cmf >> 4) + 8;
        // Deflate, a window zlib knows, the header's check, no preset dictionary.
        if ((cmf & 0x0F) != 8 || windowBits > 15 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20) != 0 ||
            inflateReset2(&z_, -windowBits) != Z_OK)
          step = TStep::Failed;
        wrap_ = TWrap::Body;
        wrapHave_ = 0;
      }
    }
    if (step != TStep::Failed && wrap_ == TWrap::Body) {
      z_.next_in = const_cast<Bytef*>(in + taken);
      z_.avail_in = static_cast<uInt>(inOffered - taken);
      z_.next_out = out;
      z_.avail_out = static_cast<uInt>(outOffered);
      const int r = inflate(&z_, Z_NO_FLUSH);
      taken = inOffered - z_.avail_in;
      given = outOffered - z_.avail_out;
      if (given > 0) adler_ = libdeflate_adler32(adler_, out, static_cast<std::size_t>(given));
      if (r == Z_STREAM_END)
        wrap_ = TWrap::Trailer;
      else if (r != Z_OK && r != Z_BUF_ERROR)
        step = TStep::Failed;
    }
    if (step != TStep::Failed && wrap_ == TWrap::Trailer) {
      while (wrapHave_ < 4 && taken < inOffered) wrapBytes_[wrapHave_++] = in[taken++];
      if (wrapHave_ == 4) {
        const std::uint32_t stored = std::uint32_t{wrapBytes_[0]} << 24 | std::uint32_t{wrapBytes_[1]} << 16 |
                                     std::uint32_t{wrapBytes_[2]} << 8 | std::uint32_t{wrapBytes_[3]};
        step = stored == adler_ ? TStep::Finished : TStep::Failed;
        wrap_ = TWrap::Done;
      }
    }
    // Nothing follows the end of the stream: later steps take nothing.
    if (wrap_ == TWrap::Done && step == TStep::Progress) step = TStep::Finished;
    inLeft = inOffered - taken;
    outLeft = outOffered - given;
    return step;
  }

  void InitZ() {
    z_.zalloc = [](voidpf opaque, uInt items, uInt size) -> voidpf {
      return static_cast<TCodec*>(opaque)->Allocate(std::uint64_t{items} * size);
    };
    z_.zfree = [](voidpf, voidpf address) { Release(address); };
    z_.opaque = this;
  }
  void InitBz() {
    bz_.bzalloc = [](void* opaque, int items, int size) -> void* {
      if (items < 0 || size < 0) return nullptr;
      return static_cast<TCodec*>(opaque)->Allocate(static_cast<std::uint64_t>(items) * static_cast<unsigned>(size));
    };
    bz_.bzfree = [](void*, void* address) { Release(address); };
    bz_.opaque = this;
  }

  void* Allocate(std::uint64_t bytes) noexcept {
    if (bytes == 0 || bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max() / 2)) return nullptr;
    try {
      return MemoryManager().GetMem(static_cast<std::int32_t>(bytes));
    } catch (...) {
      // The codec only knows a null pointer; the stream raises this failure
      // once the codec has unwound.
      allocationFailure_ = std::current_exception();
      return nullptr;
    }
  }
  static void Release(void* address) noexcept {
    if (!address) return;
    // The codec's window holds table data.
    if (WipeEnabled()) WipeBytes(address, static_cast<std::size_t>(MemoryManager().BlockSize(address)));
    void* block = address;
    MemoryManager().FreeAndNil(block);
  }
  void RethrowAllocationFailure() {
    if (allocationFailure_) std::rethrow_exception(std::exchange(allocationFailure_, nullptr));
  }

  const Kind kind_;
  TWrap wrap_ = TWrap::Header;
  std::uint8_t wrapBytes_[4] = {};
  int wrapHave_ = 0;
  std::uint32_t adler_ = 1;
  z_stream z_{};
  bz_stream bz_{};
  bool live_ = false;
  std::exception_ptr allocationFailure_;
};

bool CanStreamCompression(std::uint8_t algorithm) noexcept { return algorithm == caZlib || algorithm == caBzip; }

namespace {

void WipeBlock(THalvexMemoryBlock& block) {
  if (block && WipeEnabled()) WipeBytes(block.Bytes(), static_cast<std::size_t>(block.Size()));
}

}  // namespace

// --- compressing ------------------------------------------------------------------

THalvexCompressingStream::THalvexCompressingStream(platform::TStream& target, std::uint8_t algorithm,
                                                   std::uint8_t mode, std::int32_t writeCode)
    : target_(target), algorithm_(algorithm), mode_(mode), writeCode_(writeCode) {
  codec_ = std::make_unique<TCodec>(algorithm == caZlib ? TCodec::Kind::Deflate : TCodec::Kind::BzCompress, mode);
  if (!codec_->Live()) RaiseFailure();
  out_ = THalvexMemoryBlock(kChunk);
}

THalvexCompressingStream::~THalvexCompressingStream() { WipeBlock(out_); }

std::int64_t THalvexCompressingStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0 || finished_) return 0;
  const std::int64_t before = consumed_;
  if (!overflowed_) Run(static_cast<const std::uint8_t*>(buffer), count, false);
  // Once overflowed, the rest is only counted.
  consumed_ = before + count;
  return count;
}

std::int64_t THalvexCompressingStream::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
  // Only the position itself can be reached: the bytes before it are gone.
  (void)offset;
  (void)origin;
  return consumed_;
}

void THalvexCompressingStream::Finish() {
  if (finished_) return;
  if (!overflowed_) {
    Run(nullptr, 0, true);
    Flush();
  }
  finished_ = true;
}

void THalvexCompressingStream::Run(const std::uint8_t* in, std::int64_t count, bool finish) {
  std::int64_t done = 0;
  for (;;) {
    std::int64_t inChunk = count - done;
    std::int64_t room = kChunk - pending_;
    const TStep step = codec_->Step(in + done, inChunk, out_.Bytes() + pending_, room, finish);
    if (step == TStep::Failed) RaiseFailure();
    done += inChunk;
    consumed_ += inChunk;
    pending_ += static_cast<std::int32_t>(room);
    const bool full = pending_ == kChunk;
    if (full) Flush();
    if (overflowed_ || (finish ? step == TStep::Finished : done == count && !full)) return;
    // With room for output, a step that moves nothing means a broken codec.
    if (inChunk == 0 && room == 0 && !full) RaiseFailure();
  }
}

void THalvexCompressingStream::Flush() {
  if (pending_ == 0 || overflowed_) return;
  if (limit_ > 0) {
    const std::int64_t input = std::max<std::int64_t>(consumed_, 1);
    const bool projected = input >= projectionStart_ && expectedInput_ > input &&
                           static_cast<double>(produced_ + pending_) / static_cast<double>(input) *
                                   static_cast<double>(expectedInput_) >
                               static_cast<double>(limit_);
    if (produced_ + pending_ > limit_ || projected) {
      overflowed_ = true;
      pending_ = 0;
      return;
    }
  }
  WriteExact(out_.Bytes(), pending_, target_, writeCode_);
  produced_ += pending_;
  pending_ = 0;
}

void THalvexCompressingStream::RaiseFailure() {
  RaiseHalvex(10459, THalvexMessage::CompressBufferFailed, {algorithm_, mode_, consumed_, produced_ + pending_});
}

// --- decompressing ----------------------------------------------------------------

THalvexDecompressingStream::THalvexDecompressingStream(platform::TStream& source, std::uint8_t algorithm,
                                                       std::int64_t storedSize, std::int64_t expectedSize,
                                                       std::int32_t finishCode)
    : source_(source),
      algorithm_(algorithm),
      storedSize_(std::max<std::int64_t>(storedSize, 0)),
      expectedSize_(std::max<std::int64_t>(expectedSize, 0)),
      finishCode_(finishCode),
      sourceStart_(source.Position()) {
  codec_ = std::make_unique<THalvexCompressingStream::TCodec>(
      algorithm == caZlib ? THalvexCompressingStream::TCodec::Kind::Inflate
                          : THalvexCompressingStream::TCodec::Kind::BzDecompress,
      0);
  if (!codec_->Live())
    RaiseHalvex(finishCode_, THalvexMessage::DecompressBufferFailed, {algorithm_, storedSize_, std::int64_t{0}});
  in_ = THalvexMemoryBlock(static_cast<std::int32_t>(std::min<std::int64_t>(kChunk, std::max<std::int64_t>(storedSize_, 1))));
}

THalvexDecompressingStream::~THalvexDecompressingStream() { WipeBlock(in_); }

bool THalvexDecompressingStream::Refill() {
  const std::int64_t wanted = std::min<std::int64_t>(in_.Size(), storedSize_ - taken_);
  if (wanted <= 0) return false;
  const std::int64_t got = source_.Read(in_.Bytes(), wanted);
  if (got <= 0) return false;
  inLength_ = static_cast<std::int32_t>(got);
  inUsed_ = 0;
  taken_ += got;
  return true;
}

std::int64_t THalvexDecompressingStream::Produce(std::uint8_t* out, std::int64_t count) {
  std::int64_t done = 0;
  while (done < count && !ended_ && !failed_) {
    if (inUsed_ == inLength_ && !Refill()) {
      // The compressed bytes ran out before the data ended. The codec may
      // still hold output of what it took (the rest of a match): it is
      // given first, so that what a read gets does not hang on its size.
      std::int64_t none = 0;
      std::int64_t room = count - done;
      const TStep step = codec_->Step(in_.Bytes(), none, out + done, room, false);
      done += room;
      if (step == TStep::Finished)
        ended_ = true;
      else if (step == TStep::Failed || room == 0)
        failed_ = true;
      continue;
    }
    std::int64_t inChunk = inLength_ - inUsed_;
    std::int64_t room = count - done;
    const TStep step = codec_->Step(in_.Bytes() + inUsed_, inChunk, out + done, room, false);
    inUsed_ += static_cast<std::int32_t>(inChunk);
    done += room;
    if (step == TStep::Finished) ended_ = true;
    // A failing step, or one that moves nothing with input and room offered.
    if (step == TStep::Failed || (inChunk == 0 && room == 0)) failed_ = true;
  }
  position_ += done;
  return done;
}

std::int64_t THalvexDecompressingStream::Read(void* buffer, std::int64_t count) {
  // The data is never read past the size the header promised.
  const std::int64_t n = std::min(count, expectedSize_ - position_);
  if (n <= 0) return 0;
  return Produce(static_cast<std::uint8_t*>(buffer), n);
}

std::int64_t THalvexDecompressingStream::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
  std::int64_t target = 0;
  const std::int64_t base = origin == platform::TSeekOrigin::soCurrent ? position_
                            : origin == platform::TSeekOrigin::soEnd   ? expectedSize_
                                                                       : 0;
  if (__builtin_add_overflow(base, offset, &target) || target <= position_ || target > expectedSize_) return position_;
  std::uint8_t skip[16384];
  while (position_ < target) {
    if (Produce(skip, std::min<std::int64_t>(sizeof skip, target - position_)) == 0) break;
  }
  return position_;
}

void THalvexDecompressingStream::Finish() {
  // What is left must be nothing but the end of the data: no byte beyond
  // the promised size, and the codec's own checksum at the end.
  std::uint8_t rest[256];
  const std::int64_t before = position_;
  while (!ended_ && !failed_) {
    if (Produce(rest, sizeof rest) > 0 && position_ > expectedSize_) failed_ = true;
  }
  if (failed_ || !ended_)
    RaiseHalvex(finishCode_, THalvexMessage::DecompressBufferFailed, {algorithm_, storedSize_, before});
  SeekExact(source_, finishCode_, sourceStart_ + storedSize_);
}

}  // namespace halvex
