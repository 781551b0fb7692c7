// The album's search box, picture import (button, folders, drops, cancel),
// picture export and list keys, driven through the real main window under
// the offscreen platform.

#include <QAbstractItemModel>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>

#include "album_support.h"
#include "engine/client/blob_stream.h"
#include "engine/client/table.h"
#include "platform/db/field.h"
#include "platform/ui/ansi_text.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/db_memo.h"
#include "platform/ui/file_dialogs.h"
#include "platform/ui/picture_box.h"
#include "uEdit.h"
#include "uMain.h"
#include "uNew.h"
#include "ui_uEdit.h"
#include "ui_uMain.h"
#include "ui_uNew.h"

using platform::ui::AnsiToQString;
using platform::ui::QStringToAnsi;

// A Qt Test fixture that drives the album's real main window through search, picture import,
// picture export and list keys. Each test function gets a fresh engine scope, temporary folder and
// message harness from init, builds and shows the album with Start, and is torn down by cleanup.
// Entries go in either straight through the table with Add or through the New and Edit dialogs
// with InModal. Static hooks stand in for the folder and save-file choosers and observe each
// import step. Results are read from the grid model's titles, the current record, the status bar,
// the picture box and the messages the harness recorded, while a Quit followed by Start reopens
// the same album from disk.
class AlbumToolsTest : public QObject {
  Q_OBJECT

 private:
  // One engine scope per test; Quit swaps it for a new one so that the reopened album starts from
  // a fresh engine.
  std::unique_ptr<halvex::THalvexEngineScope> engine_;
  // Temporary folder holding the album's files and every picture or text file a test writes; it is
  // removed in cleanup after the engine is gone.
  std::unique_ptr<QTemporaryDir> folder_;
  // Records the messages the album shows and hands out the file names queued in its files list
  // when a dialog asks for a file.
  std::unique_ptr<TAlbumHarness> harness_;
  // Holds the album's windows (frmMain, frmNew, frmEdit); assigning a default TAlbum drops them.
  TAlbum album_;

  QString Folder() const { return folder_->path(); }
  TfrmMain& Main() { return *album_.frmMain; }
  Ui::TfrmMain& Form() { return Main().Form(); }
  halvex::THalvexTable& Table() { return Main().HalvexTable1(); }

  void Start() {
    // The album is created inside the test's temporary folder, so every test starts with an album
    // of its own.
    album_ = CreateAlbum(Folder());
    Main().show();
    QVERIFY(QTest::qWaitForWindowExposed(&Main()));
  }
  // Close must succeed, since the tests reopen the album and expect what was saved on close.
  void Quit() {
    QVERIFY(Main().close());
    album_ = TAlbum();
    // The old scope is reset before the new one is made, so the two scopes never exist at the same
    // time; a plain assignment would construct the new one first.
    engine_.reset();
    engine_ = std::make_unique<halvex::THalvexEngineScope>();
  }

  // Titles in the grid's row order, which is what the user sees, for example {"Ágnes", "alma",
  // "Őszi erdő"}.
  QStringList Titles() { return ListTitles(*Form().DBG1->model()); }
  QString CurrentTitle() { return AnsiToQString(Table().FieldByName("Title").AsString()); }
  TEntry Current() { return CurrentEntry(Table()); }
  std::vector<TEntry> AllEntries() { return ::AllEntries(Table()); }
  // An entry straight into the table, with a picture when one is given.
  void Add(const QString& title, const QString& text, const QByteArray& picture = {}) {
    Table().Insert();
    Table().FieldByName("Title").SetAsString(QStringToAnsi(title));
    Table().FieldByName("ImageName").SetAsString(picture.isEmpty() ? "" : QStringToAnsi(title + ".jpg"));
    Table().FieldByName("Text").SetAsString(QStringToAnsi(text));
    if (!picture.isEmpty()) {
      halvex::THalvexBlobStream stream(Table().FieldByName("Image"), platform::bmWrite);
      stream.Write(picture.constData(), picture.size());
    }
    Table().Post();
  }
  void Type(const QString& text) {
    // Focusing the grid first makes the following setFocus a real focus change even when the
    // search box already had focus.
    Form().DBG1->setFocus();
    Main().SearchBox().setFocus();
    // Selecting all makes the typed text replace the previous query instead of being appended to
    // it.
    Main().SearchBox().selectAll();
    QTest::keyClicks(&Main().SearchBox(), text);
  }
  // A hidden label reads as an empty string, so "no count shown" compares equal to QString().
  QString Found() { return Main().FoundLabel().isVisible() ? Main().FoundLabel().text() : QString(); }
  void WriteText(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // The folder of the import tests: three JPEG files (one in a subfolder,
  // one ".jpeg", one named ".txt") and one text file. Returns the pictures
  // by title.
  QMap<QString, QByteArray> PictureFolder(const QString& folder) {
    // mkpath creates the picture folder and its subfolder in one call.
    QDir().mkpath(folder + "/sub");
    QMap<QString, QByteArray> pictures;
    pictures["tó"] = WriteJpeg(folder + "/tó.jpg", QSize(40, 30), Qt::blue);
    pictures["nyár"] = WriteJpeg(folder + "/sub/nyár.jpeg", QSize(20, 30), Qt::green);
    // JPEG bytes under a .txt name; CheckImported expects this file imported as "x" while
    // notes.txt is skipped.
    pictures["x"] = WriteJpeg(folder + "/x.txt", QSize(30, 30), Qt::red);
    WriteText(folder + "/notes.txt", "plain words, not a picture");
    return pictures;
  }
  void CheckImported(const QMap<QString, QByteArray>& pictures) {
    // Exactly three entries must exist, with no leftover from before the import.
    const std::vector<TEntry> entries = AllEntries();
    QCOMPARE(entries.size(), std::size_t(3));
    const QMap<QString, QString> imageNames{{"tó", "tó.jpg"}, {"nyár", "nyár..jpg"}, {"x", "x.jpg"}};
    for (const TEntry& entry : entries)
      QCOMPARE(entry, (TEntry{entry.title, imageNames.value(entry.title), QString(), pictures.value(entry.title)}));
    QCOMPARE(Titles(), (QStringList{"nyár", "tó", "x"}));
    // One message reports both the imported count and the skipped file by name.
    QCOMPARE(harness_->MessageTexts(), QStringList{"3 kép importálva\n1 fájl kihagyva: notes.txt"});
  }

 private slots:
  void init() {
    engine_ = std::make_unique<halvex::THalvexEngineScope>();
    folder_ = std::make_unique<QTemporaryDir>();
    // A folder that could not be created stops the test here instead of failing later in a
    // confusing way.
    QVERIFY(folder_->isValid());
    harness_ = std::make_unique<TAlbumHarness>();
  }
  void cleanup() {
    // The table is closed while the engine scope still exists, since the engine is only reset
    // further down.
    if (album_.frmMain) album_.frmMain->HalvexTable1().Close();
    album_ = TAlbum();
    // The static hooks are cleared because their lambdas capture locals of the test that just
    // ended; left set, they would run in the next test with those locals gone.
    TfrmMain::ImportStepHook = nullptr;
    platform::ui::ChooseFolderHook = nullptr;
    platform::ui::ChooseSaveFileHook = nullptr;
    harness_.reset();
    engine_.reset();
    // The folder goes last, after the harness and the engine have been released.
    folder_.reset();
  }

  void foldingDropsAccentsAndCase_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folded");
    QTest::newRow("Hungarian") << "Őszi ERDŐ, Árvíztűrő" << "oszi erdo, arvizturo";
    QTest::newRow("sharp s folds to two letters") << "Straße" << "strasse";
    // Ł has no decomposition, so it is only lowered to ł, while ó and ź lose their accents: "Łódź"
    // gives "łodz".
    QTest::newRow("letters without a decomposition keep their shape") << "Łódź" << "łodz";
    QTest::newRow("dotted capital I") << "İz" << "iz";
  }
  void foldingDropsAccentsAndCase() {
    QFETCH(QString, text);
    QFETCH(QString, folded);
    // The QString's UTF-16 units are viewed as char16_t; size() counts those units, so the
    // comparison is unit by unit.
    const std::u16string expected(reinterpret_cast<const char16_t*>(folded.utf16()), folded.size());
    QCOMPARE(FoldText(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size())), expected);
    // The per-character table of the album's code page folds alike.
    const TTextFolder folder(1250);
    std::u16string out;
    folder.Append(QStringToAnsi(text), out);
    // The table check only runs when the ANSI form of the text has no '?'; otherwise only FoldText
    // is checked for that row.
    if (QStringToAnsi(text).find('?') == std::string::npos) QCOMPARE(out, expected);
  }

  void searchNarrowsTheListAndEscRestoresIt_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("titles");
    QTest::newRow("without accents") << "oszi" << QStringList{"Őszi erdő"};
    QTest::newRow("upper case, in the text") << "PIROS" << QStringList{"alma"};
    // Both words must match, one in the title ("agnes") and one in the text ("kertben"); the
    // double space does not create an empty word that would break the match.
    QTest::newRow("every word, title and text") << "agnes  KERT" << QStringList{"Ágnes"};
    // "er" is found inside "kertben" in Ágnes's text and inside "erdő" in the title, so both
    // entries stay.
    QTest::newRow("part of a word in two entries") << "er" << QStringList{"Ágnes", "Őszi erdő"};
    QTest::newRow("one word missing") << "oszi alma" << QStringList{};
  }
  void searchNarrowsTheListAndEscRestoresIt() {
    QFETCH(QString, query);
    QFETCH(QStringList, titles);
    Start();
    Add("Őszi erdő", "Avar és köd.", WriteJpeg(Folder() + "/o.jpg", QSize(16, 12)));
    Add("Ágnes", "A kertben.");
    Add("alma", "Piros és sárga.");
    const QStringList all{"Ágnes", "alma", "Őszi erdő"};
    QCOMPARE(Titles(), all);
    Type(query);
    // QTRY because the filter is applied only after a typing pause.
    QTRY_COMPARE(Titles(), titles);
    QCOMPARE(Found(), QStringLiteral("%1 találat").arg(titles.size()));
    if (titles.isEmpty()) {
      // With nothing found, the picture, the memo and the status bar must all be cleared instead
      // of showing the last record.
      QVERIFY(Form().Image1->Picture().isNull());
      QCOMPARE(Form().Memo1->toPlainText(), QString());
      QCOMPARE(Form().StatusBar1->currentMessage(), QString());
    } else {
      QCOMPARE(Form().StatusBar1->currentMessage(), titles.first());
      QCOMPARE(CurrentTitle(), titles.first());
      QCOMPARE(Form().Memo1->toPlainText(), AnsiToQString(Table().FieldByName("Text").AsString()));
      // Only "Őszi erdő" has a picture; QTRY because the picture box fills in after the record
      // changes.
      QTRY_COMPARE(Form().Image1->Picture().isNull(), titles.first() != "Őszi erdő");
    }
    // Esc empties the box and brings back every entry with the count label hidden.
    QTest::keyClick(&Main().SearchBox(), Qt::Key_Escape);
    QCOMPARE(Main().SearchBox().text(), QString());
    QCOMPARE(Titles(), all);
    QCOMPARE(Found(), QString());
    QVERIFY(harness_->messages.empty());
  }

  void searchWaitsForAPauseAndClearingShowsAll() {
    Start();
    Add("Őszi erdő", "t");
    Add("alma", "t");
    Type("alma");
    QCOMPARE(Titles().size(), 2);  // not yet: the box waits for a pause
    QTRY_COMPARE(Titles(), QStringList{"alma"});
    // Clearing the box must lift the filter just like Esc, again after the pause.
    Main().SearchBox().clear();
    QTRY_COMPARE(Titles().size(), 2);
    QCOMPARE(Found(), QString());
  }

  void ctrlFFindsAndCtrlIImports() {
    Start();
    Form().DBG1->setFocus();
    QTest::keyClick(&Main(), Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(&Main().SearchBox()));
    int asked = 0;
    // Returning nullopt acts as a cancelled folder choice; the counter only shows the dialog was
    // asked for.
    platform::ui::ChooseFolderHook = [&](const QString&) -> std::optional<QString> {
      ++asked;
      return std::nullopt;
    };
    QTest::keyClick(&Main(), Qt::Key_I, Qt::ControlModifier);
    QCOMPARE(asked, 1);  // Ctrl+I asks for a folder to import
    QCOMPARE(Main().SearchBox().placeholderText(), QStringLiteral("Keresés…"));
    QCOMPARE(Main().SearchBox().toolTip(), QStringLiteral("Keresés a címben és a szövegben"));
  }

  void savedEntriesStayVisibleUntilTheSearchChanges() {
    Start();
    Add("Őszi erdő", "t");
    Add("alma", "t");
    Type("erdo");
    QTRY_COMPARE(Titles(), QStringList{"Őszi erdő"});
    // A new entry through the dialog that does not match.
    const QString picture = Folder() + "/k.jpg";
    WriteJpeg(picture, QSize(10, 10));
    // InModal runs the first lambda to open the dialog and the second while that dialog is modal.
    InModal([&] { Form().btnNew->trigger(); },
            [&](QWidget*) {
              // Queued for the file dialog opened by btnImage.
              harness_->files.push_back(picture);
              QTest::mouseClick(album_.frmNew->Form().btnImage, Qt::LeftButton);
              album_.frmNew->LabeledEdit1().setText("Körte");
              QTest::mouseClick(album_.frmNew->Form().btnOK, Qt::LeftButton);
            });
    // "Körte" does not match "erdo" but stays listed because it was just saved, and the count
    // becomes 2.
    QCOMPARE(Titles(), (QStringList{"Körte", "Őszi erdő"}));
    QCOMPARE(CurrentTitle(), QStringLiteral("Körte"));
    QCOMPARE(Found(), QStringLiteral("2 találat"));
    // An edit that makes the other one stop matching.
    Table().Last();
    InModal([&] { Form().btnEdit->trigger(); },
            [&](QWidget*) {
              album_.frmEdit->LabeledEdit1().setText("Tél");
              QTest::mouseClick(album_.frmEdit->Form().btnOK, Qt::LeftButton);
            });
    // "Tél" no longer matches "erdo" yet stays until the search text changes.
    QCOMPARE(Titles(), (QStringList{"Körte", "Tél"}));
    // The search changes: only what matches now.
    Type("korte");
    QTRY_COMPARE(Titles(), QStringList{"Körte"});
    Type("erdo");
    QTRY_COMPARE(Titles(), QStringList{});
    QVERIFY2(harness_->messages.empty(), qPrintable(harness_->MessageTexts().join('|')));
  }

  void importingAFolderAddsItsJpegFilesAndSkipsTheRest() {
    Start();
    Add("alma", "t");
    const QString folder = Folder() + "/képek";
    const QMap<QString, QByteArray> pictures = PictureFolder(folder);
    QStringList titles;
    // Records the dialog title and always answers with the picture folder.
    platform::ui::ChooseFolderHook = [&](const QString& title) -> std::optional<QString> {
      titles << title;
      return folder;
    };
    Form().btnImport->trigger();
    QCOMPARE(titles, QStringList{"Képek importálása"});
    QCOMPARE(Form().btnImport->toolTip(), QStringLiteral("Képek importálása"));
    // The first one imported (paths in order: the subfolder before "tó.jpg").
    QCOMPARE(CurrentTitle(), QStringLiteral("nyár"));
    QCOMPARE(Form().StatusBar1->currentMessage(), QStringLiteral("nyár"));
    QTRY_COMPARE(Form().Image1->Picture().size(), QSize(20, 30));
    // The main window's own focus: the offscreen platform does not activate
    // it again after a dialog.
    QCOMPARE(Main().focusWidget(), static_cast<QWidget*>(Form().DBG1));
    // The "alma" added before the import is removed so that CheckImported sees only the three
    // imported entries.
    Table().Locate("Title", platform::TVariant::String("alma"), {});
    Table().Delete();
    CheckImported(pictures);
    // Closing saves; the next start shows every entry as it was.
    const std::vector<TEntry> before = AllEntries();
    Quit();
    Start();
    QCOMPARE(AllEntries(), before);
  }

  void aDropImportsTheSameWay() {
    Start();
    const QString folder = Folder() + "/dobott";
    const QMap<QString, QByteArray> pictures = PictureFolder(folder);
    QMimeData data;
    // The dropped items mix a picture, a text file, the subfolder and the misnamed JPEG, the same
    // set that the folder import walks.
    data.setUrls({QUrl::fromLocalFile(folder + "/tó.jpg"), QUrl::fromLocalFile(folder + "/notes.txt"),
                  QUrl::fromLocalFile(folder + "/sub"), QUrl::fromLocalFile(folder + "/x.txt")});
    // The window must accept the drag enter before the drop is sent, as Qt requires for a drop
    // target.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Main(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Main(), &drop);
    QVERIFY(drop.isAccepted());
    // QTRY waits until all three pictures have reached the table.
    QTRY_COMPARE(Table().RecordCount(), 3);
    CheckImported(pictures);
  }

  void cancellingKeepsWhatWasImported() {
    Start();
    const QString folder = Folder() + "/sok";
    QDir().mkpath(folder);
    for (int i = 1; i <= 4; ++i) WriteJpeg(folder + QStringLiteral("/kép%1.jpg").arg(i), QSize(8, 8));
    // The hook runs after each picture with the number done so far; cancelling at 1 leaves exactly
    // "kép1".
    TfrmMain::ImportStepHook = [](QProgressDialog& progress, int done) {
      QCOMPARE(progress.windowTitle(), QStringLiteral("Képek importálása…"));
      if (done == 1) progress.cancel();  // "Mégse" after the first picture
    };
    Main().ImportPictures({folder});
    QCOMPARE(Titles(), QStringList{"kép1"});
    QCOMPARE(harness_->MessageTexts(), QStringList{"1 kép importálva"});
    // After a cancel the table must still be open and back in browse state, not left inserting.
    QVERIFY(Table().Active());
    QCOMPARE(Table().State(), platform::dsBrowse);
  }

  void aSlowImportShowsItsWindowAndStaysResponsive() {
    Start();
    const QString folder = Folder() + "/lassú";
    QDir().mkpath(folder);
    // Three different pictures: equal ones would be taken once.
    for (int i = 1; i <= 3; ++i)
      WriteJpeg(folder + QStringLiteral("/k%1.jpg").arg(i), QSize(8, 8), QColor::fromHsv(i * 90, 200, 200));
    bool shown = false;
    QString label;
    QString cancelText;
    int timerRan = 0;
    TfrmMain::ImportStepHook = [&](QProgressDialog& progress, int done) {
      if (done == 1 && !shown) {
        // Queued before the sleep; it can only run if the import lets events through later, which
        // timerRan shows.
        QTimer::singleShot(0, [&] { ++timerRan; });
        // The sleep blocks the event loop during the first step, making this import slow enough
        // for the progress window to appear.
        QTest::qSleep(600);
      }
      if (progress.isVisible()) {
        shown = true;
        label = progress.labelText();
        // The progress dialog's only push button is its cancel button.
        cancelText = progress.findChild<QPushButton*>()->text();
      }
    };
    Main().ImportPictures({folder});
    QVERIFY(shown);
    QVERIFY(label.startsWith("k"));
    QCOMPARE(cancelText, QStringLiteral("Mégse"));
    QVERIFY(timerRan > 0);  // events went through while the window was up
    QCOMPARE(Titles(), (QStringList{"k1", "k2", "k3"}));
  }

  void exportWritesThePictureBytesUnchanged() {
    Start();
    const QByteArray picture = WriteJpeg(Folder() + "/p.jpg", QSize(33, 21), Qt::magenta);
    Add("Nyaralás", "t", picture);
    Add("Üres", "nincs kép");
    // No picture: nothing to save.
    Table().Locate("Title", platform::TVariant::String(QStringToAnsi("Üres")), {});
    // Opening the picture menu updates whether "Kép mentése…" is enabled for the current record.
    Main().PictureMenuPopup();
    QVERIFY(!Form().mnuSavePicture->isEnabled());
    // The menu holds just this one action.
    QCOMPARE(Main().PictureMenu().actions(), QList<QAction*>{Form().mnuSavePicture});
    QCOMPARE(Form().mnuSavePicture->text(), QStringLiteral("Kép mentése…"));

    Table().First();
    Main().PictureMenuPopup();
    QVERIFY(Form().mnuSavePicture->isEnabled());
    const QString target = Folder() + "/ki/nyaralas.jpg";
    QDir().mkpath(Folder() + "/ki");
    // An older file at the target must be overwritten, not kept beside the new one.
    WriteText(target, "an older file of the same name");
    QStringList proposed;
    platform::ui::ChooseSaveFileHook = [&](const QString&, const QString& name) -> std::optional<QString> {
      proposed << name;
      return target;
    };
    Form().mnuSavePicture->trigger();
    QCOMPARE(ReadFile(target), picture);
    // Only one file remains in the folder, so the save leaves no extra file behind.
    QCOMPARE(QDir(Folder() + "/ki").entryList(QDir::Files), QStringList{"nyaralas.jpg"});
    // The next save proposes the folder of the last one, and the ImageName's file part.
    Table().Edit();
    // A Windows-style path: the proposal takes only its file part "eredeti.jpg", placed in the
    // folder of the last save.
    Table().FieldByName("ImageName").SetAsString("C:\\Képek\\eredeti.jpg");
    Table().Post();
    Form().mnuSavePicture->trigger();
    // The first proposal had no previous folder, so it was just the title plus ".jpg".
    QCOMPARE(proposed, (QStringList{"Nyaralás.jpg", Folder() + "/ki/eredeti.jpg"}));
    // Without an ImageName: the title.
    Table().Edit();
    Table().FieldByName("ImageName").SetAsString("");
    Table().Post();
    Form().mnuSavePicture->trigger();
    QCOMPARE(proposed.last(), Folder() + "/ki/Nyaralás.jpg");
    QVERIFY(harness_->messages.empty());

    // A place that cannot be written: the error shows, nothing is left.
    platform::ui::ChooseSaveFileHook = [&](const QString&, const QString&) -> std::optional<QString> {
      return Folder() + "/nincs/ilyen/mappa.jpg";
    };
    Form().mnuSavePicture->trigger();
    QCOMPARE(harness_->messages.size(), std::size_t(1));
    QCOMPARE(harness_->messages[0].kind, platform::ui::TMessageKind::Error);
    QVERIFY(!QFileInfo::exists(Folder() + "/nincs"));
    QCOMPARE(ReadFile(target), picture);
  }

  void listKeysActLikeTheButtonsAndKeepTheFocus() {
    Start();
    Add("alma", "t");
    Add("körte", "t");
    Form().DBG1->setFocus();
    // Insert on the grid opens the New dialog, just like the button does.
    InModal([&] { QTest::keyClick(Form().DBG1, Qt::Key_Insert); },
            [&](QWidget* modal) {
              QCOMPARE(modal, album_.frmNew);
              QTest::keyClick(album_.frmNew, Qt::Key_Escape);
            });
    // The main window's own focus: the offscreen platform does not activate
    // it again after a dialog.
    QCOMPARE(Main().focusWidget(), static_cast<QWidget*>(Form().DBG1));
    Table().First();
    // Return on the grid opens the Edit dialog for the current record, here "alma" after First.
    InModal([&] { QTest::keyClick(Form().DBG1, Qt::Key_Return); },
            [&](QWidget* modal) {
              QCOMPARE(modal, album_.frmEdit);
              QCOMPARE(album_.frmEdit->LabeledEdit1().text(), QStringLiteral("alma"));
              QTest::keyClick(album_.frmEdit, Qt::Key_Escape);
            });
    // The main window's own focus: the offscreen platform does not activate
    // it again after a dialog.
    QCOMPARE(Main().focusWidget(), static_cast<QWidget*>(Form().DBG1));
    // Delete on the grid removes the current record "alma" without any message being recorded.
    QTest::keyClick(Form().DBG1, Qt::Key_Delete);
    QCOMPARE(Titles(), QStringList{"körte"});
    // The main window's own focus: the offscreen platform does not activate
    // it again after a dialog.
    QCOMPARE(Main().focusWidget(), static_cast<QWidget*>(Form().DBG1));
    // In the search box Delete edits the text.
    Type("ab");
    // Home moves to the start of "ab", so Delete removes "a"; the unchanged record count shows the
    // key never reached the grid.
    QTest::keyClick(&Main().SearchBox(), Qt::Key_Home);
    QTest::keyClick(&Main().SearchBox(), Qt::Key_Delete);
    QCOMPARE(Main().SearchBox().text(), QStringLiteral("b"));
    QCOMPARE(Table().RecordCount(), 1);
    QVERIFY(harness_->messages.empty());
  }

  void theToolbarHasTheImportButtonAfterNew() {
    Start();
    QStringList hints;
    // Only actions named "btn…" with a tool tip count, which leaves out separators and other
    // toolbar items.
    for (QAction* action : Form().ToolBar1->actions())
      if (!action->isSeparator() && !action->toolTip().isEmpty() && action->objectName().startsWith("btn"))
        hints << action->toolTip();
    // Import must come right after New in this order.
    QCOMPARE(hints, (QStringList{"Új", "Képek importálása", "Szerkeszt", "Töröl", "A program honlapja", "Kilép"}));
    QVERIFY(!Form().btnImport->icon().isNull());
  }
};

// Builds the application object and runs every private slot as a test, with init and cleanup
// around each one and the _data functions supplying their rows.
QTEST_MAIN(AlbumToolsTest)
#include "album_tools_test.moc"
