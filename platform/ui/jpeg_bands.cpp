/*
 * Cuts a sequential Huffman JPEG into bands that decode on their own. ReadFrame walks the segments
 * to learn the picture size, the MCU size, the restart interval and where the entropy data starts.
 * FindRestarts then locates every restart marker and the end marker. CutJpegIntoBands picks MCU
 * rows where an interval begins together with the row. Each band copies the header with its height
 * patched, appends its intervals with the markers renumbered from D0, and closes with FF D9. Any
 * check that fails gives an empty vector.
 */
#include "platform/ui/jpeg_bands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "platform/ui/jpeg_segments.h"

namespace platform::ui {

namespace {

// What the markers before the entropy data say.
struct TFrame {
  std::size_t heightAt = 0;    // offset of the frame's height field
  std::size_t entropyAt = 0;   // first byte after the scan's header
  int width = 0, height = 0;
  int mcuWidth = 0, mcuHeight = 0;
  std::uint32_t restartInterval = 0;
};


// Succeeds only for one C0/C1 frame followed by a scan that holds every component. A DRI segment
// must come before that scan, because the scan returns at once.
bool ReadFrame(const unsigned char* data, std::size_t size, TFrame& frame) {
  int components = 0, maxH = 0, maxV = 0;
  TJpegSegments segments(data, size);
  TJpegSegment current;
  while (segments.Next(current)) {
    const unsigned char marker = current.marker;
    const unsigned char* segment = current.bytes;
    const std::size_t segmentSize = current.size;
    if (marker == 0xC0 || marker == 0xC1) {
      if (components != 0 || segmentSize < 6) return false;
      components = segment[5];
      if (segment[0] != 8 || components < 1 || components > 4 || segmentSize < 6 + 3 * std::size_t(components))
        return false;
      // The height follows the one-byte precision, at segment[1], hence the +1.
      frame.heightAt = current.offset + 1;
      frame.height = int(JpegBig16(segment + 1));
      frame.width = int(JpegBig16(segment + 3));
      for (int i = 0; i < components; ++i) {
        const int h = segment[6 + 3 * i + 1] >> 4, v = segment[6 + 3 * i + 1] & 15;
        if (h < 1 || h > 4 || v < 1 || v > 4) return false;
        maxH = std::max(maxH, h);
        maxV = std::max(maxV, v);
      }
    } else if ((marker >= 0xC2 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      return false;  // progressive, lossless or arithmetic: not cut
    } else if (marker == 0xDD) {
      if (segmentSize < 2) return false;
      frame.restartInterval = JpegBig16(segment);
    } else if (marker == 0xDA) {
      if (components == 0 || segmentSize < 1) return false;
      const int inScan = segment[0];
      if (inScan != components || segmentSize != 4 + 2 * std::size_t(inScan)) return false;
      const unsigned char* tail = segment + 1 + 2 * inScan;
      if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0) return false;  // one sequential scan
      frame.entropyAt = current.end;
      // One component alone is coded block by block, whatever its sampling.
      frame.mcuWidth = components == 1 ? 8 : 8 * maxH;
      frame.mcuHeight = components == 1 ? 8 : 8 * maxV;
      return frame.width > 0 && frame.height > 0 && frame.restartInterval > 0;
    }
  }
  return false;
}

// Where each restart marker of the scan lies (its FF byte), and where the
// end-of-image marker does; false when the scan ends otherwise or a marker
// is out of sequence.
bool FindRestarts(const unsigned char* data, std::size_t size, std::size_t from, std::vector<std::size_t>& restarts,
                  std::size_t& end) {
  std::size_t at = from;
  while (at < size) {
    const void* found = std::memchr(data + at, 0xFF, size - at);
    if (found == nullptr) return false;
    const std::size_t ff = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - data);
    if (size - ff < 2) return false;
    const unsigned char next = data[ff + 1];
    if (next == 0x00) {
      at = ff + 2;
    } else if (next == 0xFF) {
      at = ff + 1;
    } else if (next >= 0xD0 && next <= 0xD7) {
      // The nth marker found, counting from 0, must be D0 + n mod 8. The ninth marker is D0 again.
      if (next - 0xD0 != int(restarts.size() % 8)) return false;
      restarts.push_back(ff);
      at = ff + 2;
    } else if (next == 0xD9) {
      end = ff;
      return true;
    } else {
      return false;
    }
  }
  return false;
}

}  // namespace

std::vector<TJpegBand> CutJpegIntoBands(const unsigned char* data, std::size_t size, int parts) {
  TFrame frame;
  if (parts < 2 || !ReadFrame(data, size, frame)) return {};
  // Example: 1000×600 with 16×16 MCUs gives perRow 63 and rows 38, so 2394 MCUs. An interval of 63
  // makes 38 intervals, so exactly 37 restart markers must be found.
  const std::uint64_t perRow = (std::uint64_t(frame.width) + frame.mcuWidth - 1) / frame.mcuWidth;
  const std::uint64_t rows = (std::uint64_t(frame.height) + frame.mcuHeight - 1) / frame.mcuHeight;
  const std::uint64_t interval = frame.restartInterval;
  const std::uint64_t intervals = (perRow * rows + interval - 1) / interval;
  std::vector<std::size_t> restarts;
  std::size_t end = 0;
  if (!FindRestarts(data, size, frame.entropyAt, restarts, end) || restarts.size() + 1 != intervals) return {};

  // Rows where an interval starts with the row: multiples of `step`.
  const std::uint64_t step = interval / std::gcd(interval, perRow);
  std::vector<std::uint64_t> cuts{0};
  for (int k = 1; k < parts; ++k) {
    // Each cut is rounded to a multiple of step. With 38 rows, 4 parts and step 1, the quotients
    // 9.5, 19 and 28.5 round to cuts 10, 19 and 29. A cut that repeats the last one or reaches
    // rows is dropped, so there can be fewer bands than parts.
    const std::uint64_t cut = std::uint64_t(std::llround(double(rows) * k / parts / double(step))) * step;
    if (cut > cuts.back() && cut < rows) cuts.push_back(cut);
  }
  // All cuts collapsed, leaving the picture with a single start.
  if (cuts.size() < 2) return {};
  cuts.push_back(rows);

  std::vector<TJpegBand> bands;
  for (std::size_t b = 0; b + 1 < cuts.size(); ++b) {
    // This index is exact because the cut is a multiple of step, which makes cut * perRow a
    // multiple of interval.
    const std::uint64_t first = cuts[b] * perRow / interval;
    const std::uint64_t last = b + 2 == cuts.size() ? intervals : cuts[b + 1] * perRow / interval;
    // A band starts just past the previous restart marker's two bytes. It ends at the FF of the
    // marker closing its last interval, or at FF D9 for the final band.
    const std::size_t from = first == 0 ? frame.entropyAt : restarts[first - 1] + 2;
    const std::size_t to = last == intervals ? end : restarts[last - 1];
    TJpegBand band;
    band.top = int(cuts[b] * frame.mcuHeight);
    // Only the final band is clipped to the picture's height. Every other band is made of whole
    // MCU rows.
    band.height = int(std::min<std::uint64_t>(cuts[b + 1] * frame.mcuHeight, std::uint64_t(frame.height)) -
                      std::uint64_t(band.top));
    // The +2 is the closing FF D9.
    band.bytes.reserve(frame.entropyAt + (to - from) + 2);
    band.bytes.assign(data, data + frame.entropyAt);
    band.bytes[frame.heightAt] = static_cast<unsigned char>(band.height >> 8);
    band.bytes[frame.heightAt + 1] = static_cast<unsigned char>(band.height & 0xFF);
    band.bytes.insert(band.bytes.end(), data + from, data + to);
    // These are the markers between the band's own intervals. Their second byte is rewritten so
    // that the band counts from D0.
    for (std::uint64_t m = first; m + 1 < last; ++m)
      band.bytes[frame.entropyAt + (restarts[m] - from) + 1] = static_cast<unsigned char>(0xD0 + (m - first) % 8);
    band.bytes.push_back(0xFF);
    band.bytes.push_back(0xD9);
    bands.push_back(std::move(band));
  }
  return bands;
}

}  // namespace platform::ui
