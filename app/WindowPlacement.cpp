#include "app/WindowPlacement.h"

#include <QRect>
#include <QScreen>
#include <QWidget>

namespace nendaro {

void centreOnScreen(QWidget& window, const QScreen* screen, QSize outerSize) {
    if (screen)
        window.move(screen->availableGeometry().center() - QRect(QPoint(), outerSize).center());
}

}  // namespace nendaro
