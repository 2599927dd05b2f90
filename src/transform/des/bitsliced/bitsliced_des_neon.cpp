// The bitsliced engine on NEON's 128-bit words, 128 blocks a batch, its
// S-boxes circuits of NEON's logic instructions with the bit select
// (sbox_circuits_select.inc). Built for ARM64 only (src/CMakeLists.txt); runs
// once the processor has been seen to have Advanced SIMD.

#include <cstdint>

#include "transform/des/bitsliced/bitsliced_des_engine.hpp"

namespace ri3zed {

using Word128 = std::uint64_t __attribute__((vector_size(16)));

void bitsliced_blocks_neon(const BitslicedBlocks& call) noexcept {
    bitsliced::run_batches<bitsliced::GateSet::select, Word128>(call);
}

}  // namespace ri3zed
