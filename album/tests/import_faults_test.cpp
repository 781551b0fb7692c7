// Allocation failures while the album imports one picture (alone, and
// beside a copy of a picture the catalogue holds): every failing
// engine allocation in turn ends in an out-of-memory error the caller sees
// (or one the window showed itself), the table is as before (or holds the
// whole new entry), consistent, in browse state, no engine memory stays
// behind, and the album goes on: the same import then succeeds.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <memory>

#include "album.h"
#include "engine/client/blob_stream.h"
#include "engine/client/database_list.h"
#include "engine/client/table.h"
#include "engine/storage/database_data.h"
#include "engine/storage/memory_record_manager.h"
#include "engine/storage/page_manager.h"
#include "engine/storage/memory_table_data.h"
#include "engine/access/record_buffer_cache.h"
#include "platform/db/field.h"
#include "platform/ui/message_box.h"
#include "tests/support/allocation_sweep.h"
#include "uMain.h"

namespace halvex::testing {
namespace {

QByteArray SmallJpeg(QColor colour) {
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG");
  return bytes;
}

// A running album in a folder of its own, its catalogue holding one entry
// ("alma", imported before), and one more picture beside it.
class TRunningAlbum {
 public:
  TRunningAlbum() {
    platform::ui::MessageBoxHook = [this](QWidget*, platform::ui::TMessageKind kind, const QString& text) {
      (kind == platform::ui::TMessageKind::Error ? errors : messages) << text;
    };
    album = CreateAlbum(folder.path());
    const QString first = folder.path() + "/alma.jpg";
    Write(first, SmallJpeg(Qt::red));
    album.frmMain->ImportPictures({first});
    messages.clear();
    picture = folder.path() + "/tó.jpg";
    Write(picture, bytes);
  }
  ~TRunningAlbum() {
    album = TAlbum();
    platform::ui::MessageBoxHook = nullptr;
  }

  static void Write(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) ADD_FAILURE() << "cannot write";
  }
  THalvexTable& Table() { return album.frmMain->HalvexTable1(); }
  THalvexMemoryTableData& Data() {
    return *static_cast<THalvexMemoryTableData*>(
        DatabaseList().Find(THalvexDatabaseKind::InMemory, "MEMORY")->FindTable("fans"));
  }
  QByteArray Picture() {
    halvex::THalvexBlobStream stream(Table().FieldByName("Image"), platform::bmRead);
    QByteArray read(static_cast<qsizetype>(stream.GetSize()), '\0');
    read.resize(static_cast<qsizetype>(stream.Read(read.data(), read.size())));
    return read;
  }
  // The catalogue is consistent and holds "alma", and "tó" as a whole
  // entry exactly when `imported`.
  void Expect(bool imported) {
    EXPECT_TRUE(Table().Active());
    EXPECT_EQ(Table().State(), platform::dsBrowse);
    Data().MemoryRecordManager()->CheckInvariants();
    if (auto* pages = Data().GetPageManager()) pages->CheckInvariants();
    EXPECT_EQ(Table().RecordCount(), imported ? 2 : 1);
    Table().First();
    EXPECT_EQ(Table().FieldByName("Title").AsString(), "alma");
    if (!imported) return;
    Table().Next();
    EXPECT_EQ(Table().FieldByName("Title").AsString(), "t\xF3");  // "tó" in windows-1250
    EXPECT_EQ(Table().FieldByName("ImageName").AsString(), "t\xF3.jpg");
    EXPECT_EQ(Picture(), bytes);
  }

  THalvexEngineScope engine;
  QTemporaryDir folder;
  QByteArray bytes = SmallJpeg(Qt::darkCyan);
  QString picture;
  TAlbum album;
  QStringList messages;
  QStringList errors;
};

TEST(AlbumImportFaults, OnePictureFailsCleanlyAndTheAlbumGoesOn) {
  const std::int64_t allocations = SweepAllocationFailures("import of one picture", [](TSweepAttempt& attempt) {
    TRunningAlbum running;
    // The table keeps its scratch buffers for later operations, and the
    // dataset its copy of an edited record until the next insert or post.
    attempt.KeepsByDesign([&] {
      return running.Data().RecordBufferCache()->HeldBytes() +
             MemoryManager().BlockSize(running.Table().EditSnapshot());
    });
    const bool done = attempt.Run([&] { running.album.frmMain->ImportPictures({running.picture}); });
    if (done) {
      // Got through; a failure after the post (moving the list to the new
      // entry, reading its picture back to show it) was shown to the user.
      running.Expect(true);
      EXPECT_EQ(running.messages, QStringList{"1 kép importálva"});
      EXPECT_LE(running.errors.size(), 1);
      return;
    }
    EXPECT_TRUE(running.messages.isEmpty()) << "no summary after a failed import";
    const bool imported = running.Table().RecordCount() == 2;  // the failure came after the post
    running.Expect(imported);
    if (imported) return;
    // The album goes on: the same import now gets through.
    running.album.frmMain->ImportPictures({running.picture});
    running.Expect(true);
    EXPECT_EQ(running.messages, QStringList{"1 kép importálva"});
  });
  EXPECT_GT(allocations, 0);
}

TEST(AlbumImportFaults, ADuplicateLookUpFailsCleanlyAndTheAlbumGoesOn) {
  const QString summary = QStringLiteral("1 kép importálva\n1 kép már szerepelt a katalógusban, nem vettük fel újra");
  const std::int64_t allocations = SweepAllocationFailures("import beside a duplicate", [&](TSweepAttempt& attempt) {
    TRunningAlbum running;
    // A copy of "alma" first, then the new picture.
    const QString folder = running.folder.path() + "/dup";
    QDir().mkpath(folder);
    TRunningAlbum::Write(folder + "/alma.jpg", SmallJpeg(Qt::red));
    TRunningAlbum::Write(folder + "/tó.jpg", running.bytes);
    attempt.KeepsByDesign([&] {
      return running.Data().RecordBufferCache()->HeldBytes() +
             MemoryManager().BlockSize(running.Table().EditSnapshot());
    });
    const bool done = attempt.Run([&] { running.album.frmMain->ImportPictures({folder}); });
    if (done) {
      running.Expect(true);
      EXPECT_EQ(running.messages, QStringList{summary});
      EXPECT_LE(running.errors.size(), 1);
      return;
    }
    EXPECT_TRUE(running.messages.isEmpty()) << "no summary after a failed import";
    const bool imported = running.Table().RecordCount() == 2;
    running.Expect(imported);
    if (imported) return;
    // The album goes on, and the look-up with it.
    running.album.frmMain->ImportPictures({folder});
    running.Expect(true);
    EXPECT_EQ(running.messages, QStringList{summary});
  });
  EXPECT_GT(allocations, 0);
}

}  // namespace
}  // namespace halvex::testing

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
