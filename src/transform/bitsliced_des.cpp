#include "transform/bitsliced_des.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/platform.hpp"
#include "platform/processor.hpp"

namespace ri3zed {
namespace {

constexpr std::size_t block_size = 8;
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

// Stack: the variant's work area (the rows and the halves, 128 words, and
// the two keys: 2.3 KiB for 64-bit words, 4 KiB for SSE2, 8.5 KiB for AVX2
// and 9 KiB for AVX-512, whose keys are 64-bit masks) and, here, the buffer
// for a last partial batch (4 KiB, the widest batch).
void bitsliced_ecb(BitslicedVariant variant, DesOperation operation, const BitslicedKey& first,
                   const BitslicedKey& second, const unsigned char* input, std::size_t length,
                   unsigned char* output, unsigned char pad_byte) noexcept {
    const std::size_t batch_bytes = bitsliced_batch_blocks(variant) * block_size;
    const std::size_t whole_batches = length / batch_bytes;
    if (whole_batches > 0) {
        run_variant(variant, {operation, &first, &second, input, output, whole_batches});
    }
    const std::size_t done = whole_batches * batch_bytes;
    if (const std::size_t rest = length - done; rest > 0) {
        // The rest in a batch of its own: its blocks, the partial one completed
        // with pad_byte, then zero blocks whose results are dropped.
        const std::size_t rest_output = (rest + block_size - 1) / block_size * block_size;
        unsigned char batch[max_batch_blocks * block_size];
        std::memcpy(batch, input + done, rest);
        std::memset(batch + rest, pad_byte, rest_output - rest);
        std::memset(batch + rest_output, 0, batch_bytes - rest_output);
        run_variant(variant, {operation, &first, &second, batch, batch, 1});
        std::memcpy(output + done, batch, rest_output);
        wipe(batch, batch_bytes);
    }
}

}  // namespace ri3zed
