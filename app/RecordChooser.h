#pragma once
// Edit > Read Records...: the dialog that lists the kinds of records a survey of the open file
// found (the elements that repeat), each with its path, its count and a few of its fields, and
// asks which one makes the rows. The guess is in bold; the record the table was read as, or
// else the guess, is selected when it opens.

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "core/RecordSurvey.h"

class QAbstractButton;
class QTreeView;

namespace Ui {
class RecordChooser;
}

namespace nendaro {

class RecordKindModel;

class RecordChooser final : public QDialog {
    Q_OBJECT

public:
    explicit RecordChooser(QWidget* parent = nullptr);
    ~RecordChooser() override;

    // Lists kinds and selects the one at current (the record read now), or the guess when
    // current is empty or not among them.
    void setKinds(std::vector<RecordKind> kinds, const std::string& current = {});
    // The path of the kind selected; empty when none is.
    std::string chosenPath() const;
    // The paths of every kind chosen (Ctrl or Shift with a click chooses several), in the
    // list's order; empty when none is.
    std::vector<std::string> chosenPaths() const;
    // The row selected, -1 when none is.
    int chosenRow() const;
    // Selects the kind in row (-1: none).
    void choose(int row);

    QTreeView& list() const;
    const RecordKindModel& model() const noexcept { return *model_; }
    QAbstractButton& okButton() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fitColumns();
    void selectionChanged();

    std::unique_ptr<Ui::RecordChooser> ui;
    RecordKindModel* model_ = nullptr;
};

}  // namespace nendaro
