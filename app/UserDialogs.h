#pragma once
// The seam through which the windows ask the user for file names and records and show message
// boxes.
// The program uses QtUserDialogs (real dialogs and boxes); the tests put in their own, which
// answers the dialogs and records the boxes.

#include <QString>
#include <QStringList>

#include "core/Feedback.h"

class QFileDialog;
class QWidget;

namespace nendaro {

class RecordChooser;

class UserDialogs {
public:
    virtual ~UserDialogs() = default;
    // Runs a file dialog the window has set up (dlgOpen or dlgSave): the chosen file's path,
    // or an empty string when the user cancelled.
    virtual QString runFileDialog(QFileDialog& dialog) = 0;
    // Runs the open dialog, which may take several files: their paths, or none when the user
    // cancelled. A seam that takes one file gives runFileDialog's.
    virtual QStringList runFilesDialog(QFileDialog& dialog) {
        const QString one = runFileDialog(dialog);
        return one.isEmpty() ? QStringList() : QStringList{one};
    }
    // Shows text under caption with an icon and an OK button; returns when dismissed.
    virtual void showMessage(QWidget* parent, const QString& caption, const QString& text,
                             MessageIcon icon) = 0;
    // Asks text under caption with Yes and No buttons, No the default; true for Yes. A seam
    // that cannot ask answers No.
    virtual bool askYesNo(QWidget* parent, const QString& caption, const QString& text) {
        (void)parent, (void)caption, (void)text;
        return false;
    }
    // Runs the record chooser the window has filled (Edit > Read Records...): true when the
    // user chose a kind with OK, false when cancelled. A seam that cannot ask cancels.
    virtual bool runRecordChooser(RecordChooser& chooser) {
        (void)chooser;
        return false;
    }
};

class QtUserDialogs final : public UserDialogs {
public:
    QString runFileDialog(QFileDialog& dialog) override;
    QStringList runFilesDialog(QFileDialog& dialog) override;
    void showMessage(QWidget* parent, const QString& caption, const QString& text,
                     MessageIcon icon) override;
    bool askYesNo(QWidget* parent, const QString& caption, const QString& text) override;
    bool runRecordChooser(RecordChooser& chooser) override;
};

}  // namespace nendaro
