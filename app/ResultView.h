#pragma once
// Lvmain: the report list that holds the result table and shows it. A QTableView over the
// table's model with the list's settings: grid lines, selection of whole rows, extended with
// Shift and Ctrl (Ctrl+A: all), read-only, new columns 50 pixels wide, compact rows of one
// height (so that a million rows scroll at once), no row header. A click on a column's header
// asks for the rows to be sorted by it (the window sorts them, off its thread, and hands the
// order back); the header marks the column the rows are sorted by.
//
// A column whose width reads -2 (ResultTable::kFitWidth) is sized to the wider of its header
// and its contents over all rows, whenever the table has changed.

#include <QTableView>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "app/ResultTableModel.h"
#include "core/ResultTable.h"

namespace nendaro {

class TextWidths;

class ResultView final : public QTableView {
    Q_OBJECT

public:
    explicit ResultView(QWidget* parent = nullptr);
    ~ResultView() override;

    ResultTable& table() noexcept { return *table_; }
    const ResultTable& table() const noexcept { return *table_; }
    // Shows table in the place of the one shown, which is freed: a table loaded apart from
    // the view (while the view goes on showing the old one) is shown only once it is whole.
    void adoptTable(std::unique_ptr<ResultTable> table);
    // Shows table in the place of the one shown, which is handed back (a sheet of several,
    // shown again later).
    std::unique_ptr<ResultTable> exchangeTable(std::unique_ptr<ResultTable> table);

    // Keeps the view away from its table while another thread changes it: the list shows
    // empty meanwhile and is told of the changes, on this thread, when the scope ends.
    class ChangedElsewhere {
    public:
        explicit ChangedElsewhere(ResultView& view);
        ~ChangedElsewhere();
        ChangedElsewhere(const ChangedElsewhere&) = delete;
        ChangedElsewhere& operator=(const ChangedElsewhere&) = delete;

    private:
        ResultView& view_;
    };

    // Sizes every column as the table says: its width, or fitted where the width is -2.
    void applyColumnWidths();

    // The selected rows as tab-separated text, after a line of the column names, one line
    // each ended by a line feed, in the order shown; a short row has fewer fields. Each field
    // is as clipboardField() gives it. What Ctrl+C puts on the clipboard; empty with no row
    // selected.
    QString selectedRowsText() const;
    // A value as a field of the copied text that spreadsheets paste cell for cell: as it is,
    // or, when it holds a tab, a carriage return or a line feed or begins with a double quote
    // (which a spreadsheet would take for the start of a quoted field), in double quotes with
    // its own doubled.
    static QString clipboardField(const QString& value);

    // The column the rows are sorted by (-1: as read) and whether descending.
    int sortColumn() const noexcept { return sortColumn_; }
    bool sortDescending() const noexcept { return sortDescending_; }
    // Puts the rows in order, the order of a sort by column, and marks the column's header so.
    // The current row stays current in its new place, selected alone and scrolled to.
    void showSorted(std::span<const std::size_t> order, int column, bool descending);

    // The current row, where Find goes on from; none before a row was chosen.
    std::optional<std::size_t> currentRow() const;
    // Makes row the current row, selected alone, and scrolls it into view.
    void showRow(std::size_t row);

signals:
    // The user clicked the header of column: the rows are to be sorted by it, ascending, or
    // descending when they are sorted ascending by it already.
    void sortRequested(int column, bool descending);

public:
    // Milliseconds the last applyColumnWidths() spent fitting columns.
    qint64 lastFitMilliseconds() const noexcept { return lastFitMs_; }

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Keys move through the rows as in a report list: Home and End go to the first and the
    // last row, with or without Ctrl, also before any row has been chosen.
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;

private:
    // A new table is shown from its first row and column, with no row chosen, as read.
    void startAtTop();
    // The header's mark as the rows are sorted.
    void showSortIndicator();

    // Fitting runs in two steps: one cheap pass over the rows bounds every cell's width by its
    // characters' advances and keeps, per column, the widest cell whose width that tells
    // exactly and the cells that only the font can tell and might be wider; then only those
    // few are measured, and the widest cell is sized as the view draws it.
    struct WidthCandidates;
    std::vector<WidthCandidates> scanWidthCandidates(const std::vector<int>& columns);
    std::vector<int> measureFittedWidths(std::vector<WidthCandidates>& candidates);
    TextWidths& textWidths();

    std::unique_ptr<ResultTable> table_;
    ResultTableModel model_;
    std::unique_ptr<TextWidths> widths_;
    qint64 lastFitMs_ = 0;
    int sortColumn_ = -1;
    bool sortDescending_ = false;
};

}  // namespace nendaro
