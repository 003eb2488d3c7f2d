#pragma once
// What the program remembers between runs: the recent files, the reading chosen (Edit > Read
// as XML), the main window's size and place and, for each file dialog, the folder it was last used
// in and its history. All of it is kept in the program's own file, nendaro/nendaro.conf under the
// XDG configuration folder
// ($XDG_CONFIG_HOME, else ~/.config).

#include <QByteArray>
#include <QString>
#include <QStringList>

class QFileDialog;

namespace nendaro {

// The folder that holds the program's configuration.
QString settingsFolder();
// The program's configuration file.
QString settingsFile();

// Qt's file dialogs keep their own state (view mode, sidebar, history) in a file shared by
// every Qt program; this points that at the program's own folder instead. Call once, before
// the first file dialog is created.
void keepQtStateInSettingsFolder();

// The recently opened files, most recent first, at most kMaxRecentFiles.
QStringList recentFiles();
// Puts path at the head of the recent files (removing it further down).
void addRecentFile(const QString& path);
// Takes path off the recent files.
void removeRecentFile(const QString& path);
// How many recent files are kept.
constexpr int kMaxRecentFiles = 8;

// Whether workbooks store numbers and dates as such (Edit > Store Numbers as Numbers); off
// until the user turns it on.
bool storeNumbers();
// Remembers whether workbooks store numbers and dates as such.
void setStoreNumbers(bool on);

// Sets dialog (named by its object name) to the folder and history it had when last used; a
// dialog never used keeps its own.
void restoreDialogPlace(QFileDialog& dialog);
// The folder dialog was last used in, if it still exists; empty otherwise.
QString rememberedDialogFolder(const QFileDialog& dialog);
// Remembers the folder of path as the one dialog was last used in, with its history.
void rememberDialogPlace(const QFileDialog& dialog, const QString& path);

// Whether Edit > Read as XML was checked when last changed (unchecked at a first run).
bool readAsXml();
// Remembers the check mark of Edit > Read as XML.
void setReadAsXml(bool checked);

// The main window's size and place (QWidget::saveGeometry()) when it was last closed; empty
// before it ever was.
QByteArray mainWindowGeometry();
// Remembers the main window's size and place.
void setMainWindowGeometry(const QByteArray& geometry);

}  // namespace nendaro
