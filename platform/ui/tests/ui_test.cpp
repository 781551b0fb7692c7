// The Qt controls over a small in-memory dataset: the grid model under Qt's
// model tester, the grid and memo following the dataset and back, picture
// placement, JPEG decoding, the message hook, the single-instance guard, the
// progress window and Qt's translations.

#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QHeaderView>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "platform/db/data_source.h"
#include "platform/db/tests/vector_dataset.h"
#include "platform/rtl/code_page.h"
#include "platform/ui/ansi_text.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/db_grid_model.h"
#include "platform/ui/db_memo.h"
#include "platform/ui/jpeg.h"
#include "platform/ui/message_box.h"
#include "platform/ui/picture_box.h"
#include "platform/ui/progress_window.h"
#include "platform/ui/single_instance.h"
#include "platform/ui/translations.h"

using platform::TVariant;
using platform::testing::TVectorDataSet;
using namespace platform::ui;

namespace {

// ID integer, NAME string(30), NOTES memo.
std::unique_ptr<TVectorDataSet> MakeDataSet(int count) {
  // Record i holds ID i, NAME "ni" and NOTES "notes of i" for i = 1…count, so it sits at row i −
  // 1; First puts the cursor back on row 0 after the appends.
  auto dataSet = std::make_unique<TVectorDataSet>(std::vector<platform::testing::TColumn>{
      {"ID", platform::ftInteger, 0, false}, {"NAME", platform::ftString, 30, false}, {"NOTES", platform::ftMemo, 0, false}});
  dataSet->Open();
  for (int i = 1; i <= count; ++i)
    dataSet->AppendRecord({TVariant::Integer(i), TVariant::String("n" + std::to_string(i)),
                           TVariant::String("notes of " + std::to_string(i))});
  dataSet->First();
  return dataSet;
}

// The display text of column 0 for each row, which the tests compare with Names.
QStringList Column(const QAbstractItemModel& model) {
  QStringList texts;
  for (int row = 0; row < model.rowCount(); ++row) texts << model.index(row, 0).data().toString();
  return texts;
}

// Names(2, 4) is n2, n3, n4; when from > to the list is empty, as Names(1, 0) for an empty
// dataset.
QStringList Names(int from, int to) {
  QStringList names;
  for (int i = from; i <= to; ++i) names << QStringLiteral("n%1").arg(i);
  return names;
}

// A solid dark green picture encoded in memory in the given Qt format; an unknown or failed save
// leaves the bytes empty.
QByteArray EncodeImage(const QSize& size, const char* format) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

}  // namespace

class UiTest : public QObject {
  Q_OBJECT

 private slots:
  // The memo and RunGuarded tests depend on code page 1250 for their Hungarian bytes.
  void init() { platform::SetAnsiCodePage(1250); }
  // Clears the recording hook so a later test's boxes are not sent to a captured list that no
  // longer exists.
  void cleanup() {
    MessageBoxHook = nullptr;
    platform::SetAnsiCodePage(0);
  }

  // Counts around TDBGridModel::kRingStep: none, one, exactly one step, and past two steps.
  void gridModelShowsEveryRecordInOrderAndPassesTheModelTester_data() {
    QTest::addColumn<int>("count");
    QTest::newRow("empty") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("fills the first ring step") << TDBGridModel::kRingStep;
    QTest::newRow("past two ring steps") << 2 * TDBGridModel::kRingStep + 5;
  }
  void gridModelShowsEveryRecordInOrderAndPassesTheModelTester() {
    QFETCH(int, count);
    auto dataSet = MakeDataSet(count);
    platform::TDataSource source;
    source.SetDataSet(dataSet.get());
    TDBGridModel model;
    // The tester is attached before the field and source are set, so it also checks the signals
    // sent while the model fills.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.SetFieldName("NAME");
    model.SetDataSource(&source);
    QCOMPARE(model.columnCount(), 1);
    QCOMPARE(Column(model), Names(1, count));
    QCOMPARE(model.CurrentRow(), count == 0 ? -1 : 0);

    // Changes arrive as the dataset makes them.
    dataSet->Append();
    dataSet->FieldByName("NAME").SetAsString("new");
    dataSet->Post();
    QCOMPARE(Column(model), Names(1, count) << QStringLiteral("new"));
    QCOMPARE(model.CurrentRow(), count);
    dataSet->First();
    // Deleting the first record removes n1 and leaves the current row at 0.
    dataSet->Delete();
    // With no records of its own the dataset deleted the new one.
    QCOMPARE(Column(model), count == 0 ? QStringList() : Names(2, count) << QStringLiteral("new"));
    QCOMPARE(model.CurrentRow(), count == 0 ? -1 : 0);
    // Closing the dataset empties the model and clears the current row.
    dataSet->Close();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.CurrentRow(), -1);
  }

  void gridModelAndDataSetMoveTogether() {
    auto dataSet = MakeDataSet(100);
    platform::TDataSource source;
    source.SetDataSet(dataSet.get());
    TDBGridModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.SetFieldName("NAME");
    model.SetDataSource(&source);
    // Records every CurrentRowChanged; each step clears it first, so only that step's signals
    // count.
    QSignalSpy moved(&model, &TDBGridModel::CurrentRowChanged);

    struct Step {
      const char* what;
      std::function<void()> move;
      int row;
    };
    // Moves come from both sides: dataset calls must move the model's row, and SetCurrentRow must
    // move the dataset. Row r holds ID r + 1, so MoveBy(42) from row 0 gives row 42 and ID 43.
    const Step steps[] = {
        {"dataset last", [&] { dataSet->Last(); }, 99},
        {"dataset prior", [&] { dataSet->Prior(); }, 98},
        {"row 10 chosen", [&] { model.SetCurrentRow(10); }, 10},
        {"row 0 chosen", [&] { model.SetCurrentRow(0); }, 0},
        {"dataset moves by 42", [&] { dataSet->MoveBy(42); }, 42},
    };
    for (const Step& step : steps) {
      moved.clear();
      step.move();
      QVERIFY2(model.CurrentRow() == step.row, step.what);
      QVERIFY2(dataSet->FieldByName("ID").AsInteger() == step.row + 1, step.what);
      QVERIFY2(!moved.isEmpty() && moved.last().at(0).toInt() == step.row, step.what);
      // Moving never changes the rows themselves.
      QCOMPARE(Column(model), Names(1, 100));
    }
  }

  void gridIsAReadOnlyRowGridAndFollowsTheDataSetBothWays() {
    auto dataSet = MakeDataSet(5);
    platform::TDataSource source;
    source.SetDataSet(dataSet.get());
    TDBGrid grid;
    grid.SetColumnField("NAME", QStringLiteral("Name"));
    grid.SetDataSource(&source);
    QVERIFY(grid.horizontalHeader()->isHidden());
    QVERIFY(grid.verticalHeader()->isHidden());
    QCOMPARE(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(grid.selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(grid.selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(grid.showGrid());
    // The selection colour must be the same whether the grid has focus or not.
    QCOMPARE(grid.palette().color(QPalette::Inactive, QPalette::Highlight),
             grid.palette().color(QPalette::Active, QPalette::Highlight));
    QVERIFY(!(grid.Model().flags(grid.Model().index(0, 0)) & Qt::ItemIsEditable));

    // From row 0, MoveBy(3) lands on row 3, and the grid's current index and selection follow.
    dataSet->MoveBy(3);
    QCOMPARE(grid.currentIndex().row(), 3);
    QVERIFY(grid.selectionModel()->isRowSelected(3, {}));

    // The grid must be shown and exposed before visualRect gives a cell position a click can hit.
    grid.resize(200, 300);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    const QRect cell = grid.visualRect(grid.Model().index(1, 0));
    // Clicking row 1 moves the dataset to its second record, whose NAME is n2.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(dataSet->FieldByName("NAME").AsString(), std::string("n2"));
    QVERIFY(grid.selectionModel()->isRowSelected(1, {}));
  }

  void gridShowsAFailedMoveAndKeepsTheRecordSelected() {
    auto dataSet = MakeDataSet(3);
    platform::TDataSource source;
    source.SetDataSet(dataSet.get());
    TDBGrid grid;
    grid.SetColumnField("NAME", {});
    grid.SetDataSource(&source);
    QStringList shown;
    // Box texts are recorded instead of opening modal boxes.
    MessageBoxHook = [&](QWidget*, TMessageKind, const QString& text) { shown << text; };
    // Every scroll attempt throws, so the grid's request to go to row 2 fails.
    dataSet->BeforeScroll = [](platform::TDataSet&) { throw platform::EDatabaseError("moving refused"); };
    // The failure must reach the hook as one message, the dataset must stay on record 1, and the
    // grid's current index must return to row 0.
    grid.setCurrentIndex(grid.Model().index(2, 0));
    QCOMPARE(shown, QStringList{QStringLiteral("moving refused")});
    QCOMPARE(dataSet->FieldByName("ID").AsInteger(), 1);
    QCOMPARE(grid.currentIndex().row(), 0);
  }

  void gridColourComesFromThePlatformEncoding() {
    // The integer is in blue, green, red order: 0xF0CAA6 holds red A6, green CA and blue F0.
    QCOMPARE(ColorFromBgr(0xF0CAA6), QColor(0xA6, 0xCA, 0xF0));
    QCOMPARE(ColorFromBgr(0xFFFFFF), QColor(Qt::white));
    TDBGrid grid;
    grid.SetColor(ColorFromBgr(0xF0CAA6));
    QCOMPARE(grid.Color(), QColor(0xA6, 0xCA, 0xF0));
  }

  void memoShowsTheCurrentRecordsTextInTheAnsiCodePage() {
    auto dataSet = MakeDataSet(2);
    platform::TDataSource source;
    source.SetDataSet(dataSet.get());
    TDBMemo memo;
    memo.SetFieldName("NOTES");
    memo.SetDataSource(&source);
    QCOMPARE(memo.toPlainText(), QStringLiteral("notes of 1"));
    dataSet->Next();
    QCOMPARE(memo.toPlainText(), QStringLiteral("notes of 2"));
    const QString hungarian = QStringLiteral("Árvíztűrő tükörfúrógép\nmásodik sor");
    dataSet->Edit();
    // In code page 1250 each character is one byte, so byte 22 is the newline; it becomes CR LF,
    // and the memo must still show the single newline of hungarian.
    dataSet->FieldByName("NOTES").SetAsString(QStringToAnsi(hungarian).replace(22, 1, "\r\n"));
    dataSet->Post();
    QCOMPARE(memo.toPlainText(), hungarian);
    // windows-1250 bytes, not Latin-1: u with double acute is 0xFB.
    QCOMPARE(QStringToAnsi(QStringLiteral("ű")), std::string("\xFB"));
    // The other direction: byte 0xF5 must decode to ő.
    QCOMPARE(AnsiToQString("\xF5"), QStringLiteral("ő"));
    dataSet->Close();
    // Closing the dataset empties the memo.
    QCOMPARE(memo.toPlainText(), QString());
  }

  void pictureIsCentredAndOnlyScaledDown_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("proportional");
    QTest::addColumn<QRect>("drawn");
    // In a 200 × 200 box, 400 × 300 halves to 200 × 150 at y 25, 100 × 400 halves to 50 × 200 at x
    // 75, 100 × 80 is centred at (50, 60), and 400 × 300 unscaled overhangs at (−100, −50).
    QTest::newRow("larger, scaled down") << QSize(400, 300) << true << QRect(0, 25, 200, 150);
    QTest::newRow("taller, scaled down") << QSize(100, 400) << true << QRect(75, 0, 50, 200);
    QTest::newRow("smaller, not enlarged") << QSize(100, 80) << true << QRect(50, 60, 100, 80);
    QTest::newRow("natural size") << QSize(400, 300) << false << QRect(-100, -50, 400, 300);
  }
  void pictureIsCentredAndOnlyScaledDown() {
    QFETCH(QSize, picture);
    QFETCH(bool, proportional);
    QFETCH(QRect, drawn);
    TPictureBox box;
    box.resize(200, 200);
    box.SetProportional(proportional);
    QImage image(picture, QImage::Format_RGB32);
    image.fill(Qt::red);
    box.SetPicture(image);
    QCOMPARE(box.PictureRect(), drawn);
    // Clear leaves an empty natural size, so no rect is given.
    box.Clear();
    QVERIFY(box.PictureRect().isEmpty());
  }

  void pictureBoxReportsDoubleClicks() {
    TPictureBox box;
    QSignalSpy clicks(&box, &TPictureBox::DoubleClicked);
    // The signal is emitted even with no picture set.
    QTest::mouseDClick(&box, Qt::LeftButton);
    QCOMPARE(clicks.count(), 1);
  }

  void jpegDecodingAcceptsOnlyJpegImages() {
    const QImage image = DecodeJpeg(EncodeImage(QSize(100, 80), "JPEG"));
    QCOMPARE(image.size(), QSize(100, 80));
    // Empty data, plain text, a PNG and the first two bytes of a JPEG must each raise EJpegError.
    const QByteArray notJpeg[] = {QByteArray(), QByteArray("not a picture"), EncodeImage(QSize(4, 4), "PNG"),
                                  EncodeImage(QSize(100, 80), "JPEG").left(2)};
    for (const QByteArray& bytes : notJpeg) QVERIFY_THROWS_EXCEPTION(EJpegError, DecodeJpeg(bytes));
    QTemporaryDir folder;
    // A file that does not exist raises EJpegError too.
    QVERIFY_THROWS_EXCEPTION(EJpegError, LoadJpegFile(folder.filePath("missing.jpg")));
  }

  void runGuardedShowsFailuresAndPassesAbortOverSilently() {
    QList<std::pair<TMessageKind, QString>> shown;
    MessageBoxHook = [&](QWidget*, TMessageKind kind, const QString& text) { shown.append({kind, text}); };
    QVERIFY(RunGuarded(nullptr, [] {}));
    // The narrow message is read in code page 1250, so byte 0xE1 reaches the box as á.
    QVERIFY(!RunGuarded(nullptr, [] { throw platform::EDatabaseError("T\xE1" "bla hiba - Native error: 10003"); }));
    // Abort returns false but shows nothing, which is why only two of the three failures are
    // recorded.
    QVERIFY(!RunGuarded(nullptr, [] { platform::Abort(); }));
    QVERIFY(!RunGuarded(nullptr, [] { throw std::runtime_error("plain"); }));
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0].first, TMessageKind::Error);
    QCOMPARE(shown[0].second, QStringLiteral("Tábla hiba - Native error: 10003"));
    QCOMPARE(shown[1].second, QStringLiteral("plain"));
  }

  void singleInstanceGuardAdmitsOneHolderAndSurvivesACrash() {
    QTemporaryDir data;
    const QString name = InstanceName(QStringLiteral("uitest"), data.path());
    // Another data folder must give another name, so two installations never share a guard.
    QVERIFY(name != InstanceName(QStringLiteral("uitest"), data.filePath("other")));
    {
      TSingleInstanceGuard first(name);
      TSingleInstanceGuard second(name);
      QVERIFY(first.TryAcquire());
      // The two guards open the file separately, and flock on the second open fails while the
      // first holds it, even in one process.
      QVERIFY(!second.TryAcquire());
      first.Release();
      QVERIFY(second.TryAcquire());
    }
    // A holder that dies without releasing leaves its file, not its lock.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
      TSingleInstanceGuard crashed(name);
      _exit(crashed.TryAcquire() ? 3 : 4);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 3);
    // After the child died holding the lock, the file remains and a new guard can still take it.
    TSingleInstanceGuard next(name);
    QVERIFY(QFile::exists(next.LockFilePath()));
    QVERIFY(next.TryAcquire());
  }

  void progressWindowShowsForLongWorkAndCannotBeClosed() {
    QWidget owner;
    const QString caption = QStringLiteral("Munka folyik\u2026");
    TProgressWindow window(&owner, caption);
    QCOMPARE(window.windowTitle(), caption);
    QCOMPARE(window.labelText(), caption);
    QCOMPARE(window.windowModality(), Qt::ApplicationModal);
    QVERIFY(!(window.windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(window.findChildren<QPushButton*>().isEmpty());

    // The first report starts the dialog's timer; with no time gone the window stays hidden.
    window.SetPercent(0);
    QVERIFY(!window.isVisible());
    QTest::qSleep(600);  // the work has now taken longer than half a second
    // Past the 500 ms minimum duration the next report shows it; 10.7 floors to 10.
    window.SetPercent(10.7);
    QVERIFY(window.isVisible());
    QCOMPARE(window.value(), 10);
    QCOMPARE(QApplication::activeModalWidget(), &window);

    // Each step lets waiting events through.
    bool delivered = false;
    // A zero-delay timer on the owner; setValue on a modal QProgressDialog processes events, so it
    // runs inside the next SetPercent.
    QTimer::singleShot(0, &owner, [&] { delivered = true; });
    window.SetPercent(20);
    QVERIFY(delivered);

    // Neither the user nor the window manager closes it.
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(window.isVisible());
    // closeEvent ignores the event, so close returns false; closing the window handle takes the
    // same path.
    QVERIFY(!window.close());
    QVERIFY(!window.windowHandle()->close());
    QVERIFY(window.isVisible());
    // 150 clamps to 100, the top of the range.
    window.SetPercent(150);  // the end: it goes by itself
    QVERIFY(!window.isVisible());
  }

  void qtTranslationsTurnStandardButtonsHungarian() {
    const QLocale hungarian(QLocale::Hungarian);
    // Loaded only to look up Qt's own Hungarian button texts; never installed, so it does not
    // change the buttons.
    QTranslator reference;
    if (!reference.load(hungarian, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      QSKIP("Qt's Hungarian translations (qtbase_hu.qm, Debian's qt6-translations-l10n) are not installed");
    const QMessageBox::StandardButton buttons[] = {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
    // Builds a new box on each call, so the buttons take the texts of the translators installed at
    // that moment.
    auto buttonTexts = [&buttons] {
      QWidget parent;
      QMessageBox box(QMessageBox::Question, "cím", "kérdés", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                      &parent);
      QStringList texts;
      for (QMessageBox::StandardButton button : buttons) texts << box.button(button)->text();
      return texts;
    };
    const QStringList english = buttonTexts();

    // Nothing to load: nothing installed, no complaint, English stays.
    QTemporaryDir empty;
    // A folder without translation files gives nullptr and installs nothing.
    QCOMPARE(InstallQtTranslations(hungarian, empty.path()), nullptr);
    QCOMPARE(buttonTexts(), english);

    QTranslator* installed = InstallQtTranslations(hungarian);
    QVERIFY(installed);
    // The installed translator is owned by the application object.
    QCOMPARE(installed->parent(), QCoreApplication::instance());
    QStringList expected;
    for (const QString& text : english) {
      // Standard button texts live in the QPlatformTheme context; each must have a Hungarian text
      // that differs from the English one.
      const QString translated = reference.translate("QPlatformTheme", text.toUtf8().constData());
      QVERIFY2(!translated.isEmpty() && translated != text, qPrintable(text));
      expected << translated;
    }
    QCOMPARE(buttonTexts(), expected);
    delete installed;  // uninstalls
    QCOMPARE(buttonTexts(), english);
  }
};

// QTEST_MAIN creates the application object the widget tests need and runs each private slot, with
// init before and cleanup after each.
QTEST_MAIN(UiTest)
#include "ui_test.moc"
