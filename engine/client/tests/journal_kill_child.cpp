// The child of the kill test: makes the random changes of journal_kill_model.h
// on a journaled table (synced before each change returns) through the
// dataset, the cursor and SQL, and writes "done N" to its standard output
// after the N-th change has returned. The test kills it with SIGKILL.
//
//   journal_kill_child <folder> <seed> <changes> <save every>
//
// The table is "<folder>/kill.hx", its journal "<folder>/kill.hx.journal".
// <save every> > 0 saves the table after every that many changes ("saved N").
// After the last change it writes "finished" and waits to be killed.
//
// HALVEX_KILL_PAUSE stops the child at a chosen moment, writes "paused" and
// waits to be killed there:
//   write:N     inside the N-th write of a journal record, after half its bytes
//               (the zeros a synced journal is extended with are no record)
//   save:N      inside the N-th save, halfway through the first write of the
//               new table stream
//   step:N:S    inside the N-th save, after its step S (THalvexJournalSaveStep)

#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "engine/access/local_cursor.h"
#include "engine/client/blob_stream.h"
#include "engine/client/database.h"
#include "engine/client/database_list.h"
#include "engine/client/local_session.h"
#include "engine/client/query.h"
#include "engine/client/table.h"
#include "engine/client/tests/journal_kill_model.h"
#include "engine/storage/journal_writer.h"
#include "engine/storage/table_journal_file.h"
#include "engine/storage/record_manager.h"
#include "platform/db/field.h"

namespace {

using namespace halvex;
using namespace halvex::testing::kill;

enum class TPause { None, Write, Save, Step };
TPause pauseAt = TPause::None;
long pauseCount = 0;  // which write or save pauses
long pauseStep = 0;   // Step: after which step of the save
long writesSeen = 0;
long savesSeen = 0;
std::string tableFile;

void Say(const std::string& line) {
  const std::string text = line + "\n";
  // One write per line: the test reads whole lines whatever moment it kills.
  if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(3);
}

[[noreturn]] void PauseHere() {
  Say("paused");
  for (;;) ::pause();
}

bool PathEndsWith(int fd, const std::string& end) {
  char link[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(proc.c_str(), link, sizeof link - 1);
  if (length <= 0) return false;
  const std::string path(link, static_cast<std::size_t>(length));
  return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
}

void ParsePause() {
  const char* text = std::getenv("HALVEX_KILL_PAUSE");
  if (!text) return;
  const std::string value(text);
  const std::string kind = value.substr(0, value.find(':'));
  char* end = nullptr;
  pauseCount = std::strtol(value.c_str() + kind.size() + 1, &end, 10);
  if (*end == ':') pauseStep = std::strtol(end + 1, nullptr, 10);
  pauseAt = kind == "write" ? TPause::Write : kind == "save" ? TPause::Save : kind == "step" ? TPause::Step
                                                                                            : TPause::None;
}

}  // namespace

// The journal writes its records with pwrite, and a save its new stream with
// write: these stand in for the system's to stop at a chosen one.
extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  const bool zeros = count > 0 && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, count - 1) == 0;
  if (pauseAt == TPause::Write && !zeros && PathEndsWith(fd, ".journal") && ++writesSeen == pauseCount) {
    if (::syscall(SYS_pwrite64, fd, buffer, count / 2, offset) < 0) std::_Exit(4);
    PauseHere();
  }
  return static_cast<ssize_t>(::syscall(SYS_pwrite64, fd, buffer, count, offset));
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
  return pwrite(fd, buffer, count, offset);
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  if (pauseAt == TPause::Save && savesSeen == pauseCount && fd != STDOUT_FILENO && PathEndsWith(fd, ".hx.new")) {
    if (::syscall(SYS_write, fd, buffer, count / 2) < 0) std::_Exit(4);
    PauseHere();
  }
  return static_cast<ssize_t>(::syscall(SYS_write, fd, buffer, count));
}

namespace {

constexpr std::int32_t kIdField = 0, kNameField = 1, kNField = 2, kPictureField = 3;

class TChild {
 public:
  TChild(const std::string& folder, std::uint32_t seed) : changes_(seed) {
    tableFile = folder + "/kill.hx";
    database_ = &OpenDatabaseForDataset("", "MEMORY");
    table_.SetDatabaseName("MEMORY");
    table_.SetTableName("Kill");
    table_.FieldDefs().Add("ID", platform::ftInteger);
    table_.FieldDefs().Add("Name", platform::ftString, 40);
    table_.FieldDefs().Add("N", platform::ftInteger);
    table_.FieldDefs().Add("Pic", platform::ftBlob);
    table_.IndexDefs().Add("ByID", "ID", {platform::ixPrimary});
    table_.SetJournalFileName(tableFile + ".journal");
    table_.SetJournalDurability(THalvexJournalDurability::jdSync);
    SetJournalSaveHookForTesting([](THalvexJournalSaveStep step) {
      if (pauseAt == TPause::Step && savesSeen == pauseCount && static_cast<long>(step) == pauseStep) PauseHere();
    });
    table_.CreateTable();
    Save();
  }
  ~TChild() { ReleaseDatabaseForDataset(*database_); }

  void Change(std::int64_t number) {
    const TChange change = changes_.Next(model_);
    switch (change.path) {
      case TPath::DataSet:
        ThroughDataSet(change);
        break;
      case TPath::Cursor:
        ThroughCursor(change);
        break;
      case TPath::Sql:
        ThroughSql(change);
        break;
    }
    TChanges::Apply(model_, change);
    Say("done " + std::to_string(number));
  }

  // The dataset, the cursor and any query let go of the table while it saves.
  void Save() {
    ++savesSeen;
    table_.Close();
    CloseCursor();
    table_.SaveToFile(tableFile);
    table_.Open();
    OpenCursor();
  }

 private:
  void OpenCursor() {
    cursor_ = std::make_unique<THalvexLocalCursor>();
    cursor_->Session = database_->EngineSession();
    cursor_->TableName = "Kill";
    cursor_->InMemory = true;
    cursor_->OpenTable();
    cursor_->RefreshFieldDefs();
    buffer_ = cursor_->AllocRecordBuffer();
    oldBuffer_ = cursor_->AllocRecordBuffer();
    cursor_->RecordBuffer = buffer_;
  }
  void CloseCursor() {
    if (!cursor_) return;
    cursor_->CloseTable();
    cursor_->FreeRecordBuffer(buffer_);
    cursor_->FreeRecordBuffer(oldBuffer_);
    cursor_.reset();
  }

  void ThroughDataSet(const TChange& change) {
    if (change.kind == TKind::Insert) {
      table_.Insert();
      table_.FieldByName("ID").SetAsInteger(change.id);
    } else {
      if (!table_.Locate("ID", platform::TVariant::Integer(change.id), {})) throw std::runtime_error("row not found");
      if (change.kind == TKind::Delete) {
        table_.Delete();
        return;
      }
      table_.Edit();
    }
    table_.FieldByName("Name").SetAsString(change.row.name);
    table_.FieldByName("N").SetAsInteger(change.row.n);
    if (change.kind == TKind::Insert || change.newPicture) {
      platform::TField& picture = table_.FieldByName("Pic");
      if (change.row.pictureSize < 0) {
        picture.Clear();
      } else {
        const std::string bytes = PictureBytes(change.row.pictureSeed, change.row.pictureSize);
        THalvexBlobStream stream(picture, platform::bmWrite);
        stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
      }
    }
    table_.Post();
  }

  void SetField(std::int32_t field, const THalvexVariant& value) {
    cursor_->SetFieldValue(nullptr, value, field, false);
  }
  void Check(const char* what) {
    if (cursor_->LastResult != kResultOK) throw std::runtime_error(std::string(what) + ": " + cursor_->LastErrorText);
  }

  void ThroughCursor(const TChange& change) {
    THalvexVariant value;
    if (change.kind == TKind::Insert) {
      cursor_->InsertRecord(true);
      cursor_->InitRecordBuffer(buffer_, true);
      value.SetAsInt32(change.id);
      SetField(kIdField, value);
    } else {
      value.SetAsInt32(change.id);
      if (!cursor_->LocateRecord("ID", {value}, 0) || cursor_->GetRecord(kNavCurrent) != kGetFound)
        throw std::runtime_error("row not found by the cursor");
      if (change.kind == TKind::Delete) {
        cursor_->DeleteRecord();
        Check("delete");
        return;
      }
      // The record as it was: the key check of an update compares with it.
      std::memcpy(oldBuffer_, buffer_, static_cast<std::size_t>(cursor_->RecordSize));
      cursor_->OldRecordBuffer = oldBuffer_;
      cursor_->EditRecord();
      Check("edit");
    }
    // A variant keeps its first type: one for each field.
    THalvexVariant name;
    name.SetAsString(change.row.name);
    SetField(kNameField, name);
    THalvexVariant n;
    n.SetAsInt32(change.row.n);
    SetField(kNField, n);
    if ((change.kind == TKind::Insert || change.newPicture) && change.row.pictureSize >= 0) {
      const std::string bytes = PictureBytes(change.row.pictureSeed, change.row.pictureSize);
      cursor_->WriteBlobBytes(kPictureField, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                              static_cast<std::int64_t>(bytes.size()));
    }
    cursor_->PostRecord(change.kind == TKind::Insert);
    Check("post");
  }

  void ThroughSql(const TChange& change) {
    std::string text;
    const std::string id = std::to_string(change.id);
    switch (change.kind) {
      case TKind::Insert:
        text = "INSERT INTO Kill (ID, Name, N) VALUES (" + id + ", '" + change.row.name + "', " +
               std::to_string(change.row.n) + ")";
        break;
      case TKind::Edit:
        text = "UPDATE Kill SET ID = " + std::to_string(change.newId) + ", Name = '" + change.row.name +
               "', N = " + std::to_string(change.row.n) + " WHERE ID = " + id;
        break;
      case TKind::Delete:
        text = "DELETE FROM Kill WHERE ID = " + id;
        break;
    }
    THalvexQuery query;
    query.SetDatabaseName("MEMORY");
    query.SetSQL(text);
    query.ExecSQL();
    if (query.RowsAffected() != 1) throw std::runtime_error("not one row: " + text);
  }

  TChanges changes_;
  TModel model_;
  THalvexDatabase* database_ = nullptr;  // held until destroyed
  THalvexTable table_;
  std::unique_ptr<THalvexLocalCursor> cursor_;
  std::uint8_t* buffer_ = nullptr;  // the cursor's memory
  std::uint8_t* oldBuffer_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s folder seed changes save-every\n", argv[0]);
    return 2;
  }
  ParsePause();
  try {
    const THalvexEngineScope engine;
    TChild child(argv[1], static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)));
    const long changes = std::atol(argv[3]);
    const long saveEvery = std::atol(argv[4]);
    for (long i = 1; i <= changes; ++i) {
      child.Change(i);
      if (saveEvery > 0 && i % saveEvery == 0) {
        child.Save();
        Say("saved " + std::to_string(i));
      }
    }
    Say("finished");
    for (;;) ::pause();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "child failed: %s\n", failure.what());
    return 2;
  }
}
