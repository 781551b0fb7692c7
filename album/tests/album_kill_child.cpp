// The album run in a process of its own, for the tests that kill it: it
// starts on a program folder, does one thing through its windows, says on
// its standard output what it has done, and waits to be killed.
//
//   album_kill_child <program folder> delete
//       deletes the current entry ("deleted <title>")
//   album_kill_child <program folder> import <folder> <files>
//       imports the folder's pictures; after each picture is in, says
//       "imported <n>"; after <files> of them it stops there ("paused")

#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "album.h"
#include "engine/client/database_list.h"
#include "engine/client/table.h"
#include "platform/db/field.h"
#include "platform/ui/ansi_text.h"
#include "platform/ui/message_box.h"
#include "uMain.h"
#include "ui_uMain.h"

namespace {

void Say(const QString& line) {
  const QByteArray text = line.toUtf8() + '\n';
  if (::write(STDOUT_FILENO, text.constData(), static_cast<size_t>(text.size())) != text.size()) std::_Exit(3);
}

[[noreturn]] void WaitToBeKilled() {
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char* argv[]) {
  halvex::THalvexEngineScope engine;
  QApplication application(argc, argv);
  if (argc < 3) return 2;
  const QString mode = QString::fromLocal8Bit(argv[2]);
  platform::ui::MessageBoxHook = [](QWidget*, platform::ui::TMessageKind, const QString& text) {
    Say(QStringLiteral("message ") + text);
  };
  TAlbum album = CreateAlbum(QString::fromLocal8Bit(argv[1]));
  album.frmMain->show();
  halvex::THalvexTable& table = album.frmMain->HalvexTable1();
  if (mode == QLatin1String("delete")) {
    table.First();
    const QString title = platform::ui::AnsiToQString(table.FieldByName("Title").AsString());
    album.frmMain->Form().btnDelete->trigger();
    Say(QStringLiteral("deleted ") + title);
    WaitToBeKilled();
  }
  if (mode == QLatin1String("import") && argc == 5) {
    const int stopAfter = std::atoi(argv[4]);
    TfrmMain::ImportStepHook = [stopAfter](QProgressDialog&, int done) {
      if (done > 0) Say(QStringLiteral("imported %1").arg(done));
      if (done == stopAfter) {
        Say(QStringLiteral("paused"));
        WaitToBeKilled();
      }
    };
    album.frmMain->ImportPictures({QString::fromLocal8Bit(argv[3])});
    Say(QStringLiteral("finished"));
    WaitToBeKilled();
  }
  return 2;
}
