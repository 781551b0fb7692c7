/*
 * Runs the MIRELKA_SCRIPT value it is given; any value other than "shown" or "edit-close" is
 * reported and nothing is scheduled. The work is queued on a zero timer that the main window owns,
 * so it runs after the show events have been handled.
 */
#include "session_script.h"

#include <QAbstractItemModel>
#include <QTimer>
#include <cstdio>

#include "engine/client/table.h"
#include "entry_dialog.h"
#include "platform/db/field.h"
#include "platform/ui/db_grid.h"
#include "uMain.h"
#include "ui_uMain.h"

namespace {

// Flushed so that the process reading stdout sees each line at once.
void Say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

void StartSessionScript(TfrmMain& main, const QByteArray& script) {
  const bool edit = script == "edit-close";
  if (!edit && script != "shown") {
    std::fprintf(stderr, "MIRELKA_SCRIPT=%s is not known; it is ignored\n", script.constData());
    return;
  }
  // A zero timer fires once the events of the window's showing (layout,
  // the grid's rows, the first paint) have been handled.
  QTimer::singleShot(0, &main, [&main, edit] {
    // With no model yet, the count is 0.
    const QAbstractItemModel* rows = main.Form().DBG1->model();
    const QByteArray line = "list shown " + QByteArray::number(rows ? rows->rowCount() : 0);
    Say(line.constData());
    if (edit) {
      halvex::THalvexTable& table = main.HalvexTable1();
      if (table.RecordCount() > 0) {
        WriteEntry(table, false,
                   {table.FieldByName("Title").AsString(), table.FieldByName("ImageName").AsString(),
                    table.FieldByName("Text").AsString() + " *", nullptr});
        // Called after the write, so the window shows the changed entry.
        main.HalvexTable1AfterScroll();
      }
      Say("closing");
    }
    main.close();
  });
}
