#pragma once

// The one ECB walk behind every transform. An engine is a function of whole
// blocks: engine(input, output, blocks) runs the cipher on blocks whole
// 8-byte blocks of input into output, which may equal input (in place). It
// works in groups of group_blocks blocks (a bitsliced batch, say) and takes
// any number of them at a call; a short last group costs it a whole one.
//
// The walker owns everything about the length: it hands the engine every
// whole block straight from the caller's buffers, and the last group (its
// whole blocks and the final partial block, completed with pad_byte) from a
// working area on the stack, so that the partial block shares the group of
// the blocks before it. Exactly length bytes of input are read and exactly
// output_length(length) bytes of output written; the working area is wiped.
// A call may be split into parts, each run by an engine of its own (the
// bulk in wide bitsliced batches, the rest narrower or blockwise): the
// partial block then goes with the last part.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.hpp"

namespace ri3zed {

inline constexpr std::int32_t block_size = 8;

// 8 * (length div 8), plus 8 when length mod 8 is not 0: what a transform of
// length bytes writes.
constexpr std::int32_t output_length(std::int32_t length) noexcept {
    return (length + (block_size - 1)) / block_size * block_size;
}

// The largest group any engine has: the widest bitsliced batch (AVX-512's).
// A build whose engines stop short of it walks with a smaller working area
// (MaxGroupBlocks).
inline constexpr std::size_t largest_group_blocks = 512;

// A call split between engines: a part of blocks blocks (the final partial
// block counted in the last part's), run in groups of group_blocks. An
// engine takes a short last group as it is (the bitsliced engine loads the
// rows it holds whole as whole words and makes up the rest with zeros).
struct EcbPart {
    std::size_t blocks;
    std::size_t group_blocks;
};

// The walk over parts, in order: engine(part, input, output, blocks) runs
// part number part (0-based) on whole blocks. Every part but the last gets
// its blocks straight from the caller's buffers; the last does too but for
// its last group, which the final partial block joins in the working area.
// The parts' blocks must add up to output_length(length) / 8.
//
// Stack: the working area, 8 bytes a block of the largest group an engine
// may have (MaxGroupBlocks), with what the engines take: 64 bytes for the
// blockwise DES, 4 KiB for the bitsliced engine.
template <std::size_t MaxGroupBlocks = largest_group_blocks, typename Engine>
std::int32_t walk_ecb_parts(const unsigned char* input, std::int32_t length, unsigned char* output,
                            unsigned char pad_byte, const EcbPart* parts, std::size_t part_count,
                            Engine&& engine) noexcept {
    static_assert(MaxGroupBlocks <= largest_group_blocks);
    constexpr std::size_t block = block_size;
    const std::size_t total = static_cast<std::size_t>(length);
    const std::size_t rest = total % block;
    std::size_t done = 0;  // blocks
    unsigned char working[MaxGroupBlocks * block];
    for (std::size_t part = 0; part < part_count; ++part) {
        const std::size_t blocks = parts[part].blocks;
        // A group larger than the working area is taken as the area's size,
        // so that the tail always fits it.
        const std::size_t group =
            parts[part].group_blocks < MaxGroupBlocks ? parts[part].group_blocks : MaxGroupBlocks;
        const bool partial = part + 1 == part_count && rest != 0;
        // The whole blocks of the last group join the partial block.
        const std::size_t whole_blocks = partial ? blocks - 1 : blocks;
        const std::size_t joining = partial ? whole_blocks % group : 0;
        const std::size_t direct = whole_blocks - joining;
        if (direct > 0) engine(part, input + done * block, output + done * block, direct);
        done += direct;
        if (!partial) continue;
        const std::size_t tail = joining * block + rest;
        const std::size_t tail_output = (joining + 1) * block;
        std::memcpy(working, input + done * block, tail);
        std::memset(working + tail, pad_byte, tail_output - tail);
        engine(part, working, working, tail_output / block);
        std::memcpy(output + done * block, working, tail_output);
        wipe(working, tail_output);
        done += tail_output / block;
    }
    return output_length(length);
}

// The walk of a call that one engine runs whole: engine(input, output,
// blocks), in groups of group_blocks.
template <std::size_t MaxGroupBlocks = largest_group_blocks, typename Engine>
std::int32_t walk_ecb(const unsigned char* input, std::int32_t length, unsigned char* output,
                      unsigned char pad_byte, std::size_t group_blocks, Engine&& engine) noexcept {
    const EcbPart whole{static_cast<std::size_t>(output_length(length) / block_size), group_blocks};
    return walk_ecb_parts<MaxGroupBlocks>(
        input, length, output, pad_byte, &whole, 1,
        [&](std::size_t, const unsigned char* from, unsigned char* to, std::size_t blocks) {
            engine(from, to, blocks);
        });
}

}  // namespace ri3zed
