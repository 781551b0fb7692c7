#include <QApplication>
#include <QLocale>

#include "album.h"
#include "engine/client/database_list.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translations.h"
#include "session_script.h"
#include "uMain.h"

int main(int argc, char* argv[]) {
  halvex::THalvexEngineScope engine;  // before any window, after the last
  QApplication application(argc, argv);
  // Qt's own buttons and dialogs speak the album's language where Qt's
  // translations are installed, and English otherwise.
  platform::ui::InstallQtTranslations(QLocale(QLocale::Hungarian));
  TAlbum album;
  try {
    album = CreateAlbum(QApplication::applicationDirPath());
  } catch (const EAnotherInstance&) {
    return 0;  // one copy runs already
  } catch (...) {
    // The catalogue could not be set up (an unreadable data file that could
    // not be moved aside, say): say so rather than risk it.
    platform::ui::RunGuarded(nullptr, [] { throw; });
    return 1;
  }
  album.frmMain->show();
  // Benchmarks learn when the list is shown, and close the album after a change.
  if (const QByteArray script = qgetenv("MIRELKA_SCRIPT"); !script.isEmpty())
    StartSessionScript(*album.frmMain, script);
  return application.exec();
}
