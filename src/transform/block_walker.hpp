#pragma once

#include <cstdint>
#include <cstring>

#include "common/wipe.hpp"

namespace ri3zed {

inline constexpr std::int32_t block_size = 8;

// 8 * (length div 8), plus 8 when length mod 8 is not 0.
constexpr std::int32_t output_length(std::int32_t length) noexcept {
    return (length + (block_size - 1)) / block_size * block_size;
}

// The one ECB walk behind every transform. Each block, full or partial, is
// copied into a call-local working block before the operation runs on it,
// so output may equal input (in place). The operation,
// operation(working_block, result), writes its 8 result bytes straight to
// the output: the cipher stores its result a byte at a time, and copying it
// back out of the working block would reload those bytes as one word, which
// the processor cannot forward from the byte stores.
// A final partial block is completed with pad_byte. Exactly length bytes of
// input are read and exactly output_length(length) bytes of output written.
//
// The caller guarantees the buffer contract: 0 <= length <= 2^31 - 8, valid
// pointers for length > 0, and output either equal to or disjoint from input.
template <typename BlockOperation>
std::int32_t walk_blocks(const unsigned char* input, std::int32_t length, unsigned char* output,
                         unsigned char pad_byte, BlockOperation&& operation) noexcept {
    const std::size_t total = static_cast<std::size_t>(length);
    const std::size_t full_end = total - total % block_size;
    unsigned char working_block[block_size];

    for (std::size_t offset = 0; offset < full_end; offset += block_size) {
        std::memcpy(working_block, input + offset, block_size);
        operation(working_block, output + offset);
    }
    if (const std::size_t rest = total - full_end; rest > 0) {
        std::memset(working_block, pad_byte, block_size);
        std::memcpy(working_block, input + full_end, rest);
        operation(working_block, output + full_end);
    }
    wipe(working_block);
    return output_length(length);
}

}  // namespace ri3zed
