#pragma once
// Unit showsave: the converter's "Processing..." window (Tfm_showsave).
//
// The window is driven on the user-interface thread, from work on that thread (no event loop
// turns) or relayed from a worker thread (the window's event loop turns). Either way it shows
// itself, waits (briefly) until the window system has exposed it, and then repaints its bar at
// most every 30 ms, each time letting only non-input events through. User input is the
// caller's business: the main window holds its input gate around every operation that shows
// this window, letting through only the input to this window. Its Cancel button, Escape and
// its close box do not close it while an operation runs: they ask the operation to stop
// (canceled()), and the window goes when the operation ends.

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <memory>

#include "core/Feedback.h"

namespace Ui {
class fm_showsave;
}

namespace nendaro {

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
    // Longest time the rows read shown may lag behind: the label below the bar is set at most
    // this often, so that a load's count costs nothing worth measuring.
    static constexpr int kSubjectIntervalMs = 250;

    explicit Tfm_showsave(QWidget* parent = nullptr);
    ~Tfm_showsave() override;

    void start(std::int64_t maximum) override;
    void advance(std::int64_t steps) override;
    void finish() override;
    // Shown below the bar with the name of the file (setSubject()) once the window is up.
    void rowsRead(std::uint64_t rows) override;

    // The file the next operations work on, by its name without its folder; empty: none.
    void setSubject(const QString& path);
    // The label below the bar as shown: the file's name, and with a load "12345 rows".
    QString subjectText() const;

    // How long an operation must run before the window appears; 0 shows it at start().
    void setShowDelay(int milliseconds) noexcept { showDelayMs_ = milliseconds; }
    // Operation's maximum and position in the converter's units.
    std::int64_t maximum() const noexcept { return maximum_; }
    std::int64_t position() const noexcept { return position_; }
    // Number of times the bar was drawn during the current or last operation.
    int paintCount() const noexcept { return paints_; }

signals:
    // The user asked the operation under way to stop: the Cancel button, Escape or the close
    // box, once per operation.
    void canceled();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void appear();
    void refresh();
    void cancel();
    int barValue() const noexcept;
    void showSubject();

    std::unique_ptr<Ui::fm_showsave> ui;
    std::int64_t maximum_ = 0;
    std::int64_t position_ = 0;
    int barMaximum_ = 1;
    bool running_ = false;
    int showDelayMs_ = kDefaultShowDelayMs;
    int paints_ = 0;
    QElapsedTimer clock_;
    qint64 lastRefreshMs_ = 0;
    QString subject_;
    std::uint64_t rows_ = 0;
    bool rowsKnown_ = false;  // the operation under way has told its rows
    qint64 lastSubjectMs_ = 0;
};

}  // namespace nendaro
