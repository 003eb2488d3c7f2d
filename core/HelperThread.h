#pragma once
// A thread for helper work, with a stack of the size the work needs: glibc keeps the stacks of
// ended threads mapped for the next ones, and the default of 8 MiB each is address space such
// helpers never use.

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace nendaro {

class HelperThread {
public:
    HelperThread() = default;
    ~HelperThread() { join(); }
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    // Runs work, which must not throw, on a new thread with a stack of stackBytes; false, and
    // nothing run, when no thread could be had. Joins the work started before.
    bool start(std::function<void()> work, std::size_t stackBytes);
    // Waits for the work to end; harmless when none runs.
    void join() noexcept;
    // Whether work was started and not yet joined.
    bool running() const noexcept { return started_; }

private:
    static void* run(void* self);

    pthread_t thread_{};
    bool started_ = false;
    std::function<void()> work_;
};

}  // namespace nendaro
