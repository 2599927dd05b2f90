#pragma once

// What this processor runs a cycle, for the engines bench's arithmetic
// bound on the bitsliced engine: a clock and, per word width, independent
// bitwise operations on that width's words. Each width's kernel is in its own
// file built for the instruction set of the bitsliced variant of that width
// (bench/CMakeLists.txt), so it runs the instructions the variant runs.
// Each function returns how many operations it ran; time it to get a rate.

#include <cstdint>

namespace ri3zed_bench {

// rounds x 64 register adds, each waiting on the one before: as many cycles
// as adds on every x86-64 and AArch64 core, so timed it gives the clock the
// core runs at now (0 elsewhere: no chain of known latency there).
std::uint64_t dependent_adds(std::uint64_t rounds) noexcept;

// rounds x 256 ANDs and XORs on 64-bit words, in 8 independent chains of
// 32 a round (the portable variant's word).
std::uint64_t independent_gates_64(std::uint64_t rounds) noexcept;

#if defined(RI3ZED_BENCH_WITH_VECTOR_GATES)
// rounds x 384 ANDs and XORs in 12 independent chains of 32 a round, on
// 128-bit words
// built for SSE2, 256-bit words built for AVX2 and 512-bit words built for
// AVX-512 (vpandq, vpxorq).
std::uint64_t independent_gates_128(std::uint64_t rounds) noexcept;
std::uint64_t independent_gates_256(std::uint64_t rounds) noexcept;
std::uint64_t independent_gates_512(std::uint64_t rounds) noexcept;
// rounds x 384 three-input gates (vpternlogq) in 12 independent chains of
// 32 a round, on 512-bit words.
std::uint64_t independent_ternary_gates_512(std::uint64_t rounds) noexcept;
#endif

}  // namespace ri3zed_bench
