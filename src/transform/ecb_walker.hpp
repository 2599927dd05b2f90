#pragma once

// The one ECB walk behind every transform. An engine is a function of whole
// blocks (transform/des/des_blocks.hpp): it runs the cipher on blocks whole
// 8-byte blocks of input into output, which may equal input (in place),
// taking any number of them at a call, in groups or batches of its own.
//
// The walker owns everything about the length: every whole block goes to an
// engine straight from the caller's buffers, and the final partial block is
// completed with pad_byte in an 8-byte working block, which the engine of
// the call's last part reads as its last block (last_block), writing that
// block's result to output like any other's. So the partial block shares
// the group or batch of the blocks before it, exactly length bytes of input
// are read and exactly output_length(length) bytes of output written; the
// working block is wiped. A call may be split into parts, each run by an
// engine of its own (the bulk in wide bitsliced batches, the rest narrower
// or blockwise).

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

// The blocks of one part, as the walker hands them to its engine: last_block
// is null, or for the last part of a call whose length is not a multiple of
// 8, the working block, which the engine reads in place of the part's last
// block of input.
struct EcbBlocks {
    const unsigned char* input;
    unsigned char* output;
    std::size_t blocks;
    const unsigned char* last_block;
};

// The walk over parts, in order: engine(part, blocks) runs part number part
// (0-based) on the EcbBlocks given. part_blocks[part] is the part's count of
// blocks, the final partial block counted in the last part's; they must add
// up to output_length(length) / 8.
//
// Stack: the working block, 8 bytes, in the frame of the caller, into which
// the walk is always inlined.
template <typename Engine>
[[gnu::always_inline]] inline std::int32_t walk_ecb_parts(
    const unsigned char* input, std::int32_t length, unsigned char* output, unsigned char pad_byte,
    const std::size_t* part_blocks, std::size_t part_count, Engine&& engine) noexcept {
    constexpr std::size_t block = block_size;
    const std::size_t total = static_cast<std::size_t>(length);
    const std::size_t rest = total % block;
    unsigned char working[block];
    if (rest != 0) {
        std::memset(working, pad_byte, block);
        std::memcpy(working, input + (total - rest), rest);
    }
    std::size_t done = 0;  // blocks
    for (std::size_t part = 0; part < part_count; ++part) {
        const bool partial = part + 1 == part_count && rest != 0;
        engine(part, EcbBlocks{input + done * block, output + done * block, part_blocks[part],
                               partial ? working : nullptr});
        done += part_blocks[part];
    }
    if (rest != 0) wipe(working, block);
    return output_length(length);
}

// The walk of a call that one engine runs whole: engine(blocks).
template <typename Engine>
[[gnu::always_inline]] inline std::int32_t walk_ecb(const unsigned char* input, std::int32_t length,
                                                    unsigned char* output, unsigned char pad_byte,
                                                    Engine&& engine) noexcept {
    const auto whole = static_cast<std::size_t>(output_length(length) / block_size);
    return walk_ecb_parts(input, length, output, pad_byte, &whole, 1,
                          [&](std::size_t, const EcbBlocks& blocks) { engine(blocks); });
}

}  // namespace ri3zed
