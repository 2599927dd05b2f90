// The clock and the gates of 64-bit words, at the build's baseline like the
// portable variant.

#include "gate_rate.hpp"
#include "gate_rate_kernel.hpp"

namespace ri3zed_bench {

std::uint64_t dependent_adds(std::uint64_t rounds) noexcept {
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__)
    std::uintptr_t chain = 0;
    const std::uintptr_t one = 1;
    for (std::uint64_t round = 0; round < rounds; ++round) {
#if defined(__aarch64__)
        asm volatile(".rept 64\n\tadd %0, %0, %1\n\t.endr" : "+r"(chain) : "r"(one));
#else
        asm volatile(".rept 64\n\tadd %1, %0\n\t.endr" : "+r"(chain) : "r"(one));
#endif
    }
    return rounds * 64;
#else
    (void)rounds;
    return 0;
#endif
}

std::uint64_t independent_gates_64(std::uint64_t rounds) noexcept {
    return and_xor_gates<8, std::uint64_t>(rounds);
}

}  // namespace ri3zed_bench
