// x86 and x86-64: CPUID says what the processor implements and XGETBV which
// register state the operating system saves on a context switch. A vector
// extension is only usable with both: a processor with AVX-512 under an
// operating system that does not save the ZMM registers would corrupt them
// at every task switch.

#include <cpuid.h>

#include "platform/processor.hpp"

namespace ri3zed {
namespace {

// The state components of XCR0 each extension needs saved.
constexpr unsigned sse_state = 1u << 1;
constexpr unsigned avx_state = 1u << 2;
constexpr unsigned opmask_state = 1u << 5;
constexpr unsigned zmm_upper_halves_state = 1u << 6;    // ZMM0-15 bits 256-511
constexpr unsigned zmm_high_registers_state = 1u << 7;  // ZMM16-31

unsigned saved_state() noexcept {
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}

constexpr bool all_of(unsigned value, unsigned bits) noexcept { return (value & bits) == bits; }

}  // namespace

ProcessorFeatures ask_processor_features() noexcept {
    ProcessorFeatures features;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return features;
    features.sse2 = (edx & bit_SSE2) != 0;
    features.ssse3 = features.sse2 && (ecx & bit_SSSE3) != 0;
    if (!all_of(ecx, bit_OSXSAVE | bit_AVX) || __get_cpuid_max(0, nullptr) < 7) return features;
    const unsigned state = saved_state();
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    features.avx2 = all_of(state, sse_state | avx_state) && (ebx & bit_AVX2) != 0;
    features.avx512 =
        features.avx2 &&
        all_of(state, opmask_state | zmm_upper_halves_state | zmm_high_registers_state) &&
        (ebx & bit_AVX512F) != 0;
    features.avx512_bit_and_byte_shuffles =
        features.avx512 && all_of(ebx, bit_AVX512BW | bit_AVX512VL) &&
        all_of(ecx, bit_AVX512VBMI | bit_AVX512BITALG | bit_GFNI);
    return features;
}

}  // namespace ri3zed
