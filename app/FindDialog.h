#pragma once
// Edit > Find...: the window that asks for the text to find in the table. It stays open
// beside the table while the user goes from one row found to the next: Find Next (or Enter)
// asks the main window to find the next row, which it selects; F3 in the main window does the
// same with the text last asked for.

#include <QDialog>
#include <memory>

#include "core/TableOrder.h"

namespace Ui {
class FindDialog;
}

namespace nendaro {

class FindDialog final : public QDialog {
    Q_OBJECT

public:
    explicit FindDialog(QWidget* parent = nullptr);
    ~FindDialog() override;

    // The text to find as typed, in UTF-8, and whether its case must match.
    TextQuery query() const;
    // Shows the dialog, or brings it back to the front, with its text selected to be typed
    // over.
    void showForInput();

signals:
    // Find Next was clicked or Enter pressed, with a text to find.
    void findNextRequested();

private:
    std::unique_ptr<Ui::FindDialog> ui;
};

}  // namespace nendaro
