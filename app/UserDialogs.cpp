#include "app/UserDialogs.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QMessageBox>

#include "app/RecordChooser.h"

namespace nendaro {

QStringList QtUserDialogs::runFilesDialog(QFileDialog& dialog) {
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // A dialog kept for reuse leaves its name box's completion list on screen when the user
    // accepted with Enter while the list was open; it goes with the dialog.
    for (QCompleter* completer : dialog.findChildren<QCompleter*>()) {
        if (QAbstractItemView* popup = completer->popup(); popup && popup->isVisible())
            popup->hide();
    }
    return accepted ? dialog.selectedFiles() : QStringList();
}

QString QtUserDialogs::runFileDialog(QFileDialog& dialog) {
    return runFilesDialog(dialog).value(0);
}

void QtUserDialogs::showMessage(QWidget* parent, const QString& caption, const QString& text,
                                MessageIcon icon) {
    QMessageBox::Icon boxIcon = QMessageBox::Information;
    switch (icon) {
        case MessageIcon::Information:
            boxIcon = QMessageBox::Information;
            break;
        case MessageIcon::Warning:
            boxIcon = QMessageBox::Warning;
            break;
        case MessageIcon::Error:
            boxIcon = QMessageBox::Critical;
            break;
    }
    QMessageBox box(boxIcon, caption, text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.exec();
}

bool QtUserDialogs::askYesNo(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setObjectName(QStringLiteral("QuestionBox"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool QtUserDialogs::runRecordChooser(RecordChooser& chooser) {
    return chooser.exec() == QDialog::Accepted && !chooser.chosenPath().empty();
}

}  // namespace nendaro
