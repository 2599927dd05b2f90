#pragma once

#include <cstdint>

#include "transform/cipher_direction.hpp"

namespace ri3zed {

// Two-key triple DES (K1, K2, K1) in ECB, pad byte 0x20 (a space).
// Arguments must already satisfy the buffer contract; first_key and
// second_key point to 8 bytes each.
std::int32_t triple_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const unsigned char* first_key, const unsigned char* second_key,
                        CipherDirection direction) noexcept;

}  // namespace ri3zed
