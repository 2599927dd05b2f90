// The gates of 128-bit words, built with SSE2 like the SSE2 variant.

#include "gate_rate.hpp"
#include "gate_rate_kernel.hpp"

std::uint64_t ri3zed_bench::independent_gates_128(std::uint64_t rounds) noexcept {
    return and_xor_gates<12, std::uint64_t __attribute__((vector_size(16)))>(rounds);
}
