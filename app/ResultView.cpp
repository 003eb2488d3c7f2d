#include "app/ResultView.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "app/TextWidths.h"

namespace nendaro {

ResultView::ResultView(QWidget* parent)
    : QTableView(parent), table_(std::make_unique<ResultTable>()), model_(*table_) {
    setModel(&model_);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // The view's own sorting would call the model's sort on this thread; the window sorts.
    setSortingEnabled(false);

    QHeaderView* header = horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setHighlightSections(false);
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setMinimumSectionSize(0);
    header->setDefaultSectionSize(ResultTable::kNewColumnWidth);

    // Every row one height, fixed: the view then places a row by arithmetic, never by
    // asking the model, which keeps a million rows as quick to scroll as ten.
    QHeaderView* rows = verticalHeader();
    rows->setVisible(false);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(0);
    rows->setDefaultSectionSize(fontMetrics().height() + 3);

    connect(&model_, &QAbstractItemModel::modelReset, this, &ResultView::applyColumnWidths);
    connect(&model_, &QAbstractItemModel::modelReset, this, &ResultView::startAtTop);
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
        // The header has turned its mark already; it shows how the rows are until they are
        // sorted anew.
        showSortIndicator();
        emit sortRequested(column, column == sortColumn_ && !sortDescending_);
    });
}

ResultView::ChangedElsewhere::ChangedElsewhere(ResultView& view) : view_(view) {
    view_.model_.tableAboutToChange();
    view_.table_->setListener(nullptr);
}

ResultView::ChangedElsewhere::~ChangedElsewhere() {
    view_.table_->setListener(&view_.model_);
    view_.model_.tableChanged();
}

void ResultView::adoptTable(std::unique_ptr<ResultTable> table) {
    // The old table goes once the model no longer reads it; the reset fits the columns and
    // starts the new table at its top.
    const std::unique_ptr<ResultTable> old = std::exchange(table_, std::move(table));
    model_.setTable(*table_);
}

std::unique_ptr<ResultTable> ResultView::exchangeTable(std::unique_ptr<ResultTable> table) {
    std::unique_ptr<ResultTable> old = std::exchange(table_, std::move(table));
    model_.setTable(*table_);
    return old;
}

void ResultView::startAtTop() {
    // The view keeps its scroll position and the selection model its current index across a
    // reset; the old row would then be "current" in the new table, and Home (moving to where
    // the view thinks it already is) would do nothing.
    selectionModel()->clear();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    sortColumn_ = -1;
    sortDescending_ = false;
    showSortIndicator();
}

void ResultView::showSortIndicator() {
    horizontalHeader()->setSortIndicator(
        sortColumn_, sortDescending_ ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void ResultView::showSorted(std::span<const std::size_t> order, int column, bool descending) {
    // A selection would be kept index by index through the change; the current row alone is.
    selectionModel()->clearSelection();
    model_.reorderRows(order);
    sortColumn_ = column;
    sortDescending_ = descending;
    showSortIndicator();
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
        selectionModel()->select(current,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(current);
    } else {
        verticalScrollBar()->setValue(0);
    }
}

std::optional<std::size_t> ResultView::currentRow() const {
    const QModelIndex current = currentIndex();
    if (!current.isValid()) return std::nullopt;
    return static_cast<std::size_t>(current.row());
}

void ResultView::showRow(std::size_t row) {
    if (row >= static_cast<std::size_t>(model_.rowCount())) return;
    const QModelIndex current = currentIndex();
    const QModelIndex index =
        model_.index(static_cast<int>(row), current.isValid() ? current.column() : 0);
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index, QAbstractItemView::PositionAtCenter);
}

QString ResultView::clipboardField(const QString& value) {
    const bool quoted = value.startsWith(QLatin1Char('"')) || value.contains(QLatin1Char('\t')) ||
                        value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'));
    if (!quoted) return value;
    QString field = value;
    field.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
}

QString ResultView::selectedRowsText() const {
    // The selection as runs of rows, in order (Ctrl+A on millions of rows is one run).
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // first, last
    for (const QItemSelectionRange& range : selectionModel()->selection())
        if (range.isValid())
            runs.emplace_back(static_cast<std::size_t>(range.top()),
                              static_cast<std::size_t>(range.bottom()));
    if (runs.empty()) return {};
    std::sort(runs.begin(), runs.end());
    // Each value is decoded as the list shows it.
    QString text;
    for (int c = 0; c < table_->columnCount(); ++c) {
        if (c > 0) text += QLatin1Char('\t');
        text += clipboardField(decodeText(table_->columnCaption(c), table_->encoding()));
    }
    text += QLatin1Char('\n');
    const std::size_t rows =
        std::min(table_->rowCount(), static_cast<std::size_t>(model_.rowCount()));
    std::size_t next = 0;  // the first row not yet copied: runs may overlap
    for (const auto& [first, last] : runs) {
        for (std::size_t row = std::max(first, next); row <= last && row < rows; ++row) {
            // A stored row without a quote is its fields as they stand, decoded in one go: the
            // tabs between its values are tabs in every encoding a table is in. (The last row
            // may not hold its padding yet.)
            if (row + 1 < table_->rowCount()) {
                const std::string_view line = table_->rowText(row);
                if (line.find('"') == std::string_view::npos) {
                    text += decodeText(line, table_->encoding());
                    text += QLatin1Char('\n');
                    continue;
                }
            }
            bool firstValue = true;
            table_->forEachCell(row, [&](std::string_view value) {
                if (!firstValue) text += QLatin1Char('\t');
                firstValue = false;
                text += clipboardField(decodeText(value, table_->encoding()));
            });
            text += QLatin1Char('\n');
        }
        next = std::max(next, last + 1);
    }
    return text;
}

void ResultView::keyPressEvent(QKeyEvent* event) {
    // The view's own copy takes the current cell alone; the rows are what is selected.
    if (event == QKeySequence::Copy) {
        if (selectionModel()->hasSelection()) {
            // Millions of rows take seconds to gather.
            struct WaitCursor {
                WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
                ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
            } wait;
            QGuiApplication::clipboard()->setText(selectedRowsText());
        }
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

ResultView::~ResultView() = default;

void ResultView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        widths_.reset();
        verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 3);
    }
    QTableView::changeEvent(event);
}

QModelIndex ResultView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    const int rows = model_.rowCount();
    if (rows == 0 || model_.columnCount() == 0) return {};
    const QModelIndex current = currentIndex();
    const int column = current.isValid() ? current.column() : 0;
    switch (cursorAction) {
        case MoveHome:
            return model_.index(0, column);
        case MoveEnd:
            return model_.index(rows - 1, column);
        default:
            if (!current.isValid()) return model_.index(0, 0);
            return QTableView::moveCursor(cursorAction, modifiers);
    }
}

TextWidths& ResultView::textWidths() {
    if (!widths_) widths_ = std::make_unique<TextWidths>(font());
    return *widths_;
}

// What the scan of the rows leaves for one column: the widest cell whose width the character
// advances tell exactly, and the cells of uncertain width that might be wider still.
struct ResultView::WidthCandidates {
    struct Uncertain {
        double upper;  // the cell is at most this wide
        std::size_t row;
    };
    int column = 0;
    double exactWidest = -1;
    std::size_t exactRow = 0;
    std::vector<Uncertain> uncertain;
    // The list is pruned of cells no wider than exactWidest when it reaches twice this size.
    std::size_t prunedAt = 64;
};

void ResultView::applyColumnWidths() {
    const int columns = std::min(table_->columnCount(), model_.columnCount());
    std::vector<int> fit;
    QHeaderView* header = horizontalHeader();
    for (int c = 0; c < columns; ++c) {
        const int width = table_->columnWidth(c);
        if (width == ResultTable::kFitWidth)
            fit.push_back(c);
        else if (width >= 0 && header->sectionSize(c) != width)
            header->resizeSection(c, width);
    }
    QElapsedTimer clock;
    clock.start();
    if (!fit.empty()) {
        std::vector<WidthCandidates> candidates = scanWidthCandidates(fit);
        const std::vector<int> widths = measureFittedWidths(candidates);
        for (std::size_t i = 0; i < fit.size(); ++i) header->resizeSection(fit[i], widths[i]);
    }
    lastFitMs_ = clock.elapsed();
}

std::vector<ResultView::WidthCandidates> ResultView::scanWidthCandidates(
    const std::vector<int>& columns) {
    TextWidths& widths = textWidths();
    std::vector<WidthCandidates> found;
    found.reserve(columns.size());
    for (int c : columns) found.emplace_back().column = c;

    // Which entry of found, if any, each column's values go to.
    std::vector<int> foundAt(static_cast<std::size_t>(std::max(table_->columnCount(), 0)), -1);
    for (std::size_t i = 0; i < found.size(); ++i)
        if (found[i].column >= 0 && found[i].column < table_->columnCount())
            foundAt[static_cast<std::size_t>(found[i].column)] = static_cast<int>(i);

    const std::size_t rows =
        std::min(table_->rowCount(), static_cast<std::size_t>(model_.rowCount()));
    for (std::size_t r = 0; r < rows; ++r) {
        std::size_t k = 0;
        table_->forEachCell(r, [&](std::string_view text) {
            const int which = k < foundAt.size() ? foundAt[k] : -1;
            ++k;
            if (which < 0 || text.empty()) return;
            WidthCandidates& s = found[static_cast<std::size_t>(which)];
            const TextWidths::Bounds b = widths.bounds(text, table_->encoding());
            if (b.exact) {
                if (b.upper > s.exactWidest) {
                    s.exactWidest = b.upper;
                    s.exactRow = r;
                }
            } else if (b.upper > s.exactWidest) {
                s.uncertain.push_back({b.upper, r});
                if (s.uncertain.size() >= 2 * s.prunedAt) {
                    std::erase_if(s.uncertain, [&](const WidthCandidates::Uncertain& c) {
                        return c.upper <= s.exactWidest;
                    });
                    s.prunedAt = std::max<std::size_t>(64, s.uncertain.size());
                }
            }
        });
    }
    return found;
}

std::vector<int> ResultView::measureFittedWidths(std::vector<WidthCandidates>& candidates) {
    constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);
    TextWidths& widths = textWidths();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    std::vector<int> result;
    result.reserve(candidates.size());
    for (WidthCandidates& s : candidates) {
        // The widest cell: the exact one, unless a cell of uncertain width measures wider.
        double widest = -1;
        std::size_t widestRow = kNoRow;
        if (s.exactWidest >= 0) {
            widest = s.exactWidest;
            widestRow = s.exactRow;
        }
        std::sort(s.uncertain.begin(), s.uncertain.end(),
                  [](const WidthCandidates::Uncertain& a, const WidthCandidates::Uncertain& b) {
                      return a.upper > b.upper;
                  });
        std::unordered_set<std::string_view> measured;
        for (const WidthCandidates::Uncertain& c : s.uncertain) {
            if (c.upper <= widest) break;  // neither this one nor any after it can be wider
            const std::string_view text = table_->cell(c.row, s.column);
            if (!measured.insert(text).second) continue;
            const double w = widths.measure(text, table_->encoding());
            if (w > widest) {
                widest = w;
                widestRow = c.row;
            }
        }
        // Size the winner exactly as the view would: the delegate's size for that cell.
        int content = 0;
        if (widestRow != kNoRow) {
            const QModelIndex index = model_.index(static_cast<int>(widestRow), s.column);
            QAbstractItemDelegate* delegate = itemDelegateForIndex(index);
            content = delegate->sizeHint(option, index).width() + (showGrid() ? 1 : 0);
        }
        result.push_back(std::max(content, horizontalHeader()->sectionSizeHint(s.column)));
    }
    return result;
}

}  // namespace nendaro
