#pragma once

// The two cipher pairs in ECB over caller-owned buffers: single DES under the
// caller's key, padded with 0x00, and two-key triple DES (K1, K2, K1), padded
// with spaces. Both run on one block walker; nothing here allocates.

#include <cstdint>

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

// Single DES under key, pad byte 0x00.
std::int32_t single_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const unsigned char* key, CipherDirection direction) noexcept;

// Two-key triple DES under first_key and second_key (TDEA keying option 2,
// bundle K1, K2, K1), pad byte 0x20 (a space).
std::int32_t triple_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const unsigned char* first_key, const unsigned char* second_key,
                        CipherDirection direction) noexcept;

}  // namespace ri3zed
