// Saving as a person expects it (the question before a file is replaced, the proposed name,
// wildcards, the suffix deciding the format), the reading shown and kept, the window's desktop
// entry and icon, and the smaller faults: a failed drop, a caption with a line break.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/Application.h"
#include "app/MainForm.h"
#include "app/ResultView.h"
#include "app/SaveDialog.h"
#include "tests/gui/GuiTestSupport.h"

namespace nendaro::test {
namespace {

class SaveAndReadingTest : public testing::Test {
protected:
    SaveAndReadingTest() { start(); }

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
    SaveDialog& saveDialog() { return *window->dlgSave; }
    QLineEdit& nameBox() { return *saveDialog().findChild<QLineEdit*>("fileNameEdit"); }
    // Save As, the dialog answered with path (nullopt: cancelled).
    void saveAs(std::optional<QString> path) {
        dialogs.answers.push_back(std::move(path));
        action("FileExcel")->trigger();
    }
    // Types name into the real save dialog and presses its Save button's Enter; a box the
    // dialog asks is answered with answer, and its text kept in asked. True when accepted.
    bool typeAndAccept(const QString& name, QMessageBox::StandardButton answer, QString* asked) {
        SaveDialog& dialog = saveDialog();
        dialog.setResult(0);
        dialog.open();
        nameBox().setText(name);
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                if (asked) *asked = box->text();
                box->button(answer)->click();
            }
        });
        dialog.accept();
        QCoreApplication::processEvents();
        const bool accepted = dialog.result() == QDialog::Accepted;
        dialog.hide();
        return accepted;
    }

    TempDir dir;
    FreshSettings settings;
    TestDialogs dialogs;
    std::unique_ptr<TfmMain> window;
};

TEST_F(SaveAndReadingTest, TheSaveDialogAsksBeforeAFileIsReplaced) {
    writeFile(dir.file("old.xls"), "old");
    saveDialog().setDirectory(qpath(dir.path().string()));
    struct Case {
        const char* name;
        QMessageBox::StandardButton answer;
        bool asks;
        bool accepted;
    };
    const Case cases[] = {
        {"new.xls", QMessageBox::Yes, false, true},
        {"old.xls", QMessageBox::No, true, false},
        {"old", QMessageBox::No, true, false},  // with the default suffix, the same file
        {"old.xls", QMessageBox::Yes, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString asked;
        EXPECT_EQ(typeAndAccept(c.name, c.answer, &asked), c.accepted);
        EXPECT_EQ(!asked.isEmpty(), c.asks) << asked.toStdString();
        if (c.asks) {
            EXPECT_TRUE(asked.startsWith("old.xls already exists.")) << asked.toStdString();
        }
    }
    EXPECT_EQ(readFile(dir.file("old.xls")), "old");  // the dialog only chose it
}

// A name with the suffix of another program's format gets the chosen filter's suffix, in the
// dialog (whose question is then about the completed name) and from a name it did not see;
// names the window writes, or does not know, stay as typed.
TEST_F(SaveAndReadingTest, ANameOfAFormatNotWrittenGetsTheFiltersSuffix) {
    writeFile(dir.file("old.pdf.xls"), "old");
    saveDialog().setDirectory(qpath(dir.path().string()));
    struct Case {
        const char* filter;
        const char* typed;
        const char* chosen;  // the file the dialog gives
        bool asks;           // before replacing it
    };
    const Case cases[] = {
        {"Microsoft Excel File(*.xls)", "report.pdf", "report.pdf.xls", false},
        {"Microsoft Excel File(*.xls)", "old.pdf", "old.pdf.xls", true},
        {"CSV (*.csv)", "data.JSON", "data.JSON.csv", false},
        {"Excel Workbook(*.xlsx)", "page.html", "page.html.xlsx", false},
        {"Excel Workbook(*.xlsx)", "book.xlsx", "book.xlsx", false},
        {"Microsoft Excel File(*.xls)", "notes.data", "notes.data", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        saveDialog().selectNameFilter(c.filter);
        QString asked;
        EXPECT_TRUE(typeAndAccept(c.typed, QMessageBox::Yes, &asked));
        EXPECT_EQ(!asked.isEmpty(), c.asks) << asked.toStdString();
        ASSERT_EQ(saveDialog().selectedFiles().size(), 1);
        EXPECT_EQ(QFileInfo(saveDialog().selectedFiles().front()).fileName(), c.chosen);
    }
    EXPECT_EQ(readFile(dir.file("old.pdf.xls")), "old");  // the dialog only chose it

    writeFile(dir.file("a.xml"), kSampleXml);
    window->OpenFile(qpath(dir.file("a.xml")));
    saveDialog().selectNameFilter(SaveDialog::kCsvFilter);
    saveAs(qpath(dir.file("out.xml")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.xml")));
    EXPECT_EQ(readFile(dir.file("out.xml.csv")),
              "\xEF\xBB\xBF"
              "book,tool\r\nbook1,tool1\r\nbook2,tool2\r\n");
    EXPECT_EQ(panel(0)->text(), TfmMain::kSavedAsCsv.arg("out.xml.csv"));
}

TEST_F(SaveAndReadingTest, AWildcardNameIsAFilterNeverAFile) {
    saveDialog().setDirectory(qpath(dir.path().string()));
    struct Case {
        const char* name;
        const char* filterAfter;
    };
    const Case cases[] = {
        {"*.xlsx", "Excel Workbook(*.xlsx)"},
        {"*.txt", "Text (Tab delimited)(*.txt)"},
        {"*.x?s", "Text (Tab delimited)(*.txt)"},  // no filter has it: the list alone is filtered
        {"*.xls", "Microsoft Excel File(*.xls)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(typeAndAccept(c.name, QMessageBox::Yes, nullptr));
        EXPECT_EQ(saveDialog().selectedNameFilter(), c.filterAfter);
    }
    // A wildcard name that comes back from the dialog anyway saves nothing.
    writeFile(dir.file("a.xml"), kSampleXml);
    window->OpenFile(qpath(dir.file("a.xml")));
    saveAs(qpath(dir.file("*.xls")));
    EXPECT_EQ(panel(0)->text(), TfmMain::kOpened);
    EXPECT_FALSE(std::filesystem::exists(dir.file("*.xls")));
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(SaveAndReadingTest, SaveAsProposesTheOpenFilesNameBesideItElseWhereLastSaved) {
    std::filesystem::create_directory(dir.file("in"));
    std::filesystem::create_directory(dir.file("out"));
    writeFile(dir.file("in/people.xml"), kSampleXml);
    writeFile(dir.file("in/other.data.xml"), kSampleXml);
    struct Step {
        const char* what;
        const char* open;                   // the file open at the save
        const char* filter;                 // the filter chosen before, or nullptr
        std::optional<const char*> saveTo;  // where the user saves, or cancels
        const char* proposed;               // the name the dialog proposed
    };
    const Step steps[] = {
        {"first save: beside the file", "in/people.xml", nullptr, "out/people.xlsx",
         "in/people.xls"},
        {"after a save: its folder, the open file's name", "in/other.data.xml", nullptr,
         std::nullopt, "out/other.data.xls"},
        {"the filter chosen gives the suffix", "in/other.data.xml", "Excel Workbook(*.xlsx)",
         std::nullopt, "out/other.data.xlsx"},
        {"text", "in/people.xml", "Text (Tab delimited)(*.txt)", std::nullopt, "out/people.txt"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        window->OpenFile(qpath(dir.file(step.open)));
        if (step.filter) saveDialog().selectNameFilter(step.filter);
        saveAs(step.saveTo ? std::optional(qpath(dir.file(*step.saveTo))) : std::nullopt);
        EXPECT_EQ(dialogs.proposed.back(), qpath(dir.file(step.proposed)));
    }
    // The folder saved to is gone: beside the file again.
    std::filesystem::remove_all(dir.file("out"));
    saveDialog().selectNameFilter(SaveDialog::kXlsFilter);
    saveAs(std::nullopt);
    EXPECT_EQ(dialogs.proposed.back(), qpath(dir.file("in/people.xls")));
}

// The folder proposed is one the user may write: the last saved to, else the XML file's, else
// the home folder.
TEST(SaveDialogFolder, IsTheFirstWritableOfTheLastSavedToTheFilesAndHome) {
    struct Case {
        const char* what;
        QString remembered;
        QStringList writable;
        QString proposed;
    };
    const QString home = QDir::homePath();
    const Case cases[] = {
        {"the last saved to", "/out", {"/out", "/in"}, "/out"},
        {"the last one read-only now", "/out", {"/in"}, "/in"},
        {"none saved to yet", "", {"/in"}, "/in"},
        {"the file's read-only too", "/out", {}, home},
        {"a file in a read-only folder, nothing saved yet", "", {}, home},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SaveDialog::proposedFolder(
                      c.remembered, "/in/data.xml",
                      [&](const QString& folder) { return c.writable.contains(folder); }),
                  c.proposed);
    }
    EXPECT_TRUE(SaveDialog::writableFolder(QDir::tempPath()));
    EXPECT_FALSE(SaveDialog::writableFolder("/no/such/folder"));
}

// The suffix decides the format; here no spreadsheet server is registered, so a workbook
// name gets the text too, after the notice, and the status says what was written.
TEST_F(SaveAndReadingTest, TextNamesSaveTextAndTheStatusNamesWhatWasWritten) {
    writeFile(dir.file("a.xml"), kSampleXml);
    window->OpenFile(qpath(dir.file("a.xml")));
    struct Case {
        const char* name;
        bool notice;  // the workbook was tried
    };
    const Case cases[] = {
        {"t.txt", false}, {"t.tsv", false}, {"t.TAB", false}, {"w.xls", true}, {"w.xlsx", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.excelNotices.clear();
        saveAs(qpath(dir.file(c.name)));
        EXPECT_EQ(readFile(dir.file(c.name)), "book\ttool\r\nbook1\ttool1\r\nbook2\ttool2\r\n");
        EXPECT_EQ(dialogs.excelNotices.size(), c.notice ? 1u : 0u);
        EXPECT_EQ(panel(0)->text(), TfmMain::kSavedAsText.arg(c.name));
        EXPECT_EQ(panel(0)->toolTip(), qpath(dir.file(c.name)));
        EXPECT_TRUE(dialogs.boxes.empty());
    }
    // A long name is shortened in the middle to fit the panel.
    const std::string longName = std::string(80, 'n') + ".txt";
    saveAs(qpath(dir.file(longName)));
    const QString shown = panel(0)->text();
    EXPECT_TRUE(shown.startsWith("Saved as tab-separated text: nnn")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026) + QString("n.txt"))) << shown.toStdString();
    EXPECT_LE(panel(0)->fontMetrics().horizontalAdvance(shown), panel(0)->width());
}

// A .csv name, in any case, saves CSV with no workbook tried, and the status says so.
TEST_F(SaveAndReadingTest, CsvNamesSaveCsvAndTheStatusSaysSo) {
    writeFile(dir.file("a.xml"), kSampleXml);
    window->OpenFile(qpath(dir.file("a.xml")));
    for (const char* name : {"t.csv", "T.CSV"}) {
        SCOPED_TRACE(name);
        dialogs.excelNotices.clear();
        saveAs(qpath(dir.file(name)));
        EXPECT_EQ(readFile(dir.file(name)),
                  "\xEF\xBB\xBF"
                  "book,tool\r\nbook1,tool1\r\nbook2,tool2\r\n");
        EXPECT_TRUE(dialogs.excelNotices.empty());
        EXPECT_EQ(panel(0)->text(), TfmMain::kSavedAsCsv.arg(name));
        EXPECT_EQ(panel(0)->toolTip(), qpath(dir.file(name)));
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

// The reading panel names the reading; when its rules lost values the status bar says what,
// the panel points to the record reading and a button beside it opens it; when nothing was
// lost, nothing more is said, whatever the file looks like.
TEST_F(SaveAndReadingTest, TheReadingIsShownAndValuesItsRulesLostAreTold) {
    EXPECT_FALSE(panel(2)->isVisible());  // nothing read yet
    struct Case {
        const char* what;
        const char* content;
        bool xml;
        QString panel;
        QString status;   // panel 0
        const char* why;  // in panel 0's tip
    };
    const QString opened = TfmMain::kOpened;
    const auto lost = [](const char* what) { return TfmMain::kLosses.arg(what); };
    const Case cases[] = {
        {"records", "<r><e><a>1</a><b>2</b></e><e><a>3</a></e></r>", false, TfmMain::kReadByTags,
         opened, ""},
        {"standard XML read whole", "<?xml version=\"1.0\"?><r><e><a>1</a></e></r>", false,
         TfmMain::kReadByTags, opened, ""},
        {"a comment between records", "<r><!-- note --><e><a>1</a></e><e><a>2</a></e></r>", false,
         TfmMain::kReadByTags, opened, ""},
        {"indentation", "<r>\n  <e>\n    <a>1</a>\n  </e>\n</r>\n", false, TfmMain::kReadByTags,
         opened, ""},
        {"a field repeated", "<r><e><a>1</a><a>2</a></e></r>", false, TfmMain::kTryRecordsAfterTags,
         lost("1 value replaced"), "1 value was replaced"},
        {"an empty element in a record", "<r><e><a>1</a><b/></e><e><a>3</a></e></r>", false,
         TfmMain::kTryRecordsAfterTags, lost("1 value replaced, 1 record merged"),
         "1 empty-element tag"},
        {"a comment in a record", "<r><e><a>1</a><!-- n --></e><e><b>3</b></e></r>", false,
         TfmMain::kTryRecordsAfterTags, lost("1 record merged"), "1 comment"},
        {"a file cut short", "<r><e><a>1</a>", false, TfmMain::kTryRecordsAfterTags,
         lost("2 elements unclosed"), "left unclosed at the end"},
        {"read as XML", "<?xml version=\"1.0\"?>\n<r>\n  <e a=\"1\"/>\n</r>\n", true,
         TfmMain::kReadAsXml, opened, ""},
        {"a field repeated, read as XML", "<r><e a=\"1\"><a>2</a></e></r>", true,
         TfmMain::kTryRecordsAfterXml, lost("1 value replaced"), "1 value was replaced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (action("ReadXml")->isChecked() != c.xml) action("ReadXml")->trigger();
        dialogs.boxes.clear();  // the file before, read again the other way
        writeFile(dir.file("f.xml"), c.content);
        window->OpenFile(qpath(dir.file("f.xml")));
        EXPECT_TRUE(panel(2)->isVisible());
        EXPECT_EQ(panel(2)->text(), c.panel);
        EXPECT_EQ(panel(0)->text(), c.status);
        EXPECT_TRUE(panel(0)->toolTip().contains(c.why)) << panel(0)->toolTip().toStdString();
        const bool offers =
            c.panel == TfmMain::kTryRecordsAfterTags || c.panel == TfmMain::kTryRecordsAfterXml;
        EXPECT_EQ(panel(2)->cursor().shape(), offers ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // The panels fit their texts, with no room left over from a longer one before.
        QCoreApplication::processEvents();
        for (QLabel* label : {panel(0), panel(2)})
            EXPECT_GE(label->contentsRect().width(),
                      label->fontMetrics().horizontalAdvance(label->text()));
        EXPECT_LE(panel(2)->width(),
                  panel(2)->fontMetrics().horizontalAdvance(panel(2)->text()) + 30);
        EXPECT_TRUE(dialogs.boxes.empty());  // no box
    }
    // A click on the panel that offers them opens the record chooser on the file shown; on one
    // that does not, nothing.
    bool chooserShown = false;
    dialogs.onChooser = [&](RecordChooser&) {
        chooserShown = true;
        return false;
    };
    writeFile(dir.file("f.xml"), "<r><e><a>1</a><a>2</a></e><e><a>3</a></e></r>");
    window->OpenFile(qpath(dir.file("f.xml")));
    ASSERT_EQ(panel(2)->text(), TfmMain::kTryRecordsAfterXml);
    QTest::mouseClick(panel(2), Qt::LeftButton);
    EXPECT_TRUE(chooserShown);
    chooserShown = false;
    writeFile(dir.file("f.xml"), "<r><e><a>1</a></e><e><a>3</a></e></r>");
    window->OpenFile(qpath(dir.file("f.xml")));
    ASSERT_EQ(panel(2)->text(), TfmMain::kReadAsXml);
    QTest::mouseClick(panel(2), Qt::LeftButton);
    EXPECT_FALSE(chooserShown);
}

// A pipe is read once, by the load: the reading shown after it does not open the pipe again,
// which would wait for a writer that has gone.
TEST_F(SaveAndReadingTest, APipeOpensAndItsReadingIsShownWithoutReadingItAgain) {
    const std::string pipe = dir.file("pipe.xml");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::thread writer([&] {
        const int fd = ::open(pipe.c_str(), O_WRONLY);
        if (fd < 0) return;
        const std::string_view content = "<?xml version=\"1.0\"?><r><e><a>1</a></e></r>";
        [[maybe_unused]] const ssize_t written = ::write(fd, content.data(), content.size());
        ::close(fd);
    });
    window->OpenFile(qpath(pipe));
    writer.join();
    EXPECT_EQ(table().rowCount(), 1u);
    EXPECT_EQ(panel(0)->text(), TfmMain::kOpened);
    EXPECT_TRUE(panel(2)->isVisible());
}

TEST_F(SaveAndReadingTest, ReadAsXmlIsKeptBetweenRuns) {
    EXPECT_FALSE(action("ReadXml")->isChecked());  // a first run
    action("ReadXml")->trigger();                  // no file open: nothing is read
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(panel(0)->text(), TfmMain::kReady);
    start();
    EXPECT_TRUE(action("ReadXml")->isChecked());
    writeFile(dir.file("a.xml"), "<t>\n  <row id=\"7\"/>\n</t>\n");
    window->OpenFile(qpath(dir.file("a.xml")));
    EXPECT_EQ(table().columnCaption(0), "id");
    action("ReadXml")->trigger();
    start();
    EXPECT_FALSE(action("ReadXml")->isChecked());
}

TEST_F(SaveAndReadingTest, TheWindowNamesItsDesktopEntryAndShowsItsOwnIcon) {
    EXPECT_EQ(QGuiApplication::desktopFileName(), "org.nendaro.nendaro");
    const QIcon icon = window->windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.availableSizes().isEmpty());
    // Drawn from our SVG: the sheet's green header band near the top, and not blank.
    const QImage image = icon.pixmap(128, 128).toImage();
    EXPECT_EQ(image.pixelColor(70, 20), QColor("#2e7d32"));
    // On X11 the window's class is the application's name: the desktop entry names it.
    QFile entry(NENDARO_DESKTOP_ENTRY);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains("\nStartupWMClass=" + QCoreApplication::applicationName() + "\n"))
        << text.toStdString();
}

TEST_F(SaveAndReadingTest, AFailedDropChangesNothingAndSaysWhy) {
    writeFile(dir.file("a.xml"), kSampleXml);
    window->OpenFile(qpath(dir.file("a.xml")));
    const QStringList recent = window->recentFileItems();
    std::filesystem::create_directory(dir.file("folder.xml"));
    struct Case {
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {"folder.xml", "Is a directory"},
        {"gone.xml", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.boxes.clear();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(qpath(dir.file(c.name)))});
        const QPoint at = window->Lvmain->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window->Lvmain->viewport(), &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window->Lvmain->viewport(), &drop);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].caption, "Warning");
        EXPECT_EQ(dialogs.boxes[0].text,
                  QStringLiteral("Unable to open the file: %1 (%2)").arg(c.name, c.reason));
        EXPECT_EQ(window->FileName, qpath(dir.file("a.xml")));
        EXPECT_EQ(table().columnCount(), 2);
        EXPECT_EQ(table().rowCount(), 2u);
        EXPECT_EQ(panel(0)->text(), TfmMain::kOpened);
        EXPECT_EQ(window->recentFileItems(), recent);
    }
}

TEST_F(SaveAndReadingTest, ALineBreakInATagsNameIsASpaceInItsColumnsName) {
    writeFile(dir.file("a.xml"), "<r><e><first\nname>Ann</first\nname><b>1</b></e></r>");
    window->OpenFile(qpath(dir.file("a.xml")));
    ASSERT_EQ(table().columnCount(), 2);
    EXPECT_EQ(table().columnCaption(0), "first name");
    EXPECT_EQ(window->Lvmain->model()->headerData(0, Qt::Horizontal).toString(), "first name");
    // The header is as tall as for captions of one line.
    const int height = window->Lvmain->horizontalHeader()->sizeHint().height();
    // The text's header is the one line the window shows.
    saveAs(qpath(dir.file("a.txt")));
    EXPECT_EQ(readFile(dir.file("a.txt")), "first name\tb\r\nAnn\t1\r\n");
    writeFile(dir.file("b.xml"), "<r><e><first>Ann</first><b>1</b></e></r>");
    window->OpenFile(qpath(dir.file("b.xml")));
    EXPECT_EQ(window->Lvmain->horizontalHeader()->sizeHint().height(), height);
}

}  // namespace
}  // namespace nendaro::test
