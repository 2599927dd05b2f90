#pragma once

// The pairs of engine variants a call may run on: each the fastest pair on
// some processor.

#include <string>
#include <vector>

#include "transform/call_plan.hpp"

namespace ri3zed::test {

// Every pair of variants the build has and the processor runs.
inline std::vector<EngineVariants> available_pairs() {
    std::vector<EngineVariants> pairs;
    for (const BlockwiseVariant blockwise : blockwise_variants) {
        if (!blockwise_variant_available(blockwise)) continue;
        for (const BitslicedVariant bitsliced : bitsliced_variants) {
            if (bitsliced_variant_available(bitsliced)) pairs.push_back({blockwise, bitsliced});
        }
    }
    return pairs;
}

// "blockwise avx2, bitsliced avx512".
inline std::string pair_name(const EngineVariants& pair) {
    return "blockwise " + std::string(name_of(pair.blockwise)) + ", bitsliced " +
           std::string(name_of(pair.bitsliced));
}

}  // namespace ri3zed::test
