#pragma once
// TfrmFull: the modal window that shows a picture at its natural size,
// centred, without border icons; a double click or its pop-up menu's
// "Bezár" closes it.
//
// Owns: its widgets (uFull.ui) and pop-up menu.

#include <QDialog>
#include <memory>

class QMenu;

namespace platform::ui {
class TPictureBox;
}
namespace Ui {
class TfrmFull;
}

class TfrmFull : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmFull(QWidget* parent);
  ~TfrmFull() override;

  Ui::TfrmFull& Form() const noexcept { return *ui; }
  platform::ui::TPictureBox& Image1() const;
  QMenu& PopupMenu1() const noexcept { return *popupMenu1_; }

  // Takes the picture, sizes the client area to it (within the minimum
  // size), sets the caption and shows the window modally.
  void ShowPicture(const QImage& picture, const QString& caption);

  // Handlers.
  void Image1DblClick();
  void mnuCloseClick();

 private:
  std::unique_ptr<Ui::TfrmFull> ui;
  QMenu* popupMenu1_;  // Qt child
};
