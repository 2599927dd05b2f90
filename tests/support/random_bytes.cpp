/*
 * Fills a buffer from a generator seeded by the caller, so a failing case can be repeated from its
 * size and seed.
 */
#include <random>

#include "hex.hpp"

namespace ri3zed::test {

Bytes random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<unsigned char>(byte(generator));
    return bytes;
}

}  // namespace ri3zed::test
