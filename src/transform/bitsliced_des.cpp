#include "transform/bitsliced_des.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/processor.hpp"

namespace ri3zed {
namespace {

constexpr std::size_t max_batch_blocks = 512;

// The widest variant the processor runs, asked at the first call rather than
// by a constructor (nothing runs at load time). A build for a processor
// without x86's vector extensions hears no to each (platform/processor.hpp).
BitslicedVariant detect_widest_variant() noexcept {
    const ProcessorFeatures features = processor_features();
    if (features.avx512) return BitslicedVariant::avx512;
    if (features.avx2) return BitslicedVariant::avx2;
    if (features.sse2) return BitslicedVariant::sse2;
    return BitslicedVariant::portable;
}

// The widest variant once found, or -1; every thread that finds it finds the
// same, so a race only repeats the question.
constinit std::atomic<int> widest_variant{-1};

int widest_available() noexcept {
    int found = widest_variant.load(std::memory_order_relaxed);
    if (found < 0) {
        found = static_cast<int>(detect_widest_variant());
        widest_variant.store(found, std::memory_order_relaxed);
    }
    return found;
}

// The variant's own entry point, called directly rather than through a
// pointer.
void run_variant(BitslicedVariant variant, const BitslicedBatches& batches) noexcept {
    switch (variant) {
        case BitslicedVariant::sse2:
            bitsliced_batches_sse2(batches);
            return;
        case BitslicedVariant::avx2:
            bitsliced_batches_avx2(batches);
            return;
        case BitslicedVariant::avx512:
            bitsliced_batches_avx512(batches);
            return;
        default:
            bitsliced_batches_portable(batches);
            return;
    }
}

}  // namespace

BitslicedVariant fastest_bitsliced_variant() noexcept {
    return static_cast<BitslicedVariant>(
        std::min(widest_available(), static_cast<int>(widest_chosen_variant)));
}

bool bitsliced_variant_available(BitslicedVariant variant) noexcept {
    return static_cast<int>(variant) <= widest_available();
}

std::size_t bitsliced_batch_blocks(BitslicedVariant variant) noexcept {
    switch (variant) {
        case BitslicedVariant::sse2:
            return 128;
        case BitslicedVariant::avx2:
            return 256;
        case BitslicedVariant::avx512:
            return max_batch_blocks;
        default:
            return 64;
    }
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
