#include "app/RecordChooser.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <algorithm>

#include "app/RecordKindModel.h"
#include "ui_RecordChooser.h"

namespace nendaro {

namespace {

// Draws its column's texts shortened in the middle when they do not fit: a path keeps its
// root and the record's own name. The list shortens the other columns at their end.
class MiddleElided final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideMiddle;
    }
};

}  // namespace

RecordChooser::RecordChooser(QWidget* parent)
    : QDialog(parent), ui(new Ui::RecordChooser), model_(new RecordKindModel(this)) {
    ui->setupUi(this);
    // A title and a close box, no minimise or maximise box; the frame still resizes it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    ui->Kinds->setModel(model_);
    ui->Kinds->setItemDelegateForColumn(RecordKindModel::PathColumn, new MiddleElided(this));
    QHeaderView* header = ui->Kinds->header();
    header->setSectionsMovable(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionResizeMode(RecordKindModel::CountColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(RecordKindModel::FieldsColumn, QHeaderView::ResizeToContents);
    connect(ui->Kinds->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &RecordChooser::selectionChanged);
    // A double click chooses the kind clicked; Enter presses OK, the default button.
    connect(ui->Kinds, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) accept();
    });
    okButton().setEnabled(false);
}

RecordChooser::~RecordChooser() = default;

QTreeView& RecordChooser::list() const {
    return *ui->Kinds;
}

QAbstractButton& RecordChooser::okButton() const {
    return *ui->Buttons->button(QDialogButtonBox::Ok);
}

void RecordChooser::setKinds(std::vector<RecordKind> kinds, const std::string& current) {
    model_->setKinds(std::move(kinds));
    choose(model_->rowOf(current));
    fitColumns();
}

int RecordChooser::chosenRow() const {
    // The first in the list's order, of several chosen.
    int first = -1;
    for (const QModelIndex& index : ui->Kinds->selectionModel()->selectedRows())
        if (first < 0 || index.row() < first) first = index.row();
    return first;
}

std::string RecordChooser::chosenPath() const {
    const int row = chosenRow();
    return row < 0 ? std::string() : model_->kinds()[static_cast<std::size_t>(row)].path;
}

std::vector<std::string> RecordChooser::chosenPaths() const {
    std::vector<int> rows;
    for (const QModelIndex& index : ui->Kinds->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> paths;
    for (const int row : rows) paths.push_back(model_->kinds()[static_cast<std::size_t>(row)].path);
    return paths;
}

void RecordChooser::choose(int row) {
    QItemSelectionModel& selection = *ui->Kinds->selectionModel();
    if (row < 0 || row >= model_->rowCount()) {
        selection.clear();
        return;
    }
    const QModelIndex index = model_->index(row, RecordKindModel::PathColumn);
    selection.setCurrentIndex(index,
                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ui->Kinds->scrollTo(index);
}

void RecordChooser::selectionChanged() {
    okButton().setEnabled(chosenRow() >= 0);
}

void RecordChooser::fitColumns() {
    // The path column as wide as its longest path, yet leaving the counts and the fields at
    // least two fifths of the list; a longer path is shortened in the middle, whole in its
    // tip.
    QTreeView& view = *ui->Kinds;
    QHeaderView& header = *view.header();
    view.resizeColumnToContents(RecordKindModel::PathColumn);
    const int wanted = header.sectionSize(RecordKindModel::PathColumn);
    const int room = view.viewport()->width() * 3 / 5;
    header.resizeSection(RecordKindModel::PathColumn, std::min(wanted, std::max(room, 100)));
    ui->Kinds->scrollTo(ui->Kinds->currentIndex());
}

void RecordChooser::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The list has its size only once the dialog is laid out to be shown.
    fitColumns();
    ui->Kinds->setFocus();
}

}  // namespace nendaro
