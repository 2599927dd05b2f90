#pragma once

// DES and two-key triple DES a block at a time, for calls too short for the
// bitsliced engine's batches to pay off. Nothing is looked up by key or data
// and nothing branches on them: the AVX-512 variant keeps the S-boxes in
// registers (vpermt2b) and moves bits with gf2p8affineqb and vpshufbitqmb,
// the NEON one keeps them in registers too (four-register TBL) and moves bits
// with byte shuffles, shifts and bitwise selects; the AVX2 and portable ones
// read each S-box output bit out of a 64-bit constant, its truth table, by a
// shift or rotation by the box's input (AVX2 four at an instruction); the
// SSSE3 one runs the portable blocks with a key schedule of byte shuffles.
// Nothing here allocates.
//
// The variants live in their own files (blockwise_des_<variant>.cpp), each
// built for its own instruction set and only for its processor family; the
// fastest the processor runs is found at the first call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/architecture.hpp"
#include "platform/platform.hpp"
#include "transform/des/des_blocks.hpp"
#include "transform/des/variant_list.hpp"

namespace ri3zed {

enum class BlockwiseVariant {
    portable,  // any processor: shifts, masks and XORs on 32- and 64-bit words
    ssse3,     // x86 SSSE3: the portable blocks, the key schedule by pshufb
    avx2,      // x86 AVX2: per-lane variable shifts (vpsllvq) and vblendvpd
    avx512,    // x86 AVX-512 with VBMI (vpermt2b), BITALG (vpshufbitqmb) and GFNI
    neon,      // ARM64 NEON: the S-boxes in registers, four-register TBL lookups
};

// The variants this build has, slowest first: those of its processor family
// (platform/architecture.hpp), each built only there.
inline constexpr auto blockwise_variants = [] {
    using enum BlockwiseVariant;
    if constexpr (is_x86) {
        return std::array{portable, ssse3, avx2, avx512};
    } else if constexpr (architecture == Architecture::arm64) {
        return std::array{portable, neon};
    } else {
        return std::array{portable};
    }
}();

// The variant's name, as tests, benchmarks and scripts print it and as
// RI3ZED_EXPECTED_*_VARIANT names it.
constexpr std::string_view name_of(BlockwiseVariant variant) noexcept {
    switch (variant) {
        case BlockwiseVariant::portable:
            return "portable";
        case BlockwiseVariant::ssse3:
            return "ssse3";
        case BlockwiseVariant::avx2:
            return "avx2";
        case BlockwiseVariant::avx512:
            return "avx512";
        case BlockwiseVariant::neon:
            return "neon";
    }
    return "unknown";
}

// Whether this build has the variant.
constexpr bool blockwise_variant_built(BlockwiseVariant variant) noexcept {
    return list_holds(blockwise_variants, variant);
}

// The variant's place in blockwise_variants. Only for variants the build has.
constexpr std::size_t blockwise_rank(BlockwiseVariant variant) noexcept {
    return rank_in(blockwise_variants, variant);
}

// Whether this build has the variant and the processor runs it.
bool blockwise_variant_available(BlockwiseVariant variant) noexcept;

// The variant the transforms take: the fastest available one. Found at the
// first call and kept.
BlockwiseVariant fastest_blockwise_variant() noexcept;

// A DES key's 16 round keys. Round key r (0-based) holds the 48 bits of
// FIPS 46-3's K(r+1) in 8 bytes, in little-endian order of the word: byte j
// is the six bits XORed into S-box j+1's input, the first of them (the
// standard's lowest-numbered) in bit 5, the last in bit 0; bits 6 and 7 are
// 0. Every variant reads and writes this form. It holds the key's secrets:
// wipe it when done.
struct BlockwiseKey {
    std::uint64_t round_keys[16];
};

// The 8 key bytes exactly as they are (parity ignored, weak keys accepted),
// under variant's key preparation, without a branch or an address that
// depends on them.
void prepare_blockwise_key(BlockwiseVariant variant, BlockwiseKey& prepared,
                           const unsigned char* key) noexcept;

// The variant's own key preparation; the result is the same for every
// variant. Only the build's own are defined.
void prepare_blockwise_key_portable(BlockwiseKey& prepared, const unsigned char* key) noexcept;
void prepare_blockwise_key_ssse3(BlockwiseKey& prepared, const unsigned char* key) noexcept;
void prepare_blockwise_key_avx2(BlockwiseKey& prepared, const unsigned char* key) noexcept;
void prepare_blockwise_key_avx512(BlockwiseKey& prepared, const unsigned char* key) noexcept;
void prepare_blockwise_key_neon(BlockwiseKey& prepared, const unsigned char* key) noexcept;

// The most blocks one call of a variant's entry point takes.
inline constexpr std::size_t blockwise_group_blocks = 8;

// A call's blocks for the blockwise DES (des_blocks.hpp).
using BlockwiseBlocks = DesBlocks<BlockwiseKey>;

// A variant's entry point: the operation on 1 to blockwise_group_blocks
// blocks, all of them in input (last_block null). Only the build's own are
// defined.
void blockwise_blocks_portable(const BlockwiseBlocks& call) noexcept;
void blockwise_blocks_ssse3(const BlockwiseBlocks& call) noexcept;
void blockwise_blocks_avx2(const BlockwiseBlocks& call) noexcept;
void blockwise_blocks_avx512(const BlockwiseBlocks& call) noexcept;
void blockwise_blocks_neon(const BlockwiseBlocks& call) noexcept;

// Variant's engine on any number of blocks, group by group. The group that
// holds a last block read apart (last_block) is put together first in a
// work area of one group, which is wiped. The variant must be available.
//
// Stack: that work area, 64 bytes, and the variant's frames.
void run_blockwise(BlockwiseVariant variant, const BlockwiseBlocks& call) noexcept;

// What run_blockwise does, for any entry point of a variant's form:
// entry(group) on each group of call's blocks, all of each in its input.
template <typename Entry>
void run_groups(const BlockwiseBlocks& call, Entry&& entry) noexcept {
    BlockwiseBlocks group = call;
    group.last_block = nullptr;
    for (std::size_t done = 0; done < call.blocks; done += blockwise_group_blocks) {
        const std::size_t left = call.blocks - done;
        group.input = call.input + 8 * done;
        group.output = call.output + 8 * done;
        group.blocks = left < blockwise_group_blocks ? left : blockwise_group_blocks;
        if (call.last_block == nullptr || left > blockwise_group_blocks) {
            entry(group);
            continue;
        }
        // The last group, its last block read apart: together in one place,
        // its results straight to output.
        unsigned char together[blockwise_group_blocks * 8];
        const std::size_t in_input = 8 * (group.blocks - 1);
        std::memcpy(together, group.input, in_input);
        std::memcpy(together + in_input, call.last_block, 8);
        group.input = together;
        entry(group);
        wipe(together, 8 * group.blocks);
    }
}

}  // namespace ri3zed
