#pragma once

// The AVX-512 instructions the blockwise AVX-512 variant is written in,
// emulated in plain C++ under the intrinsics' own names, so that the
// variant's source builds without AVX-512 and Valgrind, which runs no
// AVX-512, can check it (blockwise_avx512_logic.cpp). Each emulation does
// what the instruction does, on the instruction's operands, in constant
// time itself: a byte chosen by index is found by looking at every byte and
// keeping the one whose place matches, never by reading at the index. What
// memcheck sees is then the variant's own use of the instructions: whether
// anything it does with a key or the data outside them branches or makes an
// address. That the instructions themselves take the same time whatever
// their operands is the processor's part, not this check's.
//
// Only the blockwise variant's stand-in includes this, in place of
// src/transform/des/blockwise/avx512_instructions.hpp; nothing else in its translation
// unit may include <immintrin.h>.

#include <cstdint>
#include <cstring>

namespace {

struct alignas(64) __m512i {
    std::uint8_t byte[64];
};
struct alignas(16) __m128i {
    std::uint8_t byte[16];
};
using __mmask64 = unsigned long long;
using __mmask8 = unsigned char;

inline std::uint64_t lane_of(const __m512i& v, int lane) {
    std::uint64_t word;
    std::memcpy(&word, v.byte + 8 * lane, sizeof word);
    return word;
}

// 0xFF when a equals b, else 0, without a branch (a, b < 256).
inline std::uint8_t equal_mask(unsigned a, unsigned b) {
    const unsigned difference = a ^ b;
    return static_cast<std::uint8_t>(0u - (((difference - 1u) >> 8) & 1u));
}

// 0xFF when bit i of k is set, else 0.
inline std::uint8_t bit_mask(__mmask64 k, int i) {
    return static_cast<std::uint8_t>(0u - static_cast<unsigned>((k >> i) & 1u));
}

inline __m512i _mm512_load_si512(const void* from) {
    __m512i v;
    std::memcpy(v.byte, from, sizeof v.byte);
    return v;
}

inline __m512i _mm512_set1_epi64(long long value) {
    __m512i v;
    for (int lane = 0; lane < 8; ++lane) std::memcpy(v.byte + 8 * lane, &value, 8);
    return v;
}

// The low 8 bytes from memory, the high 8 zero.
inline __m128i _mm_loadl_epi64(const __m128i* from) {
    __m128i v{};
    std::memcpy(v.byte, from, 8);
    return v;
}

// The low lane of a in every lane whose bit of k is set, zero elsewhere.
inline __m512i _mm512_maskz_broadcastq_epi64(__mmask8 k, __m128i a) {
    __m512i v;
    for (int lane = 0; lane < 8; ++lane) {
        for (int i = 0; i < 8; ++i) v.byte[8 * lane + i] = a.byte[i] & bit_mask(k, lane);
    }
    return v;
}

inline __m512i _mm512_setzero_si512() { return __m512i{}; }

inline __m512i _mm512_xor_si512(__m512i a, __m512i b) {
    for (int i = 0; i < 64; ++i) a.byte[i] ^= b.byte[i];
    return a;
}

// Bit (a << 2 | b << 1 | c) of function is the result for those bits.
inline __m512i _mm512_ternarylogic_epi64(__m512i a, __m512i b, __m512i c, int function) {
    __m512i result{};
    for (int i = 0; i < 64; ++i) {
        for (int minterm = 0; minterm < 8; ++minterm) {
            const std::uint8_t chosen = bit_mask(static_cast<__mmask64>(function), minterm);
            const std::uint8_t x =
                (minterm & 4) ? a.byte[i] : static_cast<std::uint8_t>(~a.byte[i]);
            const std::uint8_t y =
                (minterm & 2) ? b.byte[i] : static_cast<std::uint8_t>(~b.byte[i]);
            const std::uint8_t z =
                (minterm & 1) ? c.byte[i] : static_cast<std::uint8_t>(~c.byte[i]);
            result.byte[i] |= static_cast<std::uint8_t>(x & y & z & chosen);
        }
    }
    return result;
}

// vpermt2b with zero-masking: byte i is byte (index[i] & 127) of a then b,
// where bit i of k is set.
inline __m512i _mm512_maskz_permutex2var_epi8(__mmask64 k, __m512i a, __m512i index, __m512i b) {
    __m512i result{};
    for (int i = 0; i < 64; ++i) {
        const unsigned wanted = index.byte[i] & 127u;
        std::uint8_t found = 0;
        for (unsigned place = 0; place < 128; ++place) {
            const std::uint8_t entry = place < 64 ? a.byte[place] : b.byte[place - 64];
            found |= static_cast<std::uint8_t>(entry & equal_mask(wanted, place));
        }
        result.byte[i] = static_cast<std::uint8_t>(found & bit_mask(k, i));
    }
    return result;
}

// vpermb with zero-masking: byte i is byte (index[i] & 63) of bytes.
inline __m512i _mm512_maskz_permutexvar_epi8(__mmask64 k, __m512i index, __m512i bytes) {
    __m512i result{};
    for (int i = 0; i < 64; ++i) {
        const unsigned wanted = index.byte[i] & 63u;
        std::uint8_t found = 0;
        for (unsigned place = 0; place < 64; ++place) {
            found |= static_cast<std::uint8_t>(bytes.byte[place] & equal_mask(wanted, place));
        }
        result.byte[i] = static_cast<std::uint8_t>(found & bit_mask(k, i));
    }
    return result;
}

// gf2p8affineqb: bit j of byte i is the parity of x's byte i and byte
// 7 - j of A's 64-bit lane, XORed with bit j of constant.
inline __m512i _mm512_gf2p8affine_epi64_epi8(__m512i x, __m512i a, int constant) {
    __m512i result{};
    for (int i = 0; i < 64; ++i) {
        const int lane = i / 8;
        std::uint8_t byte = 0;
        for (int j = 0; j < 8; ++j) {
            unsigned parity = a.byte[8 * lane + 7 - j] & x.byte[i];
            parity ^= parity >> 4;
            parity ^= parity >> 2;
            parity ^= parity >> 1;
            byte |= static_cast<std::uint8_t>(
                ((parity ^ (static_cast<unsigned>(constant) >> j)) & 1u) << j);
        }
        result.byte[i] = byte;
    }
    return result;
}

// vpshufbitqmb with a write mask: bit i is bit (index[i] & 63) of the
// 64-bit lane of bits that byte i is in, where bit i of k is set.
inline __mmask64 _mm512_mask_bitshuffle_epi64_mask(__mmask64 k, __m512i bits, __m512i index) {
    __mmask64 result = 0;
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t bit = (lane_of(bits, i / 8) >> (index.byte[i] & 63u)) & 1u;
        result |= (bit & (k >> i)) << i;
    }
    return result;
}

// vmovdqu8 with zero-masking.
inline __m512i _mm512_maskz_mov_epi8(__mmask64 k, __m512i a) {
    for (int i = 0; i < 64; ++i) a.byte[i] = static_cast<std::uint8_t>(a.byte[i] & bit_mask(k, i));
    return a;
}

// vpsadbw: each 64-bit lane's sum of its bytes' absolute differences.
inline __m512i _mm512_sad_epu8(__m512i a, __m512i b) {
    __m512i result{};
    for (int lane = 0; lane < 8; ++lane) {
        std::uint64_t sum = 0;
        for (int j = 0; j < 8; ++j) {
            const int difference = a.byte[8 * lane + j] - b.byte[8 * lane + j];
            const int sign = difference >> 31;
            sum += static_cast<std::uint64_t>((difference ^ sign) - sign);
        }
        std::memcpy(result.byte + 8 * lane, &sum, sizeof sum);
    }
    return result;
}

inline __mmask64 _kor_mask64(__mmask64 a, __mmask64 b) { return a | b; }
inline __mmask64 _load_mask64(__mmask64* from) { return *from; }
inline void _store_mask64(__mmask64* to, __mmask64 k) { *to = k; }

}  // namespace
