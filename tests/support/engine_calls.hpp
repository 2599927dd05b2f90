#pragma once

// The one place the tests call the DES engines' own entry points: key
// preparation, and one variant of either engine run on a call's blocks under
// a call's keys, on its own or through the ECB walker. A change of the
// engines' entry points is a change of this file alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "des_operations.hpp"
#include "hex.hpp"
#include "transform/des/bitsliced/bitsliced_des.hpp"
#include "transform/des/blockwise/blockwise_des.hpp"
#include "transform/ecb_walker.hpp"

namespace ri3zed::test {

// One engine: a variant of the blockwise DES or of the bitsliced one.
struct Engine {
    std::string name;  // blockwise_portable, ..., bitsliced_avx512
    bool bitsliced;
    BlockwiseVariant blockwise;  // when not bitsliced
    BitslicedVariant variant;    // when bitsliced
};

inline Engine blockwise_engine(BlockwiseVariant variant) {
    return {"blockwise_" + std::string(name_of(variant)), false, variant,
            BitslicedVariant::portable};
}

inline Engine bitsliced_engine(BitslicedVariant variant) {
    return {"bitsliced_" + std::string(name_of(variant)), true, BlockwiseVariant::portable,
            variant};
}

// Every variant of each engine that this build has, the blockwise ones first.
inline std::vector<Engine> build_engines() {
    std::vector<Engine> found;
    for (const BlockwiseVariant variant : blockwise_variants) {
        found.push_back(blockwise_engine(variant));
    }
    for (const BitslicedVariant variant : bitsliced_variants) {
        found.push_back(bitsliced_engine(variant));
    }
    return found;
}

inline bool available(const Engine& engine) {
    return engine.bitsliced ? bitsliced_variant_available(engine.variant)
                            : blockwise_variant_available(engine.blockwise);
}

// The blocks the engine works on at once: where its boundaries are.
inline std::size_t group_blocks(const Engine& engine) {
    return engine.bitsliced ? bitsliced_batch_blocks(engine.variant) : blockwise_group_blocks;
}

// key's round keys as the blockwise variant's own key preparation makes them.
inline BlockwiseKey blockwise_round_keys(BlockwiseVariant variant, const Bytes& key) {
    BlockwiseKey prepared{};
    prepare_blockwise_key(variant, prepared, key.data());
    return prepared;
}

namespace engine_calls_detail {

// Both keys in the engine's form, then one call of the engine; single DES
// gets no second key, which it must not read.
template <typename Key, typename Prepare, typename Run>
void run_prepared(Prepare prepare, Run run, const Operation& operation,
                  const unsigned char* first_key, const unsigned char* second_key,
                  const unsigned char* input, unsigned char* output, std::size_t blocks,
                  const unsigned char* last_block) {
    Key first{};
    Key second{};
    prepare(first, first_key);
    if (operation.triple) prepare(second, second_key);
    run(DesBlocks<Key>{operation.operation, &first, operation.triple ? &second : nullptr, input,
                       output, blocks, last_block});
}

}  // namespace engine_calls_detail

// The engine's entry point on blocks whole blocks of input into output (the
// same buffer, or one apart from it), under the two keys (the second read by
// triple DES only); last_block, where given, is read in place of the last
// block of input.
inline void run_engine_blocks(const Engine& engine, const Operation& operation,
                              const unsigned char* first_key, const unsigned char* second_key,
                              const unsigned char* input, unsigned char* output, std::size_t blocks,
                              const unsigned char* last_block = nullptr) {
    using engine_calls_detail::run_prepared;
    if (engine.bitsliced) {
        run_prepared<BitslicedKey>(
            [](BitslicedKey& prepared, const unsigned char* key) {
                prepare_bitsliced_key(prepared, key);
            },
            [&](const BitslicedBlocks& call) { run_bitsliced(engine.variant, call); }, operation,
            first_key, second_key, input, output, blocks, last_block);
    } else {
        run_prepared<BlockwiseKey>(
            [&](BlockwiseKey& prepared, const unsigned char* key) {
                prepare_blockwise_key(engine.blockwise, prepared, key);
            },
            [&](const BlockwiseBlocks& call) { run_blockwise(engine.blockwise, call); }, operation,
            first_key, second_key, input, output, blocks, last_block);
    }
}

// The engine through the ECB walker, as a transform runs it: length bytes of
// input, a final partial block completed with the operation's pad byte,
// into output (rounded up to whole blocks).
inline void run_engine_walked(const Engine& engine, const Operation& operation,
                              const unsigned char* first_key, const unsigned char* second_key,
                              const unsigned char* input, std::size_t length,
                              unsigned char* output) {
    walk_ecb(input, static_cast<std::int32_t>(length), output, operation.pad_byte,
             [&](const EcbBlocks& blocks) {
                 run_engine_blocks(engine, operation, first_key, second_key, blocks.input,
                                   blocks.output, blocks.blocks, blocks.last_block);
             });
}

}  // namespace ri3zed::test
