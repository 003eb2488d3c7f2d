#pragma once
// The list model over the result table: Lvmain shows the table through it. It reads the table
// directly (there is no copy of the data) and resets itself around every batch of changes
// the converter makes (it is the table's listener).

#include <QAbstractTableModel>
#include <span>

#include "core/ResultTable.h"

namespace nendaro {

// The text of bytes in a table's encoding (an iconv name; empty: the locale's), with U+FFFD
// for bytes that are not valid in it: text::widen(), as the workbook writer decodes them.
QString decodeText(std::string_view bytes, const std::string& encoding);

class ResultTableModel final : public QAbstractTableModel, public ResultTable::Listener {
    Q_OBJECT

public:
    explicit ResultTableModel(ResultTable& table, QObject* parent = nullptr);
    ~ResultTableModel() override;

    ResultTable& table() noexcept { return *table_; }
    const ResultTable& table() const noexcept { return *table_; }
    // Shows table from now on, in the place of the one shown; the views are reset.
    void setTable(ResultTable& table);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // The cell's text, decoded from the table's encoding (by default the locale's, UTF-8)
    // as it is drawn, with U+FFFD for bytes not valid in it; a cell
    // beyond the end of a short row is empty.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Puts the table's rows in order (ResultTable::reorderRows) as a change of the views'
    // layout, not a reset: indexes kept by the views follow their rows. Views had better hold
    // no large selection, which they would keep row by row.
    void reorderRows(std::span<const std::size_t> order);
    // Selectable, never editable.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // ResultTable::Listener
    void tableAboutToChange() override;
    void tableChanged() override;

private:
    ResultTable* table_;
    int rows_ = 0;  // counts as last announced to the views
    int columns_ = 0;
    bool changing_ = false;  // inside a batch: the table is not in a state to be shown
};

}  // namespace nendaro
