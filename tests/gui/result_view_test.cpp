// The list view over the result table: what it shows, and the column fit, also over a million
// rows (gui_bench times those).

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QHeaderView>
#include <QScrollBar>
#include <random>

#include "app/ResultView.h"
#include "app/TextWidths.h"
#include "tests/gui/MillionRows.h"
#include "tests/support/TestSupport.h"

namespace nendaro::test {
namespace {

QFont listFont() {
    QFont font(QStringLiteral("MS Sans Serif"), 9);
    font.setKerning(false);
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

// Fills a new table with columns and rows (caption, then sub-items) in one batch, as the
// converter does.
void fill(ResultTable& table, const std::vector<std::string>& captions,
          const std::vector<std::vector<std::string>>& rows) {
    table.beginUpdate();
    fillTable(table, captions, rows);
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
    fitEveryColumn(view.table());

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

TEST(ResultView, FitsATableInAnotherEncodingAsItIsShown) {
    // In windows-1250 "\xc3\xa9" is two characters, "Ă©", not the "é" its bytes are in UTF-8:
    // the third value is the widest shown, though as UTF-8 it would be the narrowest.
    ResultView view;
    view.setFont(listFont());
    view.resize(800, 600);
    view.table().beginUpdate();
    view.table().setEncoding("windows-1250");
    fillTable(view.table(), {"a"}, {{"eeeee"}, {"T\xf6r"}, {"\xc3\xa9\xc3\xa9\xc3\xa9"}});
    view.table().endUpdate();
    fitEveryColumn(view.table());

    QHeaderView* header = view.horizontalHeader();
    const int ours = header->sectionSize(0);
    header->setResizeContentsPrecision(-1);
    view.resizeColumnToContents(0);
    EXPECT_EQ(ours, header->sectionSize(0));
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

TEST(ResultView, FitsAMillionRowsToTheRareWidestCell) {
    ResultView view;
    view.setFont(listFont());
    view.resize(800, 600);
    view.show();
    fillMillionRows(view.table());
    fitEveryColumn(view.table());
    // The longest city is in every thousandth row only; the fit found it.
    const int city = view.horizontalHeader()->sectionSize(2);
    EXPECT_GT(city, QFontMetrics(view.font()).horizontalAdvance("Llanfairpwllgwyngyll"));
}

TEST(ResultView, ScrollsToTheLastOfAMillionRows) {
    ResultView view;
    view.setFont(listFont());
    view.resize(800, 600);
    view.show();
    fillMillionRows(view.table());
    QCoreApplication::processEvents();
    view.grab();  // painted once
    view.scrollToBottom();
    view.setCurrentIndex(view.model()->index(kMillionRows - 1, 0));
    QCoreApplication::processEvents();
    view.grab();
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    EXPECT_EQ(view.rowAt(view.viewport()->height() - 2), kMillionRows - 1);
}

}  // namespace
}  // namespace nendaro::test
