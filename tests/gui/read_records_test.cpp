// Edit > Read Records... in the window: the chooser of the kinds of records a survey of the
// open file finds, the table read as records of the kind chosen and kept by Refresh, the other
// readings one click away, the values left out counted in the status bar, failures told as a
// load tells them, and the reading panel's hint after a file that nests its records.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "app/InputGate.h"
#include "app/MainForm.h"
#include "app/ReadingHint.h"
#include "app/RecordKindModel.h"
#include "app/ResultView.h"
#include "app/showsave.h"
#include "platform/automation/Automation.h"
#include "platform/servers/DefaultServers.h"
#include "tests/gui/GuiTestSupport.h"

namespace nendaro::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// An invoice of three lines, with two tax subtotals and the invoice's own values around them.
std::string invoice(int lines = 3) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Invoice xmlns=\"urn:i\" xmlns:cbc=\"urn:c\" xmlns:cac=\"urn:a\">\n"
        "  <cbc:ID>INV-7</cbc:ID>\n"
        "  <cac:AccountingSupplierParty><cac:Party><cbc:Name>Acme</cbc:Name></cac:Party>"
        "</cac:AccountingSupplierParty>\n"
        "  <cac:TaxTotal>\n"
        "    <cac:TaxSubtotal><cbc:TaxAmount>1.20</cbc:TaxAmount></cac:TaxSubtotal>\n"
        "    <cac:TaxSubtotal><cbc:TaxAmount>2.50</cbc:TaxAmount></cac:TaxSubtotal>\n"
        "  </cac:TaxTotal>\n";
    for (int i = 1; i <= lines; ++i) {
        const std::string n = std::to_string(i);
        out += "  <cac:InvoiceLine><cbc:ID>" + n + "</cbc:ID><cbc:Quantity>" + n +
               "0</cbc:Quantity><cac:Item><cbc:Name>Item " + n +
               "</cbc:Name></cac:Item></cac:InvoiceLine>\n";
    }
    return out + "</Invoice>\n";
}

const char* const kLine = "/Invoice/cac:InvoiceLine";
const char* const kSubtotal = "/Invoice/cac:TaxTotal/cac:TaxSubtotal";

class ReadRecordsTest : public testing::Test {
protected:
    ReadRecordsTest() { start(); }

    // Starts the window, or closes it and starts a new one, as a second run would.
    void start() {
        window.reset();
        window = std::make_unique<TfmMain>(&dialogs);
        window->show();
        QCoreApplication::processEvents();
    }
    QAction* action(const char* name) { return window->findChild<QAction*>(name); }
    QLabel* panel(int i) {
        return window->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i));
    }
    ResultTable& table() { return window->Lvmain->table(); }
    Picture shown() {
        Picture p = picture(table());
        for (auto& row : p.rows) row.resize(p.columns.size());
        return p;
    }
    // Writes content to name in the test's folder and opens it as File > Open does.
    void open(const std::string& name, const std::string& content) {
        writeFile(dir.file(name), content);
        window->OpenFile(qpath(dir.file(name)));
    }
    // Edit > Read Records..., the chooser answered with OK on the kind at path (empty: the one
    // selected as it opened), or with Cancel (nullopt).
    void readRecords(std::optional<std::string> path) {
        dialogs.onChooser = [path](RecordChooser& chooser) {
            if (!path) return false;
            if (!path->empty()) {
                const int row = chooser.model().rowOf(*path);
                EXPECT_TRUE(row >= 0 && chooser.model().kinds()[row].path == *path)
                    << *path << " is not listed";
                chooser.choose(row);
            }
            chooser.okButton().click();
            return chooser.result() == QDialog::Accepted;
        };
        action("ReadRecords")->trigger();
    }
    // The names of the reading items of Edit that are checked.
    std::vector<std::string> checkedReadings() {
        std::vector<std::string> checked;
        for (const char* name : {"ReadTags", "ReadXml", "ReadRecords"})
            if (action(name)->isChecked()) checked.emplace_back(name);
        return checked;
    }

    TempDir dir;
    FreshSettings settings;
    TestDialogs dialogs;
    std::unique_ptr<TfmMain> window;
};

TEST_F(ReadRecordsTest, TheChooserListsTheKindsWithTheGuessSelectedAndCancelChangesNothing) {
    open("invoice.xml", invoice());
    const Picture before = shown();
    const QString reading = panel(2)->text();
    struct Row {
        const char* path;
        const char* count;
        const char* fields;
        const char* sample;
        bool guessed;
    };
    const Row expected[] = {
        {kSubtotal, "2", "1", "cbc:TaxAmount", false},
        {kLine, "3", "3", "cbc:ID, cbc:Quantity, cac:Item/cbc:Name", true},
    };
    bool seen = false;
    dialogs.onChooser = [&](RecordChooser& chooser) {
        seen = true;
        const RecordKindModel& model = chooser.model();
        EXPECT_EQ(chooser.windowTitle(), "Read Records");
        EXPECT_EQ(chooser.list().model(), static_cast<const QAbstractItemModel*>(&model));
        EXPECT_EQ(model.rowCount(), 2);
        for (int r = 0; r < model.rowCount() && r < 2; ++r) {
            SCOPED_TRACE(expected[r].path);
            const auto cell = [&](int column, int role = Qt::DisplayRole) {
                return model.index(r, column).data(role);
            };
            EXPECT_EQ(cell(RecordKindModel::PathColumn).toString(), expected[r].path);
            EXPECT_EQ(cell(RecordKindModel::CountColumn).toString(), expected[r].count);
            EXPECT_EQ(cell(RecordKindModel::FieldsColumn).toString(), expected[r].fields);
            EXPECT_EQ(cell(RecordKindModel::SampleColumn).toString(), expected[r].sample);
            EXPECT_EQ(cell(RecordKindModel::PathColumn, Qt::FontRole).value<QFont>().bold(),
                      expected[r].guessed);
            EXPECT_TRUE(cell(RecordKindModel::PathColumn, Qt::ToolTipRole)
                            .toString()
                            .startsWith(expected[r].path));
        }
        EXPECT_EQ(chooser.chosenRow(), 1);  // the guess
        EXPECT_EQ(chooser.chosenPath(), kLine);
        EXPECT_TRUE(chooser.okButton().isEnabled());
        chooser.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        return chooser.result() == QDialog::Accepted;
    };
    action("ReadRecords")->trigger();
    EXPECT_TRUE(seen);
    // Cancel: the table, the reading and its check marks as they were.
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(panel(2)->text(), reading);
    EXPECT_EQ(window->reading(), Reading::Tags);
    EXPECT_EQ(checkedReadings(), std::vector<std::string>{"ReadTags"});
    EXPECT_EQ(panel(0)->text(), TfmMain::kOpened);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(ReadRecordsTest, OkReadsTheChosenRecordAndThePanelNamesIt) {
    struct Case {
        const char* what;
        std::string content;
        std::string choose;  // empty: the guess, as selected
        std::string record;  // the path named in the panel
        Picture table;
    };
    const Case cases[] = {
        {"the guess",
         invoice(),
         "",
         kLine,
         // The item's name and the party's collide: the columns say whose each is.
         {{"cac:InvoiceLine/cbc:ID", "cbc:Quantity", "cac:Item/cbc:Name", "Invoice/cbc:ID",
           "cac:Party/cbc:Name"},
          Rows{{"1", "10", "Item 1", "INV-7", "Acme"},
               {"2", "20", "Item 2", "INV-7", "Acme"},
               {"3", "30", "Item 3", "INV-7", "Acme"}}}},
        {"another kind",
         invoice(),
         kSubtotal,
         kSubtotal,
         {{"cbc:TaxAmount", "cbc:ID", "cbc:Name"},
          Rows{{"1.20", "INV-7", "Acme"}, {"2.50", "INV-7", "Acme"}}}},
        {"nothing repeats: the root as one record",
         "<config><a>1</a><b>2</b></config>",
         "",
         "/config",
         {{"a", "b"}, Rows{{"1", "2"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open("f.xml", c.content);
        readRecords(c.choose);
        EXPECT_EQ(shown(), c.table);
        EXPECT_EQ(window->reading(), Reading::Records);
        EXPECT_EQ(window->record(), c.record);
        EXPECT_EQ(panel(2)->text(), TfmMain::kReadAsRecords.arg(QString::fromStdString(c.record)));
        EXPECT_TRUE(panel(2)->toolTip().contains(QString::fromStdString(c.record)));
        EXPECT_EQ(checkedReadings(), std::vector<std::string>{"ReadRecords"});
        EXPECT_EQ(dialogs.dialogsRun.size(), 0u);  // no file dialog
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

TEST_F(ReadRecordsTest, ALongRecordsNameIsShortenedInTheMiddleAndWholeInTheTip) {
    std::string deep = "<root>";
    std::string path = "/root";
    for (int i = 0; i < 8; ++i) {
        deep += "<level" + std::to_string(i) + ">";
        path += "/level" + std::to_string(i);
    }
    const std::string record =
        "<record_with_a_long_name><v>1</v><w>2</w></record_with_a_long_name>";
    deep += record + record;
    for (int i = 7; i >= 0; --i) deep += "</level" + std::to_string(i) + ">";
    deep += "</root>";
    path += "/record_with_a_long_name";
    open("deep.xml", deep);
    readRecords("");
    ASSERT_EQ(window->record(), path);
    const QString text = panel(2)->text();
    EXPECT_TRUE(text.startsWith("Records: /root/")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("_long_name")) << text.toStdString();
    EXPECT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
    EXPECT_TRUE(panel(2)->toolTip().contains(QString::fromStdString(path)));
    // The counts keep their room beside it.
    QCoreApplication::processEvents();
    EXPECT_GE(panel(1)->contentsRect().width(),
              panel(1)->fontMetrics().horizontalAdvance(panel(1)->text()));
}

TEST_F(ReadRecordsTest, RefreshKeepsTheRecordAndTheOtherReadingsAreOneClickAway) {
    open("invoice.xml", invoice());
    readRecords(kSubtotal);
    ASSERT_EQ(table().rowCount(), 2u);
    // Refresh reads the same records again, of the file as it is now.
    writeFile(dir.file("invoice.xml"), invoice(5));
    action("Refresh")->trigger();
    EXPECT_EQ(window->record(), kSubtotal);
    EXPECT_EQ(panel(2)->text(), TfmMain::kReadAsRecords.arg(kSubtotal));
    EXPECT_EQ(table().columnCaption(0), "cbc:TaxAmount");
    EXPECT_EQ(table().rowCount(), 2u);
    // Chosen again, the chooser starts at the record read, not at the guess.
    int selected = -1;
    dialogs.onChooser = [&](RecordChooser& chooser) {
        selected = chooser.chosenRow();
        return false;
    };
    action("ReadRecords")->trigger();
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(window->record(), kSubtotal);

    struct Step {
        const char* what;
        std::function<void()> click;
        Reading reading;
        const char* checked;
        QString panel;
        std::size_t rows;
    };
    const Step steps[] = {
        {"Read by Tags", [&] { action("ReadTags")->trigger(); }, Reading::Tags, "ReadTags",
         TfmMain::kTryRecordsAfterTags, 14},
        {"records again", [&] { readRecords(kLine); }, Reading::Records, "ReadRecords",
         TfmMain::kReadAsRecords.arg(kLine), 5},
        {"Read as XML", [&] { action("ReadXml")->trigger(); }, Reading::Xml, "ReadXml",
         TfmMain::kTryRecordsAfterXml, 8},
        {"records from XML", [&] { readRecords(kLine); }, Reading::Records, "ReadRecords",
         TfmMain::kReadAsRecords.arg(kLine), 5},
        {"Read as XML from records", [&] { action("ReadXml")->trigger(); }, Reading::Xml, "ReadXml",
         TfmMain::kTryRecordsAfterXml, 8},
        {"Read by Tags from XML", [&] { action("ReadTags")->trigger(); }, Reading::Tags, "ReadTags",
         TfmMain::kTryRecordsAfterTags, 14},
        {"Read by Tags again: nothing is read",
         [&] {
             writeFile(dir.file("invoice.xml"), invoice(3));
             action("ReadTags")->trigger();
         },
         Reading::Tags, "ReadTags", TfmMain::kTryRecordsAfterTags, 14},
        {"records, then another file opened",
         [&] {
             readRecords(kLine);
             open("other.xml", invoice(2));
         },
         Reading::Tags, "ReadTags", TfmMain::kTryRecordsAfterTags, 8},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.click();
        EXPECT_EQ(window->reading(), step.reading);
        EXPECT_EQ(checkedReadings(), std::vector<std::string>{step.checked});
        EXPECT_EQ(panel(2)->text(), step.panel);
        EXPECT_EQ(table().rowCount(), step.rows);
        // The lines leave the subtotals out.
        EXPECT_EQ(panel(0)->text(), step.reading == Reading::Records
                                        ? TfmMain::kLeftOut.arg("2 values")
                                        : TfmMain::kOpened);
        for (const Box& box : dialogs.boxes) ADD_FAILURE() << box.text.toStdString();
    }
}

// The record chosen belongs to its file and is not kept; the choice between tags and XML is,
// whichever way the user left the records.
TEST_F(ReadRecordsTest, TheRecordIsNotKeptBetweenRunsButTheTagOrXmlChoiceIs) {
    struct Case {
        const char* what;
        bool xmlBefore;
        const char* leaveBy;  // the item clicked after the records, or nullptr
        bool xmlAfter;
    };
    const Case cases[] = {
        {"records from tags", false, nullptr, false},
        {"records from XML", true, nullptr, true},
        {"back to tags", true, "ReadTags", false},
        {"back to XML", false, "ReadXml", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setReadAsXml(c.xmlBefore);
        start();
        open("invoice.xml", invoice());
        readRecords("");
        ASSERT_EQ(window->reading(), Reading::Records);
        if (c.leaveBy) action(c.leaveBy)->trigger();
        start();
        EXPECT_EQ(window->reading(), c.xmlAfter ? Reading::Xml : Reading::Tags);
        EXPECT_EQ(checkedReadings(), std::vector<std::string>{c.xmlAfter ? "ReadXml" : "ReadTags"});
        EXPECT_TRUE(window->record().empty());
    }
}

TEST_F(ReadRecordsTest, ValuesLeftOutAreCountedInTheStatusBarNotInABox) {
    struct Case {
        const char* what;
        std::string content;
        std::string record;
        QString values;  // empty: none left out
    };
    const Case cases[] = {
        {"the subtotals beside the lines", invoice(), kLine, "2 values"},
        {"one value", "<r><g><a>1</a></g><g/><e><v>1</v></e><e><v>2</v></e></r>", "/r/e",
         "1 value"},
        {"nothing left out", "<r><e><v>1</v></e><e><v>2</v></e></r>", "/r/e", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open("f.xml", c.content);
        readRecords(c.record);
        ASSERT_EQ(window->record(), c.record);
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_EQ(panel(1)->text().section(' ', -1), "Lines.");  // the counts stay as they are
        if (c.values.isEmpty()) {
            EXPECT_EQ(panel(0)->text(), TfmMain::kOpened);
            EXPECT_EQ(panel(0)->toolTip(), "");
            EXPECT_EQ(panel(0)->width(), 250);
            continue;
        }
        EXPECT_EQ(panel(0)->text(), TfmMain::kLeftOut.arg(c.values));
        // The tip has the notice whole, and where to see the other kinds.
        const QString tip = panel(0)->toolTip();
        EXPECT_TRUE(tip.startsWith(c.values + " of the file f.xml belong")) << tip.toStdString();
        EXPECT_TRUE(tip.contains(QString(" than %1 ").arg(c.record.c_str()))) << tip.toStdString();
        EXPECT_TRUE(tip.contains("Edit > Read Records...")) << tip.toStdString();
        QCoreApplication::processEvents();
        EXPECT_GE(panel(0)->contentsRect().width(),
                  panel(0)->fontMetrics().horizontalAdvance(panel(0)->text()));
    }
    // The next load says what it did, in the panel's own width.
    open("g.xml", "<r><e><v>1</v></e></r>");
    EXPECT_EQ(panel(0)->text(), TfmMain::kOpened);
    EXPECT_EQ(panel(0)->width(), 250);
}

TEST_F(ReadRecordsTest, FailuresAreToldAsALoadsAre) {
    // Nothing open yet: nothing to survey.
    readRecords("");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "Message");
    EXPECT_EQ(dialogs.boxes[0].text, "Please Open a XML file first.");
    EXPECT_EQ(panel(0)->text(), TfmMain::kReady);

    // A survey that fails: its box, and no chooser.
    struct Case {
        const char* what;
        std::function<void()> spoil;  // what happens to the open file
        QString text;                 // the box's text begins so
    };
    const Case cases[] = {
        {"malformed XML",
         [&] { writeFile(dir.file("f.xml"), "<r><e><a>1</a></e>\n<e><a>2</b></e></r>"); },
         "Unable to read the file as XML: f.xml, line 2, column "},
        {"the file gone", [&] { std::filesystem::remove(dir.file("f.xml")); },
         "Unable to open the file: f.xml (No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open("f.xml", kSampleXml);
        const Picture before = shown();
        c.spoil();
        dialogs.boxes.clear();
        dialogs.choosersRun = 0;
        readRecords("");
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].caption, "Warning");
        EXPECT_TRUE(dialogs.boxes[0].text.startsWith(c.text))
            << dialogs.boxes[0].text.toStdString();
        EXPECT_EQ(dialogs.choosersRun, 0);
        // The table and the reading as they were.
        EXPECT_EQ(shown(), before);
        EXPECT_EQ(window->reading(), Reading::Tags);
        EXPECT_EQ(panel(0)->text(), TfmMain::kOpened);
    }

    // A record the file no longer has: the load's failure, in the error box of its kind.
    open("invoice.xml", invoice());
    readRecords(kSubtotal);
    writeFile(dir.file("invoice.xml"), "<Invoice><cac:InvoiceLine/></Invoice>");
    dialogs.boxes.clear();
    action("Refresh")->trigger();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "Error");
    EXPECT_EQ(dialogs.boxes[0].icon, MessageIcon::Error);
    EXPECT_EQ(dialogs.boxes[0].text,
              QString("no element %1 in %2").arg(kSubtotal, qpath(dir.file("invoice.xml"))));
    EXPECT_EQ(panel(0)->text(), TfmMain::kRefreshFailed.arg("no such record in the file"));
    EXPECT_EQ(table().rowCount(), 2u);  // the table read before stays
    // The reading stays, for a Refresh once the file is right again.
    EXPECT_EQ(panel(2)->text(), TfmMain::kReadAsRecords.arg(kSubtotal));
    writeFile(dir.file("invoice.xml"), invoice());
    dialogs.boxes.clear();
    action("Refresh")->trigger();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(table().rowCount(), 2u);
}

// The survey runs as a load does: on the worker thread, the input gate closed, and the
// progress window's Cancel stops it. A pipe with no writer keeps it waiting until then.
TEST_F(ReadRecordsTest, TheSurveyRunsAsALoadAndItsCancelChangesNothing) {
    const std::string pipe = dir.file("pipe.xml");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::thread writer([&] { writeFile(pipe, "<r><e><a>1</a></e><e><a>2</a></e></r>"); });
    window->OpenFile(qpath(pipe));
    writer.join();
    ASSERT_EQ(table().rowCount(), 2u);
    const Picture before = shown();
    // Once the survey is under way, the user cancels it.
    bool gateClosed = false;
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        if (!window->working()) return;
        gateClosed = InputGate::isClosed();
        emit window->progressWindow()->canceled();
        cancel.stop();
    });
    cancel.start(5);
    readRecords("");
    cancel.stop();
    EXPECT_TRUE(gateClosed);
    EXPECT_EQ(dialogs.choosersRun, 0);
    EXPECT_TRUE(dialogs.boxes.empty());  // a cancel is not told
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(window->reading(), Reading::Tags);
    EXPECT_EQ(panel(0)->text(), TfmMain::kOpened);
}

TEST_F(ReadRecordsTest, TheHintOffersReadRecordsAfterAFileThatNestsItsRecords) {
    // Suites of cases, with no declaration and no indentation: nothing else for the hint.
    const std::string suites =
        "<suites><suite name=\"S\"><case n=\"1\"/><case n=\"2\"/></suite>"
        "<suite name=\"T\"><case n=\"3\"/></suite></suites>";
    const std::string flat = "<r><e><a>1</a><b>2</b></e><e><a>3</a><b>4</b></e></r>";
    // A nested file too large to be surveyed again after its load.
    std::string large = "<r>";
    while (large.size() <= static_cast<std::size_t>(kHintSurveyBytes))
        large += "<e><a>1</a><f>x</f><f>y</f></e>";
    large += "</r>";
    struct Case {
        const char* what;
        std::string content;
        bool xml;
        QString panel;
        const char* why;  // in the tip
    };
    const Case cases[] = {
        {"an invoice by tags", invoice(), false, TfmMain::kTryRecordsAfterTags,
         "Elements repeat at 2 places, /Invoice/cac:InvoiceLine and "
         "/Invoice/cac:TaxTotal/cac:TaxSubtotal among them"},
        {"an invoice as XML", invoice(), true, TfmMain::kTryRecordsAfterXml, "Edit > Read Records"},
        {"suites of cases by tags", suites, false, TfmMain::kTryRecordsAfterTags, "/suites/suite"},
        {"suites of cases as XML", suites, true, TfmMain::kTryRecordsAfterXml, "/suites/suite"},
        {"a flat list by tags", flat, false, TfmMain::kReadByTags, ""},
        {"a flat list as XML", flat, true, TfmMain::kReadAsXml, ""},
        {"a flat list with a declaration", "<?xml version=\"1.0\"?>" + flat, false,
         TfmMain::kReadByTags, ""},
        {"repeated fields in the records", "<r><e><a>1</a><a>2</a></e><e><a>3</a></e></r>", true,
         TfmMain::kTryRecordsAfterXml, "/r/e/a"},
        {"too large to survey, but values replaced", large, true, TfmMain::kTryRecordsAfterXml,
         "with every value"},
        {"not XML, values replaced", "<r><e><a>1</b>x</e><e><a>2</a></e></r>", false,
         TfmMain::kTryRecordsAfterTags, "with every value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (action("ReadXml")->isChecked() != c.xml) action("ReadXml")->trigger();
        open("f.xml", c.content);
        EXPECT_EQ(panel(2)->text(), c.panel);
        EXPECT_TRUE(panel(2)->toolTip().contains(c.why)) << panel(2)->toolTip().toStdString();
        // The panel fits its text.
        QCoreApplication::processEvents();
        EXPECT_GE(panel(2)->contentsRect().width(),
                  panel(2)->fontMetrics().horizontalAdvance(panel(2)->text()));
        for (const Box& box : dialogs.boxes) ADD_FAILURE() << box.text.toStdString();
    }
}

// The chooser on its own, as a person works it.
TEST(RecordChooser, SelectsTheRecordReadElseTheGuessAndOkNeedsAChoice) {
    std::vector<RecordKind> kinds(3);
    kinds[0].path = "/r/a";
    kinds[0].count = 4;
    kinds[1].path = "/r/b";
    kinds[1].count = 9;
    kinds[1].guessed = true;
    kinds[2].path = "/r/b/c";
    kinds[2].count = 20;
    struct Case {
        const char* current;
        int selected;
    };
    const Case cases[] = {{"", 1}, {"/r/a", 0}, {"/r/b/c", 2}, {"/r/gone", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        RecordChooser chooser;
        chooser.setKinds(kinds, c.current);
        EXPECT_EQ(chooser.chosenRow(), c.selected);
        EXPECT_EQ(chooser.chosenPath(), kinds[c.selected].path);
        EXPECT_TRUE(chooser.okButton().isEnabled());
    }
    RecordChooser chooser;
    chooser.setKinds(kinds);
    chooser.choose(-1);
    EXPECT_FALSE(chooser.okButton().isEnabled());
    EXPECT_EQ(chooser.chosenPath(), "");
    // A double click on a kind chooses it.
    chooser.show();
    QCoreApplication::processEvents();
    QTreeView& list = chooser.list();
    const QRect cell = list.visualRect(list.model()->index(2, 0));
    // As the window system delivers one: a click, then the second press as a double click.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(chooser.result(), QDialog::Accepted);
    EXPECT_EQ(chooser.chosenPath(), "/r/b/c");
}

// The real dialog, run modally by the program's seam: its OK button ends it with the kind.
TEST(RecordChooser, RunsModallyAndOkGivesTheKindSelected) {
    std::vector<RecordKind> kinds(2);
    kinds[0].path = "/feed/entry";
    kinds[0].count = 2;
    kinds[0].guessed = true;
    kinds[1].path = "/feed/entry/link";
    kinds[1].count = 5;
    RecordChooser chooser;
    chooser.setKinds(kinds);
    QWidget* modal = nullptr;
    QTimer::singleShot(0, [&] {
        modal = QApplication::activeModalWidget();
        chooser.choose(1);
        chooser.okButton().click();
    });
    QtUserDialogs seam;
    EXPECT_TRUE(seam.runRecordChooser(chooser));
    EXPECT_EQ(modal, &chooser);
    EXPECT_EQ(chooser.chosenPath(), "/feed/entry/link");
    // Cancel, or a close box, gives none.
    QTimer::singleShot(0, [&] { chooser.reject(); });
    EXPECT_FALSE(seam.runRecordChooser(chooser));
}

// Several kinds chosen in the chooser: a tab per sheet above the list, the status bar counting
// the one shown, Save As writing every sheet into a workbook (and refusing text, which holds
// one table), another file opened showing one table again.
TEST_F(ReadRecordsTest, SeveralKindsChosenGiveATabPerSheetAndSaveAsWritesThemAll) {
    open("invoice.xml", invoice());
    dialogs.onChooser = [](RecordChooser& chooser) {
        QItemSelectionModel& selection = *chooser.list().selectionModel();
        for (const char* path : {kLine, kSubtotal})
            selection.select(chooser.model().index(chooser.model().rowOf(path), 0),
                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        chooser.okButton().click();
        return chooser.result() == QDialog::Accepted;
    };
    action("ReadRecords")->trigger();
    auto* tabs = window->findChild<QTabBar*>("SheetTabs");
    ASSERT_NE(tabs, nullptr);
    EXPECT_TRUE(window->findChild<QToolBar*>("SheetBar")->isVisible());
    ASSERT_EQ(tabs->count(), 2);
    // In the list's order: the subtotals, then the lines.
    EXPECT_EQ(tabs->tabText(0), "TaxSubtotal");
    EXPECT_EQ(tabs->tabText(1), "InvoiceLine");
    EXPECT_EQ(table().rowCount(), 2u);
    EXPECT_EQ(panel(1)->text(), QString("%1 Rows,1 + 2 Lines.").arg(table().columnCount()));
    tabs->setCurrentIndex(1);
    EXPECT_EQ(table().rowCount(), 3u);
    EXPECT_EQ(panel(1)->text(), QString("%1 Rows,1 + 3 Lines.").arg(table().columnCount()));
    tabs->setCurrentIndex(0);
    EXPECT_EQ(table().rowCount(), 2u);

    // Text holds one table.
    dialogs.answers.push_back(qpath(dir.file("both.txt")));
    action("FileExcel")->trigger();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith("A text or CSV file holds one table"));
    EXPECT_FALSE(QFileInfo::exists(qpath(dir.file("both.txt"))));
    dialogs.boxes.clear();

    // A workbook holds them all, a sheet each under its tab's name (the program's own server).
    registerDefaultServers();
    struct Unregister {
        ~Unregister() { automation::unregisterServer("Excel.Application"); }
    } unregister;
    tabs->setCurrentIndex(1);
    dialogs.answers.push_back(qpath(dir.file("both.xlsx")));
    action("FileExcel")->trigger();
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text.toStdString();
    EXPECT_EQ(panel(0)->text(), TfmMain::kSaved);
    QFile saved(qpath(dir.file("both.xlsx")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    EXPECT_TRUE(bytes.contains("xl/worksheets/sheet2.xml"));
    EXPECT_FALSE(bytes.contains("xl/worksheets/sheet3.xml"));
    EXPECT_EQ(table().rowCount(), 3u);  // the sheet shown stays

    // Refresh reads both kinds again, on the sheet shown.
    tabs->setCurrentIndex(1);
    action("Refresh")->trigger();
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(table().rowCount(), 2u);  // the first sheet again
    EXPECT_TRUE(dialogs.boxes.empty());

    // Another file: one table, no tabs.
    open("other.xml", invoice(2));
    EXPECT_FALSE(window->findChild<QToolBar*>("SheetBar")->isVisible());
}

}  // namespace
}  // namespace nendaro::test
