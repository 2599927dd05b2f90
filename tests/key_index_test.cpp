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

// The index written out from its definition, independently of the library's
// code: the generator's 32-bit state is seeded with the low 32 bits of the
// time in seconds and stepped as state = state * 214013 + 2531011 (mod 2^32);
// a draw is (state >> 16) & 0x7FFF of the new state, and the index is the
// tenth draw mod 32. This is the generator behind srand() and rand() in
// Microsoft's C runtime, so the index is also the tenth rand() after
// srand(seconds), mod 32; Wine's msvcrt gives 20, 16 and 12 for 0, 1 and 2.
std::int32_t index_by_definition(std::uint64_t seconds) {
    constexpr std::uint64_t two_to_the_32 = 4294967296;
    std::uint64_t state = seconds % two_to_the_32;
    std::uint64_t draw = 0;
    for (int draws = 1; draws <= 10; ++draws) {
        state = (state * 214013 + 2531011) % two_to_the_32;
        draw = state / 65536 % 32768;
    }
    return static_cast<std::int32_t>(draw % 32);
}

TEST(KeyIndex, FollowsTheClock) {
    const struct {
        std::uint64_t seconds;
        std::int32_t index;
    } rows[] = {
        // The check values of the first three seconds.
        {0, 20},
        {1, 16},
        {2, 12},
        // Only the low 32 bits of the clock count.
        {(std::uint64_t{1} << 32) + 0, 20},
        {(std::uint64_t{7} << 32) + 2, 12},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        EXPECT_EQ(index_by_definition(row.seconds), row.index)
            << "the row contradicts the definition";
        EXPECT_EQ(key_index_for_time(row.seconds), row.index);
    }
}

TEST(KeyIndex, MatchesTheDefinitionAcrossTheClock) {
    std::vector<std::uint64_t> times;
    for (std::uint64_t t = 0; t < 4096; ++t) times.push_back(t);
    for (const std::uint64_t t :
         {std::uint64_t{1700000000}, std::uint64_t{0x7FFFFFFF}, std::uint64_t{0x80000000},
          std::uint64_t{0xFFFFFFFF}, (std::uint64_t{1} << 32) + 1700000000, ~std::uint64_t{0}}) {
        times.push_back(t);
    }
    for (const std::uint64_t t : times) {
        ASSERT_EQ(key_index_for_time(t), index_by_definition(t)) << "at " << t << " seconds";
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
