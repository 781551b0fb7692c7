#pragma once
// TCatalogueProgress: for as long as it lives, the catalogue table's saves
// and loads move the bar of a progress window over the main window, in the
// album's look. The window shows only when the work takes longer than about
// half a second, and the user cannot close it.
//
// Owns the progress window (also a Qt child of the main window). Takes the
// table's OnProgress for its lifetime and clears it afterwards.
// User-interface thread only.

#include <QString>
#include <functional>
#include <memory>

#include "engine/client/table.h"

class QWidget;

namespace platform::ui {
class TProgressWindow;
}

class TCatalogueProgress {
 public:
  // REQUIRES: `mainWindow` and `table` outlive this object; the table's
  // OnProgress is not assigned.
  TCatalogueProgress(QWidget& mainWindow, halvex::THalvexTable& table, const QString& caption);
  ~TCatalogueProgress();
  TCatalogueProgress(const TCatalogueProgress&) = delete;
  TCatalogueProgress& operator=(const TCatalogueProgress&) = delete;

  // Called with every report before the bar moves. Tests slow a save or a
  // load here, or stop it through `abort`; the program leaves it empty.
  using THook = std::function<void(halvex::THalvexTableOperation operation, double progress, bool& abort)>;
  static THook Hook;

 private:
  halvex::THalvexTable& table_;
  std::unique_ptr<platform::ui::TProgressWindow> window_;
};
