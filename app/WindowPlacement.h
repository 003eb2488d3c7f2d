#pragma once
// Where the program's windows appear.

#include <QSize>

class QScreen;
class QWidget;

namespace nendaro {

// Moves window so that, taken as outerSize large, it is centred on screen's available area
// (the desktop without panels); does nothing without a screen. Every window of the program is
// placed with it.
void centreOnScreen(QWidget& window, const QScreen* screen, QSize outerSize);

}  // namespace nendaro
