#pragma once

// The AVX-512 variant's engine and circuits on 512-bit words, built without
// AVX-512 so that Valgrind can run it (avx512_logic.cpp says what that does
// and does not show). Any number of blocks, as the variants' own entry points
// take them; needs AVX2.

#include "transform/des/bitsliced/bitsliced_des.hpp"
#include "transform/des/blockwise/blockwise_des.hpp"

namespace ri3zed::test {

void avx512_logic_batches(const BitslicedBlocks& call) noexcept;

}  // namespace ri3zed::test

// The blockwise AVX-512 variant's source on emulated instructions
// (blockwise_avx512_logic.cpp): its key preparation and its entry point.
namespace ri3zed {

void prepare_blockwise_key_avx512_logic(BlockwiseKey& prepared, const unsigned char* key) noexcept;
void blockwise_blocks_avx512_logic(const BlockwiseBlocks& call) noexcept;

}  // namespace ri3zed
