#pragma once

// Which engine runs which blocks of a call. Calls of up to a few dozen
// blocks run on the blockwise DES; longer ones on a plan that gives the bulk
// to the widest bitsliced batches and the rest to whatever finishes it
// cheapest: narrower batches, the blockwise DES, or both. The plan weighs
// each way by counts measured per pair of variants (call_plan.cpp says
// where and how).

#include <cstdint>
#include <iterator>

#include "transform/des/bitsliced/bitsliced_des.hpp"
#include "transform/des/blockwise/blockwise_des.hpp"

namespace ri3zed {

// The variants a call runs on: the fastest the processor has, or for the
// tests any available one.
struct EngineVariants {
    BlockwiseVariant blockwise;
    BitslicedVariant bitsliced;
};

EngineVariants fastest_engine_variants() noexcept;

// The parts of a call of blocks blocks (a final partial block counted), in
// this order: bitsliced parts, widest first, each in batches of its variant
// (a part's last batch may be short), then blockwise_blocks on the
// blockwise DES.
struct CallPlan {
    struct BitslicedPart {
        BitslicedVariant variant;
        std::int32_t blocks;
    };
    BitslicedPart bitsliced[std::size(bitsliced_variants)];
    std::int32_t bitsliced_parts = 0;
    std::int32_t blockwise_blocks = 0;
};

// The most parts a plan has: one per bitsliced variant and the blockwise
// part.
inline constexpr std::size_t most_call_parts = std::size(bitsliced_variants) + 1;

CallPlan plan_call(const EngineVariants& variants, std::int32_t blocks, bool triple) noexcept;

// The call length, in blocks (a final partial block counted), from which the
// bitsliced engine takes part: below it, the blockwise DES runs the whole
// call. Never below a blockwise group and one block: a call of up to 64
// bytes stays on the blockwise DES, whose frames are a fraction of a
// bitsliced batch's work area, so that it takes little stack whatever the
// processor.
std::int32_t bitsliced_takeover_blocks(const EngineVariants& variants, bool triple) noexcept;

}  // namespace ri3zed
