#pragma once
// The album's start: the code page, the application's title and the four
// windows in their order (main, edit, full-size, new). The engine must be
// running before CreateAlbum and until the windows are gone.

#include <QString>
#include <memory>

class TfrmEdit;
class TfrmFull;
class TfrmMain;
class TfrmNew;

struct TAlbum {
  std::unique_ptr<TfrmMain> frmMain;  // owns the three dialogs as Qt children
  TfrmEdit* frmEdit = nullptr;
  TfrmFull* frmFull = nullptr;
  TfrmNew* frmNew = nullptr;
};

// Raises EAnotherInstance when a copy using the same data folder runs.
// REQUIRES: a QApplication exists and the engine has started.
TAlbum CreateAlbum(const QString& programFolder);
