#include "app/WorkerThread.h"

#include <QEventLoop>
#include <QThread>

#include "platform/threads/HelperThread.h"

namespace nendaro {

void runOnWorkerThread(const std::function<void()>& work) {
    QEventLoop loop;
    std::exception_ptr error;
    const auto run = [&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // Queued: the loop takes it once it runs, even if the work ended before it started.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    };
    HelperThread worker;
    if (!worker.start(run, kWorkerStack)) run();  // no thread to be had: the work runs here
    loop.exec();
    worker.join();
    if (error) std::rethrow_exception(error);
}

RelayedProgress::RelayedProgress(ProgressSink& target) : target_(target) {}

RelayedProgress::~RelayedProgress() = default;

void RelayedProgress::call(const std::function<void()>& onTarget) {
    const auto guarded = [this, onTarget] {
        try {
            onTarget();
        } catch (...) {
            if (!error_) error_ = std::current_exception();
        }
    };
    if (QThread::currentThread() == context_.thread())
        guarded();
    else
        QMetaObject::invokeMethod(&context_, guarded, Qt::BlockingQueuedConnection);
}

void RelayedProgress::rowsRead(std::uint64_t rows) {
    rows_ = rows;
    rowsTold_ = true;
}

void RelayedProgress::deliver() {
    if (rowsTold_.exchange(false)) target_.rowsRead(rows_);
    const std::int64_t steps = pending_.exchange(0);
    if (steps != 0) target_.advance(steps);
}

void RelayedProgress::start(std::int64_t maximum) {
    call([this, maximum] {
        deliver();
        target_.start(maximum);
    });
}

void RelayedProgress::advance(std::int64_t steps) {
    pending_ += steps;
    // One hand-over at a time: the advances made until it runs go with it.
    if (posted_.exchange(true)) return;
    QMetaObject::invokeMethod(
        &context_,
        [this] {
            posted_ = false;
            try {
                deliver();
            } catch (...) {
                if (!error_) error_ = std::current_exception();
            }
        },
        Qt::QueuedConnection);
}

void RelayedProgress::finish() {
    call([this] {
        deliver();
        target_.finish();
    });
}

void RelayedProgress::rethrowTargetError() {
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

}  // namespace nendaro
