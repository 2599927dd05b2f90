#pragma once

#include <cstdint>

namespace ri3zed {

// The key index for a calendar time of `seconds` since the epoch: a generator
// of the calling thread's own is seeded with the low 32 bits, drawn ten times,
// and the tenth draw's five lowest bits are the index (0..31).
std::int32_t key_index_for_time(std::uint64_t seconds) noexcept;

// key_index_for_time at the C library's current calendar time.
std::int32_t current_key_index() noexcept;

}  // namespace ri3zed
