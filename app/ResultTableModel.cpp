#include "app/ResultTableModel.h"

#include <QString>
#include <climits>
#include <vector>

#include "platform/text/Text.h"

namespace nendaro {

namespace {

int clampToInt(std::size_t n) {
    return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

}  // namespace

QString decodeText(std::string_view bytes, const std::string& encoding) {
    // ASCII, most of a table, reads the same in every encoding a table can be in.
    if (text::asciiPrefix(bytes) == bytes.size())
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const std::u16string wide = text::widen(bytes, encoding);
    return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

ResultTableModel::ResultTableModel(ResultTable& table, QObject* parent)
    : QAbstractTableModel(parent), table_(&table) {
    rows_ = clampToInt(table_->rowCount());
    columns_ = table_->columnCount();
    table_->setListener(this);
}

ResultTableModel::~ResultTableModel() {
    table_->setListener(nullptr);
}

int ResultTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int ResultTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns_;
}

QVariant ResultTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || changing_ || !index.isValid()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    if (row >= table_->rowCount() || index.column() >= table_->columnCount()) return {};
    return decodeText(table_->cell(row, index.column()), table_->encoding());
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || changing_) return {};
    if (section < 0 || section >= table_->columnCount()) return {};
    // A tag name broken across lines gives a caption with a line break; shown as is it would
    // make the header two lines tall. The view shows a space; the table keeps the caption.
    QString caption = decodeText(table_->columnCaption(section), table_->encoding());
    caption.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return caption;
}

Qt::ItemFlags ResultTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void ResultTableModel::reorderRows(std::span<const std::size_t> order) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    try {
        table_->reorderRows(order);
    } catch (...) {
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);  // nothing moved
        throw;
    }
    if (!before.isEmpty()) {
        // Where each row went.
        std::vector<std::size_t> placeOf(order.size());
        for (std::size_t i = 0; i < order.size(); ++i) placeOf[order[i]] = i;
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& index : before)
            after.append(index.isValid() && static_cast<std::size_t>(index.row()) < order.size()
                             ? this->index(static_cast<int>(placeOf[index.row()]), index.column())
                             : QModelIndex());
        changePersistentIndexList(before, after);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ResultTableModel::setTable(ResultTable& table) {
    beginResetModel();
    table_->setListener(nullptr);
    table_ = &table;
    table_->setListener(this);
    rows_ = clampToInt(table_->rowCount());
    columns_ = table_->columnCount();
    changing_ = false;
    endResetModel();
}

void ResultTableModel::tableAboutToChange() {
    if (changing_) return;
    // Until the change is complete the views show an empty list, never the old table's
    // columns and rows over cells that no longer hold anything (a box shown in the middle of
    // a load has the emptied list behind it).
    beginResetModel();
    changing_ = true;
    rows_ = 0;
    columns_ = 0;
    endResetModel();
}

void ResultTableModel::tableChanged() {
    if (!changing_) return;
    beginResetModel();
    rows_ = clampToInt(table_->rowCount());
    columns_ = table_->columnCount();
    changing_ = false;
    endResetModel();
}

}  // namespace nendaro
