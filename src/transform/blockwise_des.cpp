#include "transform/blockwise_des.hpp"

#include <atomic>

#include "platform/processor.hpp"

namespace ri3zed {
namespace {

// The fastest variant the processor runs, asked at the first call rather
// than by a constructor (nothing runs at load time). A build for a processor
// without x86's vector extensions hears no (platform/processor.hpp).
BlockwiseVariant detect_fastest_variant() noexcept {
    const ProcessorFeatures features = processor_features();
    if (features.avx512_bit_and_byte_shuffles) return BlockwiseVariant::avx512;
    if (features.avx2) return BlockwiseVariant::avx2;
    if (features.ssse3) return BlockwiseVariant::ssse3;
    return BlockwiseVariant::portable;
}

// The variant once found, or -1; every thread that finds it finds the same,
// so a race only repeats the question.
constinit std::atomic<int> fastest_variant{-1};

}  // namespace

BlockwiseVariant fastest_blockwise_variant() noexcept {
    int found = fastest_variant.load(std::memory_order_relaxed);
    if (found < 0) {
        found = static_cast<int>(detect_fastest_variant());
        fastest_variant.store(found, std::memory_order_relaxed);
    }
    return static_cast<BlockwiseVariant>(found);
}

bool blockwise_variant_available(BlockwiseVariant variant) noexcept {
    return static_cast<int>(variant) <= static_cast<int>(fastest_blockwise_variant());
}

void prepare_blockwise_key(BlockwiseVariant variant, BlockwiseKey& prepared,
                           const unsigned char* key) noexcept {
    switch (variant) {
        case BlockwiseVariant::avx512:
            prepare_blockwise_key_avx512(prepared, key);
            return;
        case BlockwiseVariant::avx2:
            prepare_blockwise_key_avx2(prepared, key);
            return;
        case BlockwiseVariant::ssse3:
            prepare_blockwise_key_ssse3(prepared, key);
            return;
        default:
            prepare_blockwise_key_portable(prepared, key);
            return;
    }
}

void run_blockwise(BlockwiseVariant variant, const BlockwiseBlocks& call) noexcept {
    BlockwiseBlocks group = call;
    for (std::size_t done = 0; done < call.blocks; done += blockwise_group_blocks) {
        const std::size_t left = call.blocks - done;
        group.input = call.input + 8 * done;
        group.output = call.output + 8 * done;
        group.blocks = left < blockwise_group_blocks ? left : blockwise_group_blocks;
        switch (variant) {
            case BlockwiseVariant::avx512:
                blockwise_blocks_avx512(group);
                break;
            case BlockwiseVariant::avx2:
                blockwise_blocks_avx2(group);
                break;
            case BlockwiseVariant::ssse3:
                blockwise_blocks_ssse3(group);
                break;
            default:
                blockwise_blocks_portable(group);
                break;
        }
    }
}

}  // namespace ri3zed
