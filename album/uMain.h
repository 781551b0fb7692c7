#pragma once
// TfrmMain: the album's main window. It owns the catalogue table and its
// data source, lists the titles, shows the current entry's picture and text,
// loads the data file when created (replaying the journal of changes beside
// it) and writes it back at close when the run changed anything. Every
// change reaches the journal, synced, before the action that made it ends.
//
// Owns: HalvexTable1 and DS1; its widgets (Qt children, from uMain.ui).
// Does not own the dialogs (Qt children of this window, created after it).
// While the data file is loaded or saved, a progress window lets events
// through; the window's actions and close requests are ignored then.
// User-interface thread only.

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "catalogue_search.h"
#include "platform/ui/single_instance.h"

class QLabel;
class QLineEdit;
class QMenu;
class QProgressDialog;

namespace halvex {
class THalvexTable;
}
namespace platform {
class TDataSource;
}
namespace Ui {
class TfrmMain;
}

class TEntryPictures;
class TPictureIndex;
class TfrmEdit;
class TfrmFull;
class TfrmNew;

// Another copy of the program holds the data folder: this start ends.
class EAnotherInstance : public std::runtime_error {
 public:
  EAnotherInstance() : std::runtime_error("another copy is running") {}
};

// The home page's address without its scheme: each byte of the hex text is
// a character XOR the high byte of a running 16-bit key, and the scrambled
// byte feeds the next key. A trailing odd digit is ignored; a pair that is
// not hexadecimal raises platform::EConvertError.
std::string Unscramble(std::string_view hex, std::uint32_t key);

class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  // `programFolder`: the folder of the executable; the data folder is made
  // inside it. Raises EAnotherInstance, before anything is read or created,
  // when a copy using the same data folder is running.
  explicit TfrmMain(const QString& programFolder, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // The dialogs are created after this window; it shows them.
  void SetDialogs(TfrmEdit* edit, TfrmFull* full, TfrmNew* newEntry);

  Ui::TfrmMain& Form() const noexcept { return *ui; }
  halvex::THalvexTable& HalvexTable1() const noexcept { return *table_; }
  platform::TDataSource& DS1() const noexcept { return *dataSource_; }
  QMenu& PopupMenu1() const noexcept { return *popupMenu1_; }
  const QString& DataFolder() const noexcept { return dataFolder_; }
  QString DataFilePath() const;
  // The journal of the changes made since the data file was written.
  QString JournalFilePath() const;

  // Handlers.
  void FormCreate();
  void FormClose();
  void FormResize();
  void LoadDataFile();
  void SaveDataFile();
  void HalvexTable1AfterScroll();
  void DS1StateChange();
  void btnNewClick();
  void btnEditClick();
  void btnDeleteClick();
  void btnHomePageClick();
  void btnExitClick();
  void Image1DblClick();
  void PopupMenu1Popup();
  void mnuSelectAllClick();
  void mnuCopyClick();

  // Searching, importing, exporting (beside the handlers above).
  QLineEdit& SearchBox() const noexcept { return *searchBox_; }
  QLabel& FoundLabel() const noexcept { return *foundLabel_; }
  // Says in the status bar that the load rebuilt an index for this
  // machine's collation; hidden when the load had nothing to tell.
  QLabel& LoadNoticeLabel() const noexcept { return *loadNoticeLabel_; }
  QMenu& PictureMenu() const noexcept { return *pictureMenu_; }
  const TCatalogueSearch& Search() const noexcept { return search_; }
  // Filters the list by the search box's words now (the box waits ~200 ms).
  void ApplySearch();
  void btnImportClick();
  // Imports the JPEG files of `paths` (folders with their subfolders).
  void ImportPictures(const QStringList& paths);
  void PictureMenuPopup();
  void mnuSavePictureClick();
  bool CurrentHasPicture() const;

  // The pictures of the preview and of the list's thumbnails, and the
  // digests of the stored pictures that imports look duplicates up in.
  TEntryPictures& Pictures() const noexcept { return *pictures_; }
  TPictureIndex& PictureIndex() const noexcept { return *pictureIndex_; }

  static constexpr int kSearchDelayMs = 200;
  // At most this many skipped names are listed after an import.
  static constexpr int kSkippedNamesShown = 5;
  // Called at every step of an import with its progress window and the
  // files finished; tests stop an import here. The program leaves it empty.
  static std::function<void(QProgressDialog& progress, int done)> ImportStepHook;

  static constexpr std::string_view kHomePage = "0C28653C663909C218FEE3A8BD2D9E22";
  static constexpr std::uint32_t kHomePageKey = 418273;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Runs a handler for a user's action, its failure shown in a message box;
  // nothing while the data file is loaded or saved.
  void Handle(void (TfrmMain::*handler)());
  void DetachControls() noexcept;
  void CreateCatalogueTable();
  // Builds the "ByTitle" index of a loaded catalogue that has none.
  void AddMissingTitleIndex();
  void KeepUnreadableFileAside();
  // `keptJournalParts`: the journal files the load set aside.
  void ShowLoadNotices(const QStringList& keptJournalParts);
  // The names of journal parts kept aside in the data folder.
  QStringList KeptJournalParts() const;
  void KeepOrphanJournalAside();
  void SetUpSearchAndImport();
  void SetUpPictures();
  void UpdateFoundLabel();
  // Insert, Enter and Delete on the list; true when the key was taken.
  bool ListKey(int key);

  platform::ui::TSingleInstanceGuard guard_;
  std::unique_ptr<Ui::TfrmMain> ui;
  TCatalogueSearch search_;  // the table's record filter: goes after the table
  std::unique_ptr<halvex::THalvexTable> table_;
  std::unique_ptr<platform::TDataSource> dataSource_;
  QMenu* popupMenu1_ = nullptr;  // Qt child
  QString programFolder_;
  QString dataFolder_;  // fixed by FormCreate
  TfrmEdit* frmEdit_ = nullptr;  // Qt children of this window
  TfrmFull* frmFull_ = nullptr;
  TfrmNew* frmNew_ = nullptr;
  bool busy_ = false;  // the data file is being loaded or saved, or pictures imported
  bool resorted_ = false;  // the load sorted the list anew: the file is written at close
  QTimer searchTimer_;
  QLineEdit* searchBox_ = nullptr;  // Qt children
  QLabel* foundLabel_ = nullptr;
  QLabel* loadNoticeLabel_ = nullptr;
  QMenu* pictureMenu_ = nullptr;
  QString exportFolder_;  // where the last picture was saved
  // After the table and the widgets they read: they go first.
  std::unique_ptr<TEntryPictures> pictures_;
  std::unique_ptr<TPictureIndex> pictureIndex_;
};
