// The bitsliced engine on 64-bit words, 64 blocks a batch: the baseline
// every processor runs.

#include <cstdint>

#include "transform/des/bitsliced/bitsliced_des_engine.hpp"

namespace ri3zed {

void bitsliced_blocks_portable(const BitslicedBlocks& call) noexcept {
    bitsliced::run_batches<bitsliced::GateSet::two_input, std::uint64_t>(call);
}

}  // namespace ri3zed
