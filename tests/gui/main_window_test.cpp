// The main window: its declaration, and every command through the dialog seam.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "app/Application.h"
#include "app/FindDialog.h"
#include "app/Help.h"
#include "app/InputGate.h"
#include "app/MainForm.h"
#include "app/RecordChooser.h"
#include "app/ResultView.h"
#include "app/showsave.h"
#include "core/TabTextWriter.h"
#include "generated/NendaroVersion.h"
#include "tests/gui/GuiTestSupport.h"

namespace nendaro::test {
namespace {

class MainWindowTest : public testing::Test {
protected:
    MainWindowTest() : window(&dialogs) {
        window.show();
        QCoreApplication::processEvents();
    }
    ~MainWindowTest() override { NendaroApplication::instance()->setDialogs(nullptr); }

    QAction* action(const char* name) { return window.findChild<QAction*>(name); }
    QString panel(int i) {
        return window.findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i))->text();
    }
    ResultTable& table() { return window.Lvmain->table(); }
    // Opens path through File > Open.
    void open(const std::string& path) {
        dialogs.answers.push_back(QString::fromStdString(path));
        action("FileOpen")->trigger();
    }

    TempDir dir;
    FreshSettings settings;
    TestDialogs dialogs;
    TfmMain window;
};

TEST_F(MainWindowTest, HasItsDeclaredLayoutMenusAndStatusBar) {
    EXPECT_EQ(window.objectName(), "fmMain");
    EXPECT_EQ(window.windowTitle(), "Nendaro v" NENDARO_VERSION " ");
    EXPECT_EQ(window.frameGeometry().size(), QSize(696, 480));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((window.frameGeometry().center() - screen.center()).manhattanLength(), 2);
    EXPECT_EQ(window.font().family(), "MS Sans Serif");
    EXPECT_EQ(window.font().pointSize(), 9);

    auto* list = window.findChild<ResultView*>("Lvmain");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(window.centralWidget(), list);
    EXPECT_TRUE(list->showGrid());
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(list->horizontalHeader()->sectionsClickable());  // a click sorts
    EXPECT_FALSE(list->verticalHeader()->isVisible());
    EXPECT_EQ(list->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_LE(list->horizontalHeader()->minimumSectionSize(), 50);
    EXPECT_EQ(list->horizontalHeader()->defaultSectionSize(), 50);
    EXPECT_EQ(list->model()->columnCount(), 0);
    EXPECT_LE(list->verticalHeader()->defaultSectionSize(), 20);
    EXPECT_EQ(table().font().name, "MS Sans Serif");
    EXPECT_EQ(table().font().size, 9);

    // Menus: captions, items, shortcuts, check state.
    auto* bar = window.findChild<QMenuBar*>("MainMenu1");
    ASSERT_NE(bar, nullptr);
    const QList<QAction*> menus = bar->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), "&File");
    EXPECT_EQ(menus[1]->text(), "&Edit");
    EXPECT_EQ(menus[2]->text(), "&Help");
    struct Item {
        const char* menu;
        const char* name;
        const char* text;
        QKeySequence shortcut;
    };
    const Item items[] = {
        {"File", "FileOpen", "&Open", QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"File", "FileExcel", "Save &As...", QKeySequence(Qt::CTRL | Qt::Key_S)},
        {"File", "FileExit", "&Exit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {"Edit1", "Refresh", "&Refresh", QKeySequence(Qt::Key_F5)},
        {"Edit1", "SetWidh", "&Auto Width", QKeySequence()},
        {"Edit1", "ReadTags", "Read by &Tags", QKeySequence()},
        {"Edit1", "ReadXml", "Read as &XML", QKeySequence()},
        {"Edit1", "ReadRecords", "Read Re&cords...", QKeySequence()},
        {"Edit1", "StoreNumbers", "Store &Numbers as Numbers", QKeySequence()},
        {"Edit1", "Find", "&Find...", QKeySequence(Qt::CTRL | Qt::Key_F)},
        {"Edit1", "FindNext", "Find &Next", QKeySequence(Qt::Key_F3)},
        {"Help", "SHelp", "&Nendaro Help", QKeySequence(Qt::Key_F1)},
        {"Help", "About1", "&About", QKeySequence()},
    };
    for (const Item& item : items) {
        QAction* a = action(item.name);
        ASSERT_NE(a, nullptr) << item.name;
        EXPECT_EQ(a->text(), item.text);
        EXPECT_EQ(a->shortcut(), item.shortcut) << item.name;
        EXPECT_TRUE(window.findChild<QMenu*>(item.menu)->actions().contains(a)) << item.name;
    }
    // Open Recent sits under Open; it lists nothing before any file was opened.
    const QList<QAction*> file = window.findChild<QMenu*>("File")->actions();
    ASSERT_GE(file.size(), 2);
    EXPECT_EQ(file.at(0), action("FileOpen"));
    EXPECT_EQ(file.at(1)->menu(), window.findChild<QMenu*>("FileRecent"));
    EXPECT_EQ(file.at(1)->text(), "Open &Recent");
    EXPECT_FALSE(file.at(1)->isEnabled());
    // Edit: Refresh, Auto Width; the three readings, the one in use checked (by tags at a
    // first start); Store Numbers as Numbers; Find and Find Next.
    const QList<QAction*> edit = window.findChild<QMenu*>("Edit1")->actions();
    ASSERT_EQ(edit.size(), 11);
    EXPECT_EQ(edit.at(0), action("Refresh"));
    EXPECT_TRUE(action("SetWidh")->isCheckable());
    EXPECT_TRUE(action("SetWidh")->isChecked());
    EXPECT_EQ(edit.at(1), action("SetWidh"));
    EXPECT_TRUE(edit.at(2)->isSeparator());
    EXPECT_EQ(edit.at(3), action("ReadTags"));
    EXPECT_EQ(edit.at(4), action("ReadXml"));
    EXPECT_EQ(edit.at(5), action("ReadRecords"));
    // One choice: radio items of one group, any of them checked by a click.
    for (const char* reading : {"ReadTags", "ReadXml", "ReadRecords"}) {
        EXPECT_TRUE(action(reading)->isCheckable()) << reading;
        ASSERT_NE(action(reading)->actionGroup(), nullptr) << reading;
        EXPECT_EQ(action(reading)->actionGroup(), action("ReadTags")->actionGroup()) << reading;
        EXPECT_TRUE(action(reading)->actionGroup()->isExclusive());
    }
    EXPECT_TRUE(action("ReadTags")->isChecked());
    EXPECT_FALSE(action("ReadXml")->isChecked());
    EXPECT_FALSE(action("ReadRecords")->isChecked());
    EXPECT_TRUE(edit.at(6)->isSeparator());
    EXPECT_TRUE(action("StoreNumbers")->isCheckable());
    EXPECT_FALSE(action("StoreNumbers")->isChecked());  // a first start: all text
    EXPECT_EQ(edit.at(7), action("StoreNumbers"));
    EXPECT_TRUE(edit.at(8)->isSeparator());
    EXPECT_EQ(edit.at(9), action("Find"));
    EXPECT_EQ(edit.at(10), action("FindNext"));

    // Status bar: 250 and 50 pixels, "Ready".
    auto* status = window.findChild<QStatusBar*>("StatusBar");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(window.findChild<QLabel*>("StatusPanel0")->width(), 250);
    EXPECT_GE(window.findChild<QLabel*>("StatusPanel1")->width(), 50);
    EXPECT_EQ(window.findChild<QLabel*>("StatusPanel1")->minimumWidth(), 50);
    EXPECT_EQ(panel(0), "Ready");
    EXPECT_EQ(panel(1), "");
}

TEST_F(MainWindowTest, FileDialogsHaveTheirFiltersAndOptions) {
    auto* open = window.findChild<QFileDialog*>("dlgOpen");
    auto* save = window.findChild<QFileDialog*>("dlgSave");
    ASSERT_NE(open, nullptr);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(open->nameFilters(), (QStringList{TfmMain::kOpenXmlFilter, "All files (*)"}));
    EXPECT_EQ(open->selectedNameFilter(), TfmMain::kOpenXmlFilter);
    EXPECT_TRUE(TfmMain::kOpenXmlFilter.startsWith("XML files (*.xml *.xsd *.xsl *.xslt "));
    EXPECT_EQ(open->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFiles);  // several are combined
    EXPECT_EQ(save->nameFilters(),
              (QStringList{"Microsoft Excel File(*.xls)", "Excel Workbook(*.xlsx)",
                           "Text (Tab delimited)(*.txt)", "CSV (*.csv)"}));
    EXPECT_EQ(save->selectedNameFilter(), "Microsoft Excel File(*.xls)");
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(save->defaultSuffix(), "xls");
    // Replacing a file asks first.
    EXPECT_FALSE(save->testOption(QFileDialog::DontConfirmOverwrite));
}

// The Open dialog's first filter lists the files of the usual XML types; "All files" lists the
// rest.
TEST_F(MainWindowTest, TheOpenDialogsXmlFilterTakesTheUsualXmlTypes) {
    const QString& filter = TfmMain::kOpenXmlFilter;
    const qsizetype open = filter.indexOf('('), close = filter.lastIndexOf(')');
    ASSERT_TRUE(open > 0 && close > open);
    const QStringList patterns = filter.mid(open + 1, close - open - 1).split(' ');
    const struct {
        const char* name;
        bool listed;
    } cases[] = {
        {"orders.xml", true}, {"a.b.xml", true},        {"schema.xsd", true}, {"style.xsl", true},
        {"style.xslt", true}, {"page.xhtml", true},     {"logo.svg", true},   {"news.rss", true},
        {"feed.atom", true},  {"track.gpx", true},      {"places.kml", true}, {"form.ui", true},
        {"notes.txt", false}, {"orders.xml.gz", false}, {"data.csv", false},
    };
    for (const auto& c : cases) EXPECT_EQ(QDir::match(patterns, c.name), c.listed) << c.name;
}

TEST_F(MainWindowTest, SaveFilterChosenSetsTheSuffixOfANameTypedWithout) {
    auto* save = window.findChild<QFileDialog*>("dlgSave");
    ASSERT_NE(save, nullptr);
    // The name box holds a proposed name; each filter chosen gives it its own suffix.
    auto* name = save->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText("people.xls");
    const struct {
        const char* filter;
        const char* suffix;
        const char* name;
    } cases[] = {
        {"Excel Workbook(*.xlsx)", "xlsx", "people.xlsx"},
        {"Text (Tab delimited)(*.txt)", "txt", "people.txt"},
        {"CSV (*.csv)", "csv", "people.csv"},
        {"Microsoft Excel File(*.xls)", "xls", "people.xls"},
        {"Excel Workbook(*.xlsx)", "xlsx", "people.xlsx"},
    };
    // The user picks the filter in the dialog's list of file types.
    auto* types = save->findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    for (const auto& c : cases) {
        const int index = types->findText(c.filter);
        ASSERT_GE(index, 0) << c.filter;
        types->setCurrentIndex(index);
        // What the list says when the user picks an entry.
        QMetaObject::invokeMethod(types, "activated", Q_ARG(int, index));
        QMetaObject::invokeMethod(types, "textActivated", Q_ARG(QString, c.filter));
        EXPECT_EQ(save->selectedNameFilter(), c.filter);
        EXPECT_EQ(save->defaultSuffix(), c.suffix) << c.filter;
        EXPECT_EQ(name->text(), c.name);
    }
}

TEST_F(MainWindowTest, OpenShowsTheTableAndTheCounts) {
    writeFile(dir.file("sample.xml"), kSampleXml);
    open(dir.file("sample.xml"));
    EXPECT_EQ(dialogs.dialogsRun, std::vector<QString>{"dlgOpen"});
    EXPECT_EQ(window.FileName, qpath(dir.file("sample.xml")));
    EXPECT_TRUE(dialogs.boxes.empty());
    QAbstractItemModel* model = window.Lvmain->model();
    ASSERT_EQ(model->columnCount(), 2);
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "book");
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "tool");
    EXPECT_EQ(model->index(1, 1).data().toString(), "tool2");
    EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_EQ(panel(0), "Open a XML File successfully.");
    EXPECT_EQ(panel(1), "2 Rows,1 + 2 Lines.");
    // Auto Width is checked at start: the columns were fitted.
    EXPECT_EQ(table().columnWidth(0), ResultTable::kFitWidth);
    EXPECT_EQ(table().columnWidth(1), ResultTable::kFitWidth);
}

TEST_F(MainWindowTest, CancelledOpenChangesNothing) {
    writeFile(dir.file("sample.xml"), kSampleXml);
    open(dir.file("sample.xml"));
    dialogs.answers.push_back(std::nullopt);
    action("FileOpen")->trigger();
    EXPECT_EQ(dialogs.dialogsRun.size(), 2u);
    EXPECT_EQ(window.FileName, qpath(dir.file("sample.xml")));
    EXPECT_EQ(table().rowCount(), 2u);
    EXPECT_EQ(panel(0), "Open a XML File successfully.");
    EXPECT_EQ(panel(1), "2 Rows,1 + 2 Lines.");
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(MainWindowTest, RefreshBeforeAnyOpenDoesNothing) {
    action("Refresh")->trigger();
    EXPECT_TRUE(dialogs.dialogsRun.empty());
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(panel(0), "Ready");
    EXPECT_EQ(panel(1), "");
    EXPECT_EQ(table().columnCount(), 0);
}

TEST_F(MainWindowTest, RefreshLoadsTheStoredFileAgain) {
    writeFile(dir.file("a.xml"), kSampleXml);
    open(dir.file("a.xml"));
    writeFile(dir.file("a.xml"), "<r><e><x>1</x></e><e><x>2</x></e><e><x>3</x></e></r>");
    action("Refresh")->trigger();
    EXPECT_EQ(dialogs.dialogsRun.size(), 1u);  // no dialog
    EXPECT_EQ(table().columnCount(), 1);
    EXPECT_EQ(table().columnCaption(0), "x");
    EXPECT_EQ(panel(1), "1 Row,1 + 3 Lines.");
}

// Keeps what QAbstractItemModelTester reports (warnings of its own category) for the life of
// the scope, so that a fault of the model fails the test with the tester's description of it.
class ModelTesterReports {
public:
    ModelTesterReports() {
        current_ = this;
        previous_ = qInstallMessageHandler(&record);
    }
    ~ModelTesterReports() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    ModelTesterReports(const ModelTesterReports&) = delete;
    ModelTesterReports& operator=(const ModelTesterReports&) = delete;

    QStringList reports;

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (current_ && qstrcmp(context.category, "qt.modeltest") == 0)
            current_->reports << text;
        else if (previous_)
            previous_(type, context, text);
    }
    static inline ModelTesterReports* current_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
};

// Qt's own checks of an item model (counts, indexes, parents, data, and the signals around a
// reset), run after every change the list's model goes through: a load, a short row, a
// Refresh that changes the columns, and a failed load that empties the table.
TEST_F(MainWindowTest, TheListModelPassesQtsModelChecksThroughLoadsAndFailures) {
    ModelTesterReports failures;
    QAbstractItemModel* model = window.Lvmain->model();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Warning);

    writeFile(dir.file("a.xml"), kSampleXml);
    open(dir.file("a.xml"));
    EXPECT_EQ(model->rowCount(), 2);
    writeFile(dir.file("a.xml"), "<r><e><x>1</x><y>2</y><z>3</z></e><e><x>4</x></e></r>");
    action("Refresh")->trigger();
    EXPECT_EQ(model->columnCount(), 3);
    EXPECT_EQ(model->index(1, 2).data().toString(), "");  // beyond the end of a short row
    open(dir.file("missing.xml"));
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->columnCount(), 0);

    EXPECT_TRUE(failures.reports.isEmpty()) << failures.reports.join('\n').toStdString();
}

TEST_F(MainWindowTest, SaveAsOnAnEmptyTableAsksToOpenFirst) {
    action("FileExcel")->trigger();
    EXPECT_TRUE(dialogs.dialogsRun.empty());  // the save dialog is not shown
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "Message");
    EXPECT_EQ(dialogs.boxes[0].text, "Please Open a XML file first.");
    EXPECT_EQ(dialogs.boxes[0].icon, MessageIcon::Information);
    EXPECT_EQ(panel(0), "Ready");
}

// No spreadsheet server is registered in these tests, so no workbook can be made: the text
// goes under the workbook's name, and the notice and the status say so.
TEST_F(MainWindowTest, SaveAsWritesTheTableAndSaysSo) {
    writeFile(dir.file("sample.xml"), kSampleXml);
    open(dir.file("sample.xml"));
    writeFile(dir.file("out.xls"), "an older file, longer than the new one ..........");
    dialogs.answers.push_back(qpath(dir.file("out.xls")));
    action("FileExcel")->trigger();
    EXPECT_EQ(dialogs.dialogsRun.back(), "dlgSave");
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(readFile(dir.file("out.xls")), "book\ttool\r\nbook1\ttool1\r\nbook2\ttool2\r\n");
    EXPECT_EQ(panel(0), "Saved as tab-separated text: out.xls");
    EXPECT_EQ(panel(1), "2 Rows,1 + 2 Lines.");
    // The notice keeps its words on its first line; the second says what is missing and
    // what is written instead.
    ASSERT_EQ(dialogs.excelNotices.size(), 1u);
    const QStringList lines = dialogs.excelNotices[0].text.split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0],
              "Maybe you don't setup Microsoft Excel software rightly.However,Nendaro can create "
              "the Excel File all the same.I suggest you setup Micerosoft Excel rightly for best "
              "effect.");
    EXPECT_TRUE(lines[1].contains("spreadsheet server")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains("tab-separated text under the same name"))
        << lines[1].toStdString();
}

TEST_F(MainWindowTest, CancelledSaveChangesNothing) {
    writeFile(dir.file("sample.xml"), kSampleXml);
    open(dir.file("sample.xml"));
    dialogs.answers.push_back(std::nullopt);
    action("FileExcel")->trigger();
    EXPECT_EQ(panel(0), "Open a XML File successfully.");
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(MainWindowTest, FailedOpenSaysSoAndShowsTheEmptyTable) {
    writeFile(dir.file("sample.xml"), kSampleXml);
    open(dir.file("sample.xml"));
    open(dir.file("missing.xml"));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "Warning");
    EXPECT_EQ(dialogs.boxes[0].text,
              "Unable to open the file: missing.xml (No such file or directory)");
    EXPECT_EQ(dialogs.boxes[0].icon, MessageIcon::Warning);
    EXPECT_EQ(window.FileName, qpath(dir.file("missing.xml")));  // the path is still stored
    EXPECT_NE(panel(0), "Open a XML File successfully.");
    EXPECT_EQ(panel(0), TfmMain::kOpenFailed);
    EXPECT_EQ(panel(1), "0 Rows,1 + 0 Lines.");
    EXPECT_EQ(window.Lvmain->model()->columnCount(), 0);
    EXPECT_EQ(window.Lvmain->model()->rowCount(), 0);
}

// A file read without a single value is no table to work on: a warning says so, and the file
// stays out of the recent files, or leaves them when it was there.
TEST_F(MainWindowTest, AFileWithoutValuesWarnsAndStaysOutOfTheRecentFiles) {
    struct Case {
        const char* name;
        const char* content;
    };
    const Case cases[] = {
        {"empty.xml", ""},
        {"notags.xml", "just text\n"},
        {"blanks.xml", "<r>\n\t<a></a>\n\t<b>\t</b>\n</r>\n"},
        {"was.xml", "<r/>"},  // opened with values before
    };
    writeFile(dir.file("was.xml"), kSampleXml);
    open(dir.file("was.xml"));
    ASSERT_EQ(window.recentFileItems().size(), 1);
    const QString opened = window.recentFileItems().front();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.boxes.clear();
        writeFile(dir.file(c.name), c.content);
        open(dir.file(c.name));
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].caption, "Warning");
        EXPECT_EQ(dialogs.boxes[0].icon, MessageIcon::Warning);
        EXPECT_EQ(dialogs.boxes[0].text, TfmMain::kNoValuesIn.arg(c.name));
        EXPECT_EQ(panel(0), TfmMain::kOpened);  // the load itself went well
        EXPECT_EQ(panel(1), "0 Rows,1 + 0 Lines.");
        EXPECT_EQ(panel(2), TfmMain::kNoValues);
        EXPECT_EQ(window.findChild<QLabel*>("StatusPanel2")->toolTip(), dialogs.boxes[0].text);
        for (const QString& item : window.recentFileItems())
            EXPECT_FALSE(item.contains(c.name)) << item.toStdString();
    }
    EXPECT_TRUE(window.recentFileItems().isEmpty()) << opened.toStdString();
    // A file whose records the reading panel points to already: its tip says there were no
    // values, and no box comes on top.
    dialogs.boxes.clear();
    writeFile(dir.file("suites.xml"),
              "<suites><suite name=\"S\"><case n=\"1\"/><case n=\"2\"/></suite>"
              "<suite name=\"T\"><case n=\"3\"/></suite></suites>");
    open(dir.file("suites.xml"));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(panel(2), TfmMain::kTryRecordsAfterTags);
    EXPECT_TRUE(window.findChild<QLabel*>("StatusPanel2")
                    ->toolTip()
                    .startsWith(TfmMain::kNoValuesIn.arg("suites.xml") + "\n"));
    EXPECT_TRUE(window.recentFileItems().isEmpty());
    // A file with values is a recent file again.
    writeFile(dir.file("was.xml"), kSampleXml);
    open(dir.file("was.xml"));
    EXPECT_EQ(window.recentFileItems(), QStringList{opened});
    EXPECT_EQ(panel(2), TfmMain::kReadByTags);
}

TEST_F(MainWindowTest, FailedSaveWarnsWithTheFileAndTheReason) {
    writeFile(dir.file("sample.xml"), kSampleXml);
    open(dir.file("sample.xml"));
    const std::string target = dir.file("no-such-dir/out.xls");
    dialogs.answers.push_back(QString::fromStdString(target));
    action("FileExcel")->trigger();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "Warning");
    EXPECT_EQ(dialogs.boxes[0].icon, MessageIcon::Warning);
    EXPECT_EQ(dialogs.boxes[0].text.toStdString(),
              saveFailedMessage(target, Failure::ofErrno(ENOENT)));
    EXPECT_TRUE(dialogs.boxes[0].text.contains(QString::fromStdString(target)));
    EXPECT_NE(panel(0), "Create a Excel File successfully.");
    EXPECT_EQ(panel(0), TfmMain::kSaveFailed);
}

TEST_F(MainWindowTest, StatusCountsSayRowForOneColumnOnly) {
    writeFile(dir.file("one.xml"),
              "<r><e><a>1</a></e><e><a>2</a></e><e><a>3</a></e><e><a>4</a></e></r>");
    open(dir.file("one.xml"));
    EXPECT_EQ(panel(1), "1 Row,1 + 4 Lines.");

    std::string three = "<r>";
    for (int i = 0; i < 12; ++i) three += "<e><a>1</a><b>2</b><c>3</c></e>";
    writeFile(dir.file("three.xml"), three + "</r>");
    open(dir.file("three.xml"));
    EXPECT_EQ(panel(1), "3 Rows,1 + 12 Lines.");

    writeFile(dir.file("none.xml"), "<r></r>");
    open(dir.file("none.xml"));
    EXPECT_EQ(panel(0), "Open a XML File successfully.");
    EXPECT_EQ(panel(1), "0 Rows,1 + 0 Lines.");
}

TEST_F(MainWindowTest, AutoWidthOnFitsColumnsAndOffLeavesThemAtFifty) {
    writeFile(dir.file("w.xml"),
              "<r><e><a>a rather long value in column a</a><b>2</b></e><e><a>x</a></e></r>");
    open(dir.file("w.xml"));
    QHeaderView* header = window.Lvmain->horizontalHeader();
    const int fittedA = header->sectionSize(0);
    EXPECT_GT(fittedA, 100);
    EXPECT_LT(header->sectionSize(1), 50);  // "b" and "2" are narrow

    // Unchecking changes nothing now...
    action("SetWidh")->trigger();
    EXPECT_FALSE(action("SetWidh")->isChecked());
    EXPECT_EQ(header->sectionSize(0), fittedA);
    EXPECT_EQ(table().columnWidth(0), ResultTable::kFitWidth);
    // ... and the next Refresh leaves the new columns at their default width.
    action("Refresh")->trigger();
    EXPECT_EQ(table().columnWidth(0), 50);
    EXPECT_EQ(header->sectionSize(0), 50);
    EXPECT_EQ(header->sectionSize(1), 50);

    action("SetWidh")->trigger();
    EXPECT_TRUE(action("SetWidh")->isChecked());
    action("Refresh")->trigger();
    EXPECT_EQ(header->sectionSize(0), fittedA);
}

TEST_F(MainWindowTest, ShowsTextsInTheFilesDeclaredEncoding) {
    writeFile(dir.file("feed.xml"),
              "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<feed>\n\t<entry>\n"
              "\t\t<title>T\xf6r\xf6korsz\xe1g</title>\n\t</entry>\n</feed>\n");
    open(dir.file("feed.xml"));
    QAbstractItemModel* model = window.Lvmain->model();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->index(0, 0).data().toString(), QString::fromUtf8("Törökország"));
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(MainWindowTest, ReadAsXmlReadsTheOpenFileAgainAtOnceAndShowsTheReading) {
    writeFile(
        dir.file("rows.xml"),
        "<t>\n  <row id=\"7\" name=\"A &amp; B\"/>\n  <row id=\"8\"><name>C</name></row>\n</t>\n");
    open(dir.file("rows.xml"));
    QAbstractItemModel* model = window.Lvmain->model();
    // Read by the tag scanner, the attributes are dropped and the blanks make a column.
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "t");
    EXPECT_EQ(panel(2), TfmMain::kReadByTags);  // nothing its rules lose

    // Choosing the item reads the file again at once, fitted as Auto Width says.
    action("ReadXml")->trigger();
    EXPECT_TRUE(action("ReadXml")->isChecked());
    ASSERT_EQ(model->columnCount(), 2);
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "id");
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "name");
    EXPECT_EQ(model->index(0, 1).data().toString(), "A & B");
    EXPECT_EQ(model->index(1, 1).data().toString(), "C");
    EXPECT_EQ(table().columnWidth(0), ResultTable::kFitWidth);
    EXPECT_EQ(panel(0), "Open a XML File successfully.");
    EXPECT_EQ(panel(1), "2 Rows,1 + 2 Lines.");
    EXPECT_EQ(panel(2), "Read as XML");
    EXPECT_EQ(dialogs.dialogsRun.size(), 1u);  // no dialog

    // With Auto Width off, the columns read again keep the default width.
    action("SetWidh")->trigger();
    action("ReadXml")->trigger();
    EXPECT_FALSE(action("ReadXml")->isChecked());
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "t");
    EXPECT_EQ(table().columnWidth(0), 50);
    action("SetWidh")->trigger();
    action("ReadXml")->trigger();
    EXPECT_EQ(panel(2), "Read as XML");

    // Malformed XML: a warning names the file, the line and the column; the rows read stay.
    writeFile(dir.file("rows.xml"), "<t>\n  <row id=\"7\"/>\n  <row id=\"8\">\n</t>\n");
    action("Refresh")->trigger();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "Warning");
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith(
        "Unable to read the file as XML: rows.xml, line 4, column 5: "))
        << dialogs.boxes[0].text.toStdString();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(1, 0).data().toString(), "8");
}

TEST_F(MainWindowTest, HelpIsOneModalInstanceShownAsOftenAsAsked) {
    ASSERT_NE(window.HelpForm, nullptr);
    Tfm_Help* const help = window.HelpForm;
    EXPECT_EQ(help->parent(), nullptr);
    EXPECT_EQ(help->windowTitle(), "Nendaro v" NENDARO_VERSION " Help");
    EXPECT_EQ(help->size(), QSize(552, 504));
    int shown = 0;
    QWidget* seen = nullptr;
    for (int i = 0; i < 2; ++i) {
        QTimer::singleShot(0, [&] {
            seen = QApplication::activeModalWidget();
            ++shown;
            if (seen) seen->close();
        });
        action("SHelp")->trigger();
        EXPECT_EQ(seen, help);
        EXPECT_FALSE(help->isVisible());
    }
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(window.HelpForm, help);

    auto* memo = help->findChild<QPlainTextEdit*>("Memo1");
    ASSERT_NE(memo, nullptr);
    EXPECT_TRUE(memo->isReadOnly());
    const QStringList lines = memo->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 37);
    const char* const expected[] = {
        "",
        nullptr,  // the licence notice
        "",
        "",
        "What it is",
        "",
        "Nendaro is a tool which can save a XML File as a Excel File.It is very good to process "
        "a XML File like this:",
        "",
        "<root>",
        "    <h1>",
        "\t<book>book1</book>",
        "\t<tool>tool1</tool>",
        "    </h1>",
        "    <h2>",
        "\t<book>book2</book>",
        "\t<tool>tool2</tool>",
        "    </h2>",
        "</root>",
        "",
        "",
        "How to Use",
        "",
        "Select the XML File which you want to transform,then Everything is OK.If you don't "
        "want it to set width for you,you ",
        "may ",
        "click Edit->Auto Width,then press F5.",
        "",
        "",
        "Notice",
        "",
        "1,Nendaro is not a XML parser,so you must check your XML File is normative before "
        "using it.",
        "2.No matter whether you have Microsoft Excel software,the Excel file will be "
        "created.But the Excel file will be more ",
        "beautiful if you have already setup Microsodt Excel.",
        "3,The software is not tested enough.Some information of your XML File may be lost.",
        "4,Please excuse my bad English.It's not my first language.^_^",
        "",
        nullptr,  // the credit line
        "2005,12,06",
    };
    for (int i = 0; i < 37; ++i) {
        if (expected[i])
            EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
        else
            EXPECT_FALSE(lines[i].isEmpty()) << "line " << i + 1;
    }
    EXPECT_TRUE(lines[1].contains("licence"));
    EXPECT_TRUE(lines[35].contains("Nendaro project"));
}

TEST_F(MainWindowTest, AboutBoxHasTheGivenLines) {
    action("About1")->trigger();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "About");
    EXPECT_EQ(dialogs.boxes[0].icon, MessageIcon::Information);
    const QStringList lines = dialogs.boxes[0].text.split('\n');
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines[0], "Nendaro v" NENDARO_VERSION);
    EXPECT_EQ(lines[1], "");
    EXPECT_TRUE(lines[2].contains("Nendaro project"));
    EXPECT_EQ(lines[3], "");
    EXPECT_TRUE(lines[4].startsWith("E-mail:     ") && lines[4].size() > 12);
    EXPECT_TRUE(lines[5].startsWith("Homepage: ") && lines[5].size() > 10);
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "");
    EXPECT_TRUE(lines[8].startsWith("    ") && lines[8].trimmed().size() > 0);
}

TEST_F(MainWindowTest, ExitClosesTheWindow) {
    action("FileExit")->trigger();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindowTest, CtrlQClosesTheWindow) {
    QApplication::setActiveWindow(&window);
    window.Lvmain->setFocus();
    QTest::keyClick(window.Lvmain, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible());
}

// The title names the file whose table is shown, or is being read by an Open: not after an
// Open that failed (the table is empty then); a failed Refresh keeps the table and the title.
TEST_F(MainWindowTest, TheTitleNamesTheFileShown) {
    const QString program = "Nendaro v" NENDARO_VERSION;
    writeFile(dir.file("orders.xml"), kSampleXml);
    open(dir.file("orders.xml"));
    EXPECT_EQ(window.windowTitle(), "orders.xml - " + program);
    std::filesystem::remove(dir.file("orders.xml"));
    action("Refresh")->trigger();
    EXPECT_EQ(window.windowTitle(), "orders.xml - " + program);
    QString titleDuringBox;
    dialogs.onBox = [&] { titleDuringBox = window.windowTitle(); };
    open(dir.file("missing.xml"));
    EXPECT_EQ(titleDuringBox, program + " ");  // the failure is told under the table it left
    EXPECT_EQ(window.windowTitle(), program + " ");
    writeFile(dir.file("missing.xml"), kSampleXml);
    action("Refresh")->trigger();
    EXPECT_EQ(window.windowTitle(), "missing.xml - " + program);
}

// The window comes back where it was closed, as large as it was; a place off the screen (a
// screen gone, or smaller now) is brought back onto it.
TEST_F(MainWindowTest, ItsSizeAndPlaceAreKeptBetweenRuns) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* what;
        QRect closedAt;
    };
    const Case cases[] = {
        {"on the screen", QRect(screen.topLeft() + QPoint(30, 40), QSize(640, 420))},
        {"off the screen", QRect(screen.bottomRight() + QPoint(500, 500), QSize(500, 300))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            TestDialogs others;
            TfmMain closed(&others);
            closed.show();
            closed.setGeometry(c.closedAt);
            QCoreApplication::processEvents();
            ASSERT_TRUE(closed.close());
        }
        TestDialogs others;
        TfmMain next(&others);
        next.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(next.geometry().size(), c.closedAt.size());
        if (screen.contains(c.closedAt))
            EXPECT_EQ(next.geometry().topLeft(), c.closedAt.topLeft());
        else
            EXPECT_TRUE(screen.intersects(next.frameGeometry())) << next.frameGeometry().x();
    }
}

// The dialogs have a title and a close box, no minimise or maximise box.
TEST_F(MainWindowTest, DialogsHaveACloseBoxOnly) {
    RecordChooser chooser(&window);
    const std::pair<const char*, QWidget*> dialogsShown[] = {
        {"Help", window.HelpForm},
        {"progress", window.progressWindow()},
        {"Read Records", &chooser},
        {"Find", window.findDialog()},
    };
    for (const auto& [what, dialog] : dialogsShown) {
        SCOPED_TRACE(what);
        const Qt::WindowFlags flags = dialog->windowFlags();
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
        EXPECT_TRUE(flags & Qt::WindowTitleHint);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    }
}

TEST_F(MainWindowTest, ANewTableStartsAtTheTopWithNoCurrentRowAndHomeWorks) {
    writeFile(dir.file("a.xml"), records(300, 3));
    open(dir.file("a.xml"));
    ResultView& list = *window.Lvmain;
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_End);
    ASSERT_EQ(list.currentIndex().row(), 299);
    ASSERT_GT(list.verticalScrollBar()->value(), 0);

    struct Case {
        const char* how;
        std::function<void()> reload;
    };
    const Case cases[] = {
        {"Refresh", [&] { action("Refresh")->trigger(); }},
        {"a second Open", [&] { open(dir.file("a.xml")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        QTest::keyClick(&list, Qt::Key_End);
        c.reload();
        QCoreApplication::processEvents();
        EXPECT_EQ(list.verticalScrollBar()->value(), 0);
        EXPECT_FALSE(list.currentIndex().isValid());
        EXPECT_FALSE(list.selectionModel()->hasSelection());
        // End, then Home: the first row again, scrolled back to the top.
        QTest::keyClick(&list, Qt::Key_End);
        QTest::keyClick(&list, Qt::Key_Home);
        EXPECT_EQ(list.currentIndex().row(), 0);
        EXPECT_EQ(list.verticalScrollBar()->value(), 0);
    }
}

TEST_F(MainWindowTest, ABoxDuringAFailedRefreshHasTheTableBehindItAndTheFailureBelow) {
    writeFile(dir.file("a.xml"), kSampleXml);
    open(dir.file("a.xml"));
    std::filesystem::remove(dir.file("a.xml"));
    int columnsDrawn = -1, rowsDrawn = -1;
    QString statusDuringBox;
    dialogs.onBox = [&] {
        columnsDrawn = window.Lvmain->horizontalHeader()->count();
        rowsDrawn = window.Lvmain->verticalHeader()->count();
        statusDuringBox = panel(0);
    };
    action("Refresh")->trigger();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(columnsDrawn, 2);
    EXPECT_EQ(rowsDrawn, 2);
    EXPECT_EQ(statusDuringBox, TfmMain::kRefreshFailed.arg("the file is gone"));
}

// A Refresh that fails keeps the table read before, with its counts and its reading; panel 0
// says what happened (already while the box is up), its tip the whole message. Once the file
// is right again, a Refresh shows it.
TEST_F(MainWindowTest, AFailedRefreshKeepsTheTableShownAndTheNextOneReplacesIt) {
    struct Case {
        const char* what;
        bool asXml;
        std::function<void(const std::string&)> spoil;
        QString status;
    };
    const Case cases[] = {
        {"file removed", false, [](const std::string& path) { std::filesystem::remove(path); },
         TfmMain::kRefreshFailed.arg("the file is gone")},
        {"malformed, read as XML", true,
         [](const std::string& path) { writeFile(path, "<r><e><a>1</a></e>\n<e><b>2</e></r>"); },
         TfmMain::kRefreshFailed.arg("not well-formed (line 2)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file(std::string(c.what) + ".xml");
        writeFile(path, kSampleXml);
        open(path);
        if (c.asXml != (window.reading() == Reading::Xml))
            action(c.asXml ? "ReadXml" : "ReadTags")->trigger();
        ASSERT_EQ(panel(0), TfmMain::kOpened);
        const QString reading = panel(2);
        dialogs.boxes.clear();
        QString statusDuringBox;
        dialogs.onBox = [&] { statusDuringBox = panel(0); };

        c.spoil(path);
        action("Refresh")->trigger();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].caption, "Warning");
        EXPECT_EQ(statusDuringBox, c.status);
        EXPECT_EQ(panel(0), c.status);
        const QString tip = window.findChild<QLabel*>("StatusPanel0")->toolTip();
        EXPECT_TRUE(tip.startsWith(dialogs.boxes[0].text)) << tip.toStdString();
        EXPECT_TRUE(tip.endsWith(TfmMain::kTableAsBefore)) << tip.toStdString();
        EXPECT_EQ(panel(1), "2 Rows,1 + 2 Lines.");
        EXPECT_EQ(panel(2), reading);
        EXPECT_EQ(window.Lvmain->model()->columnCount(), 2);
        EXPECT_EQ(window.Lvmain->model()->rowCount(), 2);
        EXPECT_EQ(window.Lvmain->model()->index(1, 1).data().toString(), "tool2");
        EXPECT_EQ(window.FileName, qpath(path));

        dialogs.onBox = nullptr;
        dialogs.boxes.clear();
        writeFile(path, "<r><e><x>1</x><y>2</y><z>3</z></e></r>");
        action("Refresh")->trigger();
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_EQ(panel(0), TfmMain::kOpened);
        EXPECT_TRUE(window.findChild<QLabel*>("StatusPanel0")->toolTip().isEmpty());
        EXPECT_EQ(panel(1), "3 Rows,1 + 1 Lines.");
        EXPECT_EQ(window.Lvmain->model()->columnCount(), 3);
        EXPECT_EQ(window.Lvmain->model()->index(0, 2).data().toString(), "3");
    }
}

TEST_F(MainWindowTest, CtrlCCopiesTheSelectedRowAsTabSeparatedTextAfterTheHeader) {
    writeFile(dir.file("a.xml"),
              "<r><e><a>1</a></e><e><a>2</a><b>x</b><c>y</c></e><e><a>3</a><c>z</c></e></r>");
    open(dir.file("a.xml"));
    ResultView& list = *window.Lvmain;
    struct Case {
        int row;
        const char* text;
    };
    const Case cases[] = {
        {0, "a\tb\tc\n1\n"},  // a short row has fewer fields
        {1, "a\tb\tc\n2\tx\ty\n"},
        {2, "a\tb\tc\n3\t\tz\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        QApplication::clipboard()->clear();
        // A click on the last cell selects its whole row.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier,
                          list.visualRect(list.model()->index(c.row, 2)).center());
        QTest::keySequence(&list, QKeySequence::Copy);
        EXPECT_EQ(QApplication::clipboard()->text(), c.text);
    }
}

TEST_F(MainWindowTest, CtrlCCopiesTheRowsAsTheListShowsThemInTheFilesEncoding) {
    // windows-1253: each Greek letter is one byte that is not UTF-8, and 0xAA is no character
    // at all.
    writeFile(dir.file("feed.xml"),
              "<?xml version=\"1.0\" encoding=\"windows-1253\"?>\n<feed>\n"
              "\t<entry>\n\t\t<title>\xc1\xe8\xde\xed\xe1</title>\n\t\t<id>1</id>\n\t</entry>\n"
              "\t<entry>\n\t\t<title>a\xAAz</title>\n\t\t<id>2</id>\n\t</entry>\n</feed>\n");
    open(dir.file("feed.xml"));
    auto* list = window.findChild<ResultView*>("Lvmain");
    ASSERT_NE(list, nullptr);
    QAbstractItemModel* model = list->model();
    ASSERT_EQ(model->rowCount(), 2);
    const QString expected[] = {QString::fromUtf8("Αθήνα\t1\n"),
                                QString::fromUtf8("a\uFFFDz\t2\n")};
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        QApplication::clipboard()->clear();
        list->selectionModel()->setCurrentIndex(
            model->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QTest::keySequence(list, QKeySequence::Copy);
        EXPECT_EQ(QApplication::clipboard()->text(), "title\tid\n" + expected[row]);
        // What the list shows, cell for cell.
        EXPECT_EQ(QApplication::clipboard()->text(),
                  "title\tid\n" + model->index(row, 0).data().toString() + "\t" +
                      model->index(row, 1).data().toString() + "\n");
    }
}

TEST_F(MainWindowTest, TheHelpWindowComesBackWhereItWas) {
    Tfm_Help* const help = window.HelpForm;
    QPoint firstAt, movedTo, secondAt;
    QTimer::singleShot(0, [&] {
        firstAt = help->pos();
        movedTo = firstAt + QPoint(-40, 30);  // the user moves it
        help->move(movedTo);
        help->close();
    });
    action("SHelp")->trigger();
    QTimer::singleShot(0, [&] {
        secondAt = help->pos();
        help->close();
    });
    action("SHelp")->trigger();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((QRect(firstAt, help->size()).center() - screen.center()).manhattanLength(), 2);
    EXPECT_EQ(secondAt, movedTo);
}

// A spreadsheet server that takes every call and whose SaveAs runs onSaveAs, as an office that
// works for a while in its save.
class SlowSaveServer final : public automation::Dispatch {
public:
    static inline std::function<void()> onSaveAs;
    static inline std::string failing;  // a member whose calls fail as the server can't do them

    automation::DispatchType& type() const override {
        static automation::DispatchType kind("Anything");
        return kind;
    }
    automation::MemberId memberId(std::string_view name) override {
        const auto found = std::find(names_.begin(), names_.end(), name);
        if (found != names_.end()) return static_cast<automation::MemberId>(found - names_.begin());
        names_.emplace_back(name);
        return static_cast<automation::MemberId>(names_.size() - 1);
    }
    void invoke(automation::MemberId id, automation::CallKind, std::span<const automation::Variant>,
                automation::Variant* result) override {
        const std::string& name = names_[static_cast<std::size_t>(id)];
        if (name == failing) throw automation::Error(automation::ErrorCode::Exception);
        if (name == "SaveAs" && onSaveAs) onSaveAs();
        if (result) *result = automation::Variant(automation::Object(self_.lock()));
    }
    static std::shared_ptr<Dispatch> create() {
        auto server = std::make_shared<SlowSaveServer>();
        server->self_ = server;
        return server;
    }

private:
    inline static std::vector<std::string> names_;
    std::weak_ptr<SlowSaveServer> self_;
};

TEST_F(MainWindowTest, TheWindowKeepsItsEventLoopTurningWhileTheOfficeSaves) {
    writeFile(dir.file("a.xml"), kSampleXml);
    open(dir.file("a.xml"));
    // The save waits until a timer of the window's thread has fired: only a window that
    // turns its event loop meanwhile lets it go on before the wait gives up.
    std::promise<void> timerFired;
    std::future<void> fired = timerFired.get_future();
    bool savedAfterTheTimer = false;
    SlowSaveServer::onSaveAs = [&] {
        savedAfterTheTimer = fired.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    };
    automation::registerServer("Excel.Application", &SlowSaveServer::create);
    bool gateClosed = false;
    QTimer::singleShot(0, [&] {
        gateClosed = InputGate::isClosed();
        timerFired.set_value();
    });
    dialogs.answers.push_back(qpath(dir.file("out.xls")));
    action("FileExcel")->trigger();
    automation::unregisterServer("Excel.Application");
    SlowSaveServer::onSaveAs = nullptr;

    EXPECT_TRUE(savedAfterTheTimer);
    EXPECT_TRUE(gateClosed);  // user input was dropped all along
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(panel(0), TfmMain::kSaved);
    // The progress window was driven from the worker: 2 columns and 2 rows.
    EXPECT_EQ(window.progressWindow()->maximum(), 4);
    EXPECT_EQ(window.progressWindow()->position(), 4);
    EXPECT_FALSE(window.progressWindow()->isVisible());
}

TEST_F(MainWindowTest, AServerThatFailsInACallEndsTheSaveInTheErrorBox) {
    NendaroApplication::instance()->setDialogs(&dialogs);
    writeFile(dir.file("a.xml"), kSampleXml);
    open(dir.file("a.xml"));
    automation::registerServer("Excel.Application", &SlowSaveServer::create);
    SlowSaveServer::failing = "Sheets";
    dialogs.answers.push_back(qpath(dir.file("out.xls")));
    action("FileExcel")->trigger();
    SlowSaveServer::failing.clear();

    // The error box, as for any error that ends a command; nothing in place of the workbook.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "Nendaro v" NENDARO_VERSION);
    EXPECT_EQ(dialogs.boxes[0].text, "Exception occurred.");
    EXPECT_EQ(dialogs.boxes[0].icon, MessageIcon::Error);
    EXPECT_EQ(panel(0), TfmMain::kOpened);  // the command ended before the status changed
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.xls")));
    EXPECT_FALSE(InputGate::isClosed());

    // The next save goes through.
    dialogs.answers.push_back(qpath(dir.file("out.xls")));
    action("FileExcel")->trigger();
    automation::unregisterServer("Excel.Application");
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(panel(0), TfmMain::kSaved);
}

// A progress indicator that fails in the middle, as an automation error would.
class FailingProgress final : public ProgressSink {
public:
    void start(std::int64_t) override {}
    void advance(std::int64_t) override { throw std::runtime_error("Automation call failed"); }
    void finish() override {}
};

TEST_F(MainWindowTest, AnExceptionFromSaveEndsTheCommandAndShowsTheErrorBox) {
    NendaroApplication::instance()->setDialogs(&dialogs);
    writeFile(dir.file("sample.xml"), kSampleXml);
    open(dir.file("sample.xml"));
    auto kept = std::exchange(window.Converter,
                              std::make_unique<OSTREL>(std::make_unique<FailingProgress>()));
    dialogs.answers.push_back(qpath(dir.file("out.xls")));
    // Through the event loop, as a menu command runs.
    QMetaObject::invokeMethod(&window, "FileExcelClick", Qt::QueuedConnection);
    QCoreApplication::processEvents();
    window.Converter = std::move(kept);

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "Nendaro v" NENDARO_VERSION);
    EXPECT_EQ(dialogs.boxes[0].text, "Automation call failed.");
    EXPECT_EQ(dialogs.boxes[0].icon, MessageIcon::Error);
    EXPECT_EQ(panel(0), "Open a XML File successfully.");  // unchanged
    EXPECT_FALSE(InputGate::isClosed());

    // The program goes on.
    dialogs.answers.push_back(qpath(dir.file("out.xls")));
    action("FileExcel")->trigger();
    EXPECT_EQ(panel(0), "Saved as tab-separated text: out.xls");
}

}  // namespace
}  // namespace nendaro::test
