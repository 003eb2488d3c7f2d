#pragma once
// Long work off the user-interface thread: the work runs on a thread of its own while the
// user-interface thread turns its event loop, so that the windows keep painting and the
// progress window moves. The caller keeps the input gate closed meanwhile, so user input is
// dropped as during any operation. What the work reports through the converter's progress
// indicator reaches that indicator on the user-interface thread (RelayedProgress).

#include <QObject>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>

#include "core/Feedback.h"

namespace nendaro {

// Runs work on a new thread and returns once it has ended, turning the calling thread's event
// loop meanwhile. An exception that leaves work is thrown again here.
void runOnWorkerThread(const std::function<void()>& work);

// A progress indicator for a worker thread that hands every call to target, which lives on
// the thread that made the relay: start and finish wait until target has taken them, advances
// are gathered and handed on together. Must be destroyed on that thread, after the work.
class RelayedProgress final : public ProgressSink {
public:
    explicit RelayedProgress(ProgressSink& target);
    ~RelayedProgress() override;

    void start(std::int64_t maximum) override;
    void advance(std::int64_t steps) override;
    void finish() override;
    // The latest count goes with the next hand-over of advances.
    void rowsRead(std::uint64_t rows) override;

    // Throws again what target threw while taking a call, if it did.
    void rethrowTargetError();

private:
    void deliver();
    void call(const std::function<void()>& onTarget);

    ProgressSink& target_;
    QObject context_;  // lives on target's thread; calls still queued go with it
    std::atomic<std::int64_t> pending_{0};
    std::atomic<bool> posted_{false};
    std::atomic<std::uint64_t> rows_{0};
    std::atomic<bool> rowsTold_{false};  // rows_ is yet to be handed on
    std::exception_ptr error_;
};

}  // namespace nendaro
