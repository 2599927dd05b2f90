#pragma once

#include <cstdint>

#include "transform/cipher_direction.hpp"

namespace ri3zed {

// Single DES in ECB under the caller's 8 key bytes, pad byte 0x00.
// Arguments must already satisfy the buffer contract.
std::int32_t single_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const unsigned char* key, CipherDirection direction) noexcept;

}  // namespace ri3zed
