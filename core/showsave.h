#pragma once
// Unit showsave: the converter's "Processing..." window (Tfm_showsave), and the input gate
// that keeps the user's mouse and keyboard away from the program while a long operation runs.
//
// Everything runs on the one user-interface thread, so while the converter works no event
// loop turns. The window still has to appear and move: it shows itself, waits (briefly) until
// the window system has exposed it, and then repaints its bar at most every 30 ms, each time
// letting only non-input events through. User input that arrives meanwhile (clicks, keys,
// shortcuts, the close box) is dropped when the operation ends, never replayed afterwards.
//
// Built with Qt Widgets in its own library (nendaro_progress); the conversion core does not
// depend on it.

#include <QDialog>
#include <QElapsedTimer>
#include <QObject>
#include <cstdint>
#include <memory>

#include "Feedback.h"

class QEvent;

namespace Ui {
class fm_showsave;
}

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
    // Whether input is being dropped now.
    static bool isClosed() noexcept;
    // Whether event is user input that the gate drops now. The application's notify() asks
    // this first, so that not even Qt's own pre-processing (focus, shortcuts) sees it.
    static bool drops(const QEvent* event) noexcept;
    // Whether event is user input (mouse, key, wheel, touch, shortcut, a window closed by the
    // user, ...), whatever the gate's state.
    static bool isUserInput(const QEvent* event) noexcept;
    // Number of events dropped since the program started.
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

// The "Processing..." window: one smooth progress bar. Implements the converter's
// ProgressSink; start() shows it, advance() moves it, finish() hides it.
class Tfm_showsave final : public QDialog, public ProgressSink {
    Q_OBJECT

public:
    // Longest time between two repaints of the bar while an operation runs.
    static constexpr int kRepaintIntervalMs = 30;
    // An operation shorter than this never shows the window (no flash for small files).
    static constexpr int kDefaultShowDelayMs = 150;
    // Longest wait for the window system to expose the window once shown.
    static constexpr int kExposeWaitMs = 300;

    explicit Tfm_showsave(QWidget* parent = nullptr);
    ~Tfm_showsave() override;

    void start(std::int64_t maximum) override;
    void advance(std::int64_t steps) override;
    void finish() override;

    // How long an operation must run before the window appears; 0 shows it at start().
    void setShowDelay(int milliseconds) noexcept { showDelayMs_ = milliseconds; }
    int showDelay() const noexcept { return showDelayMs_; }
    // Whether an operation is running (between start() and finish()).
    bool isRunning() const noexcept { return running_; }
    // Operation's maximum and position in the converter's units.
    std::int64_t maximum() const noexcept { return maximum_; }
    std::int64_t position() const noexcept { return position_; }
    // Number of times the bar was drawn during the current or last operation.
    int paintCount() const noexcept { return paints_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void appear();
    void refresh();
    int barValue() const noexcept;

    std::unique_ptr<Ui::fm_showsave> ui;
    std::int64_t maximum_ = 0;
    std::int64_t position_ = 0;
    int barMaximum_ = 1;
    bool running_ = false;
    int showDelayMs_ = kDefaultShowDelayMs;
    int paints_ = 0;
    QElapsedTimer clock_;
    qint64 lastRefreshMs_ = 0;
};

}  // namespace nendaro
