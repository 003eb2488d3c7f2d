#include "app/SaveDialog.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>

#include "core/Kernel.h"

namespace nendaro {

const QString SaveDialog::kXlsFilter = QStringLiteral("Microsoft Excel File(*.xls)");
const QString SaveDialog::kXlsxFilter = QStringLiteral("Excel Workbook(*.xlsx)");
const QString SaveDialog::kTextFilter = QStringLiteral("Text (Tab delimited)(*.txt)");
const QString SaveDialog::kCsvFilter = QStringLiteral("CSV (*.csv)");

SaveDialog::SaveDialog(QWidget* parent) : QFileDialog(parent) {
    setObjectName(QStringLiteral("dlgSave"));
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setNameFilters({kXlsFilter, kXlsxFilter, kTextFilter, kCsvFilter});
    setDefaultSuffix(suffixOf(kXlsFilter));
    // Replacing a file asks first (the dialog's own question): one key press must not lose a
    // file.
    setOption(QFileDialog::DontConfirmOverwrite, false);
    connect(this, &QFileDialog::filterSelected, this, &SaveDialog::followFilter);
}

QString SaveDialog::proposedFolder(const QString& remembered, const QString& xmlPath,
                                   const std::function<bool(const QString&)>& writable) {
    QStringList candidates;
    if (!remembered.isEmpty()) candidates.append(remembered);
    if (!xmlPath.isEmpty()) candidates.append(QFileInfo(xmlPath).absolutePath());
    for (const QString& folder : candidates)
        if (writable(folder)) return folder;
    return QDir::homePath();
}

bool SaveDialog::writableFolder(const QString& path) {
    // access() asks as the kernel will when the file is made (permissions, a read-only mount).
    const QByteArray native = QFile::encodeName(path);
    return QFileInfo(path).isDir() && ::access(native.constData(), W_OK | X_OK) == 0;
}

QString SaveDialog::suffixOf(const QString& filter) {
    // "Name(*.suffix)": what follows the last "(*." up to the closing bracket.
    const qsizetype start = filter.lastIndexOf(QLatin1String("(*."));
    if (start < 0 || !filter.endsWith(QLatin1Char(')'))) return {};
    return filter.mid(start + 3, filter.size() - start - 4);
}

QString SaveDialog::completedName(const QString& path, const QString& filter) {
    if (unwrittenSuffixOf(QFileInfo(path).fileName().toStdString()).empty()) return path;
    return path + QLatin1Char('.') + suffixOf(filter);
}

bool SaveDialog::isPattern(const QString& name) {
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

QString SaveDialog::proposedName(const QString& folder, const QString& xmlPath) const {
    return folder + QLatin1Char('/') + QFileInfo(xmlPath).completeBaseName() + QLatin1Char('.') +
           suffixOf(selectedNameFilter());
}

void SaveDialog::followFilter(const QString& filter) {
    // A name typed without a suffix gets the chosen filter's; it is the name's suffix that
    // decides the format. (The dialog itself gives a name already in the box the new
    // filter's suffix.)
    setDefaultSuffix(suffixOf(filter));
}

void SaveDialog::filterBy(const QString& pattern) {
    // A pattern one of the filters has chooses that filter; any other filters the list alone,
    // until a filter is chosen again.
    for (const QString& filter : nameFilters()) {
        if (QStringLiteral("*.") + suffixOf(filter) == pattern) {
            selectNameFilter(filter);
            followFilter(filter);
            return;
        }
    }
    if (auto* files = findChild<QFileSystemModel*>()) files->setNameFilters({pattern});
}

void SaveDialog::accept() {
    auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QString typed = name ? name->text().trimmed() : QString();
    if (isPattern(QFileInfo(typed).fileName())) {
        filterBy(QFileInfo(typed).fileName());
        return;
    }
    // The name completed here is the one the question before replacing a file is about.
    if (const QString completed = completedName(typed, selectedNameFilter());
        name && completed != typed)
        name->setText(completed);
    QFileDialog::accept();
}

}  // namespace nendaro
