// The hand-off of blocks between two threads: order, the bound on blocks in flight, the end
// of the blocks, and a consumer that gives up while the producer waits for room.

#include "platform/threads/Handoff.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "platform/threads/HelperThread.h"

namespace nendaro {
namespace {

constexpr std::size_t kStack = std::size_t{256} << 10;

TEST(Handoff, BlocksArriveInOrderAndFewAreEverMade) {
    constexpr std::size_t kQueued = 2;
    constexpr int kBlocks = 200;
    Handoff<std::vector<int>> handoff(kQueued);
    int fresh = 0;  // blocks the producer got that had never been used
    HelperThread producer;
    ASSERT_TRUE(producer.start(
        [&] {
            std::vector<int> block;
            for (int i = 0; i < kBlocks; ++i) {
                block.assign(100, i);
                if (!handoff.exchange(block)) return;
                if (block.capacity() == 0) ++fresh;
                EXPECT_TRUE(block.empty());
            }
            handoff.finish();
        },
        kStack));
    std::vector<int> block;
    int taken = 0;
    while (handoff.next(block)) {
        ASSERT_EQ(block.size(), 100u);
        EXPECT_EQ(block.front(), taken);
        ++taken;
    }
    producer.join();
    EXPECT_EQ(taken, kBlocks);
    // The producer's block, the full ones and the consumer's: beyond those, blocks come back.
    EXPECT_LE(fresh, static_cast<int>(kQueued) + 2);
}

TEST(Handoff, AConsumerThatGivesUpReleasesTheWaitingProducer) {
    Handoff<std::vector<int>> handoff(1);
    bool refused = false;
    std::vector<int> kept;
    HelperThread producer;
    ASSERT_TRUE(producer.start(
        [&] {
            std::vector<int> block;
            // More blocks than the bound: the producer waits for room until the consumer
            // gives up, and then keeps the block it could not hand over.
            for (int i = 0; i < 10 && !refused; ++i) {
                block.assign(1, i);
                refused = !handoff.exchange(block);
            }
            kept = block;
            handoff.finish();
        },
        kStack));
    std::vector<int> block;
    ASSERT_TRUE(handoff.next(block));
    EXPECT_EQ(block, std::vector<int>{0});
    handoff.abandon();
    producer.join();
    EXPECT_TRUE(refused);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_GT(kept[0], 0);
}

}  // namespace
}  // namespace nendaro
