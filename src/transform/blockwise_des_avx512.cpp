// Placeholder: the AVX-512 variant is being written.
#include "transform/blockwise_des.hpp"

namespace ri3zed {

void prepare_blockwise_key_avx512(BlockwiseKey& prepared, const unsigned char* key) noexcept {
    prepare_blockwise_key_portable(prepared, key);
}

void blockwise_blocks_avx512(const BlockwiseBlocks& call) noexcept { blockwise_blocks_portable(call); }

}  // namespace ri3zed
