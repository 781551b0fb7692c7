// The album driven through its real windows under the offscreen platform:
// start-up with and without a data file, the entry dialogs' rules, editing,
// deleting, saving and starting again, the menus, the layout rule, the
// full-size window, the home page, a second copy, damaged data, and the
// progress window of a slow save or load.

#include <QAbstractItemModel>
#include <QClipboard>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QWindow>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "album_support.h"
#include "engine/client/blob_stream.h"
#include "engine/client/table.h"
#include "engine/storage/database_data.h"
#include "engine/storage/exception.h"
#include "engine/storage/journal_reader.h"
#include "engine/storage/table_data.h"
#include "engine/storage/memory_manager.h"
#include "platform/db/data_source.h"
#include "platform/db/field.h"
#include "platform/db/index_defs.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/locale.h"
#include "platform/ui/ansi_text.h"
#include "platform/ui/db_grid.h"
#include "session_script.h"
#include "platform/ui/db_grid_model.h"
#include "platform/ui/db_memo.h"
#include "platform/ui/picture_box.h"
#include "platform/ui/single_instance.h"
#include "uEdit.h"
#include "uFull.h"
#include "uMain.h"
#include "uNew.h"
#include "ui_uEdit.h"
#include "ui_uFull.h"
#include "ui_uMain.h"
#include "ui_uNew.h"

using platform::ui::AnsiToQString;
using platform::ui::QStringToAnsi;

namespace {

// Ways a second close can reach the main window while a save runs.
struct TCloseRequest {
  // The name becomes the data row's tag in aSlowSaveShowsItsProgressAndIgnoresAnotherClose_data,
  // so each route shows up as its own row in the test output.
  const char* name;
  // Sends one second close request to the main window; the slow-save test calls it from inside the
  // running save and then checks that the window stayed open.
  void (*ask)(TfrmMain& window);
};
// Four routes are covered: QWidget::close, the toolbar's exit action, the platform window's close,
// and a bare QCloseEvent. Each route reaches the window through a different path, and a guard
// against closing mid-save has to hold for all of them.
const TCloseRequest kCloseRequests[] = {
    {"close again", [](TfrmMain& window) { window.close(); }},
    {"Kilép again", [](TfrmMain& window) { window.Form().btnExit->trigger(); }},
    {"window manager", [](TfrmMain& window) { window.windowHandle()->close(); }},
    {"close event straight to the window",
     [](TfrmMain& window) {
       // The event is sent straight to the window, so it skips QWidget::close and reaches only the
       // window's own closeEvent handling.
       QCloseEvent event;
       QApplication::sendEvent(&window, &event);
     }},
};

// Puts the user locale back, whatever the test ends in.
struct TLocaleScope {
  // The default member initializer captures the locale in force when the scope is built, before
  // the test calls SetUserLocale, so the destructor restores the value from before the test.
  std::string saved = platform::UserLocale();
  ~TLocaleScope() { platform::SetUserLocale(saved); }
};

}  // namespace

// Each test slot starts from init's fresh engine scope, temporary program folder and hook harness.
// cleanup tears them down in reverse, so tests share no catalogue, files or recorded calls.
class AlbumTest : public QObject {
  Q_OBJECT

 private:
  // Held through a unique_ptr so that Quit and cleanup can end one engine scope and begin another
  // in the middle of a test.
  std::unique_ptr<halvex::THalvexEngineScope> engine_;
  // Every catalogue the test writes lives under this folder, in its Data subfolder, so it is
  // removed together with the folder in cleanup.
  std::unique_ptr<QTemporaryDir> folder_;
  // Recreated in init, so the recorded messages, shell opens and dialog titles start empty in each
  // test. Destroying it resets the hooks it installed.
  std::unique_ptr<TAlbumHarness> harness_;
  // Holds the album's windows. The tests check whether frmMain is set to tell if a start
  // succeeded, and they reset the album to a default TAlbum after a window is closed.
  TAlbum album_;

  QString Folder() const { return folder_->path(); }
  // The album keeps its catalogue here. The journal sits beside it as vu.db4.journal, and
  // set-aside copies add a suffix to this name.
  QString DataFile() const { return Folder() + "/Data/vu.db4"; }
  TfrmMain& Main() { return *album_.frmMain; }
  Ui::TfrmMain& MainForm() { return Main().Form(); }
  // The table behind the main window; helpers such as Current and AllEntries read entries straight
  // from it, without going through the grid.
  halvex::THalvexTable& Table() { return Main().HalvexTable1(); }

  // Creates the album from the folder as the program would, then shows the main window and waits
  // until it is exposed. Offscreen tests that click or read geometry need a mapped window.
  void Start() {
    album_ = CreateAlbum(Folder());
    Main().show();
    QVERIFY(QTest::qWaitForWindowExposed(&Main()));
  }
  // Closes the main window (which saves) and ends the run with the engine.
  void Quit() {
    // A test that already closed the window or gave up the album skips straight to swapping the
    // engine, so it does not close twice.
    if (album_.frmMain) {
      // close returns false when the save fails (see aFailedSaveKeepsTheFileAndTheWindow), so this
      // check also proves the save went through.
      QVERIFY(Main().close());
      album_ = TAlbum();
    }
    // Swapping in a new engine scope means the next Start does not run in the scope that held this
    // run's tables. What it shows has to come through the Data folder.
    engine_.reset();
    engine_ = std::make_unique<halvex::THalvexEngineScope>();
  }

  // Reads the grid's model rather than the table, so it checks what the user actually sees, in the
  // grid's row order.
  QStringList Titles() { return ListTitles(*MainForm().DBG1->model()); }
  TEntry Current() { return CurrentEntry(Table()); }
  std::vector<TEntry> AllEntries() { return ::AllEntries(Table()); }

  // The new-entry dialog as the user drives it: import `file` (when not
  // empty), then fill the boxes that are given, then OK.
  void AddThroughDialog(const QString& file, const std::optional<QString>& title, const QString& text) {
    // btnNew opens the new-entry dialog modally. The lambda below runs inside that modal loop
    // through InModal, because the trigger does not return until the dialog closes.
    InModal([&] { MainForm().btnNew->trigger(); },
            [&](QWidget* modal) {
              QCOMPARE(modal, album_.frmNew);
              if (!file.isEmpty()) {
                // Queued before the click, so the harness's open-picture hook hands this path to
                // the import instead of opening a real dialog.
                harness_->files.push_back(file);
                QTest::mouseClick(album_.frmNew->Form().btnImage, Qt::LeftButton);
              }
              // When the title is nullopt, the box keeps whatever the import filled in, which the
              // "imported name kept" row relies on.
              if (title) album_.frmNew->LabeledEdit1().setText(*title);
              album_.frmNew->Memo1().setPlainText(text);
              QTest::mouseClick(album_.frmNew->Form().btnOK, Qt::LeftButton);
              if (album_.frmNew->isVisible()) album_.frmNew->reject();  // a refusal was recorded
            });
  }
  // Entries without pictures, straight into the table: "Tétel 01", ...
  QStringList AddEntries(int count) {
    QStringList titles;
    for (int i = 1; i <= count; ++i) {
      // Zero-padded to two digits, so title order matches number order up to 99. For example, 7
      // gives "Tétel 07", which sorts before "Tétel 10".
      titles << QStringLiteral("Tétel %1").arg(i, 2, 10, QLatin1Char('0'));
      Table().Insert();
      Table().FieldByName("Title").SetAsString(QStringToAnsi(titles.back()));
      // A one-letter text. The session-script test expects "t" to become "t *" after its edit.
      Table().FieldByName("Text").SetAsString("t");
      Table().Post();
    }
    return titles;
  }
  QString Picture(const QString& name, QSize size = QSize(64, 48), QColor colour = Qt::darkCyan) {
    WriteJpeg(Folder() + "/" + name, size, colour);
    return Folder() + "/" + name;
  }

  // Runs the album in a process of its own (album_kill_child.cpp) and kills
  // it with SIGKILL once it has said `last`; returns what it said.
  QStringList RunAlbumAndKill(const QStringList& arguments, const QString& last) {
    // Runs the helper program from ALBUM_KILL_CHILD with the temporary folder as its first
    // argument, followed by the given command words.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child has no display either, so it gets the same offscreen platform the tests use.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(environment);
    // The child's stderr goes to this process's stderr and appears in the test log. Stdout stays
    // readable, because that is where the child's progress lines come from.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(ALBUM_KILL_CHILD, QStringList{Folder()} + arguments);
    QStringList lines;
    QByteArray pending;
    // Reads until `last` has been seen, or until 30 seconds pass with no output. waitForReadyRead
    // also returns false once the child has exited, which ends the loop.
    while (!lines.contains(last) && child.waitForReadyRead(30000)) {
      pending += child.readAllStandardOutput();
      // Cuts out each complete line. A partial line stays in pending until its newline arrives in
      // a later read, so a line split across two reads still counts once.
      for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1))
        lines << QString::fromUtf8(pending.left(end));
    }
    child.kill();  // SIGKILL
    // Waits for the killed child to be reaped before the test reads the files it left behind.
    child.waitForFinished(30000);
    // Logs the full transcript when the awaited line never came, so the failing test shows how far
    // the child got.
    if (!lines.contains(last)) qWarning("the album said: %s", qPrintable(lines.join('|')));
    return lines;
  }

 private slots:
  // Builds a fresh engine scope, temporary folder and hook harness before each test, and stops the
  // test at once if the folder could not be created.
  void init() {
    engine_ = std::make_unique<halvex::THalvexEngineScope>();
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    harness_ = std::make_unique<TAlbumHarness>();
  }
  // Tears down in reverse order of init: the album first, then the hooks, the engine, and last the
  // folder with everything written into it.
  void cleanup() {
    if (album_.frmMain) album_.frmMain->HalvexTable1().Close();  // no save on a failed test's way out
    album_ = TAlbum();
    harness_.reset();
    engine_.reset();
    folder_.reset();
  }

  // The benchmarks' hook: once the list is shown the album closes, after
  // changing the current entry's text when asked, and the change is saved;
  // a script it does not know changes nothing and closes nothing.
  void sessionScriptClosesOnceTheListIsShownAfterOneEdit() {
    // First writes a three-entry catalogue and closes it, so every case below starts from a saved
    // file.
    Start();
    AddEntries(3);
    Quit();
    struct Case {
      const char* script;
      bool closes;
      QString text;  // of the first entry at the next start
    };
    // The cases run in this order on the same file. "edit-close" saves the text "t *", and "bogus"
    // changes nothing, so its expected text "t *" is carried over from the case before it.
    for (const Case& c : {Case{"shown", true, "t"}, Case{"edit-close", true, "t *"}, Case{"bogus", false, "t *"}}) {
      Start();
      StartSessionScript(Main(), c.script);
      if (c.closes) {
        // QTRY keeps polling, because the script closes the window later, from the event loop,
        // after the list is shown.
        QTRY_VERIFY2(!Main().isVisible(), c.script);
      } else {
        // Gives a script the album does not know a tenth of a second to act, then checks that the
        // window is still there.
        QTest::qWait(100);
        QVERIFY2(Main().isVisible(), c.script);
      }
      Quit();
      Start();
      // The first entry by title is the current one after a start. Its text tells whether the
      // script's edit was saved.
      QCOMPARE(Current().title, QStringLiteral("Tétel 01"));
      QCOMPARE(Current().text, c.text);
      QCOMPARE(Titles().size(), 3);
      Quit();
    }
  }

  void firstRunCreatesTheCatalogueAndClosingWritesIt() {
    // A fresh temporary folder has no Data subfolder, so this start is the album's very first run.
    QVERIFY(!QFileInfo::exists(Folder() + "/Data"));
    Start();
    QCOMPARE(QApplication::applicationDisplayName(), QStringLiteral("Mirelka"));
    QVERIFY(QFileInfo(Folder() + "/Data").isDir());
    // Written at once, so that the journal of its changes has a file to extend.
    QCOMPARE(QDir(Folder() + "/Data").entryList(QDir::Files), (QStringList{"vu.db4", "vu.db4.journal"}));
    QVERIFY(Table().Active());
    // A new catalogue gets the table name "fans". The other-table test shows that a loaded file
    // keeps its own table name instead.
    QCOMPARE(Table().TableName(), std::string("fans"));
    QCOMPARE(Table().IndexName(), std::string("ByTitle"));
    QCOMPARE(Table().IndexDefs().Count(), 1);
    const platform::TIndexDef& index = Table().IndexDefs()[0];
    QCOMPARE(index.Name(), std::string("ByTitle"));
    // Title followed by RecID makes every key unique even when titles are equal.
    // equalTitlesKeepTheirInsertionOrder relies on this.
    QCOMPARE(platform::SplitFieldNames(index.Fields()), (std::vector<std::string>{"Title", "RecID"}));
    QVERIFY(index.Options() == platform::TIndexOptions{platform::ixPrimary});
    {
      // Created with its key: the primary index is enforced by a key constraint.
      halvex::THalvexDatabaseData* memory =
          halvex::DatabaseList().Find(halvex::THalvexDatabaseKind::InMemory, "MEMORY");
      // The constraint check reads the engine's in-memory database named "MEMORY" directly, below
      // the client table, to see what the engine actually enforces.
      QVERIFY(memory != nullptr);
      const halvex::THalvexConstraintDefs& constraints =
          memory->FindTable("fans")->ConstraintManager()->ConstraintDefs();
      QCOMPARE(constraints.Count(), 1);
      QCOMPARE(constraints.Items(0)->ConstraintType(), halvex::kConstraintPrimary);
      QCOMPARE(constraints.Items(0)->Name(), std::string("ByTitle"));
    }
    const std::pair<const char*, platform::TFieldType> fields[] = {{"Title", platform::ftString},
                                                                  {"ImageName", platform::ftString},
                                                                  {"Text", platform::ftMemo},
                                                                  {"RecID", platform::ftAutoInc},
                                                                  {"Image", platform::ftBlob}};
    // The field order matters as well as the types: the loop compares each field by position
    // against the table above.
    QCOMPARE(Table().FieldCount(), 5);
    for (int i = 0; i < 5; ++i) {
      QCOMPARE(Table().Fields()[i].FieldName(), std::string(fields[i].first));
      QCOMPARE(Table().Fields()[i].DataType(), fields[i].second);
    }
    // The string field sizes are 100 characters for the title and 200 for the image name.
    QCOMPARE(Table().FieldByName("Title").Size(), 100);
    QCOMPARE(Table().FieldByName("ImageName").Size(), 200);
    QCOMPARE(Titles(), QStringList());
    QVERIFY(Main().close());
    // After a clean close only the data file remains: the journal of this run's changes is gone
    // once they are in the file.
    QCOMPARE(QDir(Folder() + "/Data").entryList(QDir::Files), QStringList{"vu.db4"});
    // A first run reports nothing through message boxes.
    QVERIFY(harness_->messages.empty());
  }

  void newEntryTakesTitleImageNameAndTextByTheRules_data() {
    QTest::addColumn<QString>("file");
    // A null QString in this column becomes nullopt in the test, so the dialog keeps the title the
    // import wrote. An empty or blank string is typed into the box instead.
    QTest::addColumn<QString>("typedTitle");  // null: keep what the import put there
    QTest::addColumn<QString>("typedText");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("imageName");
    QTest::addColumn<QString>("text");
    // A title box holding only spaces falls back to the imported file name without its extension:
    // "Holiday.jpg" gives the title "Holiday".
    QTest::newRow("blank title box") << "Holiday.jpg" << "   " << "Egy nap." << "Holiday" << "Holiday.jpg" << "Egy nap.";
    QTest::newRow("imported name kept") << "Holiday.jpg" << QString() << "x" << "Holiday" << "Holiday.jpg" << "x";
    // A typed title is stored exactly as typed, with its surrounding spaces.
    QTest::newRow("untrimmed title") << "a.jpg" << "  X  " << "t" << "  X  " << "a.jpg" << "t";
    // Text made only of whitespace is replaced by the fixed placeholder "Nincs szöveg.".
    QTest::newRow("blank text") << "b.jpg" << "B" << " \n\t " << "B" << "b.jpg" << "Nincs szöveg.";
    QTest::newRow("four-letter extension") << "photo.jpeg" << QString() << "t" << "photo." << "photo..jpg" << "t";
    // Accented Hungarian letters must survive the round trip through AnsiToQString and
    // QStringToAnsi, in both the title and a two-line text.
    QTest::newRow("Hungarian text") << "tó.jpg" << "Őszi fák" << "Árvíztűrő\ntükörfúrógép"
                                    << "Őszi fák" << "tó.jpg" << "Árvíztűrő\ntükörfúrógép";
  }
  void newEntryTakesTitleImageNameAndTextByTheRules() {
    QFETCH(QString, file);
    QFETCH(QString, typedTitle);
    QFETCH(QString, typedText);
    QFETCH(QString, title);
    QFETCH(QString, imageName);
    QFETCH(QString, text);
    Start();
    const QString path = Picture(file);
    AddThroughDialog(path, typedTitle.isNull() ? std::nullopt : std::optional(typedTitle), typedText);
    QVERIFY2(harness_->messages.empty(), qPrintable(harness_->MessageTexts().join('|')));
    // Exactly one open-picture dialog was shown, under this caption. It comes from the single
    // import click.
    QCOMPARE(harness_->dialogTitles, QStringList{"Kép importálása"});
    QCOMPARE(Table().RecordCount(), 1);
    // The stored picture must be byte-for-byte the file that was imported, not a re-encoded copy.
    QCOMPARE(Current(), (TEntry{title, imageName, text, ReadFile(path)}));
    QCOMPARE(Titles(), QStringList{title});
    QCOMPARE(MainForm().StatusBar1->currentMessage(), title);
    // The main window decodes the picture asynchronously (see
    // aStoredPictureThatIsNotAJpegIsReportedAndKept), so the size is polled rather than read once.
    QTRY_COMPARE(MainForm().Image1->Picture().size(), QSize(64, 48));
    QCOMPARE(MainForm().Memo1->toPlainText(), text);
    // After OK, focus goes back to the grid.
    QCOMPARE(Main().focusWidget(), static_cast<QWidget*>(MainForm().DBG1));
  }

  void newEntryWithoutAPictureAsksForOneAndWritesNothing() {
    Start();
    InModal([&] { MainForm().btnNew->trigger(); },
            [&](QWidget*) {
              // Only a title is given, with no import, so OK must refuse.
              album_.frmNew->LabeledEdit1().setText("cím");
              QTest::mouseClick(album_.frmNew->Form().btnOK, Qt::LeftButton);
              // After the refusal the dialog is still open; Escape then closes it without adding
              // anything.
              QVERIFY(album_.frmNew->isVisible());
              QTest::keyClick(album_.frmNew, Qt::Key_Escape);
            });
    QCOMPARE(harness_->messages.size(), std::size_t{1});
    QCOMPARE(harness_->messages[0].kind, platform::ui::TMessageKind::Information);
    QCOMPARE(harness_->messages[0].text, QStringLiteral("Adjon képet a rekordhoz."));
    QCOMPARE(Table().RecordCount(), 0);
    // The refused OK leaves no half-made insert behind: the table is browsing again.
    QCOMPARE(Table().State(), platform::dsBrowse);
  }

  void brokenOrVanishedPictureFilesAreReportedAndWriteNothing() {
    Start();
    // Not a JPEG: refused at import, nothing remembered.
    const QString text = Folder() + "/notes.jpg";
    QFile(text).open(QIODevice::WriteOnly);
    QFile textFile(text);
    QVERIFY(textFile.open(QIODevice::WriteOnly));
    textFile.write("plain words");
    textFile.close();
    // A text file with a .jpg name: the import reports an error, then OK reports that there is no
    // picture. That makes the two messages checked below.
    AddThroughDialog(text, std::nullopt, "t");
    QCOMPARE(harness_->messages.size(), std::size_t{2});
    QCOMPARE(harness_->messages[0].kind, platform::ui::TMessageKind::Error);
    QCOMPARE(harness_->messages[1].text, QStringLiteral("Adjon képet a rekordhoz."));
    // The failed import leaves the dialog's picture box empty.
    QVERIFY(album_.frmNew->Image1().Picture().isNull());
    QCOMPARE(Table().RecordCount(), 0);

    // Removed between import and OK: the error shows, the dialog stays, the
    // table is back in browse state without a new record.
    harness_->messages.clear();
    const QString gone = Picture("gone.jpg");
    InModal([&] { MainForm().btnNew->trigger(); },
            [&](QWidget*) {
              harness_->files.push_back(gone);
              QTest::mouseClick(album_.frmNew->Form().btnImage, Qt::LeftButton);
              // The file disappears after a successful import, so the failure can only come when
              // OK reads the file again.
              QFile::remove(gone);
              QTest::mouseClick(album_.frmNew->Form().btnOK, Qt::LeftButton);
              QVERIFY(album_.frmNew->isVisible());
              album_.frmNew->reject();
            });
    QCOMPARE(harness_->messages.size(), std::size_t{1});
    QCOMPARE(harness_->messages[0].kind, platform::ui::TMessageKind::Error);
    // The error text names the missing file.
    QVERIFY(harness_->messages[0].text.contains("gone.jpg"));
    QCOMPARE(Table().RecordCount(), 0);
    QCOMPARE(Table().State(), platform::dsBrowse);
    // White is the grid's colour when not editing (see
    // theGridFollowsTheTableAndColoursWhileEditing), so the table left the insert state.
    QCOMPARE(MainForm().DBG1->Color(), QColor(Qt::white));
  }

  // Walks three edits of one entry: a new text with a blank title, a new picture with a new title
  // and a blank text, and an Escape that discards its changes.
  void editingKeepsOrReplacesThePicture() {
    Start();
    const QString first = Picture("first.jpg", QSize(64, 48));
    AddThroughDialog(first, QString("Régi cím"), "régi szöveg");
    const QByteArray firstBytes = ReadFile(first);

    // Without a new picture, with a blank title box.
    InModal([&] { MainForm().btnEdit->trigger(); },
            [&](QWidget* modal) {
              QCOMPARE(modal, album_.frmEdit);
              QCOMPARE(album_.frmEdit->LabeledEdit1().text(), QStringLiteral("Régi cím"));
              QCOMPARE(album_.frmEdit->Memo1().toPlainText(), QStringLiteral("régi szöveg"));
              // The edit dialog shows the stored picture at its own size, loaded asynchronously
              // like the main window's.
              QTRY_COMPARE(album_.frmEdit->Image1().Picture().size(), QSize(64, 48));
              album_.frmEdit->LabeledEdit1().setText("  ");
              album_.frmEdit->Memo1().setPlainText("új szöveg");
              QTest::mouseClick(album_.frmEdit->Form().btnOK, Qt::LeftButton);
            });
    // A blank title box keeps the old title, and with no new import the image name and the picture
    // bytes stay as they were.
    QCOMPARE(Current(), (TEntry{"Régi cím", "first.jpg", "új szöveg", firstBytes}));

    // With a new picture: its bytes and its full path.
    const QString second = Picture("second.jpg", QSize(30, 20), Qt::red);
    InModal([&] { MainForm().btnEdit->trigger(); },
            [&](QWidget*) {
              harness_->files.push_back(second);
              QTest::mouseClick(album_.frmEdit->Form().btnImage, Qt::LeftButton);
              // In the edit dialog, importing a picture does not overwrite the title box.
              QCOMPARE(album_.frmEdit->LabeledEdit1().text(), QStringLiteral("Régi cím"));
              album_.frmEdit->LabeledEdit1().setText("Új cím");
              album_.frmEdit->Memo1().setPlainText(" ");
              QTest::mouseClick(album_.frmEdit->Form().btnOK, Qt::LeftButton);
            });
    // A single space counts as blank text and gets the placeholder. The image name becomes the
    // full path `second`, not just the file name.
    QCOMPARE(Current(), (TEntry{"Új cím", second, "Nincs szöveg.", ReadFile(second)}));
    QTRY_COMPARE(MainForm().Image1->Picture().size(), QSize(30, 20));
    QCOMPARE(MainForm().StatusBar1->currentMessage(), QStringLiteral("Új cím"));

    // Esc leaves everything as it was.
    InModal([&] { MainForm().btnEdit->trigger(); },
            [&](QWidget*) {
              album_.frmEdit->LabeledEdit1().setText("eldobott");
              QTest::keyClick(album_.frmEdit, Qt::Key_Escape);
            });
    // Escape discards the typed title, so the title from the second edit stays.
    QCOMPARE(Current().title, QStringLiteral("Új cím"));
    QVERIFY(harness_->messages.empty());
  }

  void theListFollowsTheTitlesNotTheOrderOfAdding() {
    Start();
    // The titles are added out of order, and all of them reuse one picture file name, so only the
    // titles decide the order.
    for (const char* title : {"Öröm", "béka", "Alma", "Cékla", "ablak"})
      AddThroughDialog(Picture("p.jpg"), QString(title), "t");
    // The expected order treats case and accents as a collation does: "ablak" comes before "Alma",
    // "béka" before "Cékla", and "Öröm" comes last.
    const QStringList expected{"ablak", "Alma", "béka", "Cékla", "Öröm"};
    QCOMPARE(Titles(), expected);
    // The order survives closing and the next start.
    Quit();
    Start();
    QCOMPARE(Titles(), expected);
    // Moving the table to its last record shows that the table's own index order matches the grid.
    Table().Last();
    QCOMPARE(AnsiToQString(Table().FieldByName("Title").AsString()), QStringLiteral("Öröm"));
  }

  void equalTitlesKeepTheirInsertionOrder() {
    Start();
    // Three equal titles follow one different title, so the ties can only be broken by RecID.
    for (const char* title : {"Béka", "Alma", "Alma", "Alma"}) AddThroughDialog(Picture("p.jpg"), QString(title), "t");
    std::vector<int> almaIds;
    for (Table().First(); !Table().EOF_(); Table().Next())
      if (Table().FieldByName("Title").AsString() == "Alma") almaIds.push_back(Table().FieldByName("RecID").AsInteger());
    QCOMPARE(almaIds.size(), std::size_t{3});
    // The index is Title then RecID, and RecID counts up with each insert, so entries with equal
    // titles come out in the order they were added.
    QVERIFY(std::is_sorted(almaIds.begin(), almaIds.end()));
    QCOMPARE(Titles().count("Alma"), 3);
  }

  void deletingRemovesTheCurrentEntryAndIsQuietOnAnEmptyTable() {
    Start();
    AddThroughDialog(Picture("a.jpg"), QString("A"), "t");
    AddThroughDialog(Picture("b.jpg"), QString("B"), "t");
    Table().First();
    // First moves the table to the first title in index order. That entry is the one the delete
    // removes, and the other one is what should remain.
    const QString kept = AnsiToQString(Table().FieldByName("Title").AsString()) == "A" ? "B" : "A";
    MainForm().btnDelete->trigger();
    QCOMPARE(Titles(), QStringList{kept});
    MainForm().btnDelete->trigger();
    QCOMPARE(Titles(), QStringList());
    // A third delete on an empty table must raise no message and no error.
    MainForm().btnDelete->trigger();
    QCOMPARE(Table().RecordCount(), 0);
    QVERIFY(harness_->messages.empty());
  }

  void closingSavesAndTheNextRunShowsTheSameEntries() {
    Start();
    AddThroughDialog(Picture("egy.jpg", QSize(40, 30)), QString("Egy"), "első");
    AddThroughDialog(Picture("ketto.jpg", QSize(50, 20)), QString("Kettő"), "második");
    // Snapshots every entry, including the picture bytes, so the next run can be compared field by
    // field.
    const std::vector<TEntry> before = AllEntries();
    QCOMPARE(before.size(), std::size_t{2});
    Quit();
    const QByteArray saved = ReadFile(DataFile());
    QVERIFY(!saved.isEmpty());

    // Closing writes the changes into the data file and removes the journal.
    QVERIFY(!QFile::exists(DataFile() + ".journal"));

    Start();
    QCOMPARE(AllEntries(), before);
    QCOMPARE(Titles().size(), 2);
    // A run without changes leaves the file as it was, and no journal.
    const QDateTime written = QFileInfo(DataFile()).lastModified();
    // Waits a little so that a rewrite during the close below would leave a different modification
    // time.
    QTest::qWait(20);
    Quit();
    // Same bytes and same timestamp: a run with no changes does not rewrite the file.
    QCOMPARE(ReadFile(DataFile()), saved);
    QCOMPARE(QFileInfo(DataFile()).lastModified(), written);
    QCOMPARE(QDir(Folder() + "/Data").entryList(QDir::Files), QStringList{"vu.db4"});
    QVERIFY(harness_->messages.empty());
  }

  // Each change is in the journal before the action that made it ends: a
  // killed album loses none, and the next start replays them; the close
  // after that writes them into the file and removes the journal.
  void aKilledAlbumKeepsADeletedEntryDeleted() {
    // Builds a three-entry file, then lets the child delete "Tétel 01" and kills it before it can
    // save.
    Start();
    AddEntries(3);
    Quit();
    const QByteArray saved = ReadFile(DataFile());
    const QStringList said = RunAlbumAndKill({"delete"}, "deleted Tétel 01");
    QVERIFY2(said.contains("deleted Tétel 01"), qPrintable(said.join('|')));
    QCOMPARE(ReadFile(DataFile()), saved);  // the kill came before any save
    // The deletion survives only in the journal; the data file still holds all three entries.
    QVERIFY(QFile::exists(DataFile() + ".journal"));

    Start();
    QCOMPARE(Titles(), (QStringList{"Tétel 02", "Tétel 03"}));
    // Replaying a whole journal is not something to tell the user about.
    QVERIFY(Main().LoadNoticeLabel().isHidden());
    Quit();
    // The close after the replay writes the deletion into the data file, so the file now differs
    // from the saved copy.
    QVERIFY(ReadFile(DataFile()) != saved);
    QCOMPARE(QDir(Folder() + "/Data").entryList(QDir::Files), QStringList{"vu.db4"});
    Start();
    QCOMPARE(Titles(), (QStringList{"Tétel 02", "Tétel 03"}));
    QVERIFY(harness_->messages.empty());
  }

  // A journal whose last record a crash cut short: what is whole is
  // replayed, the rest is kept aside beside it, and the status bar says so.
  void aJournalCutShortIsReplayedToItsLastWholeChangeAndItsTailKept() {
    // Produces the same killed-delete journal as the test above, then damages its end.
    Start();
    AddEntries(3);
    Quit();
    QVERIFY(RunAlbumAndKill({"delete"}, "deleted Tétel 01").contains("deleted Tétel 01"));
    {
      // The torn start lies where the next record would: behind the last
      // whole one, over any zeros the killed journal kept ahead of it.
      const std::string path = (DataFile() + ".journal").toStdString();
      halvex::THalvexJournalReader reader(path);
      halvex::THalvexJournalRecord record;
      // Reads every whole record so that WholeEnd points just past the last complete one.
      while (reader.Next(record)) {
      }
      QFile journal(DataFile() + ".journal");
      QVERIFY(journal.open(QIODevice::ReadWrite));
      // Cutting the file at WholeEnd drops whatever trailing bytes the killed journal had. The
      // torn bytes then start exactly where the next record would.
      QVERIFY(journal.resize(reader.WholeEnd()));
      QVERIFY(journal.seek(reader.WholeEnd()));
      journal.write(QByteArray("\x40\x00\x00\x00\x01torn", 9));  // a record's start, no more
    }
    Start();
    // The whole delete record is still replayed, so "Tétel 01" is gone.
    QCOMPARE(Titles(), (QStringList{"Tétel 02", "Tétel 03"}));
    const QLabel& notice = Main().LoadNoticeLabel();
    QVERIFY(!notice.isHidden());
    QVERIFY2(notice.text().startsWith(QStringLiteral("A változásnapló olvashatatlan részét félretettük: vu.db4.journal.")),
             qPrintable(notice.text()));
    // The torn tail is saved as a file whose name starts with "vu.db4.journal.", and exactly one
    // such file appears.
    const QStringList kept = QDir(Folder() + "/Data").entryList({"vu.db4.journal.*"}, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QVERIFY2(notice.text().endsWith(kept[0]), qPrintable(notice.text()));
    // The set-aside file holds exactly the nine bytes appended above, no more and no less.
    QCOMPARE(ReadFile(Folder() + "/Data/" + kept[0]), QByteArray("\x40\x00\x00\x00\x01torn", 9));
    QVERIFY2(harness_->messages.empty(), qPrintable(harness_->MessageTexts().join('|')));
    Quit();
    // The close removes the journal but keeps the set-aside tail beside the data file.
    QCOMPARE(QDir(Folder() + "/Data").entryList(QDir::Files), (QStringList{"vu.db4", kept[0]}));
    Start();
    QCOMPARE(Titles(), (QStringList{"Tétel 02", "Tétel 03"}));
    // The following start has nothing to report, because the tail was already set aside.
    QVERIFY(Main().LoadNoticeLabel().isHidden());
  }

  // A journal the album cannot take (another process holds it) says
  // nothing about the data file: the start ends with the engine's message,
  // and neither file is set aside or changed.
  void aJournalHeldElsewhereEndsTheStartAndKeepsBothFiles() {
    Start();
    // Two entries, then a killed delete of "Tétel 01", leave a journal that has not yet been
    // replayed.
    AddEntries(2);
    Quit();
    QVERIFY(RunAlbumAndKill({"delete"}, "deleted Tétel 01").contains("deleted Tétel 01"));
    const QByteArray saved = ReadFile(DataFile());
    const QByteArray journal = ReadFile(DataFile() + ".journal");
    {
      // Opens the journal outside the album and takes an exclusive flock on it. LOCK_NB makes the
      // lock attempt fail at once instead of waiting.
      const int fd = ::open(QFile::encodeName(DataFile() + ".journal").constData(), O_RDONLY | O_CLOEXEC);
      QVERIFY(fd >= 0);
      QVERIFY(::flock(fd, LOCK_EX | LOCK_NB) == 0);
      // RunGuarded returns false because the start threw, and it reports the error through the
      // message box hook that the harness records.
      QVERIFY(!platform::ui::RunGuarded(nullptr, [&] { album_ = CreateAlbum(Folder()); }));
      ::close(fd);
    }
    // The failed start leaves no main window.
    QVERIFY(!album_.frmMain);
    QCOMPARE(harness_->messages.size(), std::size_t{1});
    QVERIFY2(harness_->messages[0].text.contains("Native error: 309"), qPrintable(harness_->messages[0].text));
    // Neither file is renamed or removed.
    QCOMPARE(QDir(Folder() + "/Data").entryList(QDir::Files), (QStringList{"vu.db4", "vu.db4.journal"}));
    QCOMPARE(ReadFile(DataFile()), saved);
    QCOMPARE(ReadFile(DataFile() + ".journal"), journal);
    harness_->messages.clear();
    // Once the descriptor is closed the lock is released, so this start replays the journal and
    // leaves only "Tétel 02".
    Start();
    QCOMPARE(Titles(), QStringList{"Tétel 02"});
  }

  void aKilledImportKeepsEveryPictureImportedBeforeTheKill_data() {
    QTest::addColumn<bool>("betweenPictures");
    QTest::newRow("killed between two pictures") << true;
    QTest::newRow("killed while a picture goes in") << false;
  }
  void aKilledImportKeepsEveryPictureImportedBeforeTheKill() {
    QFETCH(bool, betweenPictures);
    // One saved entry, so the killed import adds to an existing catalogue.
    Start();
    AddEntries(1);
    Quit();
    const QString pictures = Folder() + "/kepek";
    QVERIFY(QDir().mkpath(pictures));
    QStringList names;
    for (int i = 1; i <= 8; ++i) {
      names << QStringLiteral("kep%1").arg(i);
      // Each picture gets its own size and hue, so every file has different bytes and a mix-up
      // between entries would show.
      WriteJpeg(pictures + "/" + names.back() + ".jpg", QSize(300 + i, 200), QColor::fromHsv(i * 40, 200, 200));
    }
    // "paused" is the line the child prints between pictures; "imported 3" comes while later
    // pictures are still going in.
    const QString last = betweenPictures ? "paused" : "imported 3";
    const QStringList said = RunAlbumAndKill({"import", pictures, "5"}, last);
    QVERIFY2(said.contains(last), qPrintable(said.join('|')));
    // Counts the child's "imported …" lines to learn how many pictures it reported as finished
    // before the kill.
    const int imported = static_cast<int>(said.filter(QRegularExpression("^imported ")).size());
    if (betweenPictures) QCOMPARE(imported, 5);
    QVERIFY(imported >= 3);

    Start();
    const QStringList titles = Titles();
    // Each picture reported as imported must be listed after the restart, under its file's base
    // name.
    for (int i = 0; i < imported; ++i) QVERIFY2(titles.contains(names[i]), qPrintable(titles.join('|')));
    QVERIFY(titles.contains("Tétel 01"));
    // What may be there beyond them is the picture the kill met, whole.
    QVERIFY2(titles.size() <= 1 + imported + 1, qPrintable(titles.join('|')));
    for (const TEntry& entry : AllEntries())
      if (entry.title != "Tétel 01")
        QCOMPARE(entry.picture, ReadFile(pictures + "/" + entry.title + ".jpg"));
    QVERIFY(harness_->messages.empty());
  }

  void aDataFileOfAnotherTableNameLoadsAndIsSavedUnderIt() {
    QVERIFY(QDir().mkpath(Folder() + "/Data"));
    {
      // A separate table writes a catalogue file under another table name, with the album's five
      // fields but no title index.
      halvex::THalvexTable other;
      other.SetDatabaseName("MEMORY");
      other.SetTableName("kedvencek");
      other.FieldDefs().Add("Title", platform::ftString, 100);
      other.FieldDefs().Add("ImageName", platform::ftString, 200);
      other.FieldDefs().Add("Text", platform::ftMemo);
      other.FieldDefs().Add("RecID", platform::ftAutoInc);
      other.FieldDefs().Add("Image", platform::ftBlob);
      other.Open();
      other.Insert();
      other.FieldByName("Title").SetAsString("Kedvenc");
      // The second insert below also gets no picture.
      other.Post();  // no picture: the Image field stays null
      other.Insert();
      other.FieldByName("Title").SetAsString("Alma");
      other.Post();
      other.Close();
      other.SaveToFile(QFile::encodeName(DataFile()).toStdString(), 1, 9);
      // Drops the table from the in-memory database once the file is written. The data reaches the
      // album only through the file.
      other.DeleteTable();
    }
    // The file has no title index: the album builds one, and lists by title.
    Start();
    // The album keeps the table name the file carries instead of renaming it "fans".
    QCOMPARE(Table().TableName(), std::string("kedvencek"));
    QCOMPARE(Titles(), (QStringList{"Alma", "Kedvenc"}));
    // After loading, the current entry is the first by title, and the status bar shows that title.
    QCOMPARE(MainForm().StatusBar1->currentMessage(), QStringLiteral("Alma"));
    QVERIFY(MainForm().Image1->Picture().isNull());
    Quit();
    Start();
    QCOMPARE(Table().TableName(), std::string("kedvencek"));
    QCOMPARE(Titles(), (QStringList{"Alma", "Kedvenc"}));
    // The title index the album added at load is saved with the file and is there at the next
    // start.
    QVERIFY(Table().IndexDefs().IndexOf("ByTitle") >= 0);
    QVERIFY(harness_->messages.empty());
  }

  void aFailedSaveKeepsTheFileAndTheWindow_data() {
    QTest::addColumn<bool>("stopHalfway");
    QTest::newRow("temporary file's place taken") << false;
    QTest::newRow("stopped halfway through writing") << true;
  }
  void aFailedSaveKeepsTheFileAndTheWindow() {
    QFETCH(bool, stopHalfway);
    Start();
    // The first run saves one entry normally, so a good file exists.
    AddThroughDialog(Picture("a.jpg"), QString("A"), "t");
    QVERIFY(Main().close());
    // The bytes of the good save, which the failed save must leave untouched.
    const QByteArray previous = ReadFile(DataFile());
    album_ = TAlbum();
    Start();
    AddThroughDialog(Picture("b.jpg"), QString("B"), "t");
    // The later close fails in one of two ways: the progress hook aborts the export partway, or a
    // directory blocks the place of the temporary file.
    if (stopHalfway) {
      // The first entry is written to the temporary file, then the save stops.
      TCatalogueProgress::Hook = [](halvex::THalvexTableOperation operation, double progress, bool& abort) {
        // Aborts only while the export is under way: not at its start report (progress 0) and not
        // at its last report (progress 100).
        if (operation == halvex::tbopExport && progress > 0 && progress < 100) abort = true;
      };
    } else {
      // A directory at the temporary file's path, "vu.db4.new", makes the save fail before the
      // data file is touched.
      QVERIFY(QDir().mkdir(DataFile() + ".new"));
    }
    // close returns false, and the window and its table stay open, so the user loses nothing.
    QVERIFY(!Main().close());
    QVERIFY(Main().isVisible());
    QCOMPARE(harness_->messages.size(), std::size_t{1});
    QCOMPARE(harness_->messages[0].kind, platform::ui::TMessageKind::Error);
    QCOMPARE(ReadFile(DataFile()), previous);
    QVERIFY(Table().Active());
    // Both entries are still in the open table.
    QCOMPARE(Titles().size(), 2);
    // The user clears the way and closes again.
    if (stopHalfway) {
      QVERIFY2(harness_->messages[0].text.contains("10460"), qPrintable(harness_->messages[0].text));
      // The aborted save deletes its partly written temporary file.
      QVERIFY(!QFile::exists(DataFile() + ".new"));
      TCatalogueProgress::Hook = nullptr;
    } else {
      QDir().rmdir(DataFile() + ".new");  // the failed save may have cleared it
    }
    Quit();
    Start();
    // With the obstacle gone, the next close saves both entries.
    QCOMPARE(Titles().size(), 2);
  }

  void aSlowSaveShowsItsProgressAndIgnoresAnotherClose_data() {
    QTest::addColumn<int>("request");
    // One row per way of asking to close, taken from kCloseRequests, so all four routes go through
    // the same checks.
    for (int i = 0; i < int(std::size(kCloseRequests)); ++i) QTest::newRow(kCloseRequests[i].name) << i;
  }
  void aSlowSaveShowsItsProgressAndIgnoresAnotherClose() {
    QFETCH(int, request);
    Start();
    // Twenty entries make the export report several times, which Advanced needs in order to see
    // the bar rise.
    const QStringList titles = AddEntries(20);
    // Holds up the first export report past the delay at which the progress window opens, and
    // records the window at each later report.
    TSlowWork save(halvex::tbopExport);
    bool requestedDuringSave = false;
    bool stayedOpen = false;
    save.whileShown = [&] {
      // Delivered by the progress window's event processing, as a click or
      // the window manager's request would be.
      QTimer::singleShot(0, &Main(), [&] {
        // Checks that the progress window, and not some other modal, is active when the second
        // request arrives.
        requestedDuringSave = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget()) != nullptr;
        kCloseRequests[request].ask(Main());
        // Records right after the request that the window is still visible and that no second
        // export has started.
        stayedOpen = Main().isVisible() && save.started[halvex::tbopExport] == 1;
      });
    };
    // The first close runs the whole save and succeeds.
    QVERIFY(Main().close());
    QVERIFY(save.ranWhileShown);
    QVERIFY(requestedDuringSave);
    QVERIFY(stayedOpen);
    // Exactly one export ran: the second request did not start another save.
    QCOMPARE(save.started[halvex::tbopExport], 1);
    QVERIFY(!save.captions.isEmpty());
    // Every recorded report shows the saving caption.
    for (const QString& caption : save.captions) QCOMPARE(caption, QStringLiteral("A katalógus mentése\u2026"));
    QVERIFY2(save.Advanced(), qPrintable(save.Bar()));
    // Once the save finishes, the first close still takes effect.
    QVERIFY(!Main().isVisible());
    // The finished save leaves no temporary file.
    QVERIFY(!QFile::exists(DataFile() + ".new"));
    QVERIFY2(harness_->messages.empty(), qPrintable(harness_->MessageTexts().join('|')));
    album_ = TAlbum();  // closed already: no second save on the way out
    Quit();
    Start();
    // Every entry, in order, survived the save.
    QCOMPARE(Titles(), titles);
  }

  void aSlowLoadShowsItsProgressAndLetsNothingIn() {
    Start();
    const QStringList titles = AddEntries(20);
    Quit();
    const QByteArray saved = ReadFile(DataFile());
    // This time the import is held up, so the progress window shows while the next Start loads the
    // file.
    TSlowWork load(halvex::tbopImport);
    bool requestedDuringLoad = false;
    // Starts as true so that the check below passes only if the close attempt made during the load
    // actually returned false.
    bool closed = true;
    load.whileShown = [&] {
      // The main window exists but is not shown yet, nor are the dialogs.
      auto* main = qobject_cast<TfrmMain*>(QApplication::activeModalWidget()->parentWidget());
      QVERIFY(main);
      QTimer::singleShot(0, main, [&, main] {
        requestedDuringLoad = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget()) != nullptr;
        // New, delete and close are all tried from inside the load. None of them may open a
        // dialog, remove an entry or end the start.
        main->Form().btnNew->trigger();
        main->Form().btnDelete->trigger();
        closed = main->close();
      });
    };
    Start();
    QVERIFY(load.ranWhileShown);
    QVERIFY(requestedDuringLoad);
    QVERIFY(!closed);
    // One load, and no save started by the refused close attempt.
    QCOMPARE(load.started[halvex::tbopImport], 1);
    QCOMPARE(load.started[halvex::tbopExport], 0);
    QVERIFY(!load.captions.isEmpty());
    for (const QString& caption : load.captions) QCOMPARE(caption, QStringLiteral("A katalógus betöltése\u2026"));
    QVERIFY2(load.Advanced(), qPrintable(load.Bar()));
    QVERIFY2(harness_->messages.empty(), qPrintable(harness_->MessageTexts().join('|')));
    // After the load, no modal window is left, not even a dialog the refused new action might have
    // opened.
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(Main().isVisible());
    QVERIFY(Table().Active());
    QCOMPARE(Titles(), titles);
    // Loading and the refused actions did not rewrite the file.
    QCOMPARE(ReadFile(DataFile()), saved);
  }

  void anUnreadableDataFileIsKeptAsideAndTheUserTold() {
    QVERIFY(QDir().mkpath(Folder() + "/Data"));
    // Text that is not a table stream makes the load fail as damaged data.
    const QByteArray garbage("this is not a table stream at all");
    QFile file(DataFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(garbage);
    file.close();
    Start();
    QCOMPARE(harness_->messages.size(), std::size_t{1});
    const QString prefix = QStringLiteral("Az adatfájl nem tölthető be. Az eredeti fájlt ezen a néven megőriztük: ");
    QVERIFY(harness_->messages[0].text.startsWith(prefix));
    // The rest of the message, after the fixed prefix, is the full path of the kept copy.
    const QString kept = harness_->messages[0].text.mid(prefix.size());
    // The kept copy's name is the data file's path plus a dot, eight digits, a dash and six
    // digits.
    QVERIFY(QRegularExpression("^" + QRegularExpression::escape(DataFile()) + R"(\.\d{8}-\d{6}$)").match(kept).hasMatch());
    QCOMPARE(ReadFile(kept), garbage);
    // A new, empty catalogue is written in the data file's place.
    QVERIFY(ReadFile(DataFile()) != garbage);  // a new, empty catalogue
    QVERIFY(Table().Active());
    QCOMPARE(Table().FieldCount(), 5);
    QCOMPARE(Titles(), QStringList());
    // Adds an entry to the new catalogue, so the close below has a change to save.
    AddThroughDialog(Picture("a.jpg"), QString("Új kezdet"), "t");
    Quit();
    // Saving the new catalogue leaves the kept copy as it was.
    QCOMPARE(ReadFile(kept), garbage);
    harness_->messages.clear();
    Start();
    // The replacement catalogue loads normally at the next start, with no message.
    QCOMPARE(Titles(), QStringList{"Új kezdet"});
    QVERIFY(harness_->messages.empty());
  }

  void aLoadThatRunsOutOfMemoryEndsTheStartAndKeepsTheFileInPlace() {
    Start();
    AddThroughDialog(Picture("a.jpg"), QString("A"), "t");
    Quit();
    const QByteArray saved = ReadFile(DataFile());
    // Room for the windows and the table, not for the pictures.
    halvex::THalvexMemoryManager& memory = halvex::MemoryManager();
    // Sets the limit to 4096 bytes above what is allocated now, so the load fails with an engine
    // exception instead of succeeding.
    memory.SetMemoryLimit(memory.AllocatedBytes() + 4096);
    std::int32_t code = 0;
    try {
      album_ = CreateAlbum(Folder());
    } catch (const halvex::EHalvexException& error) {
      code = error.NativeError();
    }
    // Reset right after the attempt and before any check, because a failing QCOMPARE returns from
    // the test and would otherwise leave the limit in force.
    memory.SetMemoryLimit(0);
    QCOMPARE(code, 30004);
    // Not damaged, so not set aside: the file is where it was, as it was.
    QVERIFY(harness_->messages.empty());
    QCOMPARE(QDir(Folder() + "/Data").entryList(QDir::Files), QStringList{"vu.db4"});
    QCOMPARE(ReadFile(DataFile()), saved);
    Start();
    // Without the limit, the same file loads.
    QCOMPARE(Titles(), QStringList{"A"});
  }

  // A catalogue written where another collation is in force: the list order
  // is rebuilt for this machine while it loads, and the status bar says so;
  // no dialog, and the file stays where it is.
  void aCatalogueSortedUnderAnotherCollationIsResortedAndTheUserTold() {
    // Declared before the locale changes, so its destructor puts back the locale that was in force
    // before the test, whatever happens.
    const TLocaleScope locale;
    platform::SetUserLocale("hu_HU");
    Start();
    // A start with no re-sort leaves the notice label hidden.
    QVERIFY(MainForm().StatusBar1->findChild<QLabel*>("LoadNoticeLabel")->isHidden());
    for (const char* title : {"csiga", "cukor", "cz"}) {
      Table().Insert();
      Table().FieldByName("Title").SetAsString(title);
      Table().Post();
    }
    // Under hu_HU, "cs" sorts as its own letter after "c", so "csiga" comes after "cz".
    QCOMPARE(Titles(), (QStringList{"cukor", "cz", "csiga"}));
    Quit();

    platform::SetUserLocale("");
    Start();
    // Loaded under the other setting, the same titles are re-sorted and "csiga" now comes first.
    QCOMPARE(Titles(), (QStringList{"csiga", "cukor", "cz"}));
    const QLabel& notice = Main().LoadNoticeLabel();
    QVERIFY(!notice.isHidden());
    QCOMPARE(notice.text(), QStringLiteral("A lista rendezését a gép nyelvi beállításához igazítottuk."));
    // The tooltip names the index that was rebuilt.
    QVERIFY2(notice.toolTip().contains("'ByTitle'"), qPrintable(notice.toolTip()));
    QVERIFY2(harness_->messages.empty(), qPrintable(harness_->MessageTexts().join('|')));
    // The re-sort is recorded in a journal beside the data file; the data file is not set aside.
    QCOMPARE(QDir(Folder() + "/Data").entryList(QDir::Files), (QStringList{"vu.db4", "vu.db4.journal"}));
    Quit();
    // Saved in this order at close, though nothing else changed: the next
    // start has nothing to tell.
    Start();
    // The close saved the new order, so nothing is re-sorted at this start.
    QVERIFY(Main().LoadNoticeLabel().isHidden());
    QCOMPARE(Titles(), (QStringList{"csiga", "cukor", "cz"}));
  }

  // A unique key of the catalogue that this machine's collation makes
  // collide (Hungarian "ccs" is a doubled "cs", like "cscs" when case is
  // ignored): the start fails with the engine's message, shown as the
  // program shows it, and the file is neither set aside nor overwritten.
  void aKeyTheCollationMakesCollideEndsTheStartAndKeepsTheFile() {
    const TLocaleScope locale;
    platform::SetUserLocale("");
    Start();
    // Closed so the index can be added, then reopened with it.
    Table().Close();
    // A unique, case-insensitive index on Title alone: two titles that compare equal under the
    // collation break this index.
    Table().AddIndex("Once", "Title", {platform::ixUnique, platform::ixCaseInsensitive});
    Table().Open();
    // Under the locale set at the top of the test the two titles differ, so both posts succeed.
    for (const char* title : {"ccs", "cscs"}) {
      Table().Insert();
      Table().FieldByName("Title").SetAsString(title);
      Table().Post();
    }
    Quit();
    const QByteArray saved = ReadFile(DataFile());

    platform::SetUserLocale("hu_HU");
    // Under hu_HU the same two keys collide while the file loads; RunGuarded returns false and the
    // start fails.
    QVERIFY(!platform::ui::RunGuarded(nullptr, [&] { album_ = CreateAlbum(Folder()); }));
    QVERIFY(!album_.frmMain);
    QCOMPARE(harness_->messages.size(), std::size_t{1});
    const QString& message = harness_->messages[0].text;
    // The message names the table, both keys, the index and the engine's error number.
    for (const char* part : {"'fans'", "('ccs')", "('cscs')", "'Once'", "Native error: 30960"})
      QVERIFY2(message.contains(QString::fromUtf8(part)), qPrintable(message));
    // The failed start neither sets the file aside nor writes a journal.
    QCOMPARE(QDir(Folder() + "/Data").entryList(QDir::Files), QStringList{"vu.db4"});
    QCOMPARE(ReadFile(DataFile()), saved);

    harness_->messages.clear();
    platform::SetUserLocale("");
    Start();
    // Under the first locale again, the untouched file loads both entries.
    QCOMPARE(Titles(), (QStringList{"ccs", "cscs"}));
    QVERIFY(harness_->messages.empty());
  }

  void aStoredPictureThatIsNotAJpegIsReportedAndKept() {
    Start();
    AddThroughDialog(Picture("a.jpg"), QString("A"), "t");
    Table().Edit();
    {
      // Writes ten bytes that are not a JPEG over the stored picture; the inner block ends the
      // stream before Post.
      halvex::THalvexBlobStream stream(Table().FieldByName("Image"), platform::bmWrite);
      stream.Write("not a jpeg", 10);
    }
    Table().Post();
    harness_->messages.clear();
    // Called directly, the way scrolling to a record does, so the main window decodes the changed
    // picture.
    Main().HalvexTable1AfterScroll();
    // Told when the decoder, off the interface thread, gives up.
    QTRY_COMPARE(harness_->messages.size(), std::size_t{1});
    QCOMPARE(harness_->messages[0].kind, platform::ui::TMessageKind::Error);
    // The failed decode leaves the picture box empty, while the title and the stored bytes stay.
    QVERIFY(MainForm().Image1->Picture().isNull());
    QCOMPARE(MainForm().StatusBar1->currentMessage(), QStringLiteral("A"));
    QCOMPARE(Current().picture, QByteArray("not a jpeg"));
  }

  void theGridFollowsTheTableAndColoursWhileEditing() {
    Start();
    AddThroughDialog(Picture("a.jpg"), QString("A"), "első");
    AddThroughDialog(Picture("b.jpg"), QString("B"), "második");
    platform::ui::TDBGrid& grid = *MainForm().DBG1;
    // The row is taken from the grid's titles, so the test does not depend on the order of adding.
    const int rowOfA = Titles().indexOf("A");
    // Choosing a row in the grid moves the table, and the status bar and memo follow.
    grid.setCurrentIndex(grid.model()->index(rowOfA, 0));
    QCOMPARE(MainForm().StatusBar1->currentMessage(), QStringLiteral("A"));
    QCOMPARE(MainForm().Memo1->toPlainText(), QStringLiteral("első"));
    Table().Last();
    // The other direction: moving the table moves the grid's current row.
    QCOMPARE(grid.currentIndex().row(), Titles().size() - 1);

    QCOMPARE(grid.Color(), QColor(Qt::white));
    Table().Edit();
    // The grid changes colour while the table is in the edit or insert state, and goes back to
    // white on Cancel.
    QCOMPARE(grid.Color(), QColor(0xA6, 0xCA, 0xF0));
    Table().Cancel();
    QCOMPARE(grid.Color(), QColor(Qt::white));
    Table().Insert();
    QCOMPARE(grid.Color(), QColor(0xA6, 0xCA, 0xF0));
    Table().Cancel();
    QCOMPARE(grid.Color(), QColor(Qt::white));
  }

  void popUpMenusFollowTheirRules_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("select");
    QTest::addColumn<bool>("clipboardText");
    // The four rows cover text with and without a selection, combined with an empty clipboard or
    // one holding text.
    QTest::newRow("empty box, empty clipboard") << "" << false << false;
    QTest::newRow("text, no selection, clipboard text") << "szöveg" << false << true;
    QTest::newRow("text selected, empty clipboard") << "szöveg" << true << false;
    QTest::newRow("text selected, clipboard text") << "szöveg" << true << true;
  }
  void popUpMenusFollowTheirRules() {
    QFETCH(QString, text);
    QFETCH(bool, select);
    QFETCH(bool, clipboardText);
    Start();
    if (clipboardText)
      QGuiApplication::clipboard()->setText("vágólap");
    else
      QGuiApplication::clipboard()->clear();
    // The select-all items depend only on whether the box has any text.
    const bool hasText = !text.isEmpty();

    // The main window's read-only memo.
    MainForm().Memo1->setPlainText(text);
    if (select) MainForm().Memo1->selectAll();
    Main().PopupMenu1Popup();
    // On the read-only memo, select all needs text, and copy needs a selection within that text.
    QCOMPARE(MainForm().mnuSelectAll->isEnabled(), hasText);
    QCOMPARE(MainForm().mnuCopy->isEnabled(), select && hasText);
    // This menu has three actions; the dialogs' menus below have seven.
    QCOMPARE(Main().PopupMenu1().actions().size(), 3);

    // Both boxes of both dialogs.
    for (auto* dialog : {static_cast<QDialog*>(album_.frmNew), static_cast<QDialog*>(album_.frmEdit)}) {
      auto* line = dialog->findChild<QLineEdit*>("LabeledEdit1");
      auto* memo = dialog->findChild<QPlainTextEdit*>("Memo1");
      line->setText(text);
      memo->setPlainText(text);
      if (select) {
        line->selectAll();
        memo->selectAll();
      } else {
        // Only the line box needs an explicit deselect. The memo's setPlainText just above leaves
        // it with no selection.
        line->deselect();
      }
      struct Menu {
        const char* name;
        const char* items[4];
      };
      const Menu menus[] = {{"PopupMenu1", {"mnuCut", "mnuCopy", "mnuPaste", "mnuSelectAll"}},
                            {"PopupMenu2", {"MenuItem1", "MenuItem3", "MenuItem5", "MenuItem7"}}};
      if (album_.frmNew == dialog) {
        album_.frmNew->PopupMenu1Popup();
        album_.frmNew->PopupMenu2Popup();
      } else {
        album_.frmEdit->PopupMenu1Popup();
        album_.frmEdit->PopupMenu2Popup();
      }
      for (const Menu& menu : menus) {
        const QMenu* popup = dialog->findChild<QMenu*>(menu.name);
        QVERIFY(popup);
        // Four items and three separators alternate, so the items sit at positions 0, 2, 4 and 6.
        QCOMPARE(popup->actions().size(), 7);  // with the three separators
        // Cut and copy need selected text, paste needs text on the clipboard, and select all needs
        // any text.
        const bool expected[] = {select && hasText, select && hasText, clipboardText, hasText};
        for (int i = 0; i < 4; ++i) {
          const QAction* item = dialog->findChild<QAction*>(menu.items[i]);
          QVERIFY2(item->isEnabled() == expected[i], menu.items[i]);
          // Checks that each item is where it belongs, at position 2 × i in its menu.
          QCOMPARE(popup->actions()[2 * i], item);
        }
      }
    }
  }

  void resizingSplitsThePanelsInHalves_data() {
    QTest::addColumn<QSize>("size");
    // Odd sizes check that the halves use integer division: a width of 701 gives half of 701,
    // which is 350.
    QTest::newRow("odd") << QSize(701, 503);
    QTest::newRow("even") << QSize(800, 600);
    QTest::newRow("small odd") << QSize(333, 221);
  }
  void resizingSplitsThePanelsInHalves() {
    QFETCH(QSize, size);
    Start();
    Main().resize(size);
    QTRY_COMPARE(Main().size(), size);
    // Lets the layout settle after the resize before the panels are measured.
    QApplication::processEvents();
    const QWidget& panelMain = *MainForm().PanelMain;
    // The top panel takes half the main panel's height, and the left panel half its width.
    QCOMPARE(MainForm().PanelTop->height(), panelMain.height() / 2);
    QCOMPARE(MainForm().PanelLeft->width(), panelMain.width() / 2);
    // The grid's single column fills the left panel's width.
    QCOMPARE(MainForm().DBG1->columnWidth(0), panelMain.width() / 2);
  }

  void theFullSizeWindowFitsThePictureAndClosesOnADoubleClick() {
    Start();
    AddThroughDialog(Picture("kicsi.jpg", QSize(100, 80)), QString("Kicsi kép"), "t");
    bool shown = false;
    // The double click opens the full-size window modally, so the checks run inside that modal
    // through InModal.
    InModal([&] { emit MainForm().Image1->DoubleClicked(); },
            [&](QWidget* modal) {
              shown = true;
              QCOMPARE(modal, album_.frmFull);
              // A 100×80 picture is smaller than the window, which stays 200×150.
              QCOMPARE(album_.frmFull->size(), QSize(200, 150));
              QCOMPARE(album_.frmFull->windowTitle(), QStringLiteral("Kicsi kép"));
              // The window has neither a close button nor a system menu: it closes by double click
              // or through its close action.
              QVERIFY(!(album_.frmFull->windowFlags() & Qt::WindowCloseButtonHint));
              QVERIFY(!(album_.frmFull->windowFlags() & Qt::WindowSystemMenuHint));
              // The picture is centred: (200 − 100) / 2 = 50 and (150 − 80) / 2 = 35.
              QCOMPARE(album_.frmFull->Image1().PictureRect(), QRect(50, 35, 100, 80));
              QTest::mouseDClick(&album_.frmFull->Image1(), Qt::LeftButton);
            });
    QVERIFY(shown);
    QVERIFY(!album_.frmFull->isVisible());

    // A larger picture sets the client size; "Bezár" closes.
    AddThroughDialog(Picture("nagy.jpg", QSize(320, 240)), QString("Nagy"), "t");
    InModal([&] { emit MainForm().Image1->DoubleClicked(); },
            [&](QWidget*) {
              // A 320×240 picture is larger than 200×150, so it sets the window's size.
              QCOMPARE(album_.frmFull->size(), QSize(320, 240));
              album_.frmFull->findChild<QAction*>("mnuClose")->trigger();
            });
    QVERIFY(!album_.frmFull->isVisible());

    // No image name: nothing opens.
    Table().Edit();
    // With the image name cleared, a double click opens nothing.
    Table().FieldByName("ImageName").SetAsString("");
    Table().Post();
    Main().Image1DblClick();
    QVERIFY(!album_.frmFull->isVisible());
  }

  void unscrambleFollowsItsKeySequence_data() {
    QTest::addColumn<QString>("hex");
    QTest::addColumn<uint>("key");
    QTest::addColumn<QString>("plain");
    // An empty input gives an empty result.
    QTest::newRow("empty") << "" << 418273u << "";
    QTest::newRow("home page") << "0C28653C663909C218FEE3A8BD2D9E22" << 418273u << "mirelka.hu/album";
    QTest::newRow("lower case digits") << "0c28653c663909c218fee3a8bd2d9e22" << 418273u << "mirelka.hu/album";
    // A trailing odd digit has no partner to form a byte, so it is dropped.
    QTest::newRow("odd digit ignored") << "0C28653C663909C218FEE3A8BD2D9E22F" << 418273u << "mirelka.hu/album";
    // 418273 & 0xFFFF = 25057 gives the same output, so the key bits above the low 16 make no
    // difference.
    QTest::newRow("only the low 16 bits of the key count")
        << "0C28653C663909C218FEE3A8BD2D9E22" << (418273u & 0xFFFF) << "mirelka.hu/album";
  }
  void unscrambleFollowsItsKeySequence() {
    QFETCH(QString, hex);
    QFETCH(uint, key);
    QFETCH(QString, plain);
    // Unscramble takes hex text and a key and returns the plain bytes.
    QCOMPARE(QString::fromStdString(Unscramble(hex.toStdString(), key)), plain);
  }

  void unscrambleUndoesScramblingAndRefusesNonHexDigits() {
    // Scrambling: each stored byte is the text byte XOR the key's high byte,
    // and the stored byte drives the key.
    auto scramble = [](const std::string& text, std::uint32_t key) {
      std::string hex;
      for (unsigned char c : text) {
        // For key 418273, (key >> 8) & 0xFF is 0x61, the same as for 25057, which explains the
        // low-16-bit row above.
        const unsigned b = c ^ ((key >> 8) & 0xFF);
        hex += QString::asprintf("%02X", b).toStdString();
        // The next key comes from the stored byte and the current key, reduced to 16 bits. Bits
        // above 16 in the starting key drop out here too, because 65536 × 31662 is still a
        // multiple of 65536.
        key = ((b + key) * 31662u + 54008u) & 0xFFFF;
      }
      return hex;
    };
    // A fixed seed makes all fifty rounds the same on every run.
    std::mt19937 random(1212);
    for (int round = 0; round < 50; ++round) {
      // Lengths from 0 to 299, with any byte value, including zero and high bytes.
      std::string text(random() % 300, '\0');
      for (char& c : text) c = static_cast<char>(random() & 0xFF);
      // Keys from 100000 to 999999, so the bits above 16 are exercised as well.
      const std::uint32_t key = 100000 + random() % 900000;
      const std::string hex = scramble(text, key);
      QCOMPARE(Unscramble(hex, key), text);
    }
    // Refused: a letter beyond F, a leading x, a space inside, and a sign. A lenient number parser
    // might accept some of these.
    for (const char* bad : {"0G", "x1", "12 3", "+1"})
      QVERIFY_THROWS_EXCEPTION(platform::EConvertError, Unscramble(bad, 418273));
  }

  void theHomePageOpensInTheBrowser() {
    Start();
    MainForm().btnHomePage->trigger();
    // The shell hook records the address instead of opening a browser, so the check needs no
    // desktop.
    QCOMPARE(harness_->opened, QStringList{"http://mirelka.hu/album"});
  }

  void formsCarryTheirCaptionsAndLayout() {
    Start();
    QCOMPARE(Main().windowTitle(), QStringLiteral("Mirelka"));
    // The toolbar's actions include separators and a search box, which the filter below skips.
    const QList<QAction*> buttons = MainForm().ToolBar1->actions();
    QStringList hints;
    for (QAction* action : buttons)
      if (!action->isSeparator() && action->objectName().startsWith("btn"))  // not the search box
        hints << action->objectName() + "=" + action->toolTip();
    QCOMPARE(hints, (QStringList{"btnNew=Új", "btnImport=Képek importálása", "btnEdit=Szerkeszt", "btnDelete=Töröl",
                                 "btnHomePage=A program honlapja", "btnExit=Kilép"}));
    for (QAction* action : buttons)
      QVERIFY(action->isSeparator() || !action->objectName().startsWith("btn") || !action->icon().isNull());
    QCOMPARE(MainForm().DBG1->toolTip(), QStringLiteral("Cím"));
    QCOMPARE(MainForm().DBG1->ColumnCaption(), QStringLiteral("Cím:"));
    QCOMPARE(MainForm().Image1->toolTip(), QStringLiteral("Kép"));
    QCOMPARE(MainForm().Memo1->toolTip(), QStringLiteral("Szöveg"));
    QVERIFY(MainForm().Memo1->isReadOnly());

    struct Control {
      const char* name;
      QRect geometry;
      const char* caption;
    };
    // Both dialogs share one layout, so a single table of geometries and captions checks both.
    const Control controls[] = {
        {"Image1", {10, 26, 280, 210}, nullptr},     {"LabeledEdit1", {305, 26, 280, 21}, nullptr},
        {"LabeledEdit1Label", {305, 10, 280, 14}, "Cím:"}, {"Label2", {10, 10, 60, 14}, "Kép:"},
        {"Label1", {305, 63, 280, 14}, "Szöveg:"},   {"Memo1", {305, 79, 280, 157}, nullptr},
        {"btnImage", {10, 250, 121, 25}, "Kép importálása"}, {"btnCancel", {429, 250, 75, 25}, "Mégse"},
        {"btnOK", {510, 250, 75, 25}, "OK"},
    };
    const std::pair<QDialog*, QString> dialogs[] = {{album_.frmNew, "Új"}, {album_.frmEdit, "Szerkeszt"}};
    for (const auto& [dialog, title] : dialogs) {
      QCOMPARE(dialog->windowTitle(), title);
      // Both dialogs have the same fixed size.
      QCOMPARE(dialog->size(), QSize(597, 288));
      for (const Control& control : controls) {
        const QWidget* widget = dialog->findChild<QWidget*>(control.name);
        QVERIFY2(widget, control.name);
        QCOMPARE(widget->geometry(), control.geometry);
        // Captions are read through the "text" property, which labels and buttons both expose.
        if (control.caption) QCOMPARE(widget->property("text").toString(), QString::fromUtf8(control.caption));
      }
    }
  }

  void aSecondCopyEndsAtOnceAndTouchesNothing() {
    // In this process: refused before the data folder is even made.
    platform::ui::TSingleInstanceGuard running(
        platform::ui::InstanceName("mirelka", Folder() + "/Data"));
    QVERIFY(running.TryAcquire());
    // The start fails with EAnotherInstance before it creates anything on disk.
    QVERIFY_THROWS_EXCEPTION(EAnotherInstance, CreateAlbum(Folder()));
    QVERIFY(!QFileInfo::exists(Folder() + "/Data"));

    // The program itself, started beside a data file.
    const QString program = Folder() + "/mirelka";
    // The real program is copied into the temporary folder and started there, beside a Data folder
    // holding a file.
    QVERIFY(QFile::copy(MIRELKA_EXECUTABLE, program));
    QVERIFY(QDir().mkpath(Folder() + "/Data"));
    const QByteArray data("kept as it is");
    QFile file(DataFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();
    // The modification time is saved so the check below can show the file was not even rewritten.
    const QDateTime modified = QFileInfo(DataFile()).lastModified();
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(environment);
    second.start(program, {});
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    // The second copy ends normally with exit code 0 instead of reporting an error.
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(ReadFile(DataFile()), data);
    QCOMPARE(QFileInfo(DataFile()).lastModified(), modified);
    // The Data folder holds only the original file: the second copy made no journal or set-aside
    // copy.
    QCOMPARE(QDir(Folder() + "/Data").entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"vu.db4"});
  }
};

// QTEST_MAIN makes the QApplication these window tests need and runs each private slot as a test.
QTEST_MAIN(AlbumTest)
#include "album_test.moc"
