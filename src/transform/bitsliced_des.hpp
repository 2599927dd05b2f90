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
// for its own instruction set (bitsliced_des_<variant>.cpp); the widest the
// processor runs, up to the architecture's widest_chosen_variant, is found
// at the first call.

#include <cstddef>
#include <cstdint>

#include "transform/des_operation.hpp"

namespace ri3zed {

enum class BitslicedVariant {
    portable,  // std::uint64_t: 64 blocks a batch
    sse2,      // 128-bit words: 128 blocks a batch
    avx2,      // 256-bit words: 256 blocks a batch
    avx512,    // 512-bit words and three-input gates: 512 blocks a batch
};

inline constexpr BitslicedVariant bitsliced_variants[] = {
    BitslicedVariant::portable, BitslicedVariant::sse2, BitslicedVariant::avx2,
    BitslicedVariant::avx512};

// The widest variant the transforms take on this architecture, however wide
// a one the processor runs: a narrower variant would win in code with fewer
// vector registers if the wider one's spills cost more than its width gains.
// Measured with bench/engines_bench.cpp, 1 MiB calls, AMD EPYC (Zen 5), GCC
// 12 -O3, taskset to one CPU, the median over 5 repetitions of the ratio
// between variants timed in turn within each iteration:
#if defined(__i386__) || defined(_M_IX86)
// 32-bit x86 (8 vector registers; the Linux i686 build, scripts/bench-windows
// --engines, four runs, the last with AVX2 on the two-input circuits of 49.8
// gates an S-box): AVX-512 takes 0.48x to 0.60x AVX2's time for DES and
// 0.55x to 0.56x for triple DES, so it stays.
inline constexpr BitslicedVariant widest_chosen_variant = BitslicedVariant::avx512;
#else
// x86-64 (16 and 32 vector registers): AVX-512 takes 0.42x AVX2's time for
// DES and 0.35x for triple DES.
inline constexpr BitslicedVariant widest_chosen_variant = BitslicedVariant::avx512;
#endif

// Whether this build has the variant and the processor runs it, whether or
// not the transforms take it.
bool bitsliced_variant_available(BitslicedVariant variant) noexcept;

// The variant the transforms take: the widest available one, up to
// widest_chosen_variant. Found at the first call and kept.
BitslicedVariant fastest_bitsliced_variant() noexcept;

// Blocks per batch: the word's width in bits.
std::size_t bitsliced_batch_blocks(BitslicedVariant variant) noexcept;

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

// The variant's engine on blocks whole blocks of input into output, which
// may equal input (in place) or be disjoint from it: batch by batch, a short
// last batch made up with zero blocks whose results are dropped. second is
// only read by the triple-DES operations. The variant must be available.
//
// Stack: the variant's work area (bitsliced_des_engine.hpp): the rows and
// the halves, 128 words, and the two keys: 2.3 KiB for 64-bit words, 4 KiB
// for SSE2, 8.5 KiB for AVX2 and 9 KiB for AVX-512, whose keys are 64-bit
// masks.
void run_bitsliced(BitslicedVariant variant, DesOperation operation, const BitslicedKey& first,
                   const BitslicedKey& second, const unsigned char* input, unsigned char* output,
                   std::size_t blocks) noexcept;

// ---------------------------------------------------------------------------
// The variants' own entry points, each in its own file built for its
// instruction set (bitsliced_des_portable.cpp, _sse2.cpp, _avx2.cpp and
// _avx512.cpp): any number of blocks, input and output equal or disjoint.

struct BitslicedBatches {
    DesOperation operation;
    const BitslicedKey* first;
    const BitslicedKey* second;
    const unsigned char* input;
    unsigned char* output;
    std::size_t blocks;
};

void bitsliced_batches_portable(const BitslicedBatches& batches) noexcept;
void bitsliced_batches_sse2(const BitslicedBatches& batches) noexcept;
void bitsliced_batches_avx2(const BitslicedBatches& batches) noexcept;
void bitsliced_batches_avx512(const BitslicedBatches& batches) noexcept;

}  // namespace ri3zed
