// Mixed calls of every exported function from many threads give the same
// bytes as the same calls made one after another.

#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "Ri3zed.h"
#include "support/hex.hpp"

namespace ri3zed::test {
namespace {

struct Job {
    int kind;  // 0 DesEnc, 1 DesDec, 2 ZuEnc, 3 ZuDec
    Bytes input;
    Bytes key;
    std::int32_t index;
};

Bytes run(const Job& job) {
    Bytes output(job.input.size() + 8);
    const auto length = static_cast<std::int32_t>(job.input.size());
    std::int32_t written = -1;
    switch (job.kind) {
        case 0:
            written = DesEnc(job.input.data(), length, output.data(), job.key.data());
            break;
        case 1:
            written = DesDec(job.input.data(), length, output.data(), job.key.data());
            break;
        case 2:
            written = ZuEnc(job.input.data(), length, output.data(), job.index);
            break;
        default:
            written = ZuDec(job.input.data(), length, output.data(), job.index);
            break;
    }
    output.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
    return output;
}

TEST(Concurrency, ParallelCallsEqualSerialCalls) {
    constexpr int thread_count = 8;
    constexpr int jobs_per_thread = 200;
    std::vector<std::vector<Job>> jobs(thread_count);
    std::vector<std::vector<Bytes>> serial(thread_count);
    for (int t = 0; t < thread_count; ++t) {
        for (int j = 0; j < jobs_per_thread; ++j) {
            const auto seed = static_cast<std::uint32_t>(t * jobs_per_thread + j);
            jobs[t].push_back(Job{static_cast<int>(seed % 4), random_bytes(seed % 97, seed),
                                  random_bytes(8, seed + 7), static_cast<std::int32_t>(seed % 32)});
            serial[t].push_back(run(jobs[t].back()));
        }
    }
    std::barrier start(thread_count);
    std::vector<std::vector<Bytes>> parallel(thread_count);
    std::vector<std::thread> threads;
    threads.reserve(thread_count);
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (const Job& job : jobs[t]) {
                parallel[t].push_back(run(job));
                GetIndexKey();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(parallel, serial);
}

}  // namespace
}  // namespace ri3zed::test
