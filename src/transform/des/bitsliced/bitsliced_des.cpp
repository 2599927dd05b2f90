#include "transform/des/bitsliced/bitsliced_des.hpp"

#include <cstring>

#include "platform/processor.hpp"

namespace ri3zed {
namespace {

// Whether the processor runs the variant, asked at the first call rather
// than by a constructor (nothing runs at load time).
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
            return true;
    }
}

// The rank of the widest variant the build has and the processor runs.
constinit FastestRank widest_rank;

std::size_t widest_available_rank() noexcept {
    // The processor is asked only at the first call.
    return widest_rank.get(bitsliced_variants, [](BitslicedVariant variant) {
        return processor_runs(variant, processor_features());
    });
}

// The variant's own entry point, called directly rather than through a
// pointer; a variant of another processor family is never named.
void run_variant(BitslicedVariant variant, const BitslicedBatches& batches) noexcept {
    using enum BitslicedVariant;
    switch (variant) {
        case sse2:
            if constexpr (bitsliced_variant_built(sse2)) return bitsliced_batches_sse2(batches);
            break;
        case avx2:
            if constexpr (bitsliced_variant_built(avx2)) return bitsliced_batches_avx2(batches);
            break;
        case avx512:
            if constexpr (bitsliced_variant_built(avx512)) return bitsliced_batches_avx512(batches);
            break;
        case neon:
            if constexpr (bitsliced_variant_built(neon)) return bitsliced_batches_neon(batches);
            break;
        case neon_sha3:
            if constexpr (bitsliced_variant_built(neon_sha3)) {
                return bitsliced_batches_neon_sha3(batches);
            }
            break;
        default:
            break;
    }
    bitsliced_batches_portable(batches);
}

}  // namespace

BitslicedVariant fastest_bitsliced_variant() noexcept {
    return bitsliced_variants[widest_available_rank()];
}

bool bitsliced_variant_available(BitslicedVariant variant) noexcept {
    return bitsliced_variant_built(variant) && bitsliced_rank(variant) <= widest_available_rank();
}

void prepare_bitsliced_key(BitslicedKey& prepared, const unsigned char* key) noexcept {
    std::memcpy(prepared.bytes, key, sizeof prepared.bytes);
}

void run_bitsliced(BitslicedVariant variant, DesOperation operation, const BitslicedKey& first,
                   const BitslicedKey& second, const unsigned char* input, unsigned char* output,
                   std::size_t blocks) noexcept {
    run_variant(variant, {operation, &first, &second, input, output, blocks});
}

}  // namespace ri3zed
