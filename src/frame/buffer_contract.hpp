#pragma once

#include <cstdint>

#include "Ri3zed.h"
#include "transform/transforms.hpp"

namespace ri3zed {

// Whether a transform's buffers are inside the contract it can serve safely:
// a length in 0..2^31 - 8, non-null buffers when there is anything to do,
// and an output that is either the input itself (in place) or disjoint from
// it. Anything else is refused with -1 before a byte is read or written.
inline bool buffers_within_contract(const unsigned char* input, std::int32_t length,
                                    const unsigned char* output) noexcept {
    if (length < 0 || length > RI3ZED_MAX_LENGTH) return false;
    if (length == 0) return true;
    if (input == nullptr || output == nullptr) return false;
    if (input == output) return true;
    // Compare as integers: relational operators on pointers into different
    // objects are unspecified.
    const auto input_start = reinterpret_cast<std::uintptr_t>(input);
    const auto output_start = reinterpret_cast<std::uintptr_t>(output);
    const auto input_end = input_start + static_cast<std::uintptr_t>(length);
    const auto output_end = output_start + static_cast<std::uintptr_t>(output_length(length));
    return input_end <= output_start || output_end <= input_start;
}

inline constexpr std::int32_t refused = -1;

}  // namespace ri3zed
