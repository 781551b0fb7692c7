#pragma once
// TProgressWindow: a modal window with a caption and a bar, for work that
// runs on the user-interface thread and cannot be stopped. It appears only
// once the work looks like taking more than about half a second; while it
// is shown, each step of the bar lets pending events through, so that the
// application's windows stay painted. The user cannot close it: it has no
// cancel or close button, and Escape and close requests are ignored. It
// goes when its owner destroys it, or hides when the bar reaches 100.
//
// Owns nothing beyond its Qt children. User-interface thread only.

#include <QProgressDialog>

namespace platform::ui {

class TProgressWindow : public QProgressDialog {
  Q_OBJECT

 public:
  // `caption` is the window's title and the text above the bar.
  TProgressWindow(QWidget* parent, const QString& caption);

  // `percent` is clamped to [0, 100]; the bar moves by whole percents.
  // The first report starts the clock that decides whether to show.
  void SetPercent(double percent);

 public slots:
  void reject() override;  // Escape

 protected:
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace platform::ui
