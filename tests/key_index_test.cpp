// GetIndexKey: the index as a function of the clock, and the exported
// function's behaviour on the real clock.

#include <gtest/gtest.h>

#include <barrier>
#include <ctime>
#include <thread>
#include <vector>

#include "Ri3zed.h"
#include "keys/key_index.hpp"

namespace ri3zed::test {
namespace {

TEST(KeyIndex, FollowsTheClock) {
    const struct {
        std::uint64_t seconds;
        std::int32_t index;
    } rows[] = {
        {0, 20},
        {1, 16},
        {2, 12},
        // Only the low 32 bits of the clock count.
        {(std::uint64_t{1} << 32) + 0, 20},
        {(std::uint64_t{7} << 32) + 2, 12},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        EXPECT_EQ(key_index_for_time(row.seconds), row.index);
    }
}

TEST(KeyIndex, DoesNotDependOnEarlierCalls) {
    const std::int32_t first = key_index_for_time(1700000000);
    for (std::uint64_t t = 0; t < 100; ++t) key_index_for_time(t);
    EXPECT_EQ(key_index_for_time(1700000000), first);
}

TEST(KeyIndex, AlwaysAValidIndex) {
    for (std::uint64_t t = 0; t < 100000; t += 7) {
        const std::int32_t index = key_index_for_time(t);
        ASSERT_GE(index, 0);
        ASSERT_LT(index, 32);
    }
    for (int i = 0; i < 100; ++i) {
        const std::int32_t index = GetIndexKey();
        ASSERT_GE(index, 0);
        ASSERT_LT(index, 32);
        unsigned char block[8] = {};
        EXPECT_EQ(ZuEnc(block, 8, block, index), 8);
    }
}

TEST(KeyIndex, UsesTheCurrentSecond) {
    // Retry across a second boundary: the clock may tick between the reads.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::time_t before = std::time(nullptr);
        const std::int32_t index = GetIndexKey();
        if (std::time(nullptr) == before) {
            EXPECT_EQ(index, key_index_for_time(static_cast<std::uint64_t>(before)));
            return;
        }
    }
    FAIL() << "the clock never stood still for one call";
}

TEST(KeyIndexConcurrency, CallsWithinOneSecondAgreeAcrossThreads) {
    constexpr int thread_count = 8;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::time_t before = std::time(nullptr);
        std::barrier start(thread_count);
        std::vector<std::int32_t> indices(thread_count);
        std::vector<std::thread> threads;
        threads.reserve(thread_count);
        for (int t = 0; t < thread_count; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                indices[static_cast<std::size_t>(t)] = GetIndexKey();
            });
        }
        for (auto& thread : threads) thread.join();
        if (std::time(nullptr) != before) continue;  // a second boundary fell inside
        for (const std::int32_t index : indices) EXPECT_EQ(index, indices[0]);
        return;
    }
    FAIL() << "the clock never stood still for one round";
}

}  // namespace
}  // namespace ri3zed::test
