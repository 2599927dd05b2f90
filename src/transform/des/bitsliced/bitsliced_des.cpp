/*
 * Picks the bitsliced DES variant for the running processor and hands calls to it. Processor
 * features are turned into a rank in bitsliced_variants, and both the choice of the fastest
 * variant and the availability test rest on that one rank. Running a call is a separate step that
 * does not look at the processor again, so callers settle on an available variant first.
 */
#include "transform/des/bitsliced/bitsliced_des.hpp"

#include <cstring>

#include "platform/processor.hpp"

namespace ri3zed {
namespace {

// Whether the processor runs the variant.
bool processor_runs(BitslicedVariant variant, const ProcessorFeatures& features) noexcept {
    switch (variant) {
        case BitslicedVariant::sse2:
            return features.sse2;
        case BitslicedVariant::avx2:
            return features.avx2;
        case BitslicedVariant::avx512:
            return features.avx512;
        case BitslicedVariant::neon:
            return features.neon;
        case BitslicedVariant::neon_sha3:
            return features.neon_sha3;
        default:
            // Portable lands here: it works on plain 64-bit integers and needs no processor
            // feature.
            return true;
    }
}

// The rank of the widest variant the build has and the processor runs.
std::size_t widest_available_rank() noexcept {
    const ProcessorFeatures features = processor_features();
    return fastest_rank(bitsliced_variants, [&features](BitslicedVariant variant) {
        return processor_runs(variant, features);
    });
}

// The variant's own entry point, called directly rather than through a
// pointer; a variant of another processor family is never named.
void run_variant(BitslicedVariant variant, const BitslicedBlocks& call) noexcept {
    using enum BitslicedVariant;
    switch (variant) {
        case sse2:
            // When the variant is not built, the discarded call needs no definition at link time,
            // and control breaks out to the portable engine below.
            if constexpr (bitsliced_variant_built(sse2)) return bitsliced_blocks_sse2(call);
            break;
        case avx2:
            if constexpr (bitsliced_variant_built(avx2)) return bitsliced_blocks_avx2(call);
            break;
        case avx512:
            if constexpr (bitsliced_variant_built(avx512)) return bitsliced_blocks_avx512(call);
            break;
        case neon:
            if constexpr (bitsliced_variant_built(neon)) return bitsliced_blocks_neon(call);
            break;
        case neon_sha3:
            if constexpr (bitsliced_variant_built(neon_sha3)) {
                return bitsliced_blocks_neon_sha3(call);
            }
            break;
        default:
            break;
    }
    bitsliced_blocks_portable(call);
}

}  // namespace

BitslicedVariant fastest_bitsliced_variant() noexcept {
    return bitsliced_variants[widest_available_rank()];
}

bool bitsliced_variant_available(BitslicedVariant variant) noexcept {
    // The built test must come first, as a rank exists only for listed variants. With AVX2 widest
    // on x86 (rank 2), sse2 (rank 1) passes and avx512 (rank 3) does not.
    return bitsliced_variant_built(variant) && bitsliced_rank(variant) <= widest_available_rank();
}

void prepare_bitsliced_key(BitslicedKey& prepared, const unsigned char* key) noexcept {
    // Copies 8 bytes, so key must have that many readable; round keys are picked from them later,
    // during the call.
    std::memcpy(prepared.bytes, key, sizeof prepared.bytes);
}

void run_bitsliced(BitslicedVariant variant, const BitslicedBlocks& call) noexcept {
    run_variant(variant, call);
}

}  // namespace ri3zed
