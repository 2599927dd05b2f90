#pragma once

// The two cipher pairs in ECB over caller-owned buffers: single DES under the
// caller's key, padded with 0x00, and two-key triple DES (K1, K2, K1), padded
// with spaces. Both run on one block walker; nothing here allocates.

#include <cstdint>

#include "transform/bitsliced_des.hpp"
#include "transform/des_primitive.hpp"
#include "transform/interleaved_des.hpp"

namespace ri3zed {

inline constexpr std::int32_t block_size = 8;

// 8 * (length div 8), plus 8 when length mod 8 is not 0: what a transform of
// length bytes writes.
constexpr std::int32_t output_length(std::int32_t length) noexcept {
    return (length + (block_size - 1)) / block_size * block_size;
}

enum class CipherDirection { encrypt, decrypt };

// Each pair reads exactly length bytes of input and writes exactly
// output_length(length) bytes of output, the final partial block completed
// with the pair's pad byte, and returns output_length(length). The output is
// bare cipher blocks: decryption removes no padding.
//
// The caller guarantees the buffer contract: 0 <= length <= 2^31 - 8, valid
// pointers for length > 0, and output either equal to (in place) or disjoint
// from input. Keys point to 8 bytes each and are used exactly as they are
// (parity ignored, weak keys accepted).

// Which DES runs a call depends on its length in blocks (a final partial
// block counted). One block runs on OpenSSL's DES. From two blocks a call
// runs on the interleaved table DES, which overlaps up to four blocks'
// rounds; from the pair's takeover count on, on the bitsliced engine in the
// variant fastest_bitsliced_variant() takes. The counts are where the
// cheaper engine at that size changes, measured per architecture with
// bench/engines_bench.cpp, and stay well under 128 blocks, so that no call
// of 1 KiB or more looks up a table by key or data. A build with
// RI3ZED_CONSTANT_TIME takes the bitsliced engine for every call.
#if defined(RI3ZED_CONSTANT_TIME)
inline constexpr std::int32_t interleaved_from_blocks = 0;
inline constexpr std::int32_t single_des_takeover_blocks = 0;
inline constexpr std::int32_t triple_des_takeover_blocks = 0;
#elif defined(__i386__) || defined(_M_IX86)
// 32-bit x86 (8 vector registers), measured on AMD EPYC (Zen 5) in the
// Linux i686 build (GCC 12 -O3; scripts/bench-windows --engines), pinned to
// one CPU, in three runs of 5 to 7 repetitions on a shared machine, the
// engines timed in turn within each iteration. Against the AVX-512 variant
// that the transforms take there (widest_chosen_variant), the count at which
// one batch costs what the interleaved DES takes (the script's break-even,
// the median over the counts measured from 32 to 126 blocks of count x
// bitsliced time / interleaved time) was 47, 48 and 50 blocks for DES and
// 44, 44 and 44 for triple DES; the counts are the medians, rounded up.
// AVX2 alone breaks even a little later (about 53 and 48 blocks), so there
// the calls in between run a few percent slower than they could. At one
// block OpenSSL's DES is ahead of the interleaved DES (195 to 285 ns
// against 230 to 335 for DES, 270 to 405 against 285 to 440 for triple
// DES); at two blocks the interleaved DES is ahead (235 to 385 ns against
// 290 to 400 for DES, 360 to 520 against 575 to 775 for triple DES).
inline constexpr std::int32_t interleaved_from_blocks = 2;
inline constexpr std::int32_t single_des_takeover_blocks = 48;
inline constexpr std::int32_t triple_des_takeover_blocks = 44;
#else
// x86-64 (and the processors measured no further), measured with AVX2 on
// x86-64: one batch of the bitsliced engine costs about
// 2 us for DES and 4 us for triple DES in any variant, the interleaved DES
// about 50 and 135 ns a block, and at one block OpenSSL's DES is as fast as
// either.
inline constexpr std::int32_t interleaved_from_blocks = 2;
inline constexpr std::int32_t single_des_takeover_blocks = 41;
inline constexpr std::int32_t triple_des_takeover_blocks = 30;
#endif

// Single DES under key, pad byte 0x00.
std::int32_t single_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const unsigned char* key, CipherDirection direction) noexcept;

// A DES key made ready for the transforms, in every form they use. Only
// read by them, so one prepared key may serve any number of calls and
// threads at once. It holds the key's secrets: wipe it when done.
struct PreparedKey {
    KeySchedule schedule;        // OpenSSL's, for DES_ecb_encrypt and DES_ecb3_encrypt
    InterleavedKey interleaved;  // the interleaved DES's, for calls of a few blocks
    BitslicedKey bitsliced;      // the bitsliced engine's, for calls of many blocks
};

// Prepares the 8 key bytes exactly as they are (parity ignored, weak keys
// accepted).
void prepare_key(PreparedKey& prepared, const unsigned char* key) noexcept;

// Two-key triple DES under first and second (TDEA keying option 2, bundle
// K1, K2, K1), pad byte 0x20 (a space). The keys come prepared: the triple-DES
// keys are the key store's, prepared once when the key material is read.
std::int32_t triple_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const PreparedKey& first, const PreparedKey& second,
                        CipherDirection direction) noexcept;

}  // namespace ri3zed
