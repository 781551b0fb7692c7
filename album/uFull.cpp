#include "uFull.h"

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include "platform/ui/picture_box.h"
#include "ui_uFull.h"

TfrmFull::TfrmFull(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui(std::make_unique<Ui::TfrmFull>()) {
  ui->setupUi(this);
  popupMenu1_ = new QMenu(this);
  popupMenu1_->setObjectName("PopupMenu1");
  popupMenu1_->addAction(ui->mnuClose);
  connect(ui->Image1, &platform::ui::TPictureBox::DoubleClicked, this, [this] { Image1DblClick(); });
  connect(ui->mnuClose, &QAction::triggered, this, [this] { mnuCloseClick(); });
  connect(ui->Image1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { popupMenu1_->popup(ui->Image1->mapToGlobal(at)); });
}

TfrmFull::~TfrmFull() = default;

platform::ui::TPictureBox& TfrmFull::Image1() const { return *ui->Image1; }

void TfrmFull::ShowPicture(const QImage& picture, const QString& caption) {
  ui->Image1->SetPicture(picture);
  resize(picture.size().expandedTo(minimumSize()));
  setWindowTitle(caption);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  exec();
}

void TfrmFull::Image1DblClick() { close(); }

void TfrmFull::mnuCloseClick() { close(); }
