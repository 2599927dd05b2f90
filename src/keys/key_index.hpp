#pragma once

// The key index: which entry of the triple-DES pair's key table a call uses.
// Its range and written form (shared by the key file's entry names and the
// command's --index), and GetIndexKey's choice of an index from the clock.

#include <cstdint>
#include <string_view>

namespace ri3zed {

// The key table's size: indices run from 0 to index_key_count - 1.
inline constexpr int index_key_count = 32;

constexpr bool is_valid_key_index(std::int32_t index) noexcept {
    return index >= 0 && index < index_key_count;
}

// An index as it is written: decimal, no sign, no leading zero, nothing
// around it ("7", not "07", "+7" or " 7"). Returns the index, or -1 for any
// other text, including a number outside the table.
constexpr std::int32_t parse_key_index(std::string_view text) noexcept {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return -1;
    std::int32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
        if (!is_valid_key_index(value)) return -1;  // also keeps value from overflowing
    }
    return value;
}

// The key index for a calendar time of `seconds` since the epoch: a generator
// of the calling thread's own is seeded with the low 32 bits, drawn ten times,
// and the tenth draw's five lowest bits are the index (0..31).
std::int32_t key_index_for_time(std::uint64_t seconds) noexcept;

// key_index_for_time at the current calendar time, as the platform's clock
// tells it.
std::int32_t current_key_index() noexcept;

}  // namespace ri3zed
