#include "transform/transforms.hpp"

#include <cstddef>
#include <cstdint>

#include "platform/platform.hpp"
#include "transform/spill_wipe.hpp"

namespace ri3zed {
namespace {

constexpr unsigned char single_des_pad_byte = 0x00;
constexpr unsigned char triple_des_pad_byte = 0x20;

// The call's blocks, a final partial block counted.
std::int32_t blocks_of(std::int32_t length) noexcept { return output_length(length) / block_size; }

// What a pair hands the walk: the operation, its pad byte and its keys, in
// the forms the call's engines take (a PreparedKey holds both; a short call
// takes the blockwise one alone). Single DES passes its one key twice.
template <typename Key>
struct PairCall {
    DesOperation operation;
    unsigned char pad_byte;
    const Key* first;
    const Key* second;
};

// The one walk of every call: the plan's parts in order, each on its
// engine. Inlined into the pairs, so that no frame of its own lies between
// theirs and the engines'.
[[gnu::always_inline]] inline std::int32_t walk_plan(
    const EngineVariants& variants, const CallPlan& plan, const PairCall<PreparedKey>& call,
    const unsigned char* input, std::int32_t length, unsigned char* output) noexcept {
    std::size_t part_blocks[most_call_parts];
    std::size_t parts = 0;
    for (std::int32_t part = 0; part < plan.bitsliced_parts; ++part) {
        part_blocks[parts++] = static_cast<std::size_t>(plan.bitsliced[part].blocks);
    }
    if (plan.blockwise_blocks > 0) {
        part_blocks[parts++] = static_cast<std::size_t>(plan.blockwise_blocks);
    }
    return walk_ecb_parts(
        input, length, output, call.pad_byte, part_blocks, parts,
        [&](std::size_t part, const EcbBlocks& blocks) {
            if (part < static_cast<std::size_t>(plan.bitsliced_parts)) {
                run_bitsliced(plan.bitsliced[part].variant,
                              {call.operation, &call.first->bitsliced, &call.second->bitsliced,
                               blocks.input, blocks.output, blocks.blocks, blocks.last_block});
            } else {
                run_blockwise(variants.blockwise,
                              {call.operation, &call.first->blockwise, &call.second->blockwise,
                               blocks.input, blocks.output, blocks.blocks, blocks.last_block});
            }
        });
}

// A call too short for the bitsliced engine (a plan all blockwise), walked
// with nothing more on the stack than it needs: the stack a short call
// takes is the blockwise DES's frames and the pair's one frame.
[[gnu::always_inline]] inline std::int32_t walk_short(const EngineVariants& variants,
                                                      const PairCall<BlockwiseKey>& call,
                                                      const unsigned char* input,
                                                      std::int32_t length,
                                                      unsigned char* output) noexcept {
    const std::int32_t written =
        walk_ecb(input, length, output, call.pad_byte, [&](const EcbBlocks& blocks) {
            run_blockwise(variants.blockwise,
                          {call.operation, call.first, call.second, blocks.input, blocks.output,
                           blocks.blocks, blocks.last_block});
        });
    CallPlan plan;
    plan.blockwise_blocks = blocks_of(length);
    wipe_engine_spills(plan, variants.blockwise);
    return written;
}

// Neither way of running a call is inlined into the pair, which would then
// hold both ways' frames.
[[gnu::noinline]] std::int32_t short_call(const EngineVariants& variants, DesOperation operation,
                                          const BlockwiseKey& first, const BlockwiseKey& second,
                                          const unsigned char* input, std::int32_t length,
                                          unsigned char* output) noexcept {
    return walk_short(variants, {operation, triple_des_pad_byte, &first, &second}, input, length,
                      output);
}

// Single DES, its key prepared for this call alone.
[[gnu::noinline]] std::int32_t short_call(const EngineVariants& variants, DesOperation operation,
                                          const unsigned char* key, const unsigned char* input,
                                          std::int32_t length, unsigned char* output) noexcept {
    BlockwiseKey prepared;
    prepare_blockwise_key(variants.blockwise, prepared, key);
    const std::int32_t written = walk_short(
        variants, {operation, single_des_pad_byte, &prepared, &prepared}, input, length, output);
    wipe(prepared);
    return written;
}

// A call on a plan of single DES, each engine's form of the key prepared
// only if the plan uses it, for this call alone.
[[gnu::noinline]] std::int32_t planned_call(const EngineVariants& variants, DesOperation operation,
                                            const unsigned char* key, const unsigned char* input,
                                            std::int32_t length, unsigned char* output) noexcept {
    const CallPlan plan = plan_call(variants, blocks_of(length), false);
    PreparedKey prepared;
    prepare_bitsliced_key(prepared.bitsliced, key);
    if (plan.blockwise_blocks > 0)
        prepare_blockwise_key(variants.blockwise, prepared.blockwise, key);
    const std::int32_t written =
        walk_plan(variants, plan, {operation, single_des_pad_byte, &prepared, &prepared}, input,
                  length, output);
    wipe(prepared);
    wipe_engine_spills(plan, variants.blockwise);
    return written;
}

// The same for triple DES, under keys the key store prepared.
[[gnu::noinline]] std::int32_t planned_call(const EngineVariants& variants, DesOperation operation,
                                            const PreparedKey& first, const PreparedKey& second,
                                            const unsigned char* input, std::int32_t length,
                                            unsigned char* output) noexcept {
    const CallPlan plan = plan_call(variants, blocks_of(length), true);
    const std::int32_t written = walk_plan(
        variants, plan, {operation, triple_des_pad_byte, &first, &second}, input, length, output);
    wipe_engine_spills(plan, variants.blockwise);
    return written;
}

}  // namespace

void prepare_key(PreparedKey& prepared, const unsigned char* key,
                 BlockwiseVariant variant) noexcept {
    prepare_blockwise_key(variant, prepared.blockwise, key);
    prepare_bitsliced_key(prepared.bitsliced, key);
    wipe_key_preparation_spills(variant);
}

std::int32_t single_des_on(const EngineVariants& variants, const unsigned char* input,
                           std::int32_t length, unsigned char* output, const unsigned char* key,
                           DesOperation operation) noexcept {
    const std::int32_t blocks = blocks_of(length);
    if (blocks < bitsliced_takeover_blocks(variants, false)) {
        return short_call(variants, operation, key, input, length, output);
    }
    return planned_call(variants, operation, key, input, length, output);
}

std::int32_t triple_des_on(const EngineVariants& variants, const unsigned char* input,
                           std::int32_t length, unsigned char* output, const PreparedKey& first,
                           const PreparedKey& second, DesOperation operation) noexcept {
    const std::int32_t blocks = blocks_of(length);
    if (blocks < bitsliced_takeover_blocks(variants, true)) {
        return short_call(variants, operation, first.blockwise, second.blockwise, input, length,
                          output);
    }
    return planned_call(variants, operation, first, second, input, length, output);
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
