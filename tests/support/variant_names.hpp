#pragma once

// The engines' variants by the names the tests print and the scripts pass
// in RI3ZED_EXPECTED_*_VARIANT. A variant added to an enumeration and not
// here fails to build (-Wswitch).

#include <string>
#include <string_view>

#include "transform/bitsliced_des.hpp"
#include "transform/blockwise_des.hpp"

namespace ri3zed::test {

constexpr std::string_view name_of(BitslicedVariant variant) noexcept {
    switch (variant) {
        case BitslicedVariant::portable:
            return "portable";
        case BitslicedVariant::sse2:
            return "sse2";
        case BitslicedVariant::avx2:
            return "avx2";
        case BitslicedVariant::avx512:
            return "avx512";
        case BitslicedVariant::neon:
            return "neon";
        case BitslicedVariant::neon_sha3:
            return "neon_sha3";
    }
    return "unknown";
}

constexpr std::string_view name_of(BlockwiseVariant variant) noexcept {
    switch (variant) {
        case BlockwiseVariant::portable:
            return "portable";
        case BlockwiseVariant::ssse3:
            return "ssse3";
        case BlockwiseVariant::avx2:
            return "avx2";
        case BlockwiseVariant::avx512:
            return "avx512";
        case BlockwiseVariant::neon:
            return "neon";
    }
    return "unknown";
}

// The build's variants' names, for a message: "portable, sse2, avx2, avx512".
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
