#include <QApplication>

#include "album.h"
#include "engine/client/database_list.h"
#include "uMain.h"

int main(int argc, char* argv[]) {
  halvex::THalvexEngineScope engine;  // before any window, after the last
  QApplication application(argc, argv);
  TAlbum album;
  try {
    album = CreateAlbum(QApplication::applicationDirPath());
  } catch (const EAnotherInstance&) {
    return 0;  // one copy runs already
  }
  album.frmMain->show();
  return application.exec();
}
