#pragma once
// Unit Help: the help window (fm_Help), a read-only text on what the program is for, how to
// use it and its limits. The main window keeps one instance and shows it modally.

#include <QDialog>
#include <memory>

namespace Ui {
class fm_Help;
}

namespace nendaro {

class Tfm_Help final : public QDialog {
    Q_OBJECT

public:
    explicit Tfm_Help(QWidget* parent = nullptr);
    ~Tfm_Help() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::fm_Help> ui;
    bool placed_ = false;  // centred at its first showing
};

}  // namespace nendaro
