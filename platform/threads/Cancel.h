#pragma once
// Cancelling long work: a flag that any thread (or a signal handler) sets and the work polls
// at each block it reads or writes, so that a request costs nothing per cell and is seen
// within a block's time. Like QThread's interruption request, the flag belongs to the thread
// doing the work: a CancelScope makes it the one that cancelRequested() reads on that thread,
// so that parts several calls below (the spreadsheet server's writers) see it without every
// call in between passing it on.

#include <atomic>

namespace nendaro {

// A request to stop the work under way.
class CancelFlag {
public:
    // Asks the work watching this flag to stop; any thread.
    void request() noexcept { requested_.store(true, std::memory_order_relaxed); }
    // Withdraws the request, before new work starts.
    void clear() noexcept { requested_.store(false, std::memory_order_relaxed); }
    // Whether this flag or the whole process has been asked to stop.
    bool requested() const noexcept {
        return requested_.load(std::memory_order_relaxed) ||
               everything_.load(std::memory_order_relaxed);
    }

    // Asks all work of the process to stop, for good (Ctrl+C); safe in a signal handler.
    static void requestEverywhere() noexcept { everything_.store(true, std::memory_order_relaxed); }
    // The flag the calling thread's work watches: the innermost CancelScope's, else one that
    // only requestEverywhere() sets.
    static const CancelFlag& current() noexcept { return current_ ? *current_ : never_; }

private:
    friend class CancelScope;
    static_assert(std::atomic<bool>::is_always_lock_free, "set from signal handlers");
    std::atomic<bool> requested_{false};
    static inline std::atomic<bool> everything_{false};
    static const CancelFlag never_;
    static inline thread_local const CancelFlag* current_ = nullptr;
};

inline const CancelFlag CancelFlag::never_{};

// Makes flag the one the calling thread's work watches, for the life of the scope.
class CancelScope {
public:
    explicit CancelScope(const CancelFlag& flag) noexcept : outer_(CancelFlag::current_) {
        CancelFlag::current_ = &flag;
    }
    ~CancelScope() { CancelFlag::current_ = outer_; }
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    const CancelFlag* outer_;
};

// Whether the work the calling thread does has been asked to stop.
inline bool cancelRequested() noexcept {
    return CancelFlag::current().requested();
}

}  // namespace nendaro
