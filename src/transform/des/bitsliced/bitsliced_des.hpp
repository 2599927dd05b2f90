#pragma once

// DES and two-key triple DES on many blocks at once, bitsliced: bit i of
// every block in a batch sits in one machine word, so the S-boxes are Boolean
// circuits run on whole words (sbox_circuits.inc), the permutations are a
// choice of which word goes where, and the key schedule is a fixed choice of
// key bits. Nothing is looked up by key or data and nothing branches on
// them, so a call takes the same time and touches the same memory whatever
// its key and data. Nothing here allocates.
//
// The engine comes in variants by word width, each in its own file compiled
// for its own instruction set (bitsliced_des_<variant>.cpp) and built only
// for its processor family; the widest the processor runs is found at the
// first call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/architecture.hpp"
#include "transform/des/des_blocks.hpp"
#include "transform/des/variant_list.hpp"

namespace ri3zed {

enum class BitslicedVariant {
    portable,   // std::uint64_t: 64 blocks a batch
    sse2,       // x86 SSE2, 128-bit words: 128 blocks a batch
    avx2,       // x86 AVX2, 256-bit words: 256 blocks a batch
    avx512,     // x86 AVX-512, 512-bit words and three-input gates: 512 blocks a batch
    neon,       // ARM64 NEON, 128-bit words and bit select: 128 blocks a batch
    neon_sha3,  // ARM64 NEON with EOR3 and BCAX as well: 128 blocks a batch
};

// The variants this build has, narrowest first: those of its processor
// family (platform/architecture.hpp), each built only there. The last is the
// widest the transforms take, however wide a one the processor runs.
//
// x86: a narrower variant would win in code with fewer vector registers if
// the wider one's spills cost more than its width gains; measured with
// bench/engines_bench.cpp, 1 MiB calls, AMD EPYC (Zen 5), GCC 12 -O3, taskset
// to one CPU, the median over 5 repetitions of the ratio between variants
// timed in turn within each iteration, AVX-512 takes 0.42x AVX2's time for
// DES and 0.35x for triple DES in x86-64 code, and in 32-bit code (8 vector
// registers; the Linux i686 build, scripts/bench-windows --engines, four
// runs, the last with AVX2 on the two-input circuits of 49.8 gates an S-box)
// 0.48x to 0.60x for DES and 0.55x to 0.56x for triple DES, so it stays.
inline constexpr auto bitsliced_variants = [] {
    using enum BitslicedVariant;
    if constexpr (is_x86) {
        return std::array{portable, sse2, avx2, avx512};
    } else if constexpr (architecture == Architecture::arm64) {
        return std::array{portable, neon, neon_sha3};
    } else {
        return std::array{portable};
    }
}();

// The variant's name, as tests, benchmarks and scripts print it and as
// RI3ZED_EXPECTED_*_VARIANT names it.
constexpr std::string_view name_of(BitslicedVariant variant) noexcept {
    switch (variant) {
        case BitslicedVariant::portable:
            return "portable";
        case BitslicedVariant::sse2:
            return "sse2";
        case BitslicedVariant::avx2:
            return "avx2";
        case BitslicedVariant::avx512:
            return "avx512";
        case BitslicedVariant::neon:
            return "neon";
        case BitslicedVariant::neon_sha3:
            return "neon_sha3";
    }
    return "unknown";
}

// Whether this build has the variant.
constexpr bool bitsliced_variant_built(BitslicedVariant variant) noexcept {
    return list_holds(bitsliced_variants, variant);
}

// The variant's place in bitsliced_variants: the narrower a variant, the
// lower. Only for variants the build has.
constexpr std::size_t bitsliced_rank(BitslicedVariant variant) noexcept {
    return rank_in(bitsliced_variants, variant);
}

// Whether this build has the variant and the processor runs it.
bool bitsliced_variant_available(BitslicedVariant variant) noexcept;

// The variant the transforms take: the widest available one. Found at the
// first call and kept.
BitslicedVariant fastest_bitsliced_variant() noexcept;

// Blocks per batch: the word's width in bits.
constexpr std::size_t bitsliced_batch_blocks(BitslicedVariant variant) noexcept {
    switch (variant) {
        case BitslicedVariant::sse2:
        case BitslicedVariant::neon:
        case BitslicedVariant::neon_sha3:
            return 128;
        case BitslicedVariant::avx2:
            return 256;
        case BitslicedVariant::avx512:
            return 512;
        case BitslicedVariant::portable:
            break;
    }
    return 64;
}

// The largest batch of the build's variants.
inline constexpr std::size_t bitsliced_largest_batch_blocks = [] {
    std::size_t largest = 0;
    for (const BitslicedVariant variant : bitsliced_variants) {
        if (bitsliced_batch_blocks(variant) > largest) largest = bitsliced_batch_blocks(variant);
    }
    return largest;
}();

// A DES key in the engine's form: its 8 bytes, from which each variant
// spreads the key bits over its own words at the start of a call (a few
// dozen instructions against a batch's thousands), so a prepared key stays
// small whatever the widest word. Parity bits are kept but never used. It
// holds the key's secrets: wipe it when done.
struct BitslicedKey {
    unsigned char bytes[8];
};

// The 8 key bytes exactly as they are (parity ignored, weak keys accepted),
// without a branch on them.
void prepare_bitsliced_key(BitslicedKey& prepared, const unsigned char* key) noexcept;

// A call's blocks for the bitsliced engine (des_blocks.hpp).
using BitslicedBlocks = DesBlocks<BitslicedKey>;

// The variant's engine on any number of blocks, batch by batch, a short
// last batch made up with zero blocks whose results are dropped; a last
// block read apart (last_block) takes its place in its batch as the batch
// is loaded. The variant must be available.
//
// Stack: the variant's work area (bitsliced_des_engine.hpp): the rows and
// the halves, 128 words, and the two keys: 2 KiB for 64-bit words, 4 KiB
// for 128-bit ones (SSE2, NEON), 8 KiB for AVX2 and 9 KiB for AVX-512,
// whose keys are 64-bit masks.
void run_bitsliced(BitslicedVariant variant, const BitslicedBlocks& call) noexcept;

// ---------------------------------------------------------------------------
// The variants' own entry points, each in its own file built for its
// instruction set (bitsliced_des_portable.cpp; on x86 _sse2.cpp, _avx2.cpp
// and _avx512.cpp; on ARM64 _neon.cpp and _neon_sha3.cpp), with what
// run_bitsliced does. Only the build's own are defined.

void bitsliced_blocks_portable(const BitslicedBlocks& call) noexcept;
void bitsliced_blocks_sse2(const BitslicedBlocks& call) noexcept;
void bitsliced_blocks_avx2(const BitslicedBlocks& call) noexcept;
void bitsliced_blocks_avx512(const BitslicedBlocks& call) noexcept;
void bitsliced_blocks_neon(const BitslicedBlocks& call) noexcept;
void bitsliced_blocks_neon_sha3(const BitslicedBlocks& call) noexcept;

}  // namespace ri3zed
