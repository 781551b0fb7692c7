#pragma once
// TfrmFull: the modal window that shows a picture, without border icons; its
// pop-up menu's "Bezár" and Esc close it.
//
// A picture that fits the screen's available area is shown at its natural
// size, centred, in a window sized to it (within the minimum size); a double
// click closes the window. A larger picture gets a window that fills the
// available area, the picture scaled down to fit; a double click, the space
// bar or the menu's "Eredeti méret (1:1)" switch between that and the
// natural size, where the picture moves by dragging and by the arrow keys.
// The picture is decoded off the interface thread at the size it is shown
// (the main window's preview stands in meanwhile).
//
// Owns: its widgets (uFull.ui) and pop-up menu. Not the loader it is given,
// which outlives each showing. Interface thread only.

#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <QMetaObject>
#include <QSize>
#include <memory>

class QMenu;
class TPictureLoader;

namespace platform::ui {
class TPictureBox;
}
namespace Ui {
class TfrmFull;
}

// What the full-size window shows: the stored bytes, their key for the
// loader, and a picture to show until the decode is done.
struct TFullPicture {
  QByteArray bytes;
  quint64 key = 0;
  QImage standIn;
  TPictureLoader* loader = nullptr;
};

class TfrmFull : public QDialog {
  Q_OBJECT

 public:
  // How far one arrow key moves a picture shown at its natural size.
  static constexpr int kPanStep = 64;

  explicit TfrmFull(QWidget* parent);
  ~TfrmFull() override;

  Ui::TfrmFull& Form() const noexcept { return *ui; }
  platform::ui::TPictureBox& Image1() const;
  QMenu& PopupMenu1() const noexcept { return *popupMenu1_; }

  // Sizes the window for the picture as above, sets the caption and shows
  // the window modally. Raises platform::ui::EJpegError when the bytes are
  // not a JPEG picture (nothing is shown then).
  void ShowPicture(const TFullPicture& picture, const QString& caption);
  // An entry without a stored picture: an empty window of the minimum size.
  void ShowEmpty(const QString& caption);
  // Whether the picture is larger than the available area, and whether it
  // is shown at its natural size now.
  bool Large() const noexcept { return large_; }
  bool ActualSize() const noexcept { return actualSize_; }
  void SetActualSize(bool value);

  // Handlers.
  void Image1DblClick();
  void mnuCloseClick();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Request();
  void CentreOnAvailable();

  std::unique_ptr<Ui::TfrmFull> ui;
  QMenu* popupMenu1_;  // Qt child
  TFullPicture picture_;  // of the showing under way
  QSize natural_;
  QSize fitBox_;   // the area a large picture is fitted into
  QSize shownBox_;  // the box of the picture shown now (invalid: natural size)
  bool large_ = false;
  bool actualSize_ = false;
  QMetaObject::Connection decoded_;
};
