#include "catalogue_progress.h"

#include <QWidget>

#include "platform/ui/progress_window.h"

TCatalogueProgress::THook TCatalogueProgress::Hook;

TCatalogueProgress::TCatalogueProgress(QWidget& mainWindow, halvex::THalvexTable& table, const QString& caption)
    : table_(table), window_(std::make_unique<platform::ui::TProgressWindow>(&mainWindow, caption)) {
  // A window of its own does not take the main window's font; its panel is
  // white like the album's.
  window_->setFont(mainWindow.font());
  QPalette white = window_->palette();
  white.setColor(QPalette::Window, Qt::white);
  window_->setPalette(white);
  window_->setAutoFillBackground(true);
  table_.OnProgress = [this](platform::TComponent*, double progress, halvex::THalvexTableOperation operation,
                             bool& abort) {
    if (Hook) Hook(operation, progress, abort);
    window_->SetPercent(progress);
  };
}

TCatalogueProgress::~TCatalogueProgress() { table_.OnProgress = nullptr; }
