#include "transform/spill_wipe.hpp"

#include <cstddef>
#include <cstdint>

#include "platform/architecture.hpp"
#include "platform/platform.hpp"

namespace ri3zed {
namespace {

constexpr bool spills_secrets = architecture == Architecture::x86_32 ||
                                architecture == Architecture::s390x ||
                                architecture == Architecture::other;

// How deep the engines' frames go below the pair's, in the builds that spill
// (GCC 12, -O3): measured as the deepest byte a call wrote in a stack filled
// with a pattern, less the pair's own frames, with 64 bytes or more to
// spare. i386: the blockwise DES's frames grow with the blocks of a group
// for the AVX2 and AVX-512 variants (their halves are in memory), and the
// bitsliced engine's hold its work area, which it wipes itself, and the
// spill slots of its circuits. s390x, whose frames each hold a register
// save area of 160 bytes, and RISC-V run the portable variants.
[[maybe_unused]] constexpr std::size_t blockwise_frames(BlockwiseVariant variant,
                                                        std::int32_t blocks) noexcept {
    if constexpr (architecture == Architecture::x86_32) {
        const auto group = static_cast<std::size_t>(blocks < 8 ? blocks : 8);
        switch (variant) {
            case BlockwiseVariant::avx512:
                return 448 + 128 * group;
            case BlockwiseVariant::avx2:
                return group == 1 ? 768 : group == 2 ? 960 : group == 3 ? 1088 : 1216;
            default:
                return 704;
        }
    } else if constexpr (architecture == Architecture::s390x) {
        return 2560;
    } else {
        return 1280;
    }
}

[[maybe_unused]] constexpr std::size_t bitsliced_frames(BitslicedVariant variant) noexcept {
    if constexpr (architecture == Architecture::x86_32) {
        switch (variant) {
            case BitslicedVariant::avx512:
                return 13056;
            case BitslicedVariant::avx2:
                return 10240;
            case BitslicedVariant::sse2:
                return 5376;
            default:
                return 5632;
        }
    } else if constexpr (architecture == Architecture::s390x) {
        return 10240;
    } else {
        return 3584;
    }
}

// A frame of bytes, wiped, where the engines' frames were. (Only the builds
// that spill call these.)
[[maybe_unused, gnu::noinline]] void wipe_frames(std::size_t bytes) noexcept {
    auto* frames = static_cast<unsigned char*>(__builtin_alloca(bytes));
    wipe(frames, bytes);
}

}  // namespace

void wipe_engine_spills(const CallPlan& plan, BlockwiseVariant blockwise) noexcept {
    if constexpr (spills_secrets) {
        std::size_t deepest = 0;
        for (std::int32_t part = 0; part < plan.bitsliced_parts; ++part) {
            const std::size_t frames = bitsliced_frames(plan.bitsliced[part].variant);
            if (frames > deepest) deepest = frames;
        }
        if (plan.blockwise_blocks > 0) {
            const std::size_t frames = blockwise_frames(blockwise, plan.blockwise_blocks);
            if (frames > deepest) deepest = frames;
        }
        wipe_frames(deepest);
    }
}

void wipe_key_preparation_spills(BlockwiseVariant blockwise) noexcept {
    // A key preparation's frames are shallower than a group's.
    if constexpr (spills_secrets) wipe_frames(blockwise_frames(blockwise, 1));
}

}  // namespace ri3zed
