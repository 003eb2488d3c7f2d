#include "app/Help.h"

#include <QFontMetricsF>
#include <QGuiApplication>

#include "app/WindowPlacement.h"
#include "generated/NendaroVersion.h"
#include "ui_Help.h"

namespace nendaro {

Tfm_Help::Tfm_Help(QWidget* parent) : QDialog(parent), ui(new Ui::fm_Help) {
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Nendaro v" NENDARO_VERSION " Help"));  // not in the .ui
    // Dialog border: a title and a close box, no minimise or maximise box, fixed size.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(size());
    // Tab stops every eight average characters, as in a standard edit control.
    ui->Memo1->setTabStopDistance(8 * QFontMetricsF(ui->Memo1->font()).averageCharWidth());
}

Tfm_Help::~Tfm_Help() = default;

void Tfm_Help::showEvent(QShowEvent* event) {
    // Placed at the centre of the desktop when first shown; afterwards the window system
    // brings it back where it was. Moving it again while it is being mapped a second time
    // would be taken by a window manager as a request for the client area, one title bar
    // lower each time.
    if (!placed_) {
        centreOnScreen(*this, QGuiApplication::primaryScreen(), size());
        placed_ = true;
    }
    ui->Memo1->moveCursor(QTextCursor::Start);
    QDialog::showEvent(event);
}

}  // namespace nendaro
