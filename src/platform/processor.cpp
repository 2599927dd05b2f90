// The one kept answer of what the processor has. A race between threads'
// first calls only asks twice: every thread finds the same.

#include <atomic>

#include "platform/processor.hpp"

namespace ri3zed {
namespace {

// The features as bits, with known set once they have been asked.
enum : unsigned {
    known = 1u << 0,
    sse2 = 1u << 1,
    ssse3 = 1u << 2,
    avx2 = 1u << 3,
    avx512 = 1u << 4,
    avx512_bit_and_byte_shuffles = 1u << 5,
    neon = 1u << 6,
    neon_sha3 = 1u << 7,
};

constexpr unsigned bit_if(bool has, unsigned bit) noexcept { return has ? bit : 0; }

unsigned to_bits(const ProcessorFeatures& features) noexcept {
    return known | bit_if(features.sse2, sse2) | bit_if(features.ssse3, ssse3) |
           bit_if(features.avx2, avx2) | bit_if(features.avx512, avx512) |
           bit_if(features.avx512_bit_and_byte_shuffles, avx512_bit_and_byte_shuffles) |
           bit_if(features.neon, neon) | bit_if(features.neon_sha3, neon_sha3);
}

ProcessorFeatures from_bits(unsigned bits) noexcept {
    ProcessorFeatures features;
    features.sse2 = (bits & sse2) != 0;
    features.ssse3 = (bits & ssse3) != 0;
    features.avx2 = (bits & avx2) != 0;
    features.avx512 = (bits & avx512) != 0;
    features.avx512_bit_and_byte_shuffles = (bits & avx512_bit_and_byte_shuffles) != 0;
    features.neon = (bits & neon) != 0;
    features.neon_sha3 = (bits & neon_sha3) != 0;
    return features;
}

constinit std::atomic<unsigned> kept{0};

}  // namespace

ProcessorFeatures processor_features() noexcept {
    unsigned bits = kept.load(std::memory_order_relaxed);
    if (bits == 0) {
        bits = to_bits(ask_processor_features());
        kept.store(bits, std::memory_order_relaxed);
    }
    return from_bits(bits);
}

}  // namespace ri3zed
