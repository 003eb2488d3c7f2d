#pragma once
// The list model of the record chooser: one row per kind of record a survey of the file found,
// with its path, how many elements of it there are, how many distinct fields they hold and the
// first few of them; the guess in bold.

#include <QAbstractTableModel>
#include <string>
#include <vector>

#include "core/RecordSurvey.h"

namespace nendaro {

class RecordKindModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    // The columns, in order.
    enum Column { PathColumn, CountColumn, FieldsColumn, SampleColumn, ColumnCount };

    explicit RecordKindModel(QObject* parent = nullptr);

    // Shows kinds in the order given (the survey's: first met first).
    void setKinds(std::vector<RecordKind> kinds);
    const std::vector<RecordKind>& kinds() const noexcept { return kinds_; }
    // The row of the kind at path, or of the guess when path is empty or not listed; -1 when
    // neither is there.
    int rowOf(const std::string& path) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // Display: the path, the count, the number of fields and the sample joined by commas (an
    // ellipsis when there are more); the full path and field names as the tips; counts aligned
    // right; the guess in bold.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Selectable, never editable.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<RecordKind> kinds_;
};

}  // namespace nendaro
