#pragma once
// TPictureBox: shows one picture. Centred; with Proportional set, a picture
// larger than the box is scaled down to fit with its proportions kept (a
// smaller one is never enlarged); without it the picture is drawn at its
// natural size, and one larger than the box can be moved about in it
// (Pan, or dragging with the left button). Emits DoubleClicked on a double
// click.
//
// The picture may be a stand-in smaller than the natural size it is laid
// out at (a preview shown while the whole picture is decoded); it is then
// drawn scaled to that size. A scaled copy is kept for the size it is drawn
// at, so a repaint never scales the picture again.

#include <QImage>
#include <QPoint>
#include <QWidget>

namespace platform::ui {

class TPictureBox : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool proportional READ Proportional WRITE SetProportional)

 public:
  explicit TPictureBox(QWidget* parent = nullptr);

  const QImage& Picture() const noexcept { return picture_; }
  // Laid out at the picture's own size.
  void SetPicture(const QImage& picture) { SetPicture(picture, picture.size()); }
  // Laid out at `naturalSize`, whatever the size of `picture` (also with
  // no picture yet: the place is kept and stays empty).
  void SetPicture(const QImage& picture, QSize naturalSize);
  void Clear() { SetPicture(QImage()); }
  // The size the picture is laid out at.
  QSize NaturalSize() const noexcept { return natural_; }
  bool Proportional() const noexcept { return proportional_; }
  void SetProportional(bool value);
  // Where the picture is drawn in the box (empty without a natural size).
  QRect PictureRect() const;
  // Whether the picture is larger than the box and drawn unscaled.
  bool Pannable() const;
  // Moves the picture by `delta`, within the bounds that keep the box
  // covered; nothing when it is not pannable.
  void Pan(QPoint delta);

 signals:
  void DoubleClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPoint ClampedPan(QPoint pan) const;

  QImage picture_;
  QSize natural_;
  bool proportional_ = true;
  QPoint pan_;  // from the centred position
  QPoint dragFrom_;
  mutable QImage scaled_;  // picture_ at the size last drawn, when that differs
};

}  // namespace platform::ui
