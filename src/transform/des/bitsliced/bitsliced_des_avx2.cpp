// The bitsliced engine on 256-bit words, 256 blocks a batch. Built with AVX2
// (src/CMakeLists.txt); runs only once the processor and the operating
// system have been seen to support it.

#include <cstdint>

#include "transform/des/bitsliced/bitsliced_des_engine.hpp"

namespace ri3zed {

using Word256 = std::uint64_t __attribute__((vector_size(32)));

void bitsliced_blocks_avx2(const BitslicedBlocks& call) noexcept {
    bitsliced::run_batches<bitsliced::GateSet::two_input, Word256>(call);
}

}  // namespace ri3zed
