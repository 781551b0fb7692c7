#include "platform/ui/picture_box.h"

#include <QMouseEvent>
#include <QPainter>

namespace platform::ui {

TPictureBox::TPictureBox(QWidget* parent) : QWidget(parent) {}

void TPictureBox::SetPicture(const QImage& picture) {
  picture_ = picture;
  update();
}

void TPictureBox::SetProportional(bool value) {
  proportional_ = value;
  update();
}

QRect TPictureBox::PictureRect() const {
  if (picture_.isNull()) return {};
  QSize size = picture_.size();
  if (proportional_ && (size.width() > width() || size.height() > height()))
    size.scale(this->size(), Qt::KeepAspectRatio);
  return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void TPictureBox::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(PictureRect(), picture_);
}

void TPictureBox::mouseDoubleClickEvent(QMouseEvent* event) {
  emit DoubleClicked();
  event->accept();
}

}  // namespace platform::ui
