// The list view over the result table: what it shows, the column fit, and its speed on a
// million rows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QHeaderView>
#include <QScrollBar>
#include <random>

#include "ResultView.h"
#include "TestSupport.h"
#include "TextWidths.h"

namespace nendaro::test {
namespace {

QFont listFont() {
    QFont font(QStringLiteral("MS Sans Serif"), 9);
    font.setKerning(false);
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

// Fills table with rows of the given cells (a batch, as the converter does).
void fill(ResultTable& table, const std::vector<std::string>& captions,
          const std::vector<std::vector<std::string>>& rows) {
    table.beginUpdate();
    table.clearRows();
    table.clearColumns();
    for (const auto& c : captions) table.addColumn(c);
    for (const auto& row : rows) {
        const std::size_t r = table.addRow();
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (k == 0)
                table.setCaption(r, row[k]);
            else
                appendSubItem(table, r, row[k]);
        }
    }
    table.endUpdate();
}

void fitAll(ResultTable& table) {
    table.beginUpdate();
    for (int c = 0; c < table.columnCount(); ++c) table.setColumnWidth(c, ResultTable::kFitWidth);
    table.endUpdate();
}

TEST(ListFont, MissingMsSansSerifIsSubstitutedByAnInstalledSans) {
    const QFontInfo info(listFont());
    EXPECT_TRUE(info.family() == "MS Sans Serif" || info.family() == "Liberation Sans" ||
                info.family() == "DejaVu Sans")
        << info.family().toStdString();
    EXPECT_EQ(info.pixelSize(), 12);  // 9 points at 96 dpi
}

TEST(ResultView, ShowsShortRowsWithEmptyCellsAndDecodesUtf8) {
    ResultView view;
    fill(view.table(), {"a", "b", "c"}, {{"1", "2"}, {"3", "", "4"}, {"\xc3\xa9t\xc3\xa9"}});
    QAbstractItemModel* model = view.model();
    ASSERT_EQ(model->rowCount(), 3);
    ASSERT_EQ(model->columnCount(), 3);
    EXPECT_EQ(model->index(0, 2).data().toString(), "");
    EXPECT_EQ(model->index(1, 2).data().toString(), "4");
    EXPECT_EQ(model->index(2, 0).data().toString(), QString::fromUtf8("\u00e9t\u00e9"));
    EXPECT_EQ(model->index(2, 1).data().toString(), "");
    EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_EQ(view.horizontalHeader()->sectionSize(0), 50);  // new columns
}

TEST(ResultView, ColumnsAtWidthMinusTwoFitExactlyAsQtMeasuresAllRows) {
    std::mt19937 random(7);
    const std::vector<std::string> pieces = {
        "a",
        "W",
        "i",
        "m",
        " ",
        "1",
        ".",
        "\xc3\xa9",          // é
        "\xd0\x96",          // Ж
        "\xe4\xb8\xad",      // 中
        "e\xcc\x81",         // e + combining acute
        "\xd8\xb9\xd8\xb1",  // Arabic
        "\xff",              // invalid UTF-8
        "\xf0\x9f\x98\x80",  // emoji
    };
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < 3000; ++r) {
        std::vector<std::string> row;
        const int cells = 1 + static_cast<int>(random() % 4);
        for (int c = 0; c < cells; ++c) {
            std::string text;
            const int length = static_cast<int>(random() % 25);
            for (int k = 0; k < length; ++k) {
                const bool plain = c == 0 || random() % 8 != 0;
                text += pieces[random() % (plain ? 7 : pieces.size())];
            }
            row.push_back(text);
        }
        rows.push_back(row);
    }
    // The widest cell of column 0 sits far beyond Qt's default sample of 1000 rows.
    rows[2900][0] = std::string(40, 'W');
    ResultView view;
    view.setFont(listFont());
    view.resize(800, 600);
    fill(view.table(), {"first", "a much longer caption than most", "c", ""}, rows);
    fitAll(view.table());

    QHeaderView* header = view.horizontalHeader();
    std::vector<int> ours;
    for (int c = 0; c < 4; ++c) ours.push_back(header->sectionSize(c));
    header->setResizeContentsPrecision(-1);  // Qt measures every row
    for (int c = 0; c < 4; ++c) {
        view.resizeColumnToContents(c);
        EXPECT_EQ(ours[c], header->sectionSize(c)) << "column " << c;
    }
    EXPECT_EQ(view.table().columnWidth(0), ResultTable::kFitWidth);  // reads back -2
}

TEST(TextWidths, SimpleTextIsExactlyTheSumOfItsAdvances) {
    TextWidths widths(listFont());
    std::mt19937 random(11);
    const std::string alphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:-_/()[]{}'\"!?@#";
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        const int length = 1 + static_cast<int>(random() % 40);
        for (int k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
        if (i % 3 == 0) text += "\xc3\xa9\xd0\x96\xe4\xb8\xad";  // é Ж 中
        const TextWidths::Bounds b = widths.bounds(text);
        ASSERT_TRUE(b.exact) << text;
        EXPECT_NEAR(b.upper, widths.measure(text), 1e-3) << text;
    }
    // Text that shaping may change is bounded, not exact.
    for (const std::string text :
         {"e\xcc\x81", "\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a", "\x01x", "\xff"}) {
        const TextWidths::Bounds b = widths.bounds(text);
        EXPECT_FALSE(b.exact);
        EXPECT_LE(b.lower, widths.measure(text));
        EXPECT_GE(b.upper, widths.measure(text));
    }
}

// A million rows of three columns, as a large record file gives.
void fillMillion(ResultTable& table) {
    table.beginUpdate();
    table.clearRows();
    table.clearColumns();
    table.addColumn("id");
    table.addColumn("name");
    table.addColumn("city");
    std::string name;
    for (std::int64_t r = 0; r < 1'000'000; ++r) {
        const std::size_t row = table.addRow();
        table.setCaption(row, std::to_string(r));
        name = "customer-" + std::to_string(r * 7919 % 1000003);
        appendSubItem(table, row, name);
        appendSubItem(table, row, r % 1000 == 999 ? "Llanfairpwllgwyngyll" : "Paris");
    }
    table.endUpdate();
}

TEST(ResultView, FitsAMillionRowsWellUnderASecond) {
    ResultView view;
    view.setFont(listFont());
    view.resize(800, 600);
    view.show();
    fillMillion(view.table());
    QElapsedTimer clock;
    clock.start();
    fitAll(view.table());
    const qint64 ms = clock.elapsed();
    std::printf("fit of 3 columns x 1,000,000 rows: %lld ms (%lld ms measuring)\n",
                static_cast<long long>(ms), static_cast<long long>(view.lastFitMilliseconds()));
    EXPECT_LT(ms, 1000);
    // The longest city is in every thousandth row only; the fit found it.
    const int city = view.horizontalHeader()->sectionSize(2);
    EXPECT_GT(city, QFontMetrics(view.font()).horizontalAdvance("Llanfairpwllgwyngyll"));
}

TEST(ResultView, ScrollsToTheLastOfAMillionRowsAtOnce) {
    ResultView view;
    view.setFont(listFont());
    view.resize(800, 600);
    view.show();
    fillMillion(view.table());
    QCoreApplication::processEvents();
    view.grab();  // painted once
    QElapsedTimer clock;
    clock.start();
    view.scrollToBottom();
    view.setCurrentIndex(view.model()->index(999'999, 0));
    QCoreApplication::processEvents();
    view.grab();
    const qint64 ms = clock.elapsed();
    std::printf("scroll to row 1,000,000 and paint: %lld ms\n", static_cast<long long>(ms));
    EXPECT_LT(ms, 100);
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    EXPECT_EQ(view.rowAt(view.viewport()->height() - 2), 999'999);
}

}  // namespace
}  // namespace nendaro::test
