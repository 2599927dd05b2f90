/*
 * Chooses which build of the blockwise DES runs and sends key preparation and block work to it.
 * Processor features decide a rank in blockwise_variants, and that rank answers both which variant
 * is fastest and whether a given one is available. Callers then pass the variant to the key
 * preparation and to the run over the blocks, where a switch turns it into a direct call.
 */
#include "transform/des/blockwise/blockwise_des.hpp"

#include "platform/processor.hpp"

namespace ri3zed {
namespace {

// Whether the processor runs the variant.
bool processor_runs(BlockwiseVariant variant, const ProcessorFeatures& features) noexcept {
    switch (variant) {
        case BlockwiseVariant::ssse3:
            return features.ssse3;
        case BlockwiseVariant::avx2:
            return features.avx2;
        case BlockwiseVariant::avx512:
            return features.avx512_bit_and_byte_shuffles;
        case BlockwiseVariant::neon:
            return features.neon;
        // The portable variant needs no processor feature, so at least one variant passes on every
        // processor.
        default:
            return true;
    }
}

// The rank of the fastest variant the build has and the processor runs.
std::size_t fastest_available_rank() noexcept {
    const ProcessorFeatures features = processor_features();
    return fastest_rank(blockwise_variants, [&features](BlockwiseVariant variant) {
        return processor_runs(variant, features);
    });
}

// The variant's own entry point, called directly rather than through a
// pointer; a variant of another processor family is never named.
void run_group(BlockwiseVariant variant, const BlockwiseBlocks& group) noexcept {
    using enum BlockwiseVariant;
    switch (variant) {
        case ssse3:
            // The discarded branch leaves the entry point unused, so a build without that variant
            // links although the function is only declared.
            if constexpr (blockwise_variant_built(ssse3)) return blockwise_blocks_ssse3(group);
            break;
        case avx2:
            if constexpr (blockwise_variant_built(avx2)) return blockwise_blocks_avx2(group);
            break;
        case avx512:
            if constexpr (blockwise_variant_built(avx512)) return blockwise_blocks_avx512(group);
            break;
        case neon:
            if constexpr (blockwise_variant_built(neon)) return blockwise_blocks_neon(group);
            break;
        default:
            break;
    }
    blockwise_blocks_portable(group);
}

}  // namespace

BlockwiseVariant fastest_blockwise_variant() noexcept {
    return blockwise_variants[fastest_available_rank()];
}

bool blockwise_variant_available(BlockwiseVariant variant) noexcept {
    // The built check comes first because a rank exists only for variants in the list. Comparing
    // ranks relies on a processor that runs one variant running the slower ones too: with avx2
    // (rank 2) fastest, ssse3 (1) passes and avx512 (3) does not.
    return blockwise_variant_built(variant) && blockwise_rank(variant) <= fastest_available_rank();
}

void prepare_blockwise_key(BlockwiseVariant variant, BlockwiseKey& prepared,
                           const unsigned char* key) noexcept {
    using enum BlockwiseVariant;
    switch (variant) {
        case avx512:
            if constexpr (blockwise_variant_built(avx512)) {
                return prepare_blockwise_key_avx512(prepared, key);
            }
            break;
        case avx2:
            if constexpr (blockwise_variant_built(avx2)) {
                return prepare_blockwise_key_avx2(prepared, key);
            }
            break;
        case ssse3:
            if constexpr (blockwise_variant_built(ssse3)) {
                return prepare_blockwise_key_ssse3(prepared, key);
            }
            break;
        case neon:
            if constexpr (blockwise_variant_built(neon)) {
                return prepare_blockwise_key_neon(prepared, key);
            }
            break;
        default:
            break;
    }
    // Reached for portable and for a variant not built; the round keys have the same form either
    // way.
    prepare_blockwise_key_portable(prepared, key);
}

void run_blockwise(BlockwiseVariant variant, const BlockwiseBlocks& call) noexcept {
    // Twenty blocks run as groups of 8, 8 and 4; zero blocks call no entry point.
    run_groups(call, [variant](const BlockwiseBlocks& group) { run_group(variant, group); });
}

}  // namespace ri3zed
