#include "app/Settings.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace nendaro {

namespace {

const QString kRecentFiles = QStringLiteral("RecentFiles");
const QString kReadAsXml = QStringLiteral("ReadAsXml");
const QString kStoreNumbers = QStringLiteral("StoreNumbers");
const QString kMainWindowGeometry = QStringLiteral("MainWindow/geometry");

QSettings openSettings() {
    return QSettings(settingsFile(), QSettings::IniFormat);
}

QString dialogKey(const QFileDialog& dialog, const char* what) {
    return dialog.objectName() + QLatin1Char('/') + QLatin1String(what);
}

}  // namespace

QString settingsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/nendaro");
}

QString settingsFile() {
    return settingsFolder() + QStringLiteral("/nendaro.conf");
}

void keepQtStateInSettingsFolder() {
    // The file dialogs write their state with the native format in the user's scope.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder());
}

QStringList recentFiles() {
    QStringList files = openSettings().value(kRecentFiles).toStringList();
    files.removeAll(QString());
    if (files.size() > kMaxRecentFiles) files.resize(kMaxRecentFiles);
    return files;
}

void addRecentFile(const QString& path) {
    QStringList files = recentFiles();
    files.removeAll(path);
    files.prepend(path);
    if (files.size() > kMaxRecentFiles) files.resize(kMaxRecentFiles);
    openSettings().setValue(kRecentFiles, files);
}

void removeRecentFile(const QString& path) {
    QStringList files = recentFiles();
    if (files.removeAll(path) > 0) openSettings().setValue(kRecentFiles, files);
}

QString rememberedDialogFolder(const QFileDialog& dialog) {
    const QString folder = openSettings().value(dialogKey(dialog, "folder")).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

bool storeNumbers() {
    return openSettings().value(kStoreNumbers, false).toBool();
}

void setStoreNumbers(bool on) {
    openSettings().setValue(kStoreNumbers, on);
}

void restoreDialogPlace(QFileDialog& dialog) {
    const QString folder = rememberedDialogFolder(dialog);
    if (!folder.isEmpty()) dialog.setDirectory(folder);
    const QStringList history = openSettings().value(dialogKey(dialog, "history")).toStringList();
    if (!history.isEmpty()) dialog.setHistory(history);
}

void rememberDialogPlace(const QFileDialog& dialog, const QString& path) {
    QSettings settings = openSettings();
    const QString folder = QFileInfo(path).absolutePath();
    settings.setValue(dialogKey(dialog, "folder"), folder);
    QStringList history = dialog.history();
    history.removeAll(folder);
    history.append(folder);
    while (history.size() > 20) history.removeFirst();
    settings.setValue(dialogKey(dialog, "history"), history);
}

bool readAsXml() {
    return openSettings().value(kReadAsXml, false).toBool();
}

void setReadAsXml(bool checked) {
    openSettings().setValue(kReadAsXml, checked);
}

QByteArray mainWindowGeometry() {
    return openSettings().value(kMainWindowGeometry).toByteArray();
}

void setMainWindowGeometry(const QByteArray& geometry) {
    openSettings().setValue(kMainWindowGeometry, geometry);
}

}  // namespace nendaro
