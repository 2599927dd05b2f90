// The bitsliced engine's variants against OpenSSL's DES in the plain loop the
// transforms use below the takeover size (key set-up once a call, then
// DES_ecb_encrypt or DES_ecb3_encrypt a block), for single DES and triple
// DES, at every block count up to 32 and at larger sizes up to 1 MiB, the
// two measured in turn: the figures that fix where the transforms take the
// engine (single_des_takeover_blocks and triple_des_takeover_blocks in
// transform/transforms.hpp).
//
// Usage: ri3zed_bitsliced_bench [Google Benchmark flags]; run pinned to one
// CPU (taskset) with a few repetitions for steady figures.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#define OPENSSL_API_COMPAT 0x10100000L

#include <benchmark/benchmark.h>
#include <openssl/des.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "transform/bitsliced_des.hpp"

namespace {

const unsigned char first_key[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
const unsigned char second_key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

const_DES_cblock* as_block(const unsigned char* block) {
    return reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(block));
}

// OpenSSL's loop over whole blocks, key set-up included.
void openssl_loop(unsigned char* buffer, std::size_t length, bool triple) {
    DES_key_schedule first;
    DES_key_schedule second;
    DES_set_key_unchecked(as_block(first_key), &first);
    if (triple) DES_set_key_unchecked(as_block(second_key), &second);
    for (std::size_t offset = 0; offset < length; offset += 8) {
        auto* block = reinterpret_cast<DES_cblock*>(buffer + offset);
        if (triple) {
            DES_ecb3_encrypt(block, block, &first, &second, &first, DES_ENCRYPT);
        } else {
            DES_ecb_encrypt(block, block, &first, DES_ENCRYPT);
        }
    }
}

// One variant of the engine, key preparation included.
void engine(unsigned char* buffer, std::size_t length, ri3zed::BitslicedVariant variant,
            bool triple) {
    ri3zed::BitslicedKey first;
    ri3zed::BitslicedKey second;
    ri3zed::prepare_bitsliced_key(first, first_key);
    if (triple) ri3zed::prepare_bitsliced_key(second, second_key);
    ri3zed::bitsliced_ecb(
        variant,
        triple ? ri3zed::BitslicedOperation::ede_encrypt : ri3zed::BitslicedOperation::des_encrypt,
        first, second, buffer, length, buffer, 0);
}

// The engine and OpenSSL's loop in turn within every iteration, each for a
// run of calls of about 4 KiB in all (one call for larger buffers), so that
// drift in the machine's speed touches both alike. Reports ns per call for
// each and the engine's time over OpenSSL's.
void engine_against_openssl(benchmark::State& state, ri3zed::BitslicedVariant variant,
                            bool triple) {
    if (!ri3zed::bitsliced_variant_available(variant)) {
        state.SkipWithError("variant not available on this processor");
        return;
    }
    using clock = std::chrono::steady_clock;
    const auto length = static_cast<std::size_t>(state.range(0));
    const std::size_t calls = std::max<std::size_t>(1, 4096 / length);
    std::vector<unsigned char> buffer(length, 0x5a);
    clock::duration openssl_time{};
    clock::duration engine_time{};
    for (auto _ : state) {
        const clock::time_point start = clock::now();
        for (std::size_t call = 0; call < calls; ++call)
            openssl_loop(buffer.data(), length, triple);
        benchmark::ClobberMemory();
        const clock::time_point middle = clock::now();
        for (std::size_t call = 0; call < calls; ++call) {
            engine(buffer.data(), length, variant, triple);
        }
        benchmark::ClobberMemory();
        engine_time += clock::now() - middle;
        openssl_time += middle - start;
    }
    const double count = static_cast<double>(state.iterations()) * static_cast<double>(calls);
    const double openssl_ns =
        std::chrono::duration<double, std::nano>(openssl_time).count() / count;
    const double engine_ns = std::chrono::duration<double, std::nano>(engine_time).count() / count;
    state.counters["openssl_ns"] = openssl_ns;
    state.counters["engine_ns"] = engine_ns;
    state.counters["engine_over_openssl"] = engine_ns / openssl_ns;
}

// Every block count near the takeover, then the README's sizes.
void sizes(benchmark::internal::Benchmark* benchmark) {
    for (std::int64_t blocks = 1; blocks <= 32; ++blocks) benchmark->Arg(blocks * 8);
    for (const std::int64_t bytes : {64 * 8, 128 * 8, 256 * 8, 4096, 1 << 20}) {
        benchmark->Arg(bytes);
    }
}

const struct {
    const char* name;
    ri3zed::BitslicedVariant variant;
} variants[] = {{"portable", ri3zed::BitslicedVariant::portable},
                {"sse2", ri3zed::BitslicedVariant::sse2},
                {"avx2", ri3zed::BitslicedVariant::avx2}};

}  // namespace

int main(int argc, char** argv) {
    for (const bool triple : {false, true}) {
        for (const auto& variant : variants) {
            const std::string name = std::string(triple ? "ede/" : "des/") + variant.name;
            benchmark::RegisterBenchmark(name.c_str(), engine_against_openssl, variant.variant,
                                         triple)
                ->Apply(sizes);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
