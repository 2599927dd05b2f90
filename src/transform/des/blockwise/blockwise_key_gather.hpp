#pragma once

// The blockwise DES's key schedule as byte shuffles, for the variants with
// pshufb (SSSE3 on 16 bytes, AVX2 on 32). Every bit of the sixteen round keys
// is a key bit known at compile time (PC-1, the rounds' rotations of C and
// D, PC-2), and the round keys are 128 bytes, bits 6 and 7 of each 0. So
// they are words of as many bits as a register has bytes, each gathered
// from the key's bytes in four instructions: pshufb puts in byte k the key
// byte that holds the word's bit k, an AND keeps that bit, a comparison with
// the bit itself makes the byte all ones or all zeros, and pmovmskb takes
// the bytes' top bits. The shuffle's indices and the masks are constants;
// nothing is indexed by the key.
//
// Only the variants' files include this, each compiled for its own
// instruction set; everything here has internal linkage.

#include <cstddef>
#include <cstdint>

#include "transform/des/blockwise/blockwise_des.hpp"
#include "transform/des/des_tables.hpp"

namespace ri3zed {
namespace {

// The key bit (0-based, 0 the most significant of the first byte) that bit
// i (0 to 47, 0 the first) of round key round is.
constexpr int round_key_source(int round, int i) noexcept {
    namespace tables = des_tables;
    int shifted = 0;
    for (int r = 0; r <= round; ++r) shifted += tables::left_shifts[r];
    const int chosen = tables::permuted_choice_2[i] - 1;  // 0-based over C then D
    const int half = chosen / 28;
    return tables::permuted_choice_1[28 * half + (chosen % 28 + shifted) % 28] - 1;
}

// For each word of Bytes bits of the round keys, per byte k: the key byte
// holding its bit k and that bit's mask; the zero bits read no byte (index
// 0x80 gives 0) and look for a bit that is then not there. A shuffle of 32
// bytes reads each 16-byte half of its source: the key's 8 bytes are in
// both.
template <std::size_t Bytes>
struct KeyGathers {
    static constexpr std::size_t words = sizeof(BlockwiseKey) * 8 / Bytes;
    alignas(32) std::uint8_t index[words][Bytes];
    alignas(32) std::uint8_t mask[words][Bytes];
};

template <std::size_t Bytes>
constexpr KeyGathers<Bytes> make_key_gathers() noexcept {
    KeyGathers<Bytes> result{};
    for (std::size_t word = 0; word < result.words; ++word) {
        for (std::size_t k = 0; k < Bytes; ++k) {
            // Bit k of the word: byte (Bytes / 8 * word + k / 8) of the round
            // keys, its bit k % 8; the round keys' byte j of round r is S-box
            // j's six bits, the first in bit 5.
            const int byte = static_cast<int>(Bytes / 8 * word + k / 8);
            const int round = byte / 8;
            const int box = byte % 8;
            const int bit = static_cast<int>(k % 8);
            if (bit > 5) {
                result.index[word][k] = 0x80;
                result.mask[word][k] = 1;
                continue;
            }
            const int source = round_key_source(round, 6 * box + (5 - bit));
            result.index[word][k] = static_cast<std::uint8_t>(source / 8);
            result.mask[word][k] = static_cast<std::uint8_t>(0x80 >> (source % 8));
        }
    }
    return result;
}

}  // namespace
}  // namespace ri3zed
