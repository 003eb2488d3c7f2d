// The progress window and the input gate: the window appears and moves during long work and
// closes after it, and through the main window no user input reaches the program meanwhile,
// then or later.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWindow>
#include <climits>

#include "app/FindDialog.h"
#include "app/InputGate.h"
#include "app/MainForm.h"
#include "app/ResultView.h"
#include "app/showsave.h"
#include "tests/gui/GuiTestSupport.h"

namespace nendaro::test {
namespace {

QProgressBar* bar(Tfm_showsave& window) {
    return window.findChild<QProgressBar*>("Progress");
}

TEST(ProgressWindow, HasItsDeclaredLayout) {
    Tfm_showsave window;
    EXPECT_EQ(window.objectName(), "fm_showsave");
    EXPECT_EQ(window.windowTitle(), "Processing...");
    EXPECT_EQ(window.size(), QSize(386, 92));  // room for the Cancel button below the bar
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    auto* bevel = window.findChild<QFrame*>("Bevel1");
    ASSERT_NE(bevel, nullptr);
    EXPECT_EQ(bevel->geometry(), QRect(0, 0, 386, 92));
    auto* cancel = window.findChild<QPushButton*>("CancelButton");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_EQ(cancel->geometry(), QRect(290, 53, 75, 25));
    ASSERT_NE(bar(window), nullptr);
    EXPECT_EQ(bar(window)->geometry(), QRect(20, 19, 345, 18));
    EXPECT_FALSE(bar(window)->isTextVisible());
    EXPECT_FALSE(window.isVisible());
}

TEST(ProgressWindow, RunsFromZeroToTheMaximumAndCloses) {
    Tfm_showsave window;
    window.setShowDelay(0);
    window.start(5);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.windowHandle()->isExposed());
    EXPECT_EQ(bar(window)->maximum(), 5);
    EXPECT_EQ(bar(window)->value(), 0);
    for (int i = 1; i <= 5; ++i) {
        QThread::msleep(Tfm_showsave::kRepaintIntervalMs + 5);
        window.advance(1);
        EXPECT_EQ(bar(window)->value(), i);
    }
    window.finish();
    EXPECT_FALSE(window.isVisible());
}

// Below the bar: the file's name and, for a load, the rows read so far, set at most every
// kSubjectIntervalMs however often the load tells them; a long name is shortened in the middle
// and the count kept whole. A save (no rows told) shows the name alone.
TEST(ProgressWindow, NamesTheFileAndCountsTheRowsRead) {
    Tfm_showsave window;
    window.setShowDelay(0);
    auto* label = window.findChild<QLabel*>("Subject");
    ASSERT_NE(label, nullptr);
    EXPECT_LE(label->geometry().right(), 290);  // clear of the Cancel button
    const auto waitForLabel = [] { QThread::msleep(Tfm_showsave::kSubjectIntervalMs + 5); };

    window.setSubject("/home/someone/data/orders.xml");
    window.start(1000);
    EXPECT_EQ(window.subjectText(), "orders.xml");  // nothing read yet
    waitForLabel();
    window.rowsRead(1);
    window.advance(1);
    EXPECT_EQ(window.subjectText(), "orders.xml: 1 row");
    for (std::uint64_t rows = 2; rows <= 100'000; ++rows) {
        window.rowsRead(rows);
        window.advance(0);
    }
    waitForLabel();
    window.advance(1);
    EXPECT_EQ(window.subjectText(), "orders.xml: 100000 rows");
    window.finish();

    const QString longName = QString(120, 'n') + ".xml";
    window.setSubject("/tmp/" + longName);
    window.start(10);
    waitForLabel();
    window.rowsRead(1'234'567);
    window.advance(1);
    const QString shown = window.subjectText();
    EXPECT_TRUE(shown.endsWith(".xml: 1234567 rows")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    EXPECT_EQ(label->toolTip(), longName);
    window.finish();

    window.setSubject("/tmp/out.xls");
    window.start(10);
    waitForLabel();
    window.advance(1);
    EXPECT_EQ(window.subjectText(), "out.xls");
    window.finish();
}

TEST(ProgressWindow, ScalesAMaximumBeyondIntRange) {
    Tfm_showsave window;
    window.setShowDelay(0);
    const std::int64_t maximum = 5'000'000'000;
    window.start(maximum);
    EXPECT_LE(bar(window)->maximum(), INT_MAX);
    QThread::msleep(Tfm_showsave::kRepaintIntervalMs + 5);
    window.advance(maximum / 2);
    EXPECT_NEAR(bar(window)->value(), bar(window)->maximum() / 2, 1);
    QThread::msleep(Tfm_showsave::kRepaintIntervalMs + 5);
    window.advance(maximum);  // past the end: the bar stays full
    EXPECT_EQ(bar(window)->value(), bar(window)->maximum());
    window.finish();
}

TEST(ProgressWindow, FollowsManySmallStepsToTheEnd) {
    Tfm_showsave window;
    window.setShowDelay(0);
    constexpr std::int64_t kSteps = 1'000'000;
    window.start(kSteps);
    for (std::int64_t i = 0; i < kSteps; ++i) window.advance(1);  // far more often than it repaints
    EXPECT_EQ(window.position(), kSteps);
    EXPECT_GE(window.paintCount(), 1);
    // The next repaint shows the bar full.
    QThread::msleep(Tfm_showsave::kRepaintIntervalMs + 5);
    window.advance(0);
    EXPECT_EQ(bar(window)->value(), bar(window)->maximum());
    window.finish();
    EXPECT_FALSE(window.isVisible());
}

TEST(ProgressWindow, ShortOperationsDoNotFlashIt) {
    Tfm_showsave window;  // default delay
    bool everVisible = false;
    window.start(10);
    for (int i = 0; i < 10; ++i) {
        window.advance(1);
        everVisible = everVisible || window.isVisible();
    }
    window.finish();
    EXPECT_FALSE(everVisible);
}

// The three ways of cancelling: each asks once, and the window stays until the work ends.
enum class CancelBy { Button, Escape, CloseBox };

void cancelBy(CancelBy how, Tfm_showsave& window) {
    switch (how) {
        case CancelBy::Button:
            QTest::mouseClick(window.findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
            break;
        case CancelBy::Escape:
            QTest::keyClick(&window, Qt::Key_Escape);
            break;
        case CancelBy::CloseBox:
            window.close();
            break;
    }
}

const CancelBy kCancelWays[] = {CancelBy::Button, CancelBy::Escape, CancelBy::CloseBox};

std::string nameOf(CancelBy how) {
    return how == CancelBy::Button ? "Button" : how == CancelBy::Escape ? "Escape" : "CloseBox";
}

class ProgressWindowCancel : public testing::TestWithParam<CancelBy> {};

TEST_P(ProgressWindowCancel, AsksOnceAndStaysUntilTheWorkEnds) {
    Tfm_showsave window;
    window.setShowDelay(0);
    QSignalSpy cancels(&window, &Tfm_showsave::canceled);
    cancelBy(GetParam(), window);  // no operation: nothing to cancel
    EXPECT_EQ(cancels.count(), 0);
    window.start(10);
    cancelBy(GetParam(), window);
    EXPECT_EQ(cancels.count(), 1);
    EXPECT_TRUE(window.isVisible());
    cancelBy(GetParam(), window);
    EXPECT_EQ(cancels.count(), 1);
    window.finish();
    EXPECT_FALSE(window.isVisible());
    window.start(10);  // the next operation can be cancelled again
    cancelBy(GetParam(), window);
    EXPECT_EQ(cancels.count(), 2);
    window.finish();
}

INSTANTIATE_TEST_SUITE_P(Ways, ProgressWindowCancel, testing::ValuesIn(kCancelWays),
                         [](const auto& info) { return nameOf(info.param); });

TEST(ProgressWindow, TheCloseBoxAndEscapeDoNotCloseItDuringAnOperation) {
    Tfm_showsave window;
    window.setShowDelay(0);
    window.start(10);
    window.close();  // not spontaneous: reaches closeEvent, which refuses while running
    EXPECT_TRUE(window.isVisible());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&window, &escape);  // would reject (hide) a plain dialog
    EXPECT_TRUE(window.isVisible());
    window.finish();
    EXPECT_FALSE(window.isVisible());
}

TEST(InputGate, DropsInputWhileClosedAndLetsItThroughAfterwards) {
    QWidget target;
    target.show();
    struct Counter : QObject {
        int keys = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress) ++keys;
            return false;
        }
    } counter;
    target.installEventFilter(&counter);

    {
        InputGate::Hold busy;
        EXPECT_TRUE(InputGate::isClosed());
        QTest::keyClick(&target, Qt::Key_A);  // delivered at once: dropped
        QCoreApplication::postEvent(&target,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier));
        {
            InputGate::Pause answering;  // a box in mid-operation: input reaches it
            EXPECT_FALSE(InputGate::isClosed());
            EXPECT_EQ(counter.keys, 0);  // the queued key was dropped before the pause
            QTest::keyClick(&target, Qt::Key_C);
            EXPECT_EQ(counter.keys, 1);
        }
        EXPECT_TRUE(InputGate::isClosed());
        QCoreApplication::postEvent(&target,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_D, Qt::NoModifier));
    }
    // The key queued during the operation was dropped as it ended, not replayed now.
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.keys, 1);
    EXPECT_FALSE(InputGate::isClosed());
    QTest::keyClick(&target, Qt::Key_E);
    EXPECT_EQ(counter.keys, 2);
}

// Input that arrives while the window loads a file: clicks on the menu, the shortcuts of
// File > Open and Edit > Refresh, typed keys. None may run a command, then or afterwards.
TEST(MainWindowWhileBusy, DropsInputAndDoesNotReplayIt) {
    TempDir dir;
    writeFile(dir.file("big.xml"), records(150'000, 6));  // ~20 MB: long enough to interfere
    TestDialogs dialogs;
    TfmMain window(&dialogs);
    window.show();
    QApplication::setActiveWindow(&window);  // so that its shortcuts would work
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    Tfm_showsave* progress = window.progressWindow();
    ASSERT_NE(progress, nullptr);
    progress->setShowDelay(0);

    // Counts operations and sends input at the progress window's repaints.
    struct Interferer : QObject {
        TfmMain* window = nullptr;
        int shows = 0;
        int paintsWhileVisible = 0;
        int injected = 0;
        QObject* progress = nullptr;
        bool eventFilter(QObject* watched, QEvent* e) override {
            if (e->type() == QEvent::Show && watched == progress) ++shows;
            if (e->type() != QEvent::Paint || injected > 0) return false;
            ++paintsWhileVisible;
            QMenuBar* menu = window->findChild<QMenuBar*>("MainMenu1");
            // Queued, as input arriving from the window system would be...
            QCoreApplication::postEvent(
                window, new QKeyEvent(QEvent::KeyPress, Qt::Key_O, Qt::ControlModifier));
            QCoreApplication::postEvent(
                window, new QKeyEvent(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier));
            QCoreApplication::postEvent(
                window->Lvmain, new QKeyEvent(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier));
            const QPoint file = menu->actionGeometry(menu->actions().at(0)).center();
            QCoreApplication::postEvent(
                menu, new QMouseEvent(QEvent::MouseButtonPress, file, menu->mapToGlobal(file),
                                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
            // ... and delivered at once.
            QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, file);
            injected = 6;
            return false;
        }
    } interferer;
    interferer.window = &window;
    interferer.progress = progress;
    progress->installEventFilter(&interferer);
    bar(*progress)->installEventFilter(&interferer);

    const std::int64_t droppedBefore = InputGate::droppedCount();
    dialogs.answers.push_back(qpath(dir.file("big.xml")));
    dialogs.answers.push_back(qpath(dir.file("big.xml")));  // would be used by a replayed Ctrl+O
    window.findChild<QAction*>("FileOpen")->trigger();
    // Let anything left over run, as the event loop would after the command.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

    EXPECT_EQ(interferer.injected, 6);
    EXPECT_GE(InputGate::droppedCount() - droppedBefore, 6);
    EXPECT_EQ(dialogs.dialogsRun.size(), 1u);               // Ctrl+O did not run File > Open again
    EXPECT_EQ(interferer.shows, 2);                         // the load and the auto-fit; no Refresh
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);  // the File menu did not open
    EXPECT_EQ(window.Lvmain->currentIndex().row(), -1);     // Ctrl+End did not move
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(window.statusText(0), "Open a XML File successfully.");
    EXPECT_EQ(window.statusText(1), "6 Rows,1 + 150000 Lines.");
    EXPECT_FALSE(InputGate::isClosed());

    // Afterwards input works again: the same shortcut now runs File > Open.
    dialogs.answers.clear();
    dialogs.answers.push_back(std::nullopt);
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(dialogs.dialogsRun.size(), 2u);
}

// Each command that shows the progress window keeps the user out while it runs: clicks and
// keys that arrive while the window is up do nothing, then or afterwards.
TEST(MainWindowWhileBusy, EveryCommandWithTheProgressWindowDropsInput) {
    TempDir dir;
    writeFile(dir.file("in.xml"), records(2'000, 4));
    struct Command {
        const char* action;
        bool needsAFileOpen;  // Refresh and Save As work on the file or table already open
        std::optional<QString> dialogAnswer;
        QString status;  // panel 0 afterwards
    };
    const Command commands[] = {
        {"FileOpen", false, qpath(dir.file("in.xml")), TfmMain::kOpened},
        {"Refresh", true, std::nullopt, TfmMain::kOpened},
        // No spreadsheet server is registered here: the text goes in the workbook's place.
        {"FileExcel", true, qpath(dir.file("out.xls")), TfmMain::kSavedAsText.arg("out.xls")},
    };
    for (const Command& command : commands) {
        SCOPED_TRACE(command.action);
        TestDialogs dialogs;
        TfmMain window(&dialogs);
        window.show();
        QApplication::setActiveWindow(&window);  // as when the user chooses a command
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        if (command.needsAFileOpen) {
            dialogs.answers.push_back(qpath(dir.file("in.xml")));
            window.findChild<QAction*>("FileOpen")->trigger();
        }
        Tfm_showsave* progress = window.progressWindow();
        progress->setShowDelay(0);

        // At the first paint of the progress window: a click on the File menu and one on the
        // list's first row, delivered at once, and Ctrl+End (to the last row) queued, as input
        // from the window system would be. The progress window is the active one then, so it
        // is the input sent to the main window's widgets that could get through.
        struct Interferer : QObject {
            TfmMain* window = nullptr;
            Tfm_showsave* progress = nullptr;
            bool injected = false;
            bool menuOpened = false;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() != QEvent::Paint || injected || !progress->isVisible()) return false;
                injected = true;
                QCoreApplication::postEvent(
                    window->Lvmain,
                    new QKeyEvent(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier));
                QMenuBar* menu = window->findChild<QMenuBar*>("MainMenu1");
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                                  menu->actionGeometry(menu->actions().at(0)).center());
                if (QWidget* popup = QApplication::activePopupWidget()) {
                    menuOpened = true;
                    popup->close();
                }
                const QRect firstRow =
                    window->Lvmain->visualRect(window->Lvmain->model()->index(0, 0));
                QTest::mouseClick(window->Lvmain->viewport(), Qt::LeftButton, Qt::NoModifier,
                                  firstRow.isValid() ? firstRow.center() : QPoint(5, 5));
                return false;
            }
        } interferer;
        interferer.window = &window;
        interferer.progress = progress;
        bar(*progress)->installEventFilter(&interferer);

        if (command.dialogAnswer) dialogs.answers.push_back(command.dialogAnswer);
        window.findChild<QAction*>(command.action)->trigger();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

        EXPECT_TRUE(interferer.injected);
        EXPECT_FALSE(interferer.menuOpened);
        EXPECT_EQ(window.Lvmain->currentIndex().row(), -1);  // neither click nor key moved it
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_FALSE(progress->isVisible());
        EXPECT_EQ(window.statusText(0), command.status);
        EXPECT_FALSE(InputGate::isClosed());
    }
}

TEST(MainWindowWhileBusy, ShowsTheProgressWindowDuringALongLoadAndClosesIt) {
    TempDir dir;
    writeFile(dir.file("big.xml"), records(300'000, 6));  // ~40 MB
    TestDialogs dialogs;
    TfmMain window(&dialogs);
    window.show();
    QCoreApplication::processEvents();
    Tfm_showsave* progress = window.progressWindow();
    progress->setShowDelay(0);
    struct Watcher : QObject {
        Tfm_showsave* progress = nullptr;
        int paintsVisible = 0;
        std::int64_t maximum = 0;
        QString subject;
        TfmMain* window = nullptr;
        QString status[2];  // the main window's panels meanwhile
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint && progress->isVisible()) {
                ++paintsVisible;
                maximum = std::max(maximum, progress->maximum());
                subject = progress->subjectText();
                if (progress->maximum() > 1'000'000)  // the load, not the fit after it
                    for (int i = 0; i < 2; ++i) status[i] = window->statusText(i);
            }
            return false;
        }
    } watcher;
    watcher.progress = progress;
    watcher.window = &window;
    bar(*progress)->installEventFilter(&watcher);
    dialogs.answers.push_back(qpath(dir.file("big.xml")));
    window.findChild<QAction*>("FileOpen")->trigger();
    // Shown and drawn during the load (how often depends on the machine's speed; that it
    // moves at most every 30 ms is tested on the window alone above), closed afterwards.
    EXPECT_GE(watcher.paintsVisible, 1);
    EXPECT_GT(watcher.maximum, 1'000'000);  // the load counts bytes
    // The file loaded is named below the bar, with the rows read once it has been up a while.
    EXPECT_TRUE(
        QRegularExpression("^big\\.xml(: [0-9]+ rows?)?$").match(watcher.subject).hasMatch())
        << watcher.subject.toStdString();
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(window.statusText(1), "6 Rows,1 + 300000 Lines.");
    // Meanwhile the status bar said what was read, and no counts of a table not shown.
    EXPECT_EQ(watcher.status[0], TfmMain::kReading.arg("big.xml"));
    EXPECT_EQ(watcher.status[1], "");

    // A Refresh keeps the table shown, and its counts, while it reads.
    watcher.status[0] = watcher.status[1] = QString();
    window.findChild<QAction*>("Refresh")->trigger();
    EXPECT_EQ(watcher.status[0], TfmMain::kReading.arg("big.xml"));
    EXPECT_EQ(watcher.status[1], "6 Rows,1 + 300000 Lines.");
    EXPECT_EQ(window.statusText(0), TfmMain::kOpened);
}

// Cancelling a load, a Refresh, a save, a sort or a find from the progress window, while the
// work runs on its worker thread: the window's input gate lets the progress window's input
// through, the work stops, and the status says what became of it.
enum class Cancelled { Open, Refresh, Save, Sort, Find };

struct WindowCancelCase {
    const char* name;
    Cancelled work;
    CancelBy how;
};

class MainWindowCancel : public testing::TestWithParam<WindowCancelCase> {};

// Cancels the work the first time the progress window's bar is painted, with input queued as
// the window system would deliver it.
struct CancelAtFirstPaint : QObject {
    Tfm_showsave* progress = nullptr;
    CancelBy how = CancelBy::Escape;
    bool done = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::Paint || done || !progress->isVisible()) return false;
        done = true;
        cancelBy(how, *progress);
        return false;
    }
};

TEST_P(MainWindowCancel, StopsTheWorkAndSaysSo) {
    const WindowCancelCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("big.xml"), records(150'000, 6));  // ~20 MB: many blocks
    const std::string out = dir.write("out.xlsx", "previous contents");
    TestDialogs dialogs;
    TfmMain window(&dialogs);
    window.show();
    Tfm_showsave* progress = window.progressWindow();
    if (c.work != Cancelled::Open) {
        dialogs.answers.push_back(qpath(dir.file("big.xml")));
        window.findChild<QAction*>("FileOpen")->trigger();
        ASSERT_EQ(window.statusText(1), "6 Rows,1 + 150000 Lines.");
    }
    progress->setShowDelay(0);
    CancelAtFirstPaint canceller;
    canceller.progress = progress;
    canceller.how = c.how;
    bar(*progress)->installEventFilter(&canceller);

    switch (c.work) {
        case Cancelled::Open:
            dialogs.answers.push_back(qpath(dir.file("big.xml")));
            window.findChild<QAction*>("FileOpen")->trigger();
            break;
        case Cancelled::Refresh:
            window.findChild<QAction*>("Refresh")->trigger();
            break;
        case Cancelled::Save:
            dialogs.answers.push_back(qpath(out));
            window.findChild<QAction*>("FileExcel")->trigger();
            break;
        case Cancelled::Sort:
            window.SortByColumn(0, true);
            break;
        case Cancelled::Find:
            window.findDialog()->findChild<QLineEdit*>("FindText")->setText("nowhere");
            window.findChild<QAction*>("FindNext")->trigger();
            break;
    }
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

    ASSERT_TRUE(canceller.done);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_FALSE(window.working());
    EXPECT_FALSE(InputGate::isClosed());
    for (const Box& box : dialogs.boxes) ADD_FAILURE() << box.text.toStdString();
    switch (c.work) {
        case Cancelled::Open:
            EXPECT_EQ(window.statusText(0), TfmMain::kOpenCancelled);
            EXPECT_EQ(window.statusText(1), "0 Rows,1 + 0 Lines.");
            EXPECT_EQ(window.Lvmain->model()->columnCount(), 0);
            break;
        case Cancelled::Refresh:
            // The table read before stays, whole.
            EXPECT_EQ(window.statusText(0), TfmMain::kRefreshCancelled);
            EXPECT_EQ(window.statusText(1), "6 Rows,1 + 150000 Lines.");
            EXPECT_EQ(window.Lvmain->model()->columnCount(), 6);
            EXPECT_EQ(window.Lvmain->model()->rowCount(), 150'000);
            break;
        case Cancelled::Save:
            EXPECT_EQ(window.statusText(0), TfmMain::kSaveCancelled);
            EXPECT_EQ(window.statusText(1), "6 Rows,1 + 150000 Lines.");  // the table stays
            EXPECT_EQ(readFile(out), "previous contents");
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"big.xml", "out.xlsx"}));
            break;
        case Cancelled::Sort:
            // The rows as they were, and the header says so.
            EXPECT_EQ(window.statusText(0), TfmMain::kSortCancelled);
            EXPECT_EQ(window.Lvmain->model()->index(0, 0).data().toString(), "0xxxxxxx");
            EXPECT_EQ(window.Lvmain->horizontalHeader()->sortIndicatorSection(), -1);
            EXPECT_TRUE(window.Lvmain->table().inStoredOrder());
            break;
        case Cancelled::Find:
            EXPECT_EQ(window.statusText(0), TfmMain::kFindCancelled);
            EXPECT_FALSE(window.Lvmain->currentIndex().isValid());
            break;
    }
}

const WindowCancelCase kWindowCancelCases[] = {
    {"LoadByButton", Cancelled::Open, CancelBy::Button},
    {"LoadByEscape", Cancelled::Open, CancelBy::Escape},
    {"LoadByCloseBox", Cancelled::Open, CancelBy::CloseBox},
    {"RefreshByButton", Cancelled::Refresh, CancelBy::Button},
    {"RefreshByEscape", Cancelled::Refresh, CancelBy::Escape},
    {"SaveByButton", Cancelled::Save, CancelBy::Button},
    {"SaveByEscape", Cancelled::Save, CancelBy::Escape},
    {"SaveByCloseBox", Cancelled::Save, CancelBy::CloseBox},
    {"SortByButton", Cancelled::Sort, CancelBy::Button},
    {"SortByEscape", Cancelled::Sort, CancelBy::Escape},
    {"FindByButton", Cancelled::Find, CancelBy::Button},
};

INSTANTIATE_TEST_SUITE_P(Ways, MainWindowCancel, testing::ValuesIn(kWindowCancelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Closing the main window while it works asks first: Yes cancels the work and closes the
// window once the work has stopped; No lets the work finish and keeps the window.
class MainWindowClosedWhileWorking : public testing::TestWithParam<bool> {};

TEST_P(MainWindowClosedWhileWorking, AsksWhetherToCancel) {
    const bool yes = GetParam();
    TempDir dir;
    writeFile(dir.file("big.xml"), records(150'000, 6));
    TestDialogs dialogs;
    dialogs.yesToQuestions = yes;
    TfmMain window(&dialogs);
    window.show();
    Tfm_showsave* progress = window.progressWindow();
    progress->setShowDelay(0);
    // Closes the window at the progress window's first paint, and notes whether the window
    // went (was hidden) while the work still ran.
    struct CloseAtFirstPaint : QObject {
        TfmMain* window = nullptr;
        QObject* bar = nullptr;
        bool done = false;
        bool hiddenWhileWorking = false;
        bool eventFilter(QObject* watched, QEvent* e) override {
            if (watched == window && e->type() == QEvent::Hide && window->working())
                hiddenWhileWorking = true;
            if (watched != bar || e->type() != QEvent::Paint || done) return false;
            done = true;
            window->close();
            return false;
        }
    } closer;
    closer.window = &window;
    closer.bar = bar(*progress);
    bar(*progress)->installEventFilter(&closer);
    window.installEventFilter(&closer);

    dialogs.answers.push_back(qpath(dir.file("big.xml")));
    window.findChild<QAction*>("FileOpen")->trigger();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

    ASSERT_TRUE(closer.done);
    EXPECT_FALSE(closer.hiddenWhileWorking);
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(window.isVisible(), !yes);
    EXPECT_EQ(window.statusText(0), yes ? TfmMain::kOpenCancelled : TfmMain::kOpened);
    EXPECT_EQ(window.statusText(1), yes ? "0 Rows,1 + 0 Lines." : "6 Rows,1 + 150000 Lines.");
}

INSTANTIATE_TEST_SUITE_P(Answers, MainWindowClosedWhileWorking, testing::Bool(),
                         [](const auto& info) { return info.param ? "Yes" : "No"; });

}  // namespace
}  // namespace nendaro::test
