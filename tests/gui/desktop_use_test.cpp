// The ways a desktop user opens files besides File > Open: a file named at start, a file
// dropped on the window, File > Open Recent; and what the window remembers between runs.

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QStandardPaths>
#include <QUrl>
#include <filesystem>
#include <memory>

#include "app/Application.h"
#include "app/MainForm.h"
#include "app/ResultView.h"
#include "platform/automation/Automation.h"
#include "platform/servers/DefaultServers.h"
#include "tests/gui/GuiTestSupport.h"

namespace nendaro::test {
namespace {

class DesktopUseTest : public testing::Test {
protected:
    DesktopUseTest() : window(std::make_unique<TfmMain>(&dialogs)) {
        window->show();
        QCoreApplication::processEvents();
    }
    ~DesktopUseTest() override { NendaroApplication::instance()->setDialogs(nullptr); }

    // Closes the window and starts a new one, as a second run of the program would.
    void restart() {
        window.reset();
        window = std::make_unique<TfmMain>(&dialogs);
        window->show();
        QCoreApplication::processEvents();
    }
    QString panel(int i) {
        return window->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i))->text();
    }
    QMenu* recentMenu() { return window->findChild<QMenu*>("FileRecent"); }
    // Drags mime onto the middle of the list and drops it there.
    void drop(QMimeData* mime) {
        const QPoint at = window->Lvmain->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window->Lvmain->viewport(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent event(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window->Lvmain->viewport(), &event);
    }
    std::string sample(const std::string& name) { return dir.write(name, kSampleXml); }
    // The menu text of a recent file.
    QString item(int number, const std::string& name, const std::string& folder) {
        return QStringLiteral("&%1 %2 (%3)").arg(number).arg(qpath(name), qpath(folder));
    }

    TempDir dir;
    FreshSettings settings;
    TestDialogs dialogs;
    std::unique_ptr<TfmMain> window;
};

TEST_F(DesktopUseTest, AFileNamedAtStartOpensAsFileOpenWouldIncludingAutoWidth) {
    sample("a.xml");
    // As the command line gives it: relative to the working folder.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(qpath(dir.path().string()));
    window->OpenFile(QStringLiteral("a.xml"));
    QDir::setCurrent(previous);

    EXPECT_TRUE(dialogs.dialogsRun.empty());
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(window->FileName, qpath(dir.file("a.xml")));
    EXPECT_EQ(window->Lvmain->model()->columnCount(), 2);
    EXPECT_EQ(window->Lvmain->table().columnWidth(0), ResultTable::kFitWidth);
    EXPECT_EQ(panel(0), TfmMain::kOpened);
    EXPECT_EQ(panel(1), "2 Rows,1 + 2 Lines.");
    // Refresh reads the same file again.
    writeFile(dir.file("a.xml"), "<r><e><x>1</x></e></r>");
    window->findChild<QAction*>("Refresh")->trigger();
    EXPECT_EQ(panel(1), "1 Row,1 + 1 Lines.");
}

// One local file dropped opens it; several are read as one table, each row naming its file;
// anything else is told.
TEST_F(DesktopUseTest, DroppedLocalFilesOpenAsOneTableAnythingElseIsTold) {
    const std::string a = sample("a.xml");
    const std::string b = sample("b.xml");
    struct Case {
        const char* what;
        QList<QUrl> urls;
        QString status;  // empty: refused
        int columns;
    };
    const Case cases[] = {
        {"a web address", {QUrl("https://example.org/a.xml")}, {}, 0},
        {"a file and a web address",
         {QUrl::fromLocalFile(qpath(a)), QUrl("https://example.org/b.xml")},
         {},
         0},
        {"one local file", {QUrl::fromLocalFile(qpath(b))}, TfmMain::kOpened, 2},
        {"two files",
         {QUrl::fromLocalFile(qpath(a)), QUrl::fromLocalFile(qpath(b))},
         TfmMain::kCombined.arg(2),
         3},
        {"two files, one gone",
         {QUrl::fromLocalFile(qpath(a)), QUrl::fromLocalFile(qpath(dir.file("gone.xml")))},
         TfmMain::kCombinedSome.arg(1).arg(2),
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.boxes.clear();
        auto* mime = new QMimeData;
        mime->setUrls(c.urls);
        drop(mime);
        delete mime;
        if (c.status.isEmpty()) {
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(dialogs.boxes[0].caption, "Message");
            EXPECT_EQ(dialogs.boxes[0].text, "Please drop XML files from this computer.");
            EXPECT_TRUE(window->FileName.isEmpty());
            EXPECT_EQ(panel(0), TfmMain::kReady);
            continue;
        }
        EXPECT_EQ(panel(0), c.status);
        EXPECT_EQ(window->Lvmain->model()->columnCount(), c.columns);
        if (c.columns == 3) {
            EXPECT_EQ(window->Lvmain->table().columnCaption(0), "file");
            EXPECT_EQ(window->Lvmain->table().cell(0, 0), "a.xml");
            EXPECT_TRUE(window->windowTitle().startsWith("2 files - "));
        }
        // A file left out is told in a box; the others make the table.
        EXPECT_EQ(dialogs.boxes.size(), c.status == TfmMain::kCombinedSome.arg(1).arg(2) ? 1u : 0u);
    }
    // Refresh reads every file again; Open Recent holds the one file opened alone.
    writeFile(dir.file("gone.xml"), "<r><e><book>new</book></e></r>");
    window->findChild<QAction*>("Refresh")->trigger();
    EXPECT_EQ(panel(0), TfmMain::kCombined.arg(2));
    EXPECT_EQ(window->Lvmain->table().rowCount(), 3u);
    EXPECT_EQ(window->recentFileItems().size(), 1);
    // Several files chosen in File > Open are combined alike.
    dialogs.answers.push_back(qpath(b) + QLatin1Char('\n') + qpath(a));
    window->findChild<QAction*>("FileOpen")->trigger();
    EXPECT_EQ(panel(0), TfmMain::kCombined.arg(2));
    EXPECT_EQ(window->Lvmain->table().cell(0, 0), "b.xml");
    EXPECT_EQ(window->Lvmain->table().rowCount(), 4u);
}

TEST_F(DesktopUseTest, RecentFilesListEightMostRecentFirstAndSurviveARestart) {
    const std::string folder = dir.path().string();
    for (int i = 0; i < 10; ++i) window->OpenFile(qpath(sample("f" + std::to_string(i) + ".xml")));
    QStringList items = window->recentFileItems();
    ASSERT_EQ(items.size(), 8);
    EXPECT_EQ(items.front(), item(1, "f9.xml", folder));
    EXPECT_EQ(items.back(), item(8, "f2.xml", folder));
    EXPECT_TRUE(recentMenu()->isEnabled());

    // Opening a listed file again moves it to the top, whichever way it is opened.
    dialogs.answers.push_back(qpath(dir.file("f5.xml")));
    window->findChild<QAction*>("FileOpen")->trigger();
    items = window->recentFileItems();
    EXPECT_EQ(items.size(), 8);
    EXPECT_EQ(items[0], item(1, "f5.xml", folder));
    EXPECT_EQ(items[1], item(2, "f9.xml", folder));

    restart();
    EXPECT_EQ(window->recentFileItems(), items);
    // Choosing an item opens its file.
    recentMenu()->actions().at(1)->trigger();
    EXPECT_EQ(window->FileName, qpath(dir.file("f9.xml")));
    EXPECT_EQ(panel(0), TfmMain::kOpened);
}

TEST_F(DesktopUseTest, ARecentFileThatIsGoneWarnsAndLeavesTheList) {
    const std::string folder = dir.path().string();
    window->OpenFile(qpath(sample("kept.xml")));
    window->OpenFile(qpath(sample("gone.xml")));
    std::filesystem::remove(dir.file("gone.xml"));
    ASSERT_EQ(window->recentFileItems().front(), item(1, "gone.xml", folder));

    recentMenu()->actions().at(0)->trigger();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "Warning");
    EXPECT_EQ(dialogs.boxes[0].text,
              "Unable to open the file: gone.xml (No such file or directory)");
    EXPECT_EQ(window->recentFileItems(), QStringList{item(1, "kept.xml", folder)});
    restart();
    EXPECT_EQ(window->recentFileItems(), QStringList{item(1, "kept.xml", folder)});
}

TEST_F(DesktopUseTest, FileNamesWithAmpersandsAreShownAsTheyAre) {
    std::filesystem::create_directory(dir.file("R&D"));
    window->OpenFile(qpath(dir.write("R&D/a&b.xml", kSampleXml)));
    const QString text = window->recentFileItems().front();
    EXPECT_EQ(text, QStringLiteral("&1 a&&b.xml (%1)").arg(qpath(dir.file("R&&D"))));
}

TEST_F(DesktopUseTest, DialogsStartInTheFolderUsedLastAlsoAfterARestart) {
    std::filesystem::create_directory(dir.file("in"));
    std::filesystem::create_directory(dir.file("out"));
    const std::string input = dir.write("in/a.xml", kSampleXml);
    dialogs.answers.push_back(qpath(input));
    window->findChild<QAction*>("FileOpen")->trigger();
    dialogs.answers.push_back(qpath(dir.file("out/a.xls")));
    window->findChild<QAction*>("FileExcel")->trigger();

    restart();
    dialogs.folders.clear();
    dialogs.answers.push_back(std::nullopt);
    window->findChild<QAction*>("FileOpen")->trigger();
    window->OpenFile(qpath(input));
    dialogs.answers.push_back(std::nullopt);
    window->findChild<QAction*>("FileExcel")->trigger();
    ASSERT_EQ(dialogs.folders.size(), 2u);
    EXPECT_EQ(dialogs.folders[0], qpath(dir.file("in")));
    EXPECT_EQ(dialogs.folders[1], qpath(dir.file("out")));
    // The names and filters stay as declared.
    auto* open = window->findChild<QFileDialog*>("dlgOpen");
    EXPECT_EQ(open->nameFilters(), (QStringList{TfmMain::kOpenXmlFilter, "All files (*)"}));
    EXPECT_TRUE(open->history().contains(qpath(dir.file("in"))));
}

// Whether an Excel 97 workbook holds a number cell (a NUMBER record: id 0x0203, 14 bytes).
bool holdsNumberCell(const std::string& path) {
    QFile file(qpath(path));
    if (!file.open(QIODevice::ReadOnly)) return false;
    return file.readAll().contains(QByteArray("\x03\x02\x0e\x00", 4));
}

TEST_F(DesktopUseTest, StoreNumbersAsNumbersIsOffAtFirstKeptAcrossARestartAndUsedBySaves) {
    // The program's own spreadsheet server, which the other window tests go without.
    registerDefaultServers();
    struct Unregister {
        ~Unregister() { automation::unregisterServer("Excel.Application"); }
    } unregister;
    const std::string input = dir.write("n.xml", "<t><r><a>1.50</a><b>x</b></r></t>");
    window->OpenFile(qpath(input));
    auto storeNumbers = [&] { return window->findChild<QAction*>("StoreNumbers"); };
    const auto save = [&](const std::string& name) {
        dialogs.answers.push_back(qpath(dir.file(name)));
        window->findChild<QAction*>("FileExcel")->trigger();
        return dir.file(name);
    };
    EXPECT_FALSE(storeNumbers()->isChecked());
    EXPECT_FALSE(holdsNumberCell(save("off.xls")));

    storeNumbers()->trigger();
    EXPECT_TRUE(holdsNumberCell(save("on.xls")));
    restart();
    EXPECT_TRUE(storeNumbers()->isChecked());
    window->OpenFile(qpath(input));
    EXPECT_TRUE(holdsNumberCell(save("again.xls")));

    storeNumbers()->trigger();
    restart();
    EXPECT_FALSE(storeNumbers()->isChecked());
}

TEST_F(DesktopUseTest, EverythingIsKeptInTheProgramsOwnFileAndNothingInQtsSharedOne) {
    dialogs.answers.push_back(qpath(sample("a.xml")));
    window->findChild<QAction*>("FileOpen")->trigger();
    window.reset();  // the file dialogs write their own state as they go

    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    EXPECT_TRUE(QFile::exists(config + "/nendaro/nendaro.conf"));
    EXPECT_FALSE(QFile::exists(config + "/QtProject.conf"));
    window = std::make_unique<TfmMain>(&dialogs);
}

}  // namespace
}  // namespace nendaro::test
