// Placeholder: the portable variant is being written.
#include "transform/blockwise_des.hpp"

namespace ri3zed {

void prepare_blockwise_key_portable(BlockwiseKey& prepared, const unsigned char*) noexcept {
    prepared = BlockwiseKey{};
}

void blockwise_blocks_portable(const BlockwiseBlocks&) noexcept {}

}  // namespace ri3zed
