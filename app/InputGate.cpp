#include "app/InputGate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace nendaro {

namespace {

int gDepth = 0;                      // acquire() calls not yet released
int gPaused = 0;                     // Pause scopes open
std::int64_t gDropped = 0;           // events dropped so far
QPointer<QObject> gFilterOn;         // the application object the filter is installed on
const QWidget* gAdmitted = nullptr;  // the window whose input passes the closed gate

// Whether the gate lets event to receiver through for the admitted window.
bool admitted(const QObject* receiver, const QEvent* event) {
    if (!gAdmitted) return false;
    if (event->type() == QEvent::Close) return true;  // each window's closeEvent decides
    if (!receiver) return false;
    if (receiver->isWidgetType())
        return static_cast<const QWidget*>(receiver)->window() == gAdmitted;
    if (receiver->isWindowType()) return receiver == gAdmitted->windowHandle();
    return false;
}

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

bool InputGate::drops(const QObject* receiver, const QEvent* event) noexcept {
    if (!isClosed() || !isUserInput(event) || admitted(receiver, event)) return false;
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

InputGate::Admit::Admit(const QWidget* window) : outer_(gAdmitted) {
    gAdmitted = window;
}

InputGate::Admit::~Admit() {
    gAdmitted = outer_;
}

InputGate::Pause::Pause() {
    if (isClosed()) discardPendingInput();
    ++gPaused;
}

InputGate::Pause::~Pause() {
    --gPaused;
}

bool InputGate::eventFilter(QObject* watched, QEvent* event) {
    return drops(watched, event);
}

}  // namespace nendaro
