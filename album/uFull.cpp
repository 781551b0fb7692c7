#include "uFull.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>

#include "picture_loader.h"
#include "platform/ui/jpeg.h"
#include "platform/ui/picture_box.h"
#include "ui_uFull.h"

TfrmFull::TfrmFull(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui(std::make_unique<Ui::TfrmFull>()) {
  ui->setupUi(this);
  popupMenu1_ = new QMenu(this);
  popupMenu1_->setObjectName("PopupMenu1");
  popupMenu1_->addAction(ui->mnuActualSize);
  popupMenu1_->addAction(ui->mnuClose);
  connect(ui->Image1, &platform::ui::TPictureBox::DoubleClicked, this, [this] { Image1DblClick(); });
  connect(ui->mnuClose, &QAction::triggered, this, [this] { mnuCloseClick(); });
  connect(ui->mnuActualSize, &QAction::triggered, this, [this](bool checked) { SetActualSize(checked); });
  connect(ui->Image1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { popupMenu1_->popup(ui->Image1->mapToGlobal(at)); });
}

TfrmFull::~TfrmFull() = default;

void TfrmFull::CentreOnAvailable() {
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

platform::ui::TPictureBox& TfrmFull::Image1() const { return *ui->Image1; }

void TfrmFull::ShowPicture(const TFullPicture& picture, const QString& caption) {
  // Runs before anything is stored, so a header that throws leaves this showing with no state.
  natural_ = platform::ui::ReadJpegHeader(picture.bytes).shown;
  picture_ = picture;
  QRect available(QPoint(0, 0), natural_);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) available = screen->availableGeometry();
  // The window's frame takes its share of the area. It is known once the
  // window was shown; before that, the main window's stands in for it.
  QSize frame = frameGeometry().size() - geometry().size();
  // Before the first show frame and client geometry match, giving 0×0.
  if (frame.isNull() && parentWidget() != nullptr) {
    const QWidget* main = parentWidget()->window();
    frame = main->frameGeometry().size() - main->geometry().size();
  }
  fitBox_ = available.size() - frame;
  // A 4000×3000 picture against a 1900×1000 box is large; 800×600 is not.
  large_ = natural_.width() > fitBox_.width() || natural_.height() > fitBox_.height();
  actualSize_ = false;
  ui->mnuActualSize->setVisible(large_);
  ui->mnuActualSize->setChecked(false);
  ui->Image1->setToolTip(large_ ? ui->mnuActualSize->toolTip() : QString());
  ui->Image1->SetProportional(large_);
  ui->Image1->SetPicture(picture.standIn, natural_);
  if (large_) {
    resize(fitBox_);
    // Window of fitBox_ plus the frame fills the available area from its corner.
    move(available.topLeft());  // the frame's top left corner
  } else {
    // Never smaller than the minimum size.
    resize(natural_.expandedTo(minimumSize()));
    CentreOnAvailable();
  }
  setWindowTitle(caption);
  if (picture_.loader != nullptr)
    decoded_ = connect(picture_.loader, &TPictureLoader::Decoded, this,
                       [this](quint64 key, QSize box, const QImage& image, const QString&) {
                         // Only the decode of the box asked for now counts: after switching to
                         // natural size, a fitted decode arriving late is dropped.
                         if (key == picture_.key && box == shownBox_ && !image.isNull())
                           ui->Image1->SetPicture(image, natural_);
                       });
  Request();
  // Its destructor runs when exec returns or throws.
  struct TEnd {
    TfrmFull& window;
    ~TEnd() {
      // The whole picture may be large: it goes with the showing.
      QObject::disconnect(window.decoded_);
      if (window.picture_.loader != nullptr) window.picture_.loader->Drop(TPictureLoader::TLane::Full);
      window.picture_ = TFullPicture();
      window.ui->Image1->Clear();
    }
  } end{*this};
  exec();
}

void TfrmFull::ShowEmpty(const QString& caption) {
  large_ = actualSize_ = false;
  ui->mnuActualSize->setVisible(false);
  ui->Image1->Clear();
  ui->Image1->SetProportional(false);
  resize(minimumSize());
  CentreOnAvailable();
  setWindowTitle(caption);
  exec();
}

void TfrmFull::Request() {
  // An invalid size asks for the natural size.
  shownBox_ = large_ && !actualSize_ ? fitBox_ : QSize();
  if (picture_.loader == nullptr) return;
  const QImage cached = picture_.loader->Cached(picture_.key, shownBox_);
  if (!cached.isNull()) {
    // A cached decode of this box needs no request.
    ui->Image1->SetPicture(cached, natural_);
    return;
  }
  // An older pending full decode is dropped before the new one is queued.
  picture_.loader->Drop(TPictureLoader::TLane::Full);
  picture_.loader->Request(TPictureLoader::TLane::Full, picture_.key, picture_.bytes, shownBox_);
}

void TfrmFull::SetActualSize(bool value) {
  // A small picture never changes mode, and an unchanged value asks for no new decode.
  if (!large_ || value == actualSize_) return;
  actualSize_ = value;
  ui->mnuActualSize->setChecked(value);
  ui->Image1->SetProportional(!value);
  Request();
}

void TfrmFull::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
      SetActualSize(!actualSize_);
      return;
    case Qt::Key_Left:
      ui->Image1->Pan({kPanStep, 0});
      return;
    case Qt::Key_Right:
      ui->Image1->Pan({-kPanStep, 0});
      return;
    case Qt::Key_Up:
      ui->Image1->Pan({0, kPanStep});
      return;
    case Qt::Key_Down:
      ui->Image1->Pan({0, -kPanStep});
      return;
    default:
      QDialog::keyPressEvent(event);  // Esc closes
  }
}

void TfrmFull::Image1DblClick() {
  // Only a large picture has two modes; a small one closes instead.
  if (large_)
    SetActualSize(!actualSize_);
  else
    close();
}

void TfrmFull::mnuCloseClick() { close(); }
