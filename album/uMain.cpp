#include "uMain.h"

#include <fcntl.h>
#include <unistd.h>

#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QSaveFile>
#include <QScopedValueRollback>
#include <QScreen>
#include <QShortcut>
#include <QSizePolicy>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalogue_progress.h"
#include "entry_pictures.h"
#include "picture_index.h"
#include "thumbnail_delegate.h"
#include "engine/client/blob_stream.h"
#include "engine/client/table.h"
#include "engine/storage/exception.h"
#include "engine/storage/journal_writer.h"
#include "engine/storage/table_stream.h"
#include "platform/db/data_source.h"
#include "platform/db/field.h"
#include "platform/rtl/exception.h"
#include "platform/ui/ansi_text.h"
#include "picture_import.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/file_dialogs.h"
#include "platform/ui/jpeg.h"
#include "platform/ui/message_box.h"
#include "platform/ui/shell.h"
#include "uEdit.h"
#include "uFull.h"
#include "uNew.h"
#include "ui_uMain.h"

using platform::ui::AnsiToQString;
using platform::ui::RunGuarded;

namespace {

// Engine file names are the bytes the file system sees.
std::string EngineFileName(const QString& path) { return QFile::encodeName(path).toStdString(); }

[[noreturn]] void RaiseFileError(const QString& what, const QString& path, int error) {
  throw platform::Exception(platform::ui::QStringToAnsi(
      QStringLiteral("%1 \"%2\": %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error)))));
}

// Makes the bytes of a file, or the entries of a folder, durable.
void SyncToDisk(const QString& path, bool folder) {
  const int fd = ::open(QFile::encodeName(path).constData(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) RaiseFileError(QStringLiteral("Cannot open"), path, errno);
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (result != 0) RaiseFileError(QStringLiteral("Cannot flush"), path, error);
}

// A table without a primary or unique index cannot be journaled.
constexpr std::int32_t kNoKeyToJournalBy = 30980;

// The journal's own failures (its file cannot be read, locked, written or
// synced) say nothing about the data file: it is not set aside for them.
bool IsDataFileDamage(const std::exception& failure) {
  const auto* engine = dynamic_cast<const halvex::EHalvexException*>(&failure);
  if (engine && engine->NativeError() >= 30970 && engine->NativeError() <= 30999) return false;
  return halvex::IsTableStreamDamage(failure);
}

}  // namespace

std::string Unscramble(std::string_view hex, std::uint32_t key) {
  const std::size_t n = hex.size() / 2;
  std::string result(n, '\0');
  auto digit = [&hex](std::size_t at) {
    const char c = hex[at];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw platform::EConvertError("'" + std::string(hex.substr(at & ~std::size_t{1}, 2)) +
                                  "' is not a valid hexadecimal value");
  };
  std::uint32_t k = key;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t b = static_cast<std::uint32_t>(digit(2 * i) * 16 + digit(2 * i + 1));
    result[i] = static_cast<char>(b ^ ((k >> 8) & 0xFF));
    k = ((b + k) * 31662u + 54008u) & 0xFFFF;
  }
  return result;
}

TfrmMain::TfrmMain(const QString& programFolder, QWidget* parent)
    : QMainWindow(parent),
      guard_(platform::ui::InstanceName(QStringLiteral("mirelka"), programFolder + QStringLiteral("/Data"))),
      programFolder_(programFolder) {
  // Before anything else: a second copy must not read or write the data.
  if (!guard_.TryAcquire()) throw EAnotherInstance();

  ui = std::make_unique<Ui::TfrmMain>();
  ui->setupUi(this);
  // White panels (the children take the colour from PanelMain).
  QPalette white = ui->PanelMain->palette();
  white.setColor(QPalette::Window, Qt::white);
  ui->PanelMain->setPalette(white);

  table_ = std::make_unique<halvex::THalvexTable>();
  table_->SetName("HalvexTable1");
  table_->SetDatabaseName("MEMORY");
  table_->SetTableName("fans");
  table_->SetStoreDefs(true);
  table_->SetReadOnly(false);
  table_->SetExclusive(false);
  table_->SetMemoryTableAllocBy(1000);
  platform::TFieldDefs& fields = table_->FieldDefs();
  fields.Add("Title", platform::ftString, 100);
  fields.Add("ImageName", platform::ftString, 200);
  fields.Add("Text", platform::ftMemo);
  fields.Add("RecID", platform::ftAutoInc);
  fields.Add("Image", platform::ftBlob);

  dataSource_ = std::make_unique<platform::TDataSource>();
  dataSource_->SetName("DS1");
  dataSource_->SetDataSet(table_.get());
  dataSource_->OnStateChange = [this](platform::TComponent&) { DS1StateChange(); };
  ui->DBG1->SetDataSource(dataSource_.get());
  ui->Memo1->SetDataSource(dataSource_.get());

  popupMenu1_ = new QMenu(this);
  popupMenu1_->setObjectName("PopupMenu1");
  popupMenu1_->addAction(ui->mnuSelectAll);
  popupMenu1_->addSeparator();
  popupMenu1_->addAction(ui->mnuCopy);

  connect(ui->btnNew, &QAction::triggered, this, [this] { Handle(&TfrmMain::btnNewClick); });
  connect(ui->btnEdit, &QAction::triggered, this, [this] { Handle(&TfrmMain::btnEditClick); });
  connect(ui->DBG1, &QAbstractItemView::doubleClicked, this, [this] { Handle(&TfrmMain::btnEditClick); });
  connect(ui->btnDelete, &QAction::triggered, this, [this] { Handle(&TfrmMain::btnDeleteClick); });
  connect(ui->btnHomePage, &QAction::triggered, this, [this] { Handle(&TfrmMain::btnHomePageClick); });
  connect(ui->btnExit, &QAction::triggered, this, [this] { Handle(&TfrmMain::btnExitClick); });
  connect(ui->Image1, &platform::ui::TPictureBox::DoubleClicked, this, [this] { Handle(&TfrmMain::Image1DblClick); });
  connect(ui->Memo1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    PopupMenu1Popup();
    popupMenu1_->popup(ui->Memo1->viewport()->mapToGlobal(at));
  });
  connect(ui->mnuSelectAll, &QAction::triggered, this, [this] { Handle(&TfrmMain::mnuSelectAllClick); });
  connect(ui->mnuCopy, &QAction::triggered, this, [this] { Handle(&TfrmMain::mnuCopyClick); });
  ui->PanelMain->installEventFilter(this);
  SetUpSearchAndImport();
  SetUpPictures();

  // Centred on the screen.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  try {
    FormCreate();
  } catch (...) {
    DetachControls();
    throw;
  }
}

TfrmMain::~TfrmMain() { DetachControls(); }

void TfrmMain::DetachControls() noexcept {
  // The controls' links point at DS1, which goes before the widgets do.
  if (!ui) return;
  ui->DBG1->SetDataSource(nullptr);
  ui->Memo1->SetDataSource(nullptr);
  // The thumbnails' painter reads the pictures, which go before the grid:
  // a plain one takes its place.
  if (auto* thumbnails = qobject_cast<TThumbnailDelegate*>(ui->DBG1->itemDelegate())) {
    ui->DBG1->setItemDelegate(new QStyledItemDelegate(ui->DBG1));
    delete thumbnails;
  }
  if (!table_) return;
  table_->AfterScroll = nullptr;
  table_->AfterPost = nullptr;
  table_->AfterDelete = nullptr;
  table_->BeforePost = nullptr;
  table_->BeforeClose = nullptr;
  table_->BeforeDelete = nullptr;
}

void TfrmMain::Handle(void (TfrmMain::*handler)()) {
  // The progress window of a load or save lets events through; no action
  // may reach the table (or the dialogs, which may not exist yet) then.
  if (busy_) return;
  RunGuarded(this, [this, handler] { (this->*handler)(); });
}

void TfrmMain::SetDialogs(TfrmEdit* edit, TfrmFull* full, TfrmNew* newEntry) {
  frmEdit_ = edit;
  frmFull_ = full;
  frmNew_ = newEntry;
}

QString TfrmMain::DataFilePath() const { return dataFolder_ + QStringLiteral("/vu.db4"); }

void TfrmMain::FormCreate() {
  dataFolder_ = programFolder_ + QStringLiteral("/Data");
  QDir().mkpath(dataFolder_);  // a failure shows in the load or save
  table_->Close();
  table_->IndexDefs().Clear();
  table_->IndexDefs().Add("ByTitle", "Title,RecID", {platform::ixPrimary});
  table_->SetIndexName("ByTitle");
  // Every change goes into the journal beside the data file, synced before
  // the dialog that made it closes: a crash loses nothing the user saw done.
  table_->SetJournalFileName(EngineFileName(JournalFilePath()));
  table_->SetJournalDurability(halvex::THalvexJournalDurability::jdSync);
  if (QFile::exists(DataFilePath())) LoadDataFile();
  // No catalogue yet, or an unreadable one set aside: a new one is written
  // at once, so that its journal has a stream to extend.
  if (!table_->Exists()) {
    KeepOrphanJournalAside();
    CreateCatalogueTable();
    const QScopedValueRollback<bool> busy(busy_, true);
    table_->SaveToFile(EngineFileName(DataFilePath()), 1, 9, 0x200000);
  }
  table_->Open();
}

void TfrmMain::CreateCatalogueTable() { table_->CreateTable(); }

QString TfrmMain::JournalFilePath() const { return DataFilePath() + QStringLiteral(".journal"); }

void TfrmMain::LoadDataFile() {
  const QScopedValueRollback<bool> busy(busy_, true);
  table_->Close();
  try {
    if (table_->Exists()) table_->DeleteTable(false);
    const QStringList before = KeptJournalParts();
    bool keyless = false;
    {
      // The changes of the last run that were not yet written into the
      // file are replayed from the journal here.
      const TCatalogueProgress progress(*this, *table_, QStringLiteral("A katalógus betöltése\u2026"));
      try {
        table_->LoadFromFile(EngineFileName(DataFilePath()));
      } catch (const halvex::EHalvexException& failure) {
        if (failure.NativeError() != kNoKeyToJournalBy) throw;
        // A catalogue written elsewhere without the title index has no key
        // to journal its entries by (so it never had a journal): it is
        // loaded as it is, gets its index below, and is written again.
        const std::string journal = table_->JournalFileName();
        table_->SetJournalFileName({});
        struct TRestore {
          halvex::THalvexTable& table;
          const std::string& name;
          ~TRestore() { table.SetJournalFileName(name); }
        } restore{*table_, journal};
        table_->LoadFromFile(EngineFileName(DataFilePath()));
        keyless = true;
      }
    }
    QStringList keptAside = KeptJournalParts();
    for (const QString& part : before) keptAside.removeAll(part);
    ShowLoadNotices(keptAside);
    AddMissingTitleIndex();
    if (keyless) table_->SaveToFile(EngineFileName(DataFilePath()), 1, 9, 0x200000);
    table_->Open();
  } catch (const std::exception& failure) {
    table_->Close();
    table_->SetTableName("fans");
    // Only a damaged file is set aside: after any other failure (memory,
    // a file that cannot be opened) the file is sound and stays where it is,
    // and the start fails with the reason, so no save can replace it.
    if (!IsDataFileDamage(failure)) throw;
    // The catalogue starts empty; the unreadable file must survive the
    // save at close, so it moves aside and the user learns where.
    if (table_->Exists()) table_->DeleteTable(true);
    KeepUnreadableFileAside();
  }
}

void TfrmMain::ShowLoadNotices(const QStringList& keptJournalParts) {
  // A catalogue sorted under another language's rules had its list order
  // rebuilt for this machine: nothing is wrong, but the user may wonder
  // why the list reads differently. A journal whose end a crash left
  // unreadable, or that belongs to another copy of the file, was set aside
  // instead of replayed: the user learns where it is.
  const std::vector<std::string>& notices = table_->LoadNotices();
  const QString journal = QFileInfo(JournalFilePath()).fileName();
  QStringList details;
  bool resorted = false;  // a notice that is not about the journal
  for (const std::string& notice : notices) {
    details << AnsiToQString(notice);
    resorted = resorted || !details.back().contains(journal);
  }
  QStringList texts;
  if (!keptJournalParts.isEmpty())
    texts << QStringLiteral("A változásnapló olvashatatlan részét félretettük: %1").arg(keptJournalParts.join(", "));
  if (resorted) texts << QStringLiteral("A lista rendezését a gép nyelvi beállításához igazítottuk.");
  // The new order is written at close, so that the next start need not
  // sort again.
  resorted_ = resorted;
  loadNoticeLabel_->setVisible(!texts.isEmpty());
  if (texts.isEmpty()) return;
  loadNoticeLabel_->setText(texts.join(' '));
  loadNoticeLabel_->setToolTip(details.join('\n'));
}

QStringList TfrmMain::KeptJournalParts() const {
  const QString journal = QFileInfo(JournalFilePath()).fileName();
  QStringList parts = QDir(dataFolder_).entryList({journal + QStringLiteral(".*")}, QDir::Files, QDir::Name);
  parts.removeAll(journal + QStringLiteral(".new"));
  return parts;
}

void TfrmMain::KeepOrphanJournalAside() {
  // A journal without its data file (the file was set aside as unreadable,
  // or removed by hand) extends nothing this run can load; it is kept for
  // whoever wants its changes, and the new catalogue starts its own.
  const QString journal = JournalFilePath();
  if (!QFile::exists(journal)) return;
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString kept = journal + QLatin1Char('.') + stamp;
  for (int n = 2; QFile::exists(kept); ++n) kept = journal + QLatin1Char('.') + stamp + QLatin1Char('-') + QString::number(n);
  if (std::rename(QFile::encodeName(journal).constData(), QFile::encodeName(kept).constData()) != 0)
    RaiseFileError(QStringLiteral("Cannot rename"), journal, errno);
  SyncToDisk(dataFolder_, true);
}

void TfrmMain::AddMissingTitleIndex() {
  // A catalogue written elsewhere may lack the title index; the list is
  // always in title order, so the index is built for it (and saved with it).
  table_->IndexDefs().Update();
  if (table_->IndexDefs().IndexOf("ByTitle") >= 0) return;
  table_->AddIndex("ByTitle", "Title;RecID", {platform::ixPrimary});
}

void TfrmMain::KeepUnreadableFileAside() {
  const QString original = DataFilePath();
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString kept = original + QLatin1Char('.') + stamp;
  for (int n = 2; QFile::exists(kept); ++n) kept = original + QLatin1Char('.') + stamp + QLatin1Char('-') + QString::number(n);
  if (std::rename(QFile::encodeName(original).constData(), QFile::encodeName(kept).constData()) != 0)
    RaiseFileError(QStringLiteral("Cannot rename"), original, errno);
  // The journal holds changes to that file: it stays beside it.
  const QString journal = JournalFilePath();
  if (QFile::exists(journal) &&
      std::rename(QFile::encodeName(journal).constData(), QFile::encodeName(kept + QStringLiteral(".journal")).constData()) != 0)
    RaiseFileError(QStringLiteral("Cannot rename"), journal, errno);
  SyncToDisk(dataFolder_, true);
  platform::ui::ShowMessage(
      this, QStringLiteral("Az adatfájl nem tölthető be. Az eredeti fájlt ezen a néven megőriztük: %1").arg(kept));
}

void TfrmMain::SaveDataFile() {
  const QScopedValueRollback<bool> busy(busy_, true);
  table_->Close();
  try {
    // A run that changed nothing leaves the file as it was; otherwise the
    // engine replaces the file whole and starts an empty journal for it.
    if (table_->JournalChangeCount() > 0 || resorted_) {
      const TCatalogueProgress progress(*this, *table_, QStringLiteral("A katalógus mentése\u2026"));
      table_->SaveToFile(EngineFileName(DataFilePath()), 1, 9, 0x200000);
      resorted_ = false;
    }
    // Everything is in the file now: the empty journal goes.
    table_->StopJournal();
  } catch (...) {
    // The previous file and its journal stay as they were; the window goes
    // on with the data, and its changes still reach the journal.
    table_->Open();
    throw;
  }
  table_->Open();
}

void TfrmMain::FormClose() { SaveDataFile(); }

void TfrmMain::closeEvent(QCloseEvent* event) {
  // A close asked for during a load or save is dropped: the work under way
  // finishes first, and a close that started it completes by itself.
  if (busy_) {
    event->ignore();
    return;
  }
  // A failed save keeps the window open so that nothing is lost.
  if (RunGuarded(this, [this] { FormClose(); }))
    event->accept();
  else
    event->ignore();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui->PanelMain && event->type() == QEvent::Resize) FormResize();
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (watched == searchBox_) {
      if (key->key() == Qt::Key_Escape) {
        searchBox_->clear();
        ApplySearch();
        return true;
      }
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        ApplySearch();
        ui->DBG1->setFocus();
        return true;
      }
    } else if ((watched == ui->DBG1 || watched == ui->Memo1) && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      if (ListKey(key->key())) return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::FormResize() {
  const int height = ui->PanelMain->height() / 2;
  const int width = ui->PanelMain->width() / 2;
  ui->Splitter2->setSizes({height, ui->PanelMain->height() - height - ui->Splitter2->handleWidth()});
  ui->Splitter1->setSizes({width, ui->PanelMain->width() - width - ui->Splitter1->handleWidth()});
  ui->DBG1->SetColumnWidth(width);
}

void TfrmMain::HalvexTable1AfterScroll() {
  const std::string title = table_->FieldByName("Title").AsString();
  ui->StatusBar1->showMessage(AnsiToQString(title));
  // The picture is decoded off this thread; a broken one is reported when
  // the decoder gives up (OnError). The entry and the move stand.
  if (pictures_) RunGuarded(this, [&] { pictures_->ShowCurrent(); });
}

void TfrmMain::DS1StateChange() {
  const platform::TDataSetState state = dataSource_->State();
  const bool editing = state == platform::dsEdit || state == platform::dsInsert;
  ui->DBG1->SetColor(platform::ui::ColorFromBgr(editing ? 0xF0CAA6 : 0xFFFFFF));
}

void TfrmMain::btnNewClick() { frmNew_->exec(); }

void TfrmMain::btnEditClick() {
  frmEdit_->LabeledEdit1().setText(AnsiToQString(table_->FieldByName("Title").AsString()));
  frmEdit_->Memo1().setPlainText(AnsiToQString(table_->FieldByName("Text").AsString()));
  frmEdit_->Image1().Clear();
  frmEdit_->Image1().SetPicture(ui->Image1->Picture());
  // A picture still being decoded joins the dialog when it arrives, unless
  // the user chose another one by then.
  QMetaObject::Connection late;
  if (ui->Image1->Picture().isNull() && CurrentHasPicture())
    late = connect(pictures_.get(), &TEntryPictures::PreviewShown, frmEdit_, [this](const QImage& picture) {
      if (!frmEdit_->ImageChanged()) frmEdit_->Image1().SetPicture(picture);
    });
  struct TDisconnect {
    QMetaObject::Connection& connection;
    ~TDisconnect() { QObject::disconnect(connection); }
  } disconnect{late};
  frmEdit_->exec();
}

void TfrmMain::btnDeleteClick() {
  if (table_->RecordCount() > 0) table_->Delete();
}

void TfrmMain::btnHomePageClick() {
  platform::ui::ShellOpen(QStringLiteral("http://") + AnsiToQString(Unscramble(kHomePage, kHomePageKey)));
}

void TfrmMain::btnExitClick() { close(); }

void TfrmMain::Image1DblClick() {
  if (table_->FieldByName("ImageName").AsString().empty()) return;
  TFullPicture picture;
  if (CurrentHasPicture()) {
    picture.bytes = ReadPictureBytes(table_->FieldByName("Image"));
    picture.key = pictures_->KeyOf(table_->FieldByName("RecID").AsInteger());
    picture.loader = &pictures_->Previews();
  }
  picture.standIn = ui->Image1->Picture();
  const QString caption = AnsiToQString(table_->FieldByName("Title").AsString());
  if (picture.bytes.isEmpty()) {
    frmFull_->ShowEmpty(caption);
    return;
  }
  frmFull_->ShowPicture(picture, caption);
}

void TfrmMain::PopupMenu1Popup() {
  ui->mnuSelectAll->setEnabled(!ui->Memo1->toPlainText().isEmpty());
  ui->mnuCopy->setEnabled(ui->Memo1->textCursor().hasSelection());
}

void TfrmMain::mnuSelectAllClick() { ui->Memo1->selectAll(); }

void TfrmMain::mnuCopyClick() { ui->Memo1->copy(); }

// --- Searching, importing, exporting and the keyboard -------------------------------------

std::function<void(QProgressDialog&, int)> TfrmMain::ImportStepHook;

void TfrmMain::SetUpSearchAndImport() {
  // The search box sits at the right end of the toolbar.
  auto* spacer = new QWidget(ui->ToolBar1);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  ui->ToolBar1->addWidget(spacer);
  searchBox_ = new QLineEdit(ui->ToolBar1);
  searchBox_->setObjectName("SearchBox");
  searchBox_->setPlaceholderText(QStringLiteral("Keresés…"));
  searchBox_->setToolTip(QStringLiteral("Keresés a címben és a szövegben"));
  searchBox_->setClearButtonEnabled(true);
  searchBox_->setMaximumWidth(200);
  ui->ToolBar1->addWidget(searchBox_);
  searchBox_->installEventFilter(this);

  foundLabel_ = new QLabel(ui->StatusBar1);
  foundLabel_->setObjectName("FoundLabel");
  ui->StatusBar1->addPermanentWidget(foundLabel_);
  foundLabel_->hide();
  loadNoticeLabel_ = new QLabel(ui->StatusBar1);
  loadNoticeLabel_->setObjectName("LoadNoticeLabel");
  ui->StatusBar1->addPermanentWidget(loadNoticeLabel_);
  loadNoticeLabel_->hide();

  searchTimer_.setSingleShot(true);
  searchTimer_.setInterval(kSearchDelayMs);
  connect(&searchTimer_, &QTimer::timeout, this, [this] { ApplySearch(); });
  connect(searchBox_, &QLineEdit::textChanged, this, [this] { searchTimer_.start(); });
  auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
  connect(find, &QShortcut::activated, this, [this] {
    searchBox_->setFocus(Qt::ShortcutFocusReason);
    searchBox_->selectAll();
  });

  table_->SetOnFilterRecord([this](platform::TDataSet& table, bool& accept) { accept = search_.Accepts(table); });
  // What the user just saved stays in view until the search changes.
  table_->BeforePost = [this](platform::TDataSet& table) {
    if (search_.Active()) search_.Pin(table.FieldByName("RecID").AsInteger());
  };
  table_->BeforeClose = [this](platform::TDataSet&) { search_.ForgetFields(); };
  table_->AfterScroll = [this](platform::TDataSet&) {
    HalvexTable1AfterScroll();
    UpdateFoundLabel();
  };
  table_->AfterPost = [this](platform::TDataSet&) { UpdateFoundLabel(); };
  table_->AfterDelete = [this](platform::TDataSet&) { UpdateFoundLabel(); };

  connect(ui->btnImport, &QAction::triggered, this, [this] { Handle(&TfrmMain::btnImportClick); });
  setAcceptDrops(true);

  pictureMenu_ = new QMenu(this);
  pictureMenu_->setObjectName("PictureMenu");
  pictureMenu_->addAction(ui->mnuSavePicture);
  connect(ui->mnuSavePicture, &QAction::triggered, this, [this] { Handle(&TfrmMain::mnuSavePictureClick); });
  for (QWidget* control : {static_cast<QWidget*>(ui->DBG1), static_cast<QWidget*>(ui->Image1)}) {
    control->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(control, &QWidget::customContextMenuRequested, this, [this, control](const QPoint& at) {
      PictureMenuPopup();
      QWidget* surface = control == ui->DBG1 ? ui->DBG1->viewport() : control;
      pictureMenu_->popup(surface->mapToGlobal(at));
    });
  }
  ui->DBG1->installEventFilter(this);
  ui->Memo1->installEventFilter(this);
}

void TfrmMain::ApplySearch() {
  searchTimer_.stop();
  // A load, save or import under way finishes first; the search follows.
  if (busy_) {
    searchTimer_.start();
    return;
  }
  const QString text = searchBox_->text();
  if (text == search_.Text()) return;
  RunGuarded(this, [&] {
    search_.SetText(text);
    if (!table_->Active()) return;
    if (search_.Active() && table_->Filtered()) {
      // The filter's words changed: the list of matches is built again.
      table_->DisableControls();
      struct TEnable {
        halvex::THalvexTable& table;
        ~TEnable() { table.EnableControls(); }
      } enable{*table_};
      table_->SetFiltered(false);
    }
    table_->SetFiltered(search_.Active());
  });
  UpdateFoundLabel();
}

void TfrmMain::UpdateFoundLabel() {
  if (!search_.Active() || !table_->Active()) {
    foundLabel_->hide();
    return;
  }
  foundLabel_->setText(QStringLiteral("%1 találat").arg(table_->RecordCount()));
  foundLabel_->show();
}

void TfrmMain::btnImportClick() {
  const std::optional<QString> folder = platform::ui::ChooseFolder(this, QStringLiteral("Képek importálása"));
  if (folder) ImportPictures({*folder});
}

void TfrmMain::ImportPictures(const QStringList& paths) {
  if (busy_) return;
  const QStringList files = TPictureImport::CollectFiles(paths);
  TImportResult result;
  {
    const QScopedValueRollback<bool> busy(busy_, true);
    table_->Open();
    table_->CheckBrowseMode();
    QProgressDialog progress(this);
    progress.setObjectName("ImportProgress");
    progress.setWindowTitle(QStringLiteral("Képek importálása…"));
    progress.setCancelButtonText(QStringLiteral("Mégse"));
    progress.setRange(0, static_cast<int>(files.size()));
    progress.setMinimumDuration(500);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setFont(font());
    // The list is built once at the end, not after every picture.
    table_->DisableControls();
    struct TEnable {
      halvex::THalvexTable& table;
      ~TEnable() { table.EnableControls(); }
    } enable{*table_};
    TPictureImport import(*table_, pictureIndex_.get());
    result = import.Run(files, [&](const QString& file, int done) {
      if (ImportStepHook) ImportStepHook(progress, done);
      progress.setLabelText(QFileInfo(file).fileName());
      progress.setValue(done);  // a modal window lets events through here
      return !progress.wasCanceled();
    });
  }
  // The pictures are in: a failure to show them is reported, and the
  // summary still follows.
  RunGuarded(this, [&] {
    if (result.firstRecID >= 0)
      table_->Locate("RecID", platform::TVariant::Integer(result.firstRecID), {});
    else
      HalvexTable1AfterScroll();
  });
  UpdateFoundLabel();
  QString summary = QStringLiteral("%1 kép importálva").arg(result.imported);
  if (result.duplicates > 0)
    summary += QStringLiteral("\n%1 kép már szerepelt a katalógusban, nem vettük fel újra").arg(result.duplicates);
  if (!result.skipped.isEmpty()) {
    QStringList names = result.skipped.mid(0, kSkippedNamesShown);
    if (result.skipped.size() > kSkippedNamesShown) names << QStringLiteral("…");
    summary += QStringLiteral("\n%1 fájl kihagyva: %2").arg(result.skipped.size()).arg(names.join(QStringLiteral(", ")));
  }
  platform::ui::ShowMessage(this, summary);
  ui->DBG1->setFocus();
}

void TfrmMain::SetUpPictures() {
  pictures_ = std::make_unique<TEntryPictures>(*table_, *ui->DBG1, *ui->Image1);
  pictures_->OnError = [this](const QString& message) { platform::ui::ShowErrorBox(this, message); };
  ui->DBG1->setItemDelegate(new TThumbnailDelegate(*pictures_, ui->DBG1));
  // Rows of one height: a list of 10 000 entries is laid out without
  // asking each row for its size.
  ui->DBG1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  ui->DBG1->verticalHeader()->setDefaultSectionSize(TThumbnailDelegate::RowHeight());
  connect(ui->DBG1->model(), &QAbstractItemModel::modelReset, pictures_.get(),
          [this] { QTimer::singleShot(0, pictures_.get(), [this] { pictures_->AskThumbnailsInView(); }); });

  pictureIndex_ = std::make_unique<TPictureIndex>(*table_);
  // Every change of an entry reaches the decoded pictures and the digests.
  table_->AfterPost = [this, afterPost = table_->AfterPost](platform::TDataSet& table) {
    const std::int32_t recID = table.FieldByName("RecID").AsInteger();
    pictures_->Changed(recID);
    pictureIndex_->Changed(recID, table.FieldByName("Title").AsString());
    if (afterPost) afterPost(table);
  };
  table_->BeforeDelete = [this, beforeDelete = table_->BeforeDelete](platform::TDataSet& table) {
    if (beforeDelete) beforeDelete(table);
    const std::int32_t recID = table.FieldByName("RecID").AsInteger();
    pictures_->Changed(recID);
    pictureIndex_->Forget(recID);
  };
  // A closed table may come back as another catalogue.
  table_->BeforeClose = [this, beforeClose = table_->BeforeClose](platform::TDataSet& table) {
    pictureIndex_->Invalidate();
    if (beforeClose) beforeClose(table);
  };
}

bool TfrmMain::CurrentHasPicture() const {
  return table_->Active() && !table_->IsEmpty() && !table_->FieldByName("Image").IsNull();
}

void TfrmMain::PictureMenuPopup() { ui->mnuSavePicture->setEnabled(CurrentHasPicture()); }

void TfrmMain::mnuSavePictureClick() {
  if (!CurrentHasPicture()) return;
  const QByteArray bytes = ReadPictureBytes(table_->FieldByName("Image"));
  // The file name part of ImageName (a full path after an edit, of either
  // system), else the title.
  QString name = AnsiToQString(table_->FieldByName("ImageName").AsString());
  name = name.mid(std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
  if (name.isEmpty()) {
    name = AnsiToQString(table_->FieldByName("Title").AsString()) + QStringLiteral(".jpg");
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
  }
  const QString proposed = exportFolder_.isEmpty() ? name : exportFolder_ + QLatin1Char('/') + name;
  const std::optional<QString> path = platform::ui::ChooseSaveFile(
      this, QStringLiteral("Kép mentése"), proposed, QStringLiteral("JPEG kép (*.jpg *.jpeg);;Minden fájl (*)"));
  if (!path) return;
  // Written aside and renamed over the target: a failure leaves no half file.
  QSaveFile file(*path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    throw platform::Exception(platform::ui::QStringToAnsi(
        QStringLiteral("A kép nem menthető ide: \"%1\". %2").arg(*path, file.errorString())));
  exportFolder_ = QFileInfo(*path).absolutePath();
}

bool TfrmMain::ListKey(int key) {
  QAction* action = nullptr;
  switch (key) {
    case Qt::Key_Insert:
      action = ui->btnNew;
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      action = ui->btnEdit;
      break;
    case Qt::Key_Delete:
      action = ui->btnDelete;
      break;
    default:
      return false;
  }
  if (busy_ || !action->isEnabled()) return true;
  action->trigger();
  ui->DBG1->setFocus();
  return true;
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* data = event->mimeData();
  if (busy_ || !data->hasUrls()) return;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) {
      event->acceptProposedAction();
      return;
    }
}

void TfrmMain::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  if (paths.isEmpty() || busy_) return;
  event->acceptProposedAction();
  // The import's progress window runs once the drop has ended.
  QTimer::singleShot(0, this, [this, paths] {
    if (!busy_) RunGuarded(this, [&] { ImportPictures(paths); });
  });
}
