#pragma once
// Blocks of work passed from a producing thread to a consuming one, and the used blocks passed
// back for reuse: the two threads run side by side, the producer at most a bounded number of
// blocks ahead, and the blocks' buffers are allocated once.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace nendaro {

// Block: default-constructible and movable, with clear() emptying it for reuse.
template <typename Block>
class Handoff {
public:
    // At most queued full blocks wait for the consumer; the producer waits for room beyond.
    explicit Handoff(std::size_t queued) : queued_(queued) {}
    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;

    // The producer's side: hands over a full block and gets an empty one; false (and the
    // block kept) once the consumer has abandoned.
    bool exchange(Block& block) {
        std::unique_lock lock(mutex_);
        spaceFreed_.wait(lock, [this] { return full_.size() < queued_ || abandoned_; });
        if (abandoned_) return false;
        full_.push_back(std::move(block));
        if (!empty_.empty()) {
            block = std::move(empty_.back());
            empty_.pop_back();
        } else {
            block = Block();
        }
        blockReady_.notify_one();
        return true;
    }
    // The producer's side: nothing more comes.
    void finish() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        blockReady_.notify_one();
    }
    // The consumer's side: gives back the block it has used (which is cleared) and waits for
    // the next; false when the producer has finished and every block has been taken.
    bool next(Block& block) {
        block.clear();
        std::unique_lock lock(mutex_);
        empty_.push_back(std::move(block));
        blockReady_.wait(lock, [this] { return !full_.empty() || finished_; });
        if (full_.empty()) return false;
        block = std::move(full_.front());
        full_.pop_front();
        spaceFreed_.notify_one();
        return true;
    }
    // The consumer's side: it has failed and takes no more blocks; a producer waiting for
    // room stops waiting.
    void abandon() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        spaceFreed_.notify_one();
    }

private:
    const std::size_t queued_;
    std::mutex mutex_;
    std::condition_variable blockReady_, spaceFreed_;
    std::deque<Block> full_;    // handed over, in order
    std::vector<Block> empty_;  // used, for reuse
    bool finished_ = false;
    bool abandoned_ = false;
};

}  // namespace nendaro
