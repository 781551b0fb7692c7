// The album's pictures beside the decoder's own whole decode: showing an
// entry whose picture is a 24-megapixel JPEG in a 600 × 400 preview (the
// picture read out of the catalogue table and decoded at the size shown, as
// the preview's decoding thread does it: the decoder scaling as it decodes,
// the bands between restart markers on every core), and the thumbnails of
// one screen of 30 entries with 12-megapixel pictures, without and with the
// thumbnail a phone embeds in the EXIF block, made as the list makes them
// (read on this thread, decoded on the album's pool of decoding threads),
// against the same reads followed by whole decodes with the same decoder on
// one thread.
//
// The pictures are made once: a gradient with noise, so that they hold about
// as much detail as a phone's photo (about 0.23 bytes per pixel at quality
// 90: 5.6 MB for 24 megapixels). More detail costs the scaled decode more,
// as every coefficient is still entropy-decoded (see the README). The
// preview's picture is written as a camera writes it (baseline 4:2:0, an
// EXIF block, a restart marker after every MCU row); a second row has the
// same picture without restart markers, which cannot be cut into bands.

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QThreadPool>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "album/entry_pictures.h"
#include "album/picture_loader.h"
#include "album/tests/exif_jpeg.h"
#include "bench/workloads.h"
#include "engine/client/blob_stream.h"
#include "engine/client/table.h"
#include "platform/db/field.h"
#include "platform/ui/jpeg.h"

namespace halvex::bench {
namespace {

constexpr double kDecodeGoal = 0.25;
const QSize kPreview(600, 400);
constexpr int kScreenRows = 30;

QImage PhotoLike(QSize size, unsigned seed) {
  QImage image(size, QImage::Format_RGB32);
  std::mt19937 random(seed);
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      const unsigned noise = random();
      line[x] = qRgb((x * 255 / size.width() + (noise & 15)) & 255, (y * 255 / size.height() + ((noise >> 8) & 15)) & 255,
                     (128 + ((noise >> 16) & 15)) & 255);
    }
  }
  return image;
}

QByteArray PhotoLikeJpeg(QSize size, unsigned seed) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!PhotoLike(size, seed).save(&buffer, "JPEG", 90)) throw std::runtime_error("cannot encode");
  return bytes;
}

// The catalogue's table with `count` entries holding `picture`.
struct TPictureTable {
  TPictureTable(const std::string& name, const QByteArray& picture, int count) {
    table.SetDatabaseName("MEMORY");
    table.SetTableName(name);
    table.FieldDefs().Add("Title", platform::ftString, 100);
    table.FieldDefs().Add("RecID", platform::ftAutoInc);
    table.FieldDefs().Add("Image", platform::ftBlob);
    if (table.Exists()) table.DeleteTable(true);
    table.CreateTable();
    table.Open();
    for (int i = 0; i < count; ++i) {
      table.Insert();
      table.FieldByName("Title").SetAsString("kép " + std::to_string(i));
      {
        THalvexBlobStream stream(table.FieldByName("Image"), platform::bmWrite);
        stream.Write(picture.constData(), picture.size());
      }
      table.Post();
    }
  }
  ~TPictureTable() {
    table.Close();
    table.DeleteTable(true);
  }
  THalvexTable table;
};

const QByteArray& Picture24() {
  static const QByteArray bytes = PhotoLikeJpeg(QSize(6000, 4000), 24);
  return bytes;
}
// The same picture as a camera writes it.
const QByteArray& CameraPicture24() {
  static const QByteArray bytes =
      exif_jpeg::WithOrientation(exif_jpeg::EncodeWithRestarts(PhotoLike(QSize(6000, 4000), 24), 90, 1), 1);
  return bytes;
}
const QByteArray& Picture12() {
  static const QByteArray bytes = PhotoLikeJpeg(QSize(4000, 3000), 12);
  return bytes;
}
// The same with the 160 × 120 thumbnail a phone embeds in its EXIF block.
const QByteArray& PhonePicture12() {
  static const QByteArray bytes = exif_jpeg::WithSegment(
      Picture12(), exif_jpeg::ExifSegmentWithThumbnail(
                       1, exif_jpeg::Encode(platform::ui::DecodeJpeg(Picture12(), QSize(160, 120)), 80)));
  return bytes;
}

// Reads the current entry's picture and decodes it into `box` (whole when
// invalid) on `threads` threads; checks the size that came out.
void ShowCurrent(THalvexTable& table, QSize box, QSize expected, int threads, int expectedBands = 1) {
  const QByteArray bytes = ReadPictureBytes(table.FieldByName("Image"));
  int bands = 0;
  const QImage image = platform::ui::DecodeJpeg(bytes, box, threads, &bands);
  if (image.size() != expected) throw std::runtime_error("the picture came out at another size");
  if (bands != expectedBands) throw std::runtime_error("the picture was not decoded in the bands expected");
  benchmark::DoNotOptimize(image.constBits());
}

void Preview(benchmark::State& state, bool whole, bool camera) {
  TPictureTable pictures("PreviewBench", camera ? CameraPicture24() : Picture24(), 1);
  const QSize box = whole ? QSize() : kPreview;
  const QSize expected = whole ? QSize(6000, 4000) : QSize(600, 400);
  const int threads = whole ? 1 : TPictureLoader::ThreadsOf(TPictureLoader::TLane::Current);
  for (auto _ : state) {
    pictures.table.First();
    ShowCurrent(pictures.table, box, expected, threads, camera ? threads : 1);
  }
  if (!whole) state.counters["goal whole decode"] = kDecodeGoal;
}

// Whole: each picture read and decoded whole on this thread. Else as the
// list does it: each read on this thread and its thumbnail made on the
// album's decoding threads while the next one is read.
void Thumbnails(benchmark::State& state, bool whole, bool phone) {
  TPictureTable pictures("ThumbnailBench", phone ? PhonePicture12() : Picture12(), kScreenRows);
  const QSize expected = whole ? QSize(4000, 3000) : QSize(85, 64);
  QThreadPool pool;
  pool.setMaxThreadCount(TEntryPictures::kDecodeThreads);
  std::vector<QImage> made(kScreenRows);
  for (auto _ : state) {
    int row = 0;
    for (pictures.table.First(); !pictures.table.EOF_(); pictures.table.Next(), ++row) {
      if (whole) {
        ShowCurrent(pictures.table, QSize(), expected, 1);
        continue;
      }
      pool.start([bytes = ReadPictureBytes(pictures.table.FieldByName("Image")), &made, row] {
        made[row] = platform::ui::DecodeJpegThumbnail(bytes, TEntryPictures::ThumbnailBox());
      });
    }
    pool.waitForDone();
    if (!whole)
      for (QImage& image : made) {
        if (image.size() != expected) throw std::runtime_error("a thumbnail came out at another size");
        image = QImage();
      }
  }
  if (!whole) state.counters["goal whole decodes"] = kDecodeGoal;
}

}  // namespace

void RegisterPictureBenchmarks() {
  benchmark::RegisterBenchmark("preview 24 MP JPEG 600x400:whole decode",
                               [](benchmark::State& s) { Preview(s, true, true); })
      ->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("preview 24 MP JPEG 600x400:ours", [](benchmark::State& s) { Preview(s, false, true); })
      ->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("preview 24 MP JPEG 600x400 no restarts:whole decode",
                               [](benchmark::State& s) { Preview(s, true, false); })
      ->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("preview 24 MP JPEG 600x400 no restarts:ours",
                               [](benchmark::State& s) { Preview(s, false, false); })
      ->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("thumbnails 30 x 12 MP JPEG:whole decodes",
                               [](benchmark::State& s) { Thumbnails(s, true, false); })
      ->Arg(kScreenRows)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("thumbnails 30 x 12 MP JPEG:ours", [](benchmark::State& s) { Thumbnails(s, false, false); })
      ->Arg(kScreenRows)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("thumbnails 30 x 12 MP phone JPEG:whole decodes",
                               [](benchmark::State& s) { Thumbnails(s, true, true); })
      ->Arg(kScreenRows)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("thumbnails 30 x 12 MP phone JPEG:ours",
                               [](benchmark::State& s) { Thumbnails(s, false, true); })
      ->Arg(kScreenRows)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace halvex::bench
