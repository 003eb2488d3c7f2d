#pragma once
// The application's input gate: keeps the user's mouse and keyboard away from the program while
// a long operation runs. The main window closes it around every load and save (the operations
// that show the progress window); the application object's notify() asks it about every event
// first. Input that arrives meanwhile (clicks, keys, shortcuts) is dropped, never replayed
// afterwards; only the progress window, which cancels the work, and the closing of a window
// (Admit) get through.

#include <QObject>
#include <cstdint>

class QEvent;
class QWidget;

namespace nendaro {

// While closed, user input to every window of the application is dropped. The gate closes
// on the first acquire() and opens again on the matching last release(), which first lets
// the input that arrived meanwhile through the (still closed) gate so that it is discarded.
class InputGate final : public QObject {
public:
    // Closes the gate (nests).
    static void acquire();
    // Undoes one acquire(); the last one drops the pending input and opens the gate.
    static void release();
    static bool isClosed() noexcept;
    // Whether event, sent to receiver, is user input that the gate drops now. The
    // application's notify() asks this first, so that not even Qt's own pre-processing
    // (focus, shortcuts) sees it.
    static bool drops(const QObject* receiver, const QEvent* event) noexcept;
    static bool drops(const QEvent* event) noexcept { return drops(nullptr, event); }
    // Whether event is user input (mouse, key, wheel, touch, shortcut, a window closed by the
    // user, ...), whatever the gate's state.
    static bool isUserInput(const QEvent* event) noexcept;
    // Events dropped since the program started.
    static std::int64_t droppedCount() noexcept;
    // Delivers (and so drops) the input that has arrived so far; the gate must be closed.
    static void discardPendingInput();

    // Keeps the gate closed for the life of the scope.
    class Hold {
    public:
        Hold() { acquire(); }
        ~Hold() { release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    };

    // Lets input to one window through the closed gate for the life of the scope, and the
    // window system's close of any window, whose closeEvent then decides: while work runs on
    // another thread, its progress window takes Escape, its Cancel button and its close box,
    // and closing the main window asks whether to cancel the work.
    class Admit {
    public:
        explicit Admit(const QWidget* window);
        ~Admit();
        Admit(const Admit&) = delete;
        Admit& operator=(const Admit&) = delete;

    private:
        const QWidget* outer_;
    };

    // Opens a closed gate for the life of the scope, for a modal box the user must answer
    // in the middle of an operation; the input that arrived before is dropped first, so that
    // a stray key cannot answer the box.
    class Pause {
    public:
        Pause();
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;
    };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    InputGate() = default;
    static InputGate& instance();
};

}  // namespace nendaro
