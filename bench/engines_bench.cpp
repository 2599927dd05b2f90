// The library's DES engines against one another and against OpenSSL's DES in
// the plain loop the transforms use for a single block (DES_ecb_encrypt or
// DES_ecb3_encrypt a block, the keys prepared as the transforms prepare
// them): every variant of the blockwise DES and of the bitsliced engine, for
// single DES and triple DES, at every block count up to 64, every other one
// up to 126 and at larger sizes up to 1 MiB.
// These are the figures that fix which engine takes which call
// (bitsliced_takeover_blocks in transform/call_plan.cpp).
//
// All engines run in turn within every iteration, each on a run of calls of
// about 4 KiB in all (one call for larger buffers), so that drift in the
// machine's speed touches them alike. Each call reads one buffer and writes
// another, as a host's DesEnc or ZuEnc does (ri3zed_bench times those the
// same way), not in place: at 1 MiB an in-place call touches half the
// memory and runs some 10% faster. Each benchmark reports ns per call for
// every engine the processor has.
//
// The 1 MiB benchmarks also time, within each iteration, a chain of
// dependent adds (clock_mhz: the clock the core ran at, for cycles a byte),
// and the gates/ benchmarks measure, per word width of the bitsliced
// variants the processor has, how many independent bitwise operations it
// runs a cycle (gates_per_cycle, against the same clock timed in the same
// iteration): with the gate count of the S-box circuits, bench/report.py
// turns these into the engine's arithmetic bound.
//
// Usage: ri3zed_engines_bench [Google Benchmark flags]; run pinned to one CPU
// (taskset) with a few repetitions for steady figures.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#define OPENSSL_API_COMPAT 0x10100000L

#include <benchmark/benchmark.h>
#include <openssl/des.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gate_rate.hpp"
#include "transform/des/bitsliced/bitsliced_des.hpp"
#include "transform/des/blockwise/blockwise_des.hpp"

namespace {

const unsigned char first_key[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
const unsigned char second_key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

const_DES_cblock* as_block(const unsigned char* block) {
    return reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(block));
}

// OpenSSL's loop over whole blocks, its keys prepared as the transforms
// prepare them: single DES's each call, as DesEnc does, triple DES's once,
// as ZuEnc's are when the key file is read.
void openssl_loop(const unsigned char* input, std::size_t length, unsigned char* output,
                  bool triple) {
    static const auto prepared = [] {
        std::pair<DES_key_schedule, DES_key_schedule> keys;
        DES_set_key_unchecked(as_block(first_key), &keys.first);
        DES_set_key_unchecked(as_block(second_key), &keys.second);
        return keys;
    }();
    DES_key_schedule single;
    if (!triple) DES_set_key_unchecked(as_block(first_key), &single);
    for (std::size_t offset = 0; offset < length; offset += 8) {
        const_DES_cblock* block = as_block(input + offset);
        auto* into = reinterpret_cast<DES_cblock*>(output + offset);
        if (triple) {
            DES_ecb3_encrypt(block, into, const_cast<DES_key_schedule*>(&prepared.first),
                             const_cast<DES_key_schedule*>(&prepared.second),
                             const_cast<DES_key_schedule*>(&prepared.first), DES_ENCRYPT);
        } else {
            DES_ecb_encrypt(block, into, &single, DES_ENCRYPT);
        }
    }
}

// Whole blocks; every length here is a multiple of 8.
std::size_t blocks_in(std::size_t length) { return length / 8; }

// One variant of the blockwise DES, its keys prepared the same way.
void blockwise(const unsigned char* input, std::size_t length, unsigned char* output,
               ri3zed::BlockwiseVariant variant, bool triple) {
    // Every variant prepares the same round keys.
    static const auto prepared = [] {
        std::pair<ri3zed::BlockwiseKey, ri3zed::BlockwiseKey> keys;
        ri3zed::prepare_blockwise_key(ri3zed::BlockwiseVariant::portable, keys.first, first_key);
        ri3zed::prepare_blockwise_key(ri3zed::BlockwiseVariant::portable, keys.second, second_key);
        return keys;
    }();
    if (triple) {
        ri3zed::run_blockwise(variant, {ri3zed::DesOperation::ede_encrypt, &prepared.first,
                                        &prepared.second, input, output, blocks_in(length)});
        return;
    }
    ri3zed::BlockwiseKey key;
    ri3zed::prepare_blockwise_key(variant, key, first_key);
    ri3zed::run_blockwise(
        variant, {ri3zed::DesOperation::des_encrypt, &key, &key, input, output, blocks_in(length)});
}

// One variant of the bitsliced engine, with keys prepared the same way.
void bitsliced(const unsigned char* input, std::size_t length, unsigned char* output,
               ri3zed::BitslicedVariant variant, bool triple) {
    static const auto prepared = [] {
        std::pair<ri3zed::BitslicedKey, ri3zed::BitslicedKey> keys;
        ri3zed::prepare_bitsliced_key(keys.first, first_key);
        ri3zed::prepare_bitsliced_key(keys.second, second_key);
        return keys;
    }();
    if (triple) {
        ri3zed::run_bitsliced(variant, {ri3zed::DesOperation::ede_encrypt, &prepared.first,
                                        &prepared.second, input, output, blocks_in(length)});
        return;
    }
    ri3zed::BitslicedKey key;
    ri3zed::prepare_bitsliced_key(key, first_key);
    ri3zed::run_bitsliced(
        variant, {ri3zed::DesOperation::des_encrypt, &key, &key, input, output, blocks_in(length)});
}

struct Engine {
    std::string name;
    std::function<void(const unsigned char*, std::size_t, unsigned char*, bool)> run;
};

// The variants of one engine that the build has and the processor runs, by
// name, each through run.
template <typename Variants, typename Available, typename Run>
void add_available(std::vector<Engine>& engines, const char* engine, const Variants& variants,
                   Available available, Run run) {
    for (const auto variant : variants) {
        if (!available(variant)) continue;
        engines.push_back(
            {std::string(engine) + "_" + std::string(ri3zed::name_of(variant)),
             [run, variant](const unsigned char* input, std::size_t length, unsigned char* output,
                            bool triple) { run(input, length, output, variant, triple); }});
    }
}

std::vector<Engine> available_engines() {
    std::vector<Engine> engines{{"openssl", openssl_loop}};
    add_available(engines, "blockwise", ri3zed::blockwise_variants,
                  ri3zed::blockwise_variant_available, blockwise);
    add_available(engines, "bitsliced", ri3zed::bitsliced_variants,
                  ri3zed::bitsliced_variant_available, bitsliced);
    return engines;
}

using steady = std::chrono::steady_clock;

// The time run() takes, and what it returns.
template <typename Run>
std::pair<steady::duration, std::uint64_t> timed(Run run) {
    const steady::time_point start = steady::now();
    const std::uint64_t count = run();
    return {steady::now() - start, count};
}

// Rounds of the clock chain (64 adds each) in each iteration that times it:
// about a third of a millisecond at 3 GHz.
constexpr std::uint64_t clock_rounds = 16384;

// The clock in MHz, from adds dependent adds (one a cycle) that took spent.
double megahertz(std::uint64_t adds, steady::duration spent) {
    return static_cast<double>(adds) / std::chrono::duration<double, std::micro>(spent).count();
}

// Sizes from which each iteration times the clock chain too; below them it
// would weigh on the iteration.
constexpr std::size_t clocked_length = 1 << 20;

void every_engine(benchmark::State& state, bool triple) {
    static const std::vector<Engine> engines = available_engines();
    const auto length = static_cast<std::size_t>(state.range(0));
    const std::size_t calls = std::max<std::size_t>(1, 4096 / length);
    const std::vector<unsigned char> input(length, 0x5a);
    std::vector<unsigned char> output(length);
    std::vector<steady::duration> times(engines.size());
    steady::duration clock_time{};
    std::uint64_t adds = 0;
    for (auto _ : state) {
        for (std::size_t engine = 0; engine < engines.size(); ++engine) {
            const steady::time_point start = steady::now();
            for (std::size_t call = 0; call < calls; ++call) {
                engines[engine].run(input.data(), length, output.data(), triple);
            }
            benchmark::ClobberMemory();
            times[engine] += steady::now() - start;
        }
        if (length >= clocked_length) {
            const auto [spent, added] =
                timed([] { return ri3zed_bench::dependent_adds(clock_rounds); });
            clock_time += spent;
            adds += added;
        }
    }
    const double count = static_cast<double>(state.iterations()) * static_cast<double>(calls);
    for (std::size_t engine = 0; engine < engines.size(); ++engine) {
        state.counters[engines[engine].name + "_ns"] =
            std::chrono::duration<double, std::nano>(times[engine]).count() / count;
    }
    if (adds > 0) state.counters["clock_mhz"] = megahertz(adds, clock_time);
}

// Independent bitwise operations a cycle on one word width: each iteration
// times the width's gates and the clock chain, so that the rate is in the
// cycles of the moment. Reports gates_per_cycle and clock_mhz.
void gate_rate(benchmark::State& state, std::uint64_t (*gates)(std::uint64_t)) {
    constexpr std::uint64_t gate_rounds = 1024;
    steady::duration gate_time{};
    steady::duration clock_time{};
    std::uint64_t gate_count = 0;
    std::uint64_t adds = 0;
    for (auto _ : state) {
        const auto [gates_spent, ran] = timed([gates] { return gates(gate_rounds); });
        const auto [clock_spent, added] =
            timed([] { return ri3zed_bench::dependent_adds(clock_rounds); });
        gate_time += gates_spent;
        gate_count += ran;
        clock_time += clock_spent;
        adds += added;
    }
    if (adds == 0) {
        state.SkipWithError("no clock chain for this processor");
        return;
    }
    const double mhz = megahertz(adds, clock_time);
    state.counters["clock_mhz"] = mhz;
    state.counters["gates_per_cycle"] =
        static_cast<double>(gate_count) /
        (std::chrono::duration<double, std::micro>(gate_time).count() * mhz);
}

// One gates/ benchmark per word width of a bitsliced variant the processor
// has; 512-bit words both ways, since which gates the AVX-512 variant runs
// depends on the circuits it is built with.
void register_gate_rates() {
    const struct {
        const char* name;
        ri3zed::BitslicedVariant variant;
        std::uint64_t (*gates)(std::uint64_t);
    } widths[] = {
        {"gates/64", ri3zed::BitslicedVariant::portable, ri3zed_bench::independent_gates_64},
#if defined(RI3ZED_BENCH_WITH_VECTOR_GATES)
        {"gates/128", ri3zed::BitslicedVariant::sse2, ri3zed_bench::independent_gates_128},
        {"gates/256", ri3zed::BitslicedVariant::avx2, ri3zed_bench::independent_gates_256},
        {"gates/512", ri3zed::BitslicedVariant::avx512, ri3zed_bench::independent_gates_512},
        {"gates/512_ternary", ri3zed::BitslicedVariant::avx512,
         ri3zed_bench::independent_ternary_gates_512},
#endif
    };
    for (const auto& width : widths) {
        if (!ri3zed::bitsliced_variant_available(width.variant)) continue;
        benchmark::RegisterBenchmark(width.name, gate_rate, width.gates);
    }
}

// Every block count up to 64 and every other one below 128 (where the
// widest variants' takeovers lie in 32-bit code), then larger sizes.
void sizes(benchmark::internal::Benchmark* benchmark) {
    for (std::int64_t blocks = 1; blocks <= 64; ++blocks) benchmark->Arg(blocks * 8);
    for (std::int64_t blocks = 66; blocks < 128; blocks += 2) benchmark->Arg(blocks * 8);
    for (const std::int64_t bytes : {128 * 8, 256 * 8, 4096, 1 << 20}) benchmark->Arg(bytes);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("des", every_engine, false)->Apply(sizes);
    benchmark::RegisterBenchmark("ede", every_engine, true)->Apply(sizes);
    register_gate_rates();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
