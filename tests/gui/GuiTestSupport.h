#pragma once
// Helpers for the offscreen window tests: the dialog seam that answers file dialogs and the
// record chooser and records message boxes, and record files to load. The helpers every test shares
// come with it.

#include <QCoreApplication>
#include <QFileDialog>
#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QFile>
#include <ostream>

#include "app/RecordChooser.h"
#include "app/Settings.h"
#include "app/UserDialogs.h"
#include "tests/support/TestSupport.h"

// A QString in a failed expectation, as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace nendaro::test {

// A message box as it was shown.
struct Box {
    QString caption;
    QString text;
    MessageIcon icon;
};

// Answers the file dialogs from a queue (nullopt: the user cancels) and records every box.
class TestDialogs final : public UserDialogs {
public:
    std::deque<std::optional<QString>> answers;
    std::vector<QString> dialogsRun;  // object names of the dialogs run, in order
    std::vector<QString> folders;     // the folder each dialog was run in
    std::vector<QString> proposed;    // the file each dialog proposed as it was run
    std::vector<Box> boxes;
    // The spreadsheet route's notice that no spreadsheet server could be started (none is
    // registered in these tests), kept apart from the boxes the window itself shows.
    std::vector<Box> excelNotices;
    std::function<void()> onBox;     // called as a box is shown
    std::vector<QString> questions;  // the questions asked, answered by yesToQuestions
    bool yesToQuestions = false;
    // Answers the record chooser as the window filled it: may select a kind, and returns true
    // for OK. Unset, the user cancels.
    std::function<bool(RecordChooser&)> onChooser;
    int choosersRun = 0;

    // An answer may name several files, one a line, for a dialog that takes several.
    QStringList runFilesDialog(QFileDialog& dialog) override {
        const QString answer = runFileDialog(dialog);
        return answer.isEmpty() ? QStringList() : answer.split(QLatin1Char('\n'));
    }
    QString runFileDialog(QFileDialog& dialog) override {
        dialogsRun.push_back(dialog.objectName());
        folders.push_back(dialog.directory().absolutePath());
        proposed.push_back(dialog.selectedFiles().value(0));
        if (answers.empty()) return {};
        const std::optional<QString> answer = answers.front();
        answers.pop_front();
        return answer.value_or(QString());
    }
    void showMessage(QWidget*, const QString& caption, const QString& text,
                     MessageIcon icon) override {
        if (text.startsWith(QLatin1String("Maybe you don't setup Microsoft Excel")))
            excelNotices.push_back({caption, text, icon});
        else
            boxes.push_back({caption, text, icon});
        if (onBox) onBox();
    }
    bool askYesNo(QWidget*, const QString&, const QString& text) override {
        questions.push_back(text);
        return yesToQuestions;
    }
    bool runRecordChooser(RecordChooser& chooser) override {
        ++choosersRun;
        return onChooser && onChooser(chooser);
    }
};

// Removes what the program remembers between runs (the tests' own configuration folder, see
// gui_test_main.cpp) when made and when gone, so that each test starts as a first run.
struct FreshSettings {
    FreshSettings() { QFile::remove(settingsFile()); }
    ~FreshSettings() { QFile::remove(settingsFile()); }
};

// A path as the window takes it.
inline QString qpath(const std::string& path) {
    return QString::fromStdString(path);
}

// A record file: records elements each holding fields f0..f(k-1), CR LF line ends.
inline std::string records(std::size_t count, int fields, std::size_t valueLength = 8) {
    std::string out = "<?xml version=\"1.0\"?>\r\n<root>\r\n";
    std::string value;
    for (std::size_t r = 0; r < count; ++r) {
        out += "\t<rec>\r\n";
        for (int f = 0; f < fields; ++f) {
            value = std::to_string(r * 31 + f);
            value.resize(valueLength, 'x');
            out += "\t\t<f" + std::to_string(f) + ">" + value + "</f" + std::to_string(f) + ">\r\n";
        }
        out += "\t</rec>\r\n";
    }
    out += "</root>\r\n";
    return out;
}

}  // namespace nendaro::test
