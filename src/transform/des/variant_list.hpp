#pragma once

// What the engines' lists of variants share: a list is a std::array of the
// variants a build has, slowest (or narrowest) first, and a variant's rank
// is its place in it. The fastest variant the processor runs is found at the
// first call and kept as its rank.

#include <array>
#include <atomic>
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

// The rank of the last variant in the list that runs(variant) accepts, or 0,
// found at the first call and kept: every thread that finds it finds the
// same, so a race only repeats the question.
class FastestRank {
public:
    template <typename Variant, std::size_t Count, typename Runs>
    std::size_t get(const std::array<Variant, Count>& variants, Runs runs) noexcept {
        int found = rank_.load(std::memory_order_relaxed);
        if (found < 0) {
            found = 0;
            for (std::size_t rank = 0; rank < Count; ++rank) {
                if (runs(variants[rank])) found = static_cast<int>(rank);
            }
            rank_.store(found, std::memory_order_relaxed);
        }
        return static_cast<std::size_t>(found);
    }

private:
    std::atomic<int> rank_{-1};
};

}  // namespace ri3zed
