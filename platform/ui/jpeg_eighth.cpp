#include "platform/ui/jpeg_eighth.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/ui/jpeg_segments.h"

namespace platform::ui {

namespace {

constexpr int kLook = 12;  // bits per look-up of the AC tables
constexpr int kDcLook = 9;


// A Huffman table in canonical form, with look-up tables for its short codes.
struct THuffman {
  bool defined = false;
  std::array<std::int32_t, 18> maxCode{};  // per length; -1: none of that length
  std::array<std::int32_t, 17> offset{};   // symbol index minus code, per length
  std::array<unsigned char, 256> symbols{};
  // DC: (length << 8 | symbol) of the code the next kDcLook bits start with; 0: longer.
  std::array<std::uint16_t, 1 << kDcLook> dc{};
  // AC, stepped over: per the next kLook bits, in the low half the codes
  // (with their extra bits) that fit in them one after another, in the high
  // half the first code alone with its extra bits, which may reach beyond
  // them; each half (bits used | end of block << 6 | positions << 8), bits
  // used 0 when no code fits.
  std::array<std::uint32_t, 1 << kLook> ac{};

  // Decodes the code at the top of `window` (left-aligned); false if none.
  bool Decode(std::uint64_t window, int& length, int& symbol) const {
    for (int l = 1; l <= 16; ++l) {
      const auto code = static_cast<std::int32_t>(window >> (64 - l));
      if (code <= maxCode[l]) {
        length = l;
        symbol = symbols[static_cast<std::size_t>(code + offset[l])];
        return true;
      }
    }
    return false;
  }

  bool Build(const unsigned char* counts, const unsigned char* values, int total) {
    std::copy(values, values + total, symbols.begin());
    std::int32_t code = 0;
    int index = 0;
    for (int l = 1; l <= 16; ++l) {
      const int n = counts[l - 1];
      offset[l] = index - code;
      code += n;
      index += n;
      maxCode[l] = n == 0 ? -1 : code - 1;
      if (code >= (1 << l)) return false;  // the codes of all ones are no codes
      code <<= 1;
    }
    for (std::uint32_t i = 0; i < (1u << kDcLook); ++i) {
      int length = 0, symbol = 0;
      dc[i] = Decode(std::uint64_t{i} << (64 - kDcLook), length, symbol) && length <= kDcLook
                  ? static_cast<std::uint16_t>(length << 8 | symbol)
                  : 0;
    }
    for (std::uint32_t i = 0; i < (1u << kLook); ++i) {
      std::uint32_t halves[2] = {0, 0};
      int used = 0, positions = 0;
      for (int n = 0; used < kLook; ++n) {
        int length = 0, symbol = 0;
        if (!Decode(std::uint64_t{i} << (64 - kLook + used), length, symbol) || used + length > kLook) break;
        const int run = symbol >> 4, extra = symbol & 15;
        const bool end = extra == 0 && run != 15;
        const int step = end ? 0 : extra == 0 ? 16 : run + 1;
        auto half = [](int bits, bool last, int advance) {
          return std::uint32_t(bits) | std::uint32_t(last) << 6 | std::uint32_t(advance) << 8;
        };
        if (n == 0) halves[1] = half(length + extra, end, step);
        if (used + length + extra > kLook) break;
        used += length + extra;
        positions += step;
        halves[0] = half(used, end, positions);
        if (end || positions > 63) break;
      }
      ac[i] = halves[0] | halves[1] << 16;
    }
    defined = true;
    return true;
  }
};

// Entropy-coded bits, most significant first; FF 00 is a stuffed FF. At a
// marker or the end of the data it goes on with zero bits, counting them.
class TBits {
 public:
  TBits(const unsigned char* at, const unsigned char* end) : at_(at), end_(end) {}

  void Fill() {
    while (count_ <= 56) {
      if (end_ - at_ >= 8) {
        std::uint64_t v;
        std::memcpy(&v, at_, 8);
        v = __builtin_bswap64(v);
        const std::uint64_t inverted = ~v;
        if (((inverted - 0x0101010101010101ull) & v & 0x8080808080808080ull) == 0) {  // no FF byte
          const int n = (64 - count_) >> 3;
          bits_ |= (v >> (64 - 8 * n)) << (64 - count_ - 8 * n);
          at_ += n;
          count_ += 8 * n;
          return;
        }
      }
      unsigned byte = 0;
      if (at_ < end_ && *at_ != 0xFF) {
        byte = *at_++;
      } else if (end_ - at_ >= 2 && at_[1] == 0x00) {
        byte = 0xFF;
        at_ += 2;
      } else {
        zeros_ += 8;
      }
      bits_ |= std::uint64_t{byte} << (56 - count_);
      count_ += 8;
    }
  }
  void Need(int n) {
    if (count_ < n) Fill();
  }
  std::uint64_t Window() const { return bits_; }
  std::uint32_t Peek(int n) const { return static_cast<std::uint32_t>(bits_ >> (64 - n)); }
  void Skip(int n) {
    bits_ <<= n;
    count_ -= n;
  }
  // Whether only bits of the data were used, no zeros from beyond it.
  bool Sound() const { return count_ >= zeros_; }
  // Past the restart marker numbered `n` (its low three bits), which must
  // come next; the bits left before it are padding.
  bool Restart(int n) {
    if (!Sound()) return false;
    bits_ = 0;
    count_ = 0;
    zeros_ = 0;
    while (end_ - at_ >= 2 && at_[0] == 0xFF && at_[1] == 0xFF) ++at_;
    if (end_ - at_ < 2 || at_[0] != 0xFF || at_[1] != 0xD0 + (n & 7)) return false;
    at_ += 2;
    return true;
  }

 private:
  const unsigned char* at_;
  const unsigned char* end_;
  std::uint64_t bits_ = 0;
  int count_ = 0;
  int zeros_ = 0;
};

struct TComponent {
  int id = 0, h = 1, v = 1, quant = 0;
  const THuffman* dc = nullptr;
  const THuffman* ac = nullptr;
  int prediction = 0;
};

struct THeader {
  int width = 0, height = 0;
  int count = 0;  // components
  TComponent components[3];
  std::uint32_t restartInterval = 0;
  std::size_t entropyAt = 0;
  std::array<int, 4> dcQuant{};
  std::array<bool, 4> quantDefined{};
  THuffman tables[2][4];  // [DC, AC][slot]
};

bool ReadHeader(const unsigned char* data, std::size_t size, THeader& header) {
  bool frame = false, jfif = false, adobeRgb = false;
  TJpegSegments segments(data, size);
  TJpegSegment segment;
  while (segments.Next(segment)) {
    const unsigned char marker = segment.marker;
    const unsigned char* s = segment.bytes;
    const std::size_t n = segment.size;
    if (marker == 0xC0 || marker == 0xC1) {
      if (frame || n < 6 || s[0] != 8) return false;
      header.height = int(JpegBig16(s + 1));
      header.width = int(JpegBig16(s + 3));
      header.count = s[5];
      if ((header.count != 1 && header.count != 3) || n < 6 + 3 * std::size_t(header.count)) return false;
      for (int i = 0; i < header.count; ++i) {
        TComponent& c = header.components[i];
        c.id = s[6 + 3 * i];
        c.h = s[7 + 3 * i] >> 4;
        c.v = s[7 + 3 * i] & 15;
        c.quant = s[8 + 3 * i];
        if (c.quant > 3) return false;
      }
      frame = true;
    } else if (marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      return false;  // progressive, lossless or arithmetic
    } else if (marker == 0xDB) {
      for (std::size_t p = 0; p < n;) {
        const int precision = s[p] >> 4, slot = s[p] & 15;
        const std::size_t bytes = precision == 0 ? 64 : 128;
        if (slot > 3 || precision > 1 || n - p < 1 + bytes) return false;
        header.dcQuant[slot] = precision == 0 ? s[p + 1] : int(JpegBig16(s + p + 1));
        header.quantDefined[slot] = true;
        p += 1 + bytes;
      }
    } else if (marker == 0xC4) {
      for (std::size_t p = 0; p < n;) {
        if (n - p < 17) return false;
        const int kind = s[p] >> 4, slot = s[p] & 15;
        int total = 0;
        for (int l = 0; l < 16; ++l) total += s[p + 1 + l];
        if (kind > 1 || slot > 3 || total > 256 || n - p < 17 + std::size_t(total)) return false;
        if (!header.tables[kind][slot].Build(s + p + 1, s + p + 17, total)) return false;
        p += 17 + std::size_t(total);
      }
    } else if (marker == 0xDD) {
      if (n < 2) return false;
      header.restartInterval = JpegBig16(s);
    } else if (marker == 0xE0) {
      jfif = jfif || (n >= 5 && std::memcmp(s, "JFIF\0", 5) == 0);
    } else if (marker == 0xEE) {
      if (n >= 12 && std::memcmp(s, "Adobe", 5) == 0 && s[11] == 0) adobeRgb = true;
    } else if (marker == 0xDA) {
      if (!frame || n < 1 || s[0] != header.count || n != 4 + 2 * std::size_t(header.count)) return false;
      for (int i = 0; i < header.count; ++i) {
        TComponent& c = header.components[i];
        if (s[1 + 2 * i] != c.id) return false;  // in the frame's order, as the MCUs are read
        const int dc = s[2 + 2 * i] >> 4, ac = s[2 + 2 * i] & 15;
        if (dc > 3 || ac > 3 || !header.tables[0][dc].defined || !header.tables[1][ac].defined ||
            !header.quantDefined[std::size_t(c.quant)])
          return false;
        c.dc = &header.tables[0][dc];
        c.ac = &header.tables[1][ac];
      }
      const unsigned char* tail = s + 1 + 2 * header.count;
      if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0) return false;
      header.entropyAt = segment.end;
      if (header.width <= 0 || header.height <= 0) return false;
      if (header.count == 1) return true;
      // RGB stored as such is libjpeg's to convert.
      const TComponent* c = header.components;
      if (!jfif && (adobeRgb || (c[0].id == 'R' && c[1].id == 'G' && c[2].id == 'B'))) return false;
      if (c[0].h < 1 || c[0].h > 2 || c[0].v < 1 || c[0].v > 2) return false;
      return c[1].h == 1 && c[1].v == 1 && c[2].h == 1 && c[2].v == 1;
    }
  }
  return false;
}

// The sample of a block's DC term: libjpeg's 1 × 1 inverse transform and
// its range limit (which wraps far outside the range).
inline std::uint8_t Sample(int prediction, int quant) {
  const int value = (prediction * quant + 4) >> 3;
  const int masked = value & 1023;
  if (masked < 384) return static_cast<std::uint8_t>(std::min(masked + 128, 255));
  return masked < 896 ? 0 : static_cast<std::uint8_t>(masked - 896);
}

// One block: its DC term into the prediction, its AC terms stepped over.
inline bool Block(TBits& bits, TComponent& c) {
  bits.Need(32);
  int length = 0, s = 0;
  if (const std::uint16_t e = c.dc->dc[bits.Peek(kDcLook)]; e != 0) {
    length = e >> 8;
    s = e & 0xFF;
  } else if (!c.dc->Decode(bits.Window(), length, s)) {
    return false;
  }
  if (s > 11) return false;
  bits.Skip(length);
  if (s != 0) {
    const auto raw = static_cast<int>(bits.Peek(s));
    bits.Skip(s);
    c.prediction += raw < (1 << (s - 1)) ? raw - (1 << s) + 1 : raw;
    if (c.prediction < -32768 || c.prediction > 32767) return false;  // no coefficient of 8-bit samples
  }
  const THuffman& ac = *c.ac;
  for (int k = 1;;) {
    bits.Need(32);
    const std::uint32_t e = ac.ac[bits.Peek(kLook)];
    const std::uint32_t many = e & 0xFFFF;
    if ((many & 63) != 0 && k + int(many >> 8) <= 63) {
      bits.Skip(int(many & 63));
      if (many & 64) return true;
      k += int(many >> 8);
      continue;
    }
    int run = 0, extra = 0;
    if (const std::uint32_t one = e >> 16; (one & 63) != 0) {
      bits.Skip(int(one & 63));
      if (one & 64) return true;
      k += int(one >> 8);
    } else {
      int symbol = 0;
      if (!ac.Decode(bits.Window(), length, symbol)) return false;
      bits.Skip(length);
      run = symbol >> 4;
      extra = symbol & 15;
      if (extra == 0 && run != 15) return true;
      bits.Skip(extra);  // at most 16 + 15 bits: the 32 asked for
      k += extra == 0 ? 16 : run + 1;
    }
    if (k >= 64) return k == 64;
  }
}

// The RGB of one pixel, as libjpeg converts YCbCr.
struct TColour {
  std::array<int, 256> crR{}, cbB{}, crG{}, cbG{};
  TColour() {
    constexpr int kBits = 16;
    constexpr std::int64_t kHalf = std::int64_t{1} << (kBits - 1);
    auto fix = [](double x) { return static_cast<std::int64_t>(x * (1 << kBits) + 0.5); };
    for (int i = 0; i < 256; ++i) {
      const std::int64_t x = i - 128;
      crR[std::size_t(i)] = int((fix(1.40200) * x + kHalf) >> kBits);
      cbB[std::size_t(i)] = int((fix(1.77200) * x + kHalf) >> kBits);
      crG[std::size_t(i)] = int(-fix(0.71414) * x);
      cbG[std::size_t(i)] = int(-fix(0.34414) * x + kHalf);
    }
  }
  static std::uint32_t Clamp(int v) { return std::uint32_t(std::clamp(v, 0, 255)); }
  std::uint32_t Pixel(int y, int cb, int cr) const {
    const std::uint32_t r = Clamp(y + crR[std::size_t(cr)]);
    const std::uint32_t g = Clamp(y + ((cbG[std::size_t(cb)] + crG[std::size_t(cr)]) >> 16));
    const std::uint32_t b = Clamp(y + cbB[std::size_t(cb)]);
    return 0xFF000000u | r << 16 | g << 8 | b;
  }
};

const TColour& Colour() {
  static const TColour colour;
  return colour;
}

}  // namespace

bool JpegEighthSize(const unsigned char* data, std::size_t size, TJpegEighthSize& out) {
  THeader header;
  if (!ReadHeader(data, size, header)) return false;
  out.width = (header.width + 7) / 8;
  out.height = (header.height + 7) / 8;
  return true;
}

bool DecodeJpegEighth(const unsigned char* data, std::size_t size, std::uint32_t* first, std::ptrdiff_t stride,
                      int width, int height) {
  THeader header;
  if (!ReadHeader(data, size, header) || width != (header.width + 7) / 8 || height != (header.height + 7) / 8)
    return false;
  TBits bits(data + header.entropyAt, data + size);
  const bool grey = header.count == 1;
  // One component alone is coded block by block, whatever its sampling.
  const int h = grey ? 1 : header.components[0].h, v = grey ? 1 : header.components[0].v;
  const int columns = (header.width + 8 * h - 1) / (8 * h), rows = (header.height + 8 * v - 1) / (8 * v);
  int quant[3];
  for (int i = 0; i < header.count; ++i) quant[i] = header.dcQuant[std::size_t(header.components[i].quant)];
  // One row of MCUs: luma's v rows of samples, one of each chroma.
  std::vector<std::uint8_t> luma(std::size_t(columns) * std::size_t(h * v));
  std::vector<std::uint8_t> cb(static_cast<std::size_t>(columns)), cr(static_cast<std::size_t>(columns));
  const std::size_t lumaLine = std::size_t(columns) * h;
  const TColour& colour = Colour();
  std::uint32_t left = header.restartInterval;
  int restarts = 0;
  for (int row = 0; row < rows; ++row) {
    // Data that ended early gives zeros from here on: stop rather than
    // decode the rest of a large stated size from nothing.
    if (!bits.Sound()) return false;
    for (int column = 0; column < columns; ++column) {
      if (header.restartInterval != 0) {
        if (left == 0) {
          if (!bits.Restart(restarts++)) return false;
          for (TComponent& c : header.components) c.prediction = 0;
          left = header.restartInterval;
        }
        --left;
      }
      TComponent& y = header.components[0];
      for (int by = 0; by < v; ++by)
        for (int bx = 0; bx < h; ++bx) {
          if (!Block(bits, y)) return false;
          luma[std::size_t(by) * lumaLine + std::size_t(column) * h + std::size_t(bx)] = Sample(y.prediction, quant[0]);
        }
      if (!grey) {
        if (!Block(bits, header.components[1]) || !Block(bits, header.components[2])) return false;
        cb[std::size_t(column)] = Sample(header.components[1].prediction, quant[1]);
        cr[std::size_t(column)] = Sample(header.components[2].prediction, quant[2]);
      }
    }
    for (int line = 0; line < v; ++line) {
      const int out = row * v + line;
      if (out >= height) break;
      auto* pixels = reinterpret_cast<std::uint32_t*>(reinterpret_cast<unsigned char*>(first) + out * stride);
      const std::uint8_t* ys = luma.data() + std::size_t(line) * lumaLine;
      if (grey) {
        for (int x = 0; x < width; ++x) pixels[x] = 0xFF000000u | std::uint32_t(ys[x]) * 0x010101u;
      } else {
        for (int x = 0; x < width; ++x)
          pixels[x] = colour.Pixel(ys[x], cb[std::size_t(x / h)], cr[std::size_t(x / h)]);
      }
    }
  }
  return bits.Sound();
}

}  // namespace platform::ui
