#pragma once
// A thread with a stack of the size its work needs; every thread the program starts is one.
// glibc keeps the stacks of ended threads mapped for the next ones, and the default of 8 MiB
// each is address space that helper work never uses.

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace nendaro {

// The stack of a thread that does the main thread's work, loads and saves, in libraries that
// bound their stack use nowhere: as large as the main thread's by default.
constexpr std::size_t kWorkerStack = std::size_t{8} << 20;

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

private:
    static void* run(void* self);

    pthread_t thread_{};
    bool started_ = false;
    std::function<void()> work_;
};

}  // namespace nendaro
