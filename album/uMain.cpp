#include "uMain.h"

#include <fcntl.h>
#include <unistd.h>

#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QScreen>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalogue_progress.h"
#include "engine/client/blob_stream.h"
#include "engine/client/table.h"
#include "engine/storage/exception.h"
#include "engine/storage/table_stream.h"
#include "platform/db/data_source.h"
#include "platform/db/field.h"
#include "platform/rtl/exception.h"
#include "platform/ui/ansi_text.h"
#include "platform/ui/db_grid.h"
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

QByteArray ReadBlob(platform::TField& field) {
  halvex::THalvexBlobStream stream(field, platform::bmRead);
  QByteArray bytes;
  bytes.resize(static_cast<qsizetype>(stream.GetSize()));
  qsizetype done = 0;
  while (done < bytes.size()) {
    const std::int64_t got = stream.Read(bytes.data() + done, bytes.size() - done);
    if (got <= 0) break;
    done += static_cast<qsizetype>(got);
  }
  bytes.truncate(done);
  return bytes;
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
  table_->AfterScroll = [this](platform::TDataSet&) { HalvexTable1AfterScroll(); };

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
  if (table_) table_->AfterScroll = nullptr;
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
  if (QFile::exists(DataFilePath()))
    LoadDataFile();
  else
    CreateCatalogueTable();
  table_->Open();
}

void TfrmMain::CreateCatalogueTable() { table_->CreateTable(); }

void TfrmMain::LoadDataFile() {
  const QScopedValueRollback<bool> busy(busy_, true);
  table_->Close();
  try {
    if (table_->Exists()) table_->DeleteTable(false);
    {
      const TCatalogueProgress progress(*this, *table_, QStringLiteral("A katalógus betöltése\u2026"));
      table_->LoadFromFile(EngineFileName(DataFilePath()));
    }
    AddMissingTitleIndex();
    table_->Open();
  } catch (const std::exception& failure) {
    table_->Close();
    table_->SetTableName("fans");
    // Only a damaged file is set aside: after any other failure (memory,
    // a file that cannot be opened) the file is sound and stays where it is,
    // and the start fails with the reason, so no save can replace it.
    if (!halvex::IsTableStreamDamage(failure)) throw;
    // The catalogue starts empty; the unreadable file must survive the
    // save at close, so it moves aside and the user learns where.
    if (table_->Exists()) table_->DeleteTable(true);
    KeepUnreadableFileAside();
  }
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
  platform::ui::ShowMessage(
      this, QStringLiteral("Az adatfájl nem tölthető be. Az eredeti fájlt ezen a néven megőriztük: %1").arg(kept));
}

void TfrmMain::SaveDataFile() {
  const QScopedValueRollback<bool> busy(busy_, true);
  table_->Close();
  const QString target = DataFilePath();
  const QString temporary = target + QStringLiteral(".saving");
  try {
    QFile::remove(temporary);
    {
      const TCatalogueProgress progress(*this, *table_, QStringLiteral("A katalógus mentése\u2026"));
      table_->SaveToFile(EngineFileName(temporary), 1, 9, 0x200000);
    }
    SyncToDisk(temporary, false);
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0)
      RaiseFileError(QStringLiteral("Cannot rename"), temporary, errno);
    SyncToDisk(dataFolder_, true);
  } catch (...) {
    // The previous file stays as it was; the window goes on with the data.
    QFile::remove(temporary);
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
  ui->Image1->Clear();
  platform::TField& image = table_->FieldByName("Image");
  if (image.IsNull()) return;
  // A broken picture is reported; the entry and the move stand.
  RunGuarded(this, [&] { ui->Image1->SetPicture(platform::ui::DecodeJpeg(ReadBlob(image))); });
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
  frmFull_->ShowPicture(ui->Image1->Picture(), AnsiToQString(table_->FieldByName("Title").AsString()));
}

void TfrmMain::PopupMenu1Popup() {
  ui->mnuSelectAll->setEnabled(!ui->Memo1->toPlainText().isEmpty());
  ui->mnuCopy->setEnabled(ui->Memo1->textCursor().hasSelection());
}

void TfrmMain::mnuSelectAllClick() { ui->Memo1->selectAll(); }

void TfrmMain::mnuCopyClick() { ui->Memo1->copy(); }
