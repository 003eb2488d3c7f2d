#include "app/RecordKindModel.h"

#include <QFont>
#include <QString>
#include <QStringList>
#include <climits>

namespace nendaro {

namespace {

// Paths and field names come from the XML parser, in UTF-8.
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString sampleText(const RecordKind& kind) {
    QStringList names;
    for (const std::string& name : kind.sample) names.append(fromUtf8(name));
    QString text = names.join(QStringLiteral(", "));
    if (kind.fields > kind.sample.size()) text += QStringLiteral(", \u2026");
    return text;
}

}  // namespace

RecordKindModel::RecordKindModel(QObject* parent) : QAbstractTableModel(parent) {}

void RecordKindModel::setKinds(std::vector<RecordKind> kinds) {
    beginResetModel();
    kinds_ = std::move(kinds);
    endResetModel();
}

int RecordKindModel::rowOf(const std::string& path) const {
    int guessed = -1;
    for (std::size_t i = 0; i < kinds_.size() && i < static_cast<std::size_t>(INT_MAX); ++i) {
        if (!path.empty() && kinds_[i].path == path) return static_cast<int>(i);
        if (kinds_[i].guessed && guessed < 0) guessed = static_cast<int>(i);
    }
    return guessed;
}

int RecordKindModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return kinds_.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX
                                                             : static_cast<int>(kinds_.size());
}

int RecordKindModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RecordKindModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const RecordKind& kind = kinds_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case PathColumn:
                    return fromUtf8(kind.path);
                case CountColumn:
                    return QString::number(static_cast<qulonglong>(kind.count));
                case FieldsColumn:
                    return QString::number(static_cast<qulonglong>(kind.fields));
                case SampleColumn:
                    return sampleText(kind);
            }
            return {};
        case Qt::ToolTipRole: {
            // Texts may be shown shortened: the tips have them whole.
            if (index.column() == SampleColumn)
                return QStringLiteral("%1 fields in all, such as %2")
                    .arg(kind.fields)
                    .arg(sampleText(kind));
            QString tip = fromUtf8(kind.path);
            if (kind.guessed) tip += QStringLiteral("\nThe guess: the record most like a list");
            return tip;
        }
        case Qt::TextAlignmentRole:
            if (index.column() == CountColumn || index.column() == FieldsColumn)
                return QVariant(Qt::AlignRight | Qt::AlignVCenter);
            return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        case Qt::FontRole:
            if (kind.guessed) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return {};
    }
    return {};
}

QVariant RecordKindModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::TextAlignmentRole && (section == CountColumn || section == FieldsColumn))
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    switch (section) {
        case PathColumn:
            return QStringLiteral("Record");
        case CountColumn:
            return QStringLiteral("Count");
        case FieldsColumn:
            return QStringLiteral("Fields");
        case SampleColumn:
            return QStringLiteral("Such as");
    }
    return {};
}

Qt::ItemFlags RecordKindModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

}  // namespace nendaro
