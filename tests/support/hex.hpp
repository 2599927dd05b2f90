/*
 * Converts between byte vectors and hex or plain text for the tests; from_hex throws on malformed
 * input, and to_hex writes two lowercase digits per byte.
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ri3zed::test {

using Bytes = std::vector<unsigned char>;

inline Bytes from_hex(std::string_view hex) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not a hex digit");
    };
    // Checked before the loop, which takes digits in pairs and would silently drop an odd last
    // one.
    if (hex.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits");
    Bytes bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The first digit of a pair is the high half: "a4" gives 10 << 4 | 4 = 164.
        bytes[i] = static_cast<unsigned char>(digit(hex[2 * i]) << 4 | digit(hex[2 * i + 1]));
    }
    return bytes;
}

inline std::string to_hex(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

inline Bytes from_text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Deterministic pseudo-random bytes for cross-checks (not key material of
// any deployment).
Bytes random_bytes(std::size_t size, std::uint32_t seed);

}  // namespace ri3zed::test
