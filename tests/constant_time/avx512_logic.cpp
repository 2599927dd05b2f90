// The AVX-512 variant's logic built without AVX-512, for the constant-time
// check. Valgrind's memcheck runs no AVX-512 instruction and hides AVX-512
// from CPUID, so the AVX-512 variant itself never runs under it. This is the
// same engine template on the same 512-bit words and gate set, so it takes
// the same three-input-gate path (GateSet::ternary) through the same S-box circuits
// and the same transposition; built for AVX2 only, each gate is the sum of
// its minterms (ternary<F>() without __AVX512F__) rather than one vpternlogq.
//
// What its check shows: the engine's code as the AVX-512 variant
// instantiates it, and its circuits, never branch on the key or the data nor
// index memory by them. What it does not show: anything of the AVX-512
// object code itself (bitsliced_des_avx512.cpp as compiled, its
// vpternlogq gates, register allocation and spills), which no run under
// memcheck reaches.

#include "avx512_logic.hpp"

#include <cstdint>

#include "transform/des/bitsliced/bitsliced_des_engine.hpp"

namespace ri3zed::test {

using Word512 = std::uint64_t __attribute__((vector_size(64)));

void avx512_logic_batches(const BitslicedBlocks& call) noexcept {
    bitsliced::run_batches<bitsliced::GateSet::ternary, Word512>(call);
}

}  // namespace ri3zed::test
