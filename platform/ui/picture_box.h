#pragma once
// TPictureBox: shows one picture. Centred; with Proportional set, a picture
// larger than the box is scaled down to fit with its proportions kept (a
// smaller one is never enlarged); without it the picture is drawn at its
// natural size. Emits DoubleClicked on a double click.

#include <QImage>
#include <QWidget>

namespace platform::ui {

class TPictureBox : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool proportional READ Proportional WRITE SetProportional)

 public:
  explicit TPictureBox(QWidget* parent = nullptr);

  const QImage& Picture() const noexcept { return picture_; }
  void SetPicture(const QImage& picture);
  void Clear() { SetPicture(QImage()); }
  bool Proportional() const noexcept { return proportional_; }
  void SetProportional(bool value);
  // Where the picture is drawn in the box (empty without a picture).
  QRect PictureRect() const;

 signals:
  void DoubleClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QImage picture_;
  bool proportional_ = true;
};

}  // namespace platform::ui
