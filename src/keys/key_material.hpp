#pragma once

#include <cstdint>

namespace ri3zed {

inline constexpr int index_key_count = 32;
inline constexpr int des_key_size = 8;

// The secrets behind the triple-DES pair: the index key table and the fixed
// second key, exactly as configured (no parity adjustment, no weak-key test).
struct KeyMaterial {
    unsigned char index_keys[index_key_count][des_key_size];
    unsigned char second_key[des_key_size];
};

constexpr bool is_valid_key_index(std::int32_t index) noexcept {
    return index >= 0 && index < index_key_count;
}

}  // namespace ri3zed
