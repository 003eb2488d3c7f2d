// The table as people work with it in the main window: rows selected with Shift, Ctrl and
// Ctrl+A and copied with the header, sorted by a click on a column's header (and saved in
// that order), and found with Edit > Find.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/Application.h"
#include "app/FindDialog.h"
#include "app/MainForm.h"
#include "app/ResultView.h"
#include "tests/gui/GuiTestSupport.h"

namespace nendaro::test {
namespace {

class TableUseTest : public testing::Test {
protected:
    TableUseTest() : window(&dialogs), list(*window.Lvmain) {
        window.show();
        QCoreApplication::processEvents();
    }
    ~TableUseTest() override { NendaroApplication::instance()->setDialogs(nullptr); }

    QAction* action(const char* name) { return window.findChild<QAction*>(name); }
    QString panel(int i) { return window.statusText(i); }
    void open(const std::string& bytes) {
        writeFile(dir.file("t.xml"), bytes);
        dialogs.answers.push_back(qpath(dir.file("t.xml")));
        action("FileOpen")->trigger();
        ASSERT_EQ(panel(0), TfmMain::kOpened);
    }
    // Clicks row's first cell with modifiers.
    void clickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(list.viewport(), Qt::LeftButton, modifiers,
                          list.visualRect(list.model()->index(row, 0)).center());
    }
    // Clicks the header of column.
    void clickHeader(int column) {
        QHeaderView* header = list.horizontalHeader();
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, Qt::NoModifier,
            QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                   header->height() / 2));
    }
    QString copied() {
        QApplication::clipboard()->clear();
        QTest::keySequence(&list, QKeySequence::Copy);
        return QApplication::clipboard()->text();
    }
    // The shown values of column, row by row.
    QStringList column(int c) {
        QStringList values;
        for (int r = 0; r < list.model()->rowCount(); ++r)
            values << list.model()->index(r, c).data().toString();
        return values;
    }
    // The rows selected, in order.
    std::vector<int> selectedRows() {
        std::vector<int> rows;
        for (const QModelIndex& index : list.selectionModel()->selectedRows())
            rows.push_back(index.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    TempDir dir;
    FreshSettings settings;
    TestDialogs dialogs;
    TfmMain window;
    ResultView& list;
};

// Records of name and n, in this order.
constexpr const char* kFive =
    "<r><e><name>pear</name><n>10</n></e><e><name>Apple</name><n>9</n></e>"
    "<e><name>\"fig\" dried</name><n>-1.5</n></e><e><name>apple</name><n>9</n></e>"
    "<e><name>kiwi</name><n>100</n></e></r>";

TEST_F(TableUseTest, ShiftCtrlAndCtrlASelectRowsAndCtrlCCopiesThemAfterTheHeader) {
    open(kFive);
    const QString header = "name\tn\n";
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<int> rows;
        QString text;
    };
    const Step steps[] = {
        {"a click", [&] { clickRow(1); }, {1}, header + "Apple\t9\n"},
        {"Shift+click below",
         [&] { clickRow(3, Qt::ShiftModifier); },
         {1, 2, 3},
         // A value that begins with a quote is quoted, as a spreadsheet would read it.
         header + "Apple\t9\n\"\"\"fig\"\" dried\"\t-1.5\napple\t9\n"},
        {"Ctrl+click above",
         [&] { clickRow(0, Qt::ControlModifier); },
         {0, 1, 2, 3},
         header + "pear\t10\nApple\t9\n\"\"\"fig\"\" dried\"\t-1.5\napple\t9\n"},
        {"Ctrl+click on a selected row",
         [&] { clickRow(2, Qt::ControlModifier); },
         {0, 1, 3},
         header + "pear\t10\nApple\t9\napple\t9\n"},
        {"Ctrl+A",
         [&] { QTest::keySequence(&list, QKeySequence::SelectAll); },
         {0, 1, 2, 3, 4},
         header + "pear\t10\nApple\t9\n\"\"\"fig\"\" dried\"\t-1.5\napple\t9\nkiwi\t100\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(selectedRows(), step.rows);
        EXPECT_EQ(copied(), step.text);
    }
    list.clearSelection();
    EXPECT_EQ(copied(), "") << "nothing selected, nothing copied";
}

TEST(ClipboardField, QuotesWhatWouldBreakTheCellsOfAPaste) {
    const struct {
        const char* value;
        const char* field;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"say \"hi\"", "say \"hi\""},  // a quote inside is read as it is
        {"\"hi\"", "\"\"\"hi\"\"\""},
        {"a\tb", "\"a\tb\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"cr\r", "\"cr\r\""},
        {"tab \"and\"\tquote", "\"tab \"\"and\"\"\tquote\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResultView::clipboardField(QString::fromUtf8(c.value)),
                  QString::fromUtf8(c.field))
            << c.value;
}

TEST_F(TableUseTest, AHeaderClickSortsByItsColumnAndASecondReversesIt) {
    open(kFive);
    clickRow(2);  // the current row follows the sort
    struct Click {
        int column;
        QStringList names;
        Qt::SortOrder order;
        QString status;
    };
    const Click clicks[] = {
        {1,
         {"\"fig\" dried", "Apple", "apple", "pear", "kiwi"},
         Qt::AscendingOrder,
         "Sorted by n as numbers, ascending"},
        // Equal values keep their order, descending too.
        {1,
         {"kiwi", "pear", "Apple", "apple", "\"fig\" dried"},
         Qt::DescendingOrder,
         "Sorted by n as numbers, descending"},
        {0,
         {"\"fig\" dried", "Apple", "apple", "kiwi", "pear"},
         Qt::AscendingOrder,
         "Sorted by name as text, ascending"},
    };
    for (const Click& click : clicks) {
        SCOPED_TRACE(click.status.toStdString());
        clickHeader(click.column);
        EXPECT_EQ(column(0), click.names);
        EXPECT_EQ(list.horizontalHeader()->sortIndicatorSection(), click.column);
        EXPECT_EQ(list.horizontalHeader()->sortIndicatorOrder(), click.order);
        EXPECT_EQ(panel(0), click.status);
        EXPECT_EQ(list.currentIndex().data().toString(), "\"fig\" dried");
        EXPECT_EQ(selectedRows(), std::vector<int>{list.currentIndex().row()});
    }

    // A save writes the rows as shown, the header first.
    dialogs.answers.push_back(qpath(dir.file("out.txt")));
    action("FileExcel")->trigger();
    EXPECT_EQ(
        readFile(dir.file("out.txt")),
        "name\tn\r\n\"fig\" dried\t-1.5\r\nApple\t9\r\napple\t9\r\nkiwi\t100\r\npear\t10\r\n");

    // A Refresh shows the file's order again, unsorted.
    action("Refresh")->trigger();
    EXPECT_EQ(column(0), (QStringList{"pear", "Apple", "\"fig\" dried", "apple", "kiwi"}));
    EXPECT_EQ(list.horizontalHeader()->sortIndicatorSection(), -1);
    clickHeader(1);
    EXPECT_EQ(list.horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(TableUseTest, FindSelectsTheNextRowHoldingTheTextAndWrapsToTheTop) {
    open(kFive);
    FindDialog& find = *window.findDialog();
    auto* text = find.findChild<QLineEdit*>("FindText");
    auto* next = find.findChild<QPushButton*>("FindNext");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(next, nullptr);

    // F3 before any text was asked for shows the Find window.
    action("FindNext")->trigger();
    EXPECT_TRUE(find.isVisible());
    EXPECT_FALSE(next->isEnabled());
    find.close();
    action("Find")->trigger();
    EXPECT_TRUE(find.isVisible());

    QTest::keyClicks(text, "APPLE");
    struct Step {
        std::function<void()> act;
        int row;
        QString status;
    };
    const Step steps[] = {
        {[&] { QTest::mouseClick(next, Qt::LeftButton); }, 1, "Found in row 2"},
        {[&] { action("FindNext")->trigger(); }, 3, "Found in row 4"},
        {[&] { action("FindNext")->trigger(); }, 1, "Found in row 2, from the top"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.status.toStdString());
        step.act();
        EXPECT_EQ(selectedRows(), std::vector<int>{step.row});
        EXPECT_EQ(list.currentIndex().row(), step.row);
        EXPECT_EQ(panel(0), step.status);
    }

    // Match case finds the one spelt so, the current row included once the search wraps.
    find.findChild<QCheckBox*>("MatchCase")->setChecked(true);
    text->setText("Apple");
    action("FindNext")->trigger();
    EXPECT_EQ(selectedRows(), std::vector<int>{1});
    EXPECT_EQ(panel(0), "Found in row 2, from the top");

    // Not found: said, and the row chosen stays.
    text->setText("plum");
    action("FindNext")->trigger();
    EXPECT_EQ(panel(0), "Not found: plum");
    EXPECT_EQ(selectedRows(), std::vector<int>{1});

    // Find follows the order shown.
    find.findChild<QCheckBox*>("MatchCase")->setChecked(false);
    clickHeader(1);  // n ascending: fig, Apple, apple, pear, kiwi
    list.clearSelection();
    list.setCurrentIndex(QModelIndex());
    text->setText("i");
    action("FindNext")->trigger();
    EXPECT_EQ(list.currentIndex().row(), 0);
    action("FindNext")->trigger();
    EXPECT_EQ(list.currentIndex().data().toString(), "kiwi");
}

}  // namespace
}  // namespace nendaro::test
