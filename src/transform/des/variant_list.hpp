#pragma once

// What the engines' lists of variants share: a list is a std::array of the
// variants a build has, slowest (or narrowest) first, and a variant's rank
// is its place in it.

#include <array>
#include <cstddef>

namespace ri3zed {

template <typename Variant, std::size_t Count>
constexpr bool list_holds(const std::array<Variant, Count>& variants, Variant variant) noexcept {
    for (const Variant held : variants) {
        if (held == variant) return true;
    }
    return false;
}

// Only for a variant the list holds.
template <typename Variant, std::size_t Count>
constexpr std::size_t rank_in(const std::array<Variant, Count>& variants,
                              Variant variant) noexcept {
    std::size_t rank = 0;
    while (variants[rank] != variant) ++rank;
    return rank;
}

// The rank of the last variant in the list that runs(variant) accepts, or 0
// (the first, portable variant, runs everywhere). runs asks the kept answer
// of what the processor has (platform/processor.hpp), so this is a few
// tests of bits.
template <typename Variant, std::size_t Count, typename Runs>
constexpr std::size_t fastest_rank(const std::array<Variant, Count>& variants, Runs runs) noexcept {
    std::size_t found = 0;
    for (std::size_t rank = 1; rank < Count; ++rank) {
        if (runs(variants[rank])) found = rank;
    }
    return found;
}

}  // namespace ri3zed
