#include "showsave.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <climits>

#include "ui_showsave.h"

namespace nendaro {

// --- InputGate ----------------------------------------------------------------------------

namespace {

int gDepth = 0;               // acquire() calls not yet released
int gPaused = 0;              // Pause scopes open
std::int64_t gDropped = 0;    // events dropped so far
QPointer<QObject> gFilterOn;  // the application object the filter is installed on

}  // namespace

InputGate& InputGate::instance() {
    static InputGate* gate = new InputGate;  // lives as long as the program
    return *gate;
}

bool InputGate::isUserInput(const QEvent* event) noexcept {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::NonClientAreaMouseMove:
        case QEvent::Wheel:
        case QEvent::Scroll:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
        case QEvent::Gesture:
        case QEvent::GestureOverride:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
        case QEvent::WhatsThis:
        case QEvent::EnterWhatsThisMode:
            return true;
        case QEvent::Close:
            // The close box or Alt+F4; a close the program asks for itself is not input.
            return event->spontaneous();
        default:
            return false;
    }
}

bool InputGate::isClosed() noexcept {
    return gDepth > 0 && gPaused == 0;
}

bool InputGate::drops(const QEvent* event) noexcept {
    if (!isClosed() || !isUserInput(event)) return false;
    ++gDropped;
    return true;
}

std::int64_t InputGate::droppedCount() noexcept {
    return gDropped;
}

void InputGate::acquire() {
    if (gDepth++ > 0) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (app && gFilterOn != app) {
        app->installEventFilter(&instance());
        gFilterOn = app;
    }
}

void InputGate::release() {
    if (gDepth == 0) return;
    if (gDepth == 1 && gPaused == 0) discardPendingInput();
    if (--gDepth > 0) return;
    if (QCoreApplication* app = QCoreApplication::instance(); app && gFilterOn == app) {
        app->removeEventFilter(&instance());
        gFilterOn = nullptr;
    }
}

void InputGate::discardPendingInput() {
    if (!QCoreApplication::instance()) return;
    // Deliver everything queued so far, while the gate drops the input among it. sync() asks
    // the window system for a round trip first, so that input it sent before this moment is
    // queued too, and not handled later as if it had just arrived.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) QGuiApplication::sync();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

InputGate::Pause::Pause() {
    if (isClosed()) discardPendingInput();
    ++gPaused;
}

InputGate::Pause::~Pause() {
    --gPaused;
}

bool InputGate::eventFilter(QObject*, QEvent* event) {
    return drops(event);
}

// --- Tfm_showsave -------------------------------------------------------------------------

Tfm_showsave::Tfm_showsave(QWidget* parent) : QDialog(parent), ui(new Ui::fm_showsave) {
    ui->setupUi(this);
    // Dialog border: a title and a close box, no minimise or maximise box, fixed size.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(size());
    setModal(false);
    ui->Progress->installEventFilter(this);
}

Tfm_showsave::~Tfm_showsave() {
    if (running_) InputGate::release();
}

void Tfm_showsave::start(std::int64_t maximum) {
    if (!running_) {
        // A new operation; when the Excel route hands over to the text writer, start() comes
        // again without a finish() and the window is simply taken over.
        InputGate::acquire();
        running_ = true;
        clock_.start();
        lastRefreshMs_ = -kRepaintIntervalMs;
        paints_ = 0;
    }
    maximum_ = maximum > 0 ? maximum : 0;
    position_ = 0;
    // The bar counts in int; longer operations (byte offsets of large files) are scaled.
    barMaximum_ = maximum_ == 0 ? 1 : maximum_ <= INT_MAX ? static_cast<int>(maximum_) : 1 << 20;
    ui->Progress->setRange(0, barMaximum_);
    ui->Progress->setValue(0);
    if (showDelayMs_ <= 0 && !isVisible()) appear();
}

void Tfm_showsave::advance(std::int64_t steps) {
    if (!running_) return;
    position_ += steps;
    const qint64 now = clock_.elapsed();
    if (now - lastRefreshMs_ < kRepaintIntervalMs) return;
    if (isVisible()) {
        refresh();
    } else if (now >= showDelayMs_) {
        appear();
    }
}

void Tfm_showsave::finish() {
    if (!running_) return;
    running_ = false;
    hide();
    InputGate::release();  // the last release drops the input that arrived meanwhile
}

int Tfm_showsave::barValue() const noexcept {
    if (maximum_ == 0) return 0;
    const std::int64_t position = position_ < 0 ? 0 : position_ > maximum_ ? maximum_ : position_;
    if (barMaximum_ == maximum_) return static_cast<int>(position);
    return static_cast<int>(static_cast<__int128>(position) * barMaximum_ / maximum_);
}

void Tfm_showsave::appear() {
    // Centred on the screen of the window that started the operation, and kept above it.
    QWidget* owner = QApplication::activeWindow();
    if (owner == this) owner = nullptr;
    QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (!parentWidget() && owner && owner->windowHandle()) {
        winId();  // creates the native window, so that it can be told whom it belongs to
        if (QWindow* window = windowHandle()) window->setTransientParent(owner->windowHandle());
    }
    if (screen) move(screen->availableGeometry().center() - rect().center());
    ui->Progress->setValue(barValue());
    show();
    raise();

    // Let the window system map and expose the window before the work goes on; user input
    // stays queued meanwhile and is dropped when the operation ends.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const QWindow* window = windowHandle();
        if ((window && window->isExposed()) || waited.elapsed() >= kExposeWaitMs) break;
        QThread::usleep(500);
    }
    refresh();
}

void Tfm_showsave::refresh() {
    lastRefreshMs_ = clock_.elapsed();
    const int value = barValue();
    // setValue() repaints the bar at once when the drawn bar changes.
    if (ui->Progress->value() != value) ui->Progress->setValue(value);
    // Expose and paint events, and the window system's bookkeeping; no user input.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Tfm_showsave::closeEvent(QCloseEvent* event) {
    // The window goes when the operation ends, not before.
    if (running_)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void Tfm_showsave::keyPressEvent(QKeyEvent* event) {
    // Escape would reject (hide) a dialog; this one has nothing to cancel.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool Tfm_showsave::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->Progress && event->type() == QEvent::Paint) ++paints_;
    return QDialog::eventFilter(watched, event);
}

}  // namespace nendaro
