// The gates of 512-bit words, built with AVX-512 Foundation like the AVX-512
// variant: two-input ones (vpandq, vpxorq) and three-input ones (vpternlogq).

#include <immintrin.h>

#include "gate_rate.hpp"
#include "gate_rate_kernel.hpp"

namespace ri3zed_bench {

using Word512 = std::uint64_t __attribute__((vector_size(64)));

namespace {

// Function as vpternlogq's immediate: 0x96 is chain ^ a ^ b, 0xca the
// select chain ? a : b.
template <unsigned Function>
Word512 ternary_gate(Word512 chain, Word512 a, Word512 b) noexcept {
    return reinterpret_cast<Word512>(
        _mm512_ternarylogic_epi64(reinterpret_cast<__m512i>(chain), reinterpret_cast<__m512i>(a),
                                  reinterpret_cast<__m512i>(b), Function));
}

}  // namespace

std::uint64_t independent_gates_512(std::uint64_t rounds) noexcept {
    return and_xor_gates<12, Word512>(rounds);
}

std::uint64_t independent_ternary_gates_512(std::uint64_t rounds) noexcept {
    return independent_gates<12>(rounds, Word512{} ^ rounds, ternary_gate<0x96>, ternary_gate<0xca>,
                                 keep_in_register<Word512>);
}

}  // namespace ri3zed_bench
