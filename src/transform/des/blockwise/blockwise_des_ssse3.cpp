// The blockwise DES for processors with SSSE3 but not AVX2 (Core 2 to Sandy
// Bridge and Ivy Bridge, AMD's Bulldozer family): the portable variant's
// blocks, with a key schedule of byte shuffles (blockwise_key_gather.hpp) in
// place of the portable one's rotations and masks, which a short DesEnc pays
// for at every call. Built with SSSE3 (src/CMakeLists.txt); runs only once
// the processor has been seen to support it.

#include <tmmintrin.h>

#include <cstdint>
#include <cstring>

#include "transform/des/blockwise/blockwise_des.hpp"
#include "transform/des/blockwise/blockwise_key_gather.hpp"

namespace ri3zed {
namespace {

// 64 words of 16 bits.
constexpr auto key_gathers = make_key_gathers<16>();

}  // namespace

void prepare_blockwise_key_ssse3(BlockwiseKey& prepared, const unsigned char* key) noexcept {
    // The key's 8 bytes straight into the register (movq), twice over.
    const __m128i loaded = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(key));
    const __m128i key_bytes = _mm_unpacklo_epi64(loaded, loaded);
    auto* round_keys = reinterpret_cast<unsigned char*>(prepared.round_keys);
    for (std::size_t word = 0; word < key_gathers.words; ++word) {
        const __m128i index =
            _mm_load_si128(reinterpret_cast<const __m128i*>(key_gathers.index[word]));
        const __m128i mask =
            _mm_load_si128(reinterpret_cast<const __m128i*>(key_gathers.mask[word]));
        const __m128i picked = _mm_and_si128(_mm_shuffle_epi8(key_bytes, index), mask);
        const auto bits =
            static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(picked, mask)));
        std::memcpy(round_keys + 2 * word, &bits, sizeof bits);
    }
}

void blockwise_blocks_ssse3(const BlockwiseBlocks& call) noexcept {
    blockwise_blocks_portable(call);
}

}  // namespace ri3zed
