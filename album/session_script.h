#pragma once
// A way for a program that starts the album (the benchmarks) to learn when
// its list is on the screen and to have it close after one change, without
// a display or a person. The album reads the environment variable
// MIRELKA_SCRIPT once, after its main window is shown:
//
//   MIRELKA_SCRIPT=shown       once the list is shown, prints "list shown N"
//                              (N rows) on stdout and closes the window
//   MIRELKA_SCRIPT=edit-close  the same line, then changes the current
//                              entry's text as the edit dialog would, prints
//                              "closing" and closes the window, which saves
//                              the catalogue; the process then exits
//
// Unset (every normal start), nothing happens. Any other value is reported
// on stderr and ignored.

#include <QByteArray>

class TfrmMain;

void StartSessionScript(TfrmMain& main, const QByteArray& script);
