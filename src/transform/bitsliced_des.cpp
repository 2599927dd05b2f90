#include "transform/bitsliced_des.hpp"

#include <atomic>
#include <cstring>

#include "platform/platform.hpp"

#if defined(RI3ZED_BITSLICED_X86)
#include <cpuid.h>
#endif

namespace ri3zed {
namespace {

constexpr std::size_t block_size = 8;
constexpr std::size_t max_batch_blocks = 256;

// What the processor supports, asked with CPUID at the first call rather
// than by a constructor (nothing runs at load time). AVX2 also needs the
// operating system to save the 256-bit registers, which XGETBV tells.
#if defined(RI3ZED_BITSLICED_X86)
bool processor_has_sse2() noexcept {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE2) != 0;
}

bool processor_has_avx2() noexcept {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
    unsigned enabled_low = 0, enabled_high = 0;
    __asm__("xgetbv" : "=a"(enabled_low), "=d"(enabled_high) : "c"(0));
    constexpr unsigned sse_and_avx_state = 0x6;
    if ((enabled_low & sse_and_avx_state) != sse_and_avx_state) return false;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & bit_AVX2) != 0;
}
#endif

BitslicedVariant detect_fastest_variant() noexcept {
#if defined(RI3ZED_BITSLICED_X86)
    if (processor_has_avx2()) return BitslicedVariant::avx2;
    if (processor_has_sse2()) return BitslicedVariant::sse2;
#endif
    return BitslicedVariant::portable;
}

// The fastest variant once found, or -1; every thread that finds it finds
// the same, so a race only repeats the question.
constinit std::atomic<int> fastest_variant{-1};

// The variant's own entry point, called directly rather than through a
// pointer.
void run_variant(BitslicedVariant variant, const BitslicedBatches& batches) noexcept {
    switch (variant) {
#if defined(RI3ZED_BITSLICED_X86)
        case BitslicedVariant::sse2:
            bitsliced_batches_sse2(batches);
            return;
        case BitslicedVariant::avx2:
            bitsliced_batches_avx2(batches);
            return;
#endif
        default:
            bitsliced_batches_portable(batches);
            return;
    }
}

}  // namespace

BitslicedVariant fastest_bitsliced_variant() noexcept {
    int found = fastest_variant.load(std::memory_order_relaxed);
    if (found < 0) {
        found = static_cast<int>(detect_fastest_variant());
        fastest_variant.store(found, std::memory_order_relaxed);
    }
    return static_cast<BitslicedVariant>(found);
}

bool bitsliced_variant_available(BitslicedVariant variant) noexcept {
    return static_cast<int>(variant) <= static_cast<int>(fastest_bitsliced_variant());
}

std::size_t bitsliced_batch_blocks(BitslicedVariant variant) noexcept {
    switch (variant) {
        case BitslicedVariant::sse2:
            return 128;
        case BitslicedVariant::avx2:
            return max_batch_blocks;
        default:
            return 64;
    }
}

void prepare_bitsliced_key(BitslicedKey& prepared, const unsigned char* key) noexcept {
    for (int bit = 0; bit < 64; ++bit) {
        const auto value = static_cast<std::uint64_t>((key[bit / 8] >> (7 - bit % 8)) & 1u);
        prepared.bit_masks[bit] = 0 - value;
    }
}

// Stack: the variant's work area (two keys, the rows and the halves: 256
// words, so 2 KiB for 64-bit words, 4 KiB for SSE2 and 8 KiB for AVX2) and,
// here, the buffer for a last partial batch (at most 2 KiB).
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
        alignas(32) unsigned char batch[max_batch_blocks * block_size];
        std::memcpy(batch, input + done, rest);
        std::memset(batch + rest, pad_byte, rest_output - rest);
        std::memset(batch + rest_output, 0, batch_bytes - rest_output);
        run_variant(variant, {operation, &first, &second, batch, batch, 1});
        std::memcpy(output + done, batch, rest_output);
        wipe(batch, batch_bytes);
    }
}

}  // namespace ri3zed
