// The bitsliced engine on 128-bit words, 128 blocks a batch. Built with
// SSE2 (src/CMakeLists.txt); runs only once the processor has been seen to
// have it.

#include <cstdint>

#include "transform/des/bitsliced/bitsliced_des_engine.hpp"

namespace ri3zed {

using Word128 = std::uint64_t __attribute__((vector_size(16)));

void bitsliced_blocks_sse2(const BitslicedBlocks& call) noexcept {
    bitsliced::run_batches<bitsliced::GateSet::two_input, Word128>(call);
}

}  // namespace ri3zed
