#include "album.h"

#include <QApplication>

#include "platform/rtl/code_page.h"
#include "platform/ui/message_box.h"
#include "uEdit.h"
#include "uFull.h"
#include "uMain.h"
#include "uNew.h"

TAlbum CreateAlbum(const QString& programFolder) {
  Q_INIT_RESOURCE(album);  // the icons live in a static library
  // The catalogue is Hungarian: its file reads the same on every machine.
  platform::SetAnsiCodePage(1250);
  platform::ui::InstallErrorMessageBox();
  QApplication::setApplicationName(QStringLiteral("Mirelka"));
  QApplication::setApplicationDisplayName(QStringLiteral("Mirelka"));
  TAlbum album;
  album.frmMain = std::make_unique<TfrmMain>(programFolder);
  album.frmEdit = new TfrmEdit(*album.frmMain);
  album.frmFull = new TfrmFull(album.frmMain.get());
  album.frmNew = new TfrmNew(*album.frmMain);
  album.frmMain->SetDialogs(album.frmEdit, album.frmFull, album.frmNew);
  return album;
}
