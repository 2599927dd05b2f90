#include "transform/transforms.hpp"

#include "platform/platform.hpp"

namespace ri3zed {
namespace {

constexpr unsigned char single_des_pad_byte = 0x00;
constexpr unsigned char triple_des_pad_byte = 0x20;

// The call's blocks, a final partial block counted.
std::int32_t blocks_of(std::int32_t length) noexcept { return output_length(length) / block_size; }

std::int32_t walk_blockwise(BlockwiseVariant variant, DesOperation operation,
                            const BlockwiseKey& first, const BlockwiseKey& second,
                            const unsigned char* input, std::int32_t length, unsigned char* output,
                            unsigned char pad_byte) noexcept {
    return walk_ecb<blockwise_group_blocks>(
        input, length, output, pad_byte, blockwise_group_blocks,
        [&](const unsigned char* from, unsigned char* to, std::size_t blocks) {
            run_blockwise(variant, {operation, &first, &second, from, to, blocks});
        });
}

std::int32_t walk_bitsliced(BitslicedVariant variant, DesOperation operation,
                            const BitslicedKey& first, const BitslicedKey& second,
                            const unsigned char* input, std::int32_t length, unsigned char* output,
                            unsigned char pad_byte) noexcept {
    return walk_ecb(input, length, output, pad_byte, bitsliced_batch_blocks(variant),
                    [&](const unsigned char* from, unsigned char* to, std::size_t blocks) {
                        run_bitsliced(variant, operation, first, second, from, to, blocks);
                    });
}

// What an engine's frames leave below the caller's once they return. The
// engines wipe every secret they keep, but a compiler keeps what it likes in
// spill slots of its own, and 32-bit x86 code, with its 8 registers of each
// kind, spills keys, round keys and blocks there all the time; 64-bit code
// keeps them in registers. So a 32-bit call ends by wiping as much stack
// below it as the engine's frames take: a frame of that size, where the
// engine's frames were. The stack-residue test holds every build to this.
constexpr bool spills_secrets = sizeof(void*) == 4;

// How deep a call's frames go below the entry point in i386 code (GCC 12,
// -O3), measured on a stack filled with a pattern, with room to spare: the
// blockwise DES 5.1 KiB (portable) and 2.8 KiB (AVX-512); the bitsliced
// engine 9.3 KiB (SSE2), 14.1 KiB (AVX2) and 16.6 KiB (AVX-512), its work
// area, which it wipes itself, included. The wipe covers all of it.
constexpr std::size_t kib = 1024;

template <std::size_t Bytes>
[[gnu::noinline]] void wipe_stack_below() noexcept {
    unsigned char frames[Bytes];
    wipe(frames, sizeof frames);
}

void wipe_blockwise_spills(BlockwiseVariant variant) noexcept {
    if constexpr (spills_secrets) {
        if (variant == BlockwiseVariant::portable) {
            wipe_stack_below<6 * kib>();
        } else {
            wipe_stack_below<3 * kib + kib / 2>();
        }
    }
}

void wipe_bitsliced_spills(BitslicedVariant variant) noexcept {
    if constexpr (spills_secrets) {
        switch (variant) {
            case BitslicedVariant::avx512:
                wipe_stack_below<17 * kib + kib / 2>();
                break;
            case BitslicedVariant::avx2:
                wipe_stack_below<15 * kib>();
                break;
            default:
                wipe_stack_below<10 * kib>();
                break;
        }
    }
}

}  // namespace

EngineVariants fastest_engine_variants() noexcept {
    return {fastest_blockwise_variant(), fastest_bitsliced_variant()};
}

// The counts from which one batch of the bitsliced engine costs no more than
// the blockwise DES takes for that many blocks, measured with
// bench/engines_bench.cpp on AMD EPYC (Zen 5), GCC 12 -O3, pinned to one CPU,
// the engines timed in turn within each iteration (the Linux i686 build, by
// scripts/bench-windows --engines, for 32-bit x86, whose 8 vector registers
// slow the blockwise DES more than the bitsliced engine).
struct Takeover {
    std::int32_t single;
    std::int32_t triple;
};

// The blockwise AVX-512 variant, eight blocks side by side, against the
// AVX-512 bitsliced engine. x86-64: about 19 ns a block for DES and 54 for
// triple DES, against 1.05 to 1.15 and 2.3 to 2.4 us a batch, even at 57
// to 60 blocks and 46 to 48. 32-bit x86: about 38 and 96 ns a block against
// 1.9 and 4.6 us, even at 52.6 and 47.9 blocks (the median break-even over
// the counts from 32 to 127 blocks).
constexpr Takeover avx512_takeover = sizeof(void*) == 4 ? Takeover{53, 48} : Takeover{58, 46};

// The portable blockwise DES, a block at a time (about 200 ns a block for DES
// and 580 for triple DES, x86-64), against each bitsliced variant, whose
// batch takes 1.05 to 1.4 us and 2.3 to 3.5 us: even at 5 to 6 blocks, 4 to
// 6 for triple DES. The same counts serve 32-bit x86.
constexpr Takeover portable_takeover(BitslicedVariant bitsliced) noexcept {
    switch (bitsliced) {
        case BitslicedVariant::avx512:
            return {5, 4};
        case BitslicedVariant::avx2:
        case BitslicedVariant::sse2:
            return {6, 6};
        default:
            return {5, 6};
    }
}

std::int32_t bitsliced_takeover_blocks(const EngineVariants& variants, bool triple) noexcept {
    const Takeover takeover = variants.blockwise == BlockwiseVariant::avx512
                                  ? avx512_takeover
                                  : portable_takeover(variants.bitsliced);
    return triple ? takeover.triple : takeover.single;
}

void prepare_key(PreparedKey& prepared, const unsigned char* key,
                 BlockwiseVariant variant) noexcept {
    prepare_blockwise_key(variant, prepared.blockwise, key);
    prepare_bitsliced_key(prepared.bitsliced, key);
    wipe_blockwise_spills(variant);
}

std::int32_t single_des_on(const EngineVariants& variants, const unsigned char* input,
                           std::int32_t length, unsigned char* output, const unsigned char* key,
                           DesOperation operation) noexcept {
    // Each engine prepares only the key form it uses, for this call alone.
    if (blocks_of(length) >= bitsliced_takeover_blocks(variants, false)) {
        BitslicedKey prepared;
        prepare_bitsliced_key(prepared, key);
        const std::int32_t written =
            walk_bitsliced(variants.bitsliced, operation, prepared, prepared, input, length, output,
                           single_des_pad_byte);
        wipe(prepared);
        wipe_bitsliced_spills(variants.bitsliced);
        return written;
    }
    BlockwiseKey prepared;
    prepare_blockwise_key(variants.blockwise, prepared, key);
    const std::int32_t written = walk_blockwise(variants.blockwise, operation, prepared, prepared,
                                                input, length, output, single_des_pad_byte);
    wipe(prepared);
    wipe_blockwise_spills(variants.blockwise);
    return written;
}

std::int32_t triple_des_on(const EngineVariants& variants, const unsigned char* input,
                           std::int32_t length, unsigned char* output, const PreparedKey& first,
                           const PreparedKey& second, DesOperation operation) noexcept {
    if (blocks_of(length) >= bitsliced_takeover_blocks(variants, true)) {
        const std::int32_t written =
            walk_bitsliced(variants.bitsliced, operation, first.bitsliced, second.bitsliced, input,
                           length, output, triple_des_pad_byte);
        wipe_bitsliced_spills(variants.bitsliced);
        return written;
    }
    const std::int32_t written =
        walk_blockwise(variants.blockwise, operation, first.blockwise, second.blockwise, input,
                       length, output, triple_des_pad_byte);
    wipe_blockwise_spills(variants.blockwise);
    return written;
}

std::int32_t single_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const unsigned char* key, DesOperation operation) noexcept {
    return single_des_on(fastest_engine_variants(), input, length, output, key, operation);
}

std::int32_t triple_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const PreparedKey& first, const PreparedKey& second,
                        DesOperation operation) noexcept {
    return triple_des_on(fastest_engine_variants(), input, length, output, first, second,
                         operation);
}

}  // namespace ri3zed
