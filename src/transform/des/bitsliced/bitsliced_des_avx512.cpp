// The bitsliced engine on 512-bit words, 512 blocks a batch, its gates
// three-input functions (vpternlogq). Built with AVX-512 Foundation
// (src/CMakeLists.txt); runs only once the processor and the operating
// system have been seen to support it.

#include <cstdint>

#include "transform/des/bitsliced/bitsliced_des_engine.hpp"

namespace ri3zed {

using Word512 = std::uint64_t __attribute__((vector_size(64)));

void bitsliced_blocks_avx512(const BitslicedBlocks& call) noexcept {
    bitsliced::run_batches<bitsliced::GateSet::ternary, Word512>(call);
}

}  // namespace ri3zed
