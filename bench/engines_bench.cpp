// The library's DES engines against one another and against OpenSSL's DES in
// the plain loop the transforms use for a single block (DES_ecb_encrypt or
// DES_ecb3_encrypt a block, the keys prepared as the transforms prepare
// them): the interleaved
// table DES and every variant of the bitsliced engine, for single DES and
// triple DES, at every block count up to 64, every other one up to 126 and
// at larger sizes up to 1 MiB.
// These are the figures that fix which engine takes which call
// (interleaved_from_blocks, single_des_takeover_blocks and
// triple_des_takeover_blocks in transform/transforms.hpp).
//
// All engines run in turn within every iteration, each on a run of calls of
// about 4 KiB in all (one call for larger buffers), so that drift in the
// machine's speed touches them alike. Each benchmark reports ns per call for
// every engine the processor has.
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

#include "transform/bitsliced_des.hpp"
#include "transform/interleaved_des.hpp"

namespace {

const unsigned char first_key[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
const unsigned char second_key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

const_DES_cblock* as_block(const unsigned char* block) {
    return reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(block));
}

// OpenSSL's loop over whole blocks, its keys prepared as the transforms
// prepare them: single DES's each call, as DesEnc does, triple DES's once,
// as ZuEnc's are when the key file is read.
void openssl_loop(unsigned char* buffer, std::size_t length, bool triple) {
    static const auto prepared = [] {
        std::pair<DES_key_schedule, DES_key_schedule> keys;
        DES_set_key_unchecked(as_block(first_key), &keys.first);
        DES_set_key_unchecked(as_block(second_key), &keys.second);
        return keys;
    }();
    DES_key_schedule single;
    if (!triple) DES_set_key_unchecked(as_block(first_key), &single);
    for (std::size_t offset = 0; offset < length; offset += 8) {
        auto* block = reinterpret_cast<DES_cblock*>(buffer + offset);
        if (triple) {
            DES_ecb3_encrypt(block, block, const_cast<DES_key_schedule*>(&prepared.first),
                             const_cast<DES_key_schedule*>(&prepared.second),
                             const_cast<DES_key_schedule*>(&prepared.first), DES_ENCRYPT);
        } else {
            DES_ecb_encrypt(block, block, &single, DES_ENCRYPT);
        }
    }
}

// The interleaved DES, its keys prepared the same way.
void interleaved(unsigned char* buffer, std::size_t length, bool triple) {
    static const auto prepared = [] {
        std::pair<ri3zed::InterleavedKey, ri3zed::InterleavedKey> keys;
        ri3zed::prepare_interleaved_key(keys.first, first_key);
        ri3zed::prepare_interleaved_key(keys.second, second_key);
        return keys;
    }();
    if (triple) {
        ri3zed::interleaved_ecb(ri3zed::DesOperation::ede_encrypt, prepared.first, prepared.second,
                                buffer, length, buffer, 0);
        return;
    }
    ri3zed::InterleavedKey key;
    ri3zed::prepare_interleaved_key(key, first_key);
    ri3zed::interleaved_ecb(ri3zed::DesOperation::des_encrypt, key, key, buffer, length, buffer, 0);
}

// One variant of the bitsliced engine, with keys prepared the same way.
void bitsliced(unsigned char* buffer, std::size_t length, ri3zed::BitslicedVariant variant,
               bool triple) {
    static const auto prepared = [] {
        std::pair<ri3zed::BitslicedKey, ri3zed::BitslicedKey> keys;
        ri3zed::prepare_bitsliced_key(keys.first, first_key);
        ri3zed::prepare_bitsliced_key(keys.second, second_key);
        return keys;
    }();
    if (triple) {
        ri3zed::bitsliced_ecb(variant, ri3zed::DesOperation::ede_encrypt, prepared.first,
                              prepared.second, buffer, length, buffer, 0);
        return;
    }
    ri3zed::BitslicedKey key;
    ri3zed::prepare_bitsliced_key(key, first_key);
    ri3zed::bitsliced_ecb(variant, ri3zed::DesOperation::des_encrypt, key, key, buffer, length,
                          buffer, 0);
}

struct Engine {
    std::string name;
    std::function<void(unsigned char*, std::size_t, bool)> run;
};

std::vector<Engine> available_engines() {
    std::vector<Engine> engines{{"openssl", openssl_loop}, {"interleaved", interleaved}};
    const struct {
        const char* name;
        ri3zed::BitslicedVariant variant;
    } variants[] = {{"bitsliced_portable", ri3zed::BitslicedVariant::portable},
                    {"bitsliced_sse2", ri3zed::BitslicedVariant::sse2},
                    {"bitsliced_avx2", ri3zed::BitslicedVariant::avx2},
                    {"bitsliced_avx512", ri3zed::BitslicedVariant::avx512}};
    for (const auto& variant : variants) {
        if (!ri3zed::bitsliced_variant_available(variant.variant)) continue;
        engines.push_back(
            {variant.name,
             [variant = variant.variant](unsigned char* buffer, std::size_t length, bool triple) {
                 bitsliced(buffer, length, variant, triple);
             }});
    }
    return engines;
}

void every_engine(benchmark::State& state, bool triple) {
    using clock = std::chrono::steady_clock;
    static const std::vector<Engine> engines = available_engines();
    const auto length = static_cast<std::size_t>(state.range(0));
    const std::size_t calls = std::max<std::size_t>(1, 4096 / length);
    std::vector<unsigned char> buffer(length, 0x5a);
    std::vector<clock::duration> times(engines.size());
    for (auto _ : state) {
        for (std::size_t engine = 0; engine < engines.size(); ++engine) {
            const clock::time_point start = clock::now();
            for (std::size_t call = 0; call < calls; ++call) {
                engines[engine].run(buffer.data(), length, triple);
            }
            benchmark::ClobberMemory();
            times[engine] += clock::now() - start;
        }
    }
    const double count = static_cast<double>(state.iterations()) * static_cast<double>(calls);
    for (std::size_t engine = 0; engine < engines.size(); ++engine) {
        state.counters[engines[engine].name + "_ns"] =
            std::chrono::duration<double, std::nano>(times[engine]).count() / count;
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
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
