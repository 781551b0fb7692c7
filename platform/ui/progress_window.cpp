#include "platform/ui/progress_window.h"

#include <QCloseEvent>
#include <algorithm>
#include <cmath>

namespace platform::ui {

TProgressWindow::TProgressWindow(QWidget* parent, const QString& caption)
    : QProgressDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(caption);
  setLabelText(caption);
  setCancelButton(nullptr);
  setRange(0, 100);
  setMinimumDuration(500);
  // Modal for the whole application: while the bar lets events through,
  // no other window may take input.
  setWindowModality(Qt::ApplicationModal);
}

void TProgressWindow::SetPercent(double percent) {
  setValue(static_cast<int>(std::floor(std::clamp(percent, 0.0, 100.0))));
}

void TProgressWindow::reject() {}

void TProgressWindow::closeEvent(QCloseEvent* event) { event->ignore(); }

}  // namespace platform::ui
