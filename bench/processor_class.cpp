/*
 * Turns one reading of the library's processor feature flags into a class name, a heading and a
 * yes/no list, so the three agree.
 */
#include "processor_class.hpp"

#include "platform/processor.hpp"

namespace ri3zed_bench {

ProcessorClass processor_class() {
    const ri3zed::ProcessorFeatures found = ri3zed::processor_features();
    const auto answer = [](bool present) { return present ? " yes" : " no"; };
    ProcessorClass seen{"baseline", "without SSE2", ""};
    // The leading std::string makes each + a string append; a literal and answer's char pointer
    // cannot be added.
    seen.features = std::string("SSE2") + answer(found.sse2) + ", AVX2" + answer(found.avx2) +
                    ", AVX-512F" + answer(found.avx512) + ", AVX-512 VBMI, BITALG and GFNI" +
                    answer(found.avx512_bit_and_byte_shuffles);
    // Widest first, the first match wins: with sse2, avx2 and avx512 all set, testing sse2 earlier
    // would give "sse2", not "avx512".
    if (found.avx512_bit_and_byte_shuffles) {
        seen.name = "avx512-vbmi-gfni";
        seen.title = "AVX-512 with VBMI, BITALG and GFNI (Ice Lake, Zen 4 and later)";
    } else if (found.avx512) {
        seen.name = "avx512";
        seen.title = "AVX-512 without VBMI or GFNI (Skylake-SP, Cascade Lake)";
    } else if (found.avx2) {
        seen.name = "avx2";
        seen.title = "AVX2 class, no AVX-512 (Haswell to Zen 3, Intel client cores)";
    } else if (found.sse2) {
        seen.name = "sse2";
        seen.title = "Older: SSE2, no AVX2 (Sandy Bridge and before)";
    }
    return seen;
}

}  // namespace ri3zed_bench
