/*
 * Places one picture in a widget. PictureRect centres natural_ in the box, shrinks it to fit when
 * proportional_ is set and it overhangs, then adds pan_. SetPicture, SetProportional and
 * resizeEvent reset or re-clamp pan_, and left-button drags go through Pan. paintEvent draws
 * picture_ directly when it already has the target size; otherwise it draws scaled_, rebuilt only
 * when the target size changes.
 */
#include "platform/ui/picture_box.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace platform::ui {

TPictureBox::TPictureBox(QWidget* parent) : QWidget(parent) {}

void TPictureBox::SetPicture(const QImage& picture, QSize naturalSize) {
  picture_ = picture;
  natural_ = naturalSize;
  // Without this, a new picture drawn at the same size as the old one would be painted from the
  // old scaled copy.
  scaled_ = QImage();
  pan_ = ClampedPan(pan_);
  update();
}

void TPictureBox::SetProportional(bool value) {
  proportional_ = value;
  pan_ = QPoint();
  update();
}

bool TPictureBox::Pannable() const {
  return !natural_.isEmpty() && !proportional_ && (natural_.width() > width() || natural_.height() > height());
}

QPoint TPictureBox::ClampedPan(QPoint pan) const {
  if (!Pannable()) return {};
  // The centred picture may move by half its overhang each way.
  auto clamp = [](int value, int box, int picture) {
    if (picture <= box) return 0;
    // Example: box 200, picture 401 gives centred edge (200 − 401) / 2 = −100, low −101, high 100,
    // so the edge stays in −201…0 despite the truncating division.
    const int low = box - picture - (box - picture) / 2;  // picture's left edge at box - picture
    const int high = -((box - picture) / 2);              // picture's left edge at 0
    return std::clamp(value, low, high);
  };
  return {clamp(pan.x(), width(), natural_.width()), clamp(pan.y(), height(), natural_.height())};
}

void TPictureBox::Pan(QPoint delta) {
  const QPoint pan = ClampedPan(pan_ + delta);
  if (pan == pan_) return;
  pan_ = pan;
  update();
}

QRect TPictureBox::PictureRect() const {
  if (natural_.isEmpty()) return {};
  QSize size = natural_;
  // Only an overhanging picture in proportional mode is scaled: 400 × 300 in a 200 × 200 box
  // becomes 200 × 150 at (0, 25).
  if (proportional_ && (size.width() > width() || size.height() > height()))
    size.scale(this->size(), Qt::KeepAspectRatio);
  return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2) + pan_, size);
}

void TPictureBox::paintEvent(QPaintEvent*) {
  if (picture_.isNull() || natural_.isEmpty()) return;
  const QRect target = PictureRect();
  QPainter painter(this);
  if (target.size() == picture_.size()) {
    painter.drawImage(target.topLeft(), picture_);
    return;
  }
  if (scaled_.size() != target.size())
    scaled_ = picture_.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  painter.drawImage(target.topLeft(), scaled_);
}

void TPictureBox::mouseDoubleClickEvent(QMouseEvent* event) {
  emit DoubleClicked();
  event->accept();
}

void TPictureBox::mousePressEvent(QMouseEvent* event) {
  dragFrom_ = event->position().toPoint();
  QWidget::mousePressEvent(event);
}

void TPictureBox::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || !Pannable()) return QWidget::mouseMoveEvent(event);
  const QPoint at = event->position().toPoint();
  Pan(at - dragFrom_);
  dragFrom_ = at;
  event->accept();
}

void TPictureBox::resizeEvent(QResizeEvent* event) {
  // The new size can shrink the allowed pan or end panning, so pan_ is clamped against it before
  // the next paint.
  pan_ = ClampedPan(pan_);
  QWidget::resizeEvent(event);
}

}  // namespace platform::ui
