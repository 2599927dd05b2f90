// The bitsliced engine on NEON's 128-bit words with ARMv8.2's SHA3
// extension, 128 blocks a batch, its S-boxes circuits that take EOR3 and BCAX
// as well as the bit select (sbox_circuits_sha3.inc). Built for ARM64 only,
// with +sha3 (src/CMakeLists.txt); runs once the processor has been seen to
// have it.

#include <cstdint>

#include "transform/des/bitsliced/bitsliced_des_engine.hpp"

namespace ri3zed {

using Word128 = std::uint64_t __attribute__((vector_size(16)));

void bitsliced_blocks_neon_sha3(const BitslicedBlocks& call) noexcept {
    bitsliced::run_batches<bitsliced::GateSet::select_sha3, Word128>(call);
}

}  // namespace ri3zed
