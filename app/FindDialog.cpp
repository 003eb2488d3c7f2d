#include "app/FindDialog.h"

#include "ui_FindDialog.h"

namespace nendaro {

FindDialog::FindDialog(QWidget* parent) : QDialog(parent), ui(new Ui::FindDialog) {
    ui->setupUi(this);
    // A close box only, as the program's other dialogs.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    const auto requested = [this] {
        if (!ui->FindText->text().isEmpty()) emit findNextRequested();
    };
    connect(ui->FindNext, &QPushButton::clicked, this, requested);
    // With nothing to find, there is nothing to ask for.
    ui->FindNext->setEnabled(false);
    connect(ui->FindText, &QLineEdit::textChanged, this,
            [this](const QString& text) { ui->FindNext->setEnabled(!text.isEmpty()); });
}

FindDialog::~FindDialog() = default;

TextQuery FindDialog::query() const {
    return {ui->FindText->text().toStdString(), ui->MatchCase->isChecked()};
}

void FindDialog::showForInput() {
    show();
    raise();
    activateWindow();
    ui->FindText->setFocus();
    ui->FindText->selectAll();
}

}  // namespace nendaro
