#pragma once

// The build's variants' names in one line, for a test's message.

#include <string>

#include "transform/des/bitsliced/bitsliced_des.hpp"
#include "transform/des/blockwise/blockwise_des.hpp"

namespace ri3zed::test {

// "portable, sse2, avx2, avx512".
template <typename Variants>
std::string names_of(const Variants& variants) {
    std::string names;
    for (const auto variant : variants) {
        if (!names.empty()) names += ", ";
        names += name_of(variant);
    }
    return names;
}

}  // namespace ri3zed::test
