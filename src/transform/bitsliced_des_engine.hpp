#pragma once

// The bitsliced DES engine, written once over a word type Word: std::uint64_t
// or a GCC/Clang vector of them, with &, |, ^, ~ and shifts lane by lane. A
// batch is 64 words: word i holds bit i of every block of the batch, each
// 64-bit lane of the words a 64-block slice.
//
// Only the variants' files (bitsliced_des_portable.cpp, _sse2, _avx2 and
// _avx512) include this, each compiled for its own instruction set.
// Everything here has internal linkage, so the linker cannot take one
// variant's instance of a helper for another's, and AVX2 code never runs
// where a baseline caller expected baseline code.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#if defined(__AVX512F__)
#include <immintrin.h>
#endif

#include "platform/platform.hpp"
#include "transform/bitsliced_des.hpp"
#include "transform/des_tables.hpp"

namespace ri3zed {
namespace {
namespace bitsliced {

// 512-bit words run the engine on three-input gates: the S-box circuits of
// sbox_circuits_ternary.inc and one select per row and step of the
// transposition. With AVX-512 each gate is one instruction (vpternlogq).
template <typename Word>
constexpr bool uses_ternary_gates() noexcept {
    return sizeof(Word) == 64;
}

// The three-input gate: bit (a << 2 | b << 1 | c) of Function is the result
// for those bits of a, b and c, as vpternlogq's immediate says. A build
// without AVX-512 (another processor, or a check that runs the AVX-512
// variant's logic where the instructions are missing) takes the sum of
// Function's minterms instead.
template <unsigned Function, typename Word>
inline Word ternary(Word a, Word b, Word c) noexcept {
#if defined(__AVX512F__)
    if constexpr (sizeof(Word) == 64) {
        return reinterpret_cast<Word>(
            _mm512_ternarylogic_epi64(reinterpret_cast<__m512i>(a), reinterpret_cast<__m512i>(b),
                                      reinterpret_cast<__m512i>(c), Function));
    }
#endif
    Word result{};
    for (unsigned minterm = 0; minterm < 8; ++minterm) {
        if (((Function >> minterm) & 1u) == 0) continue;
        result |= ((minterm & 4u) ? a : ~a) & ((minterm & 2u) ? b : ~b) & ((minterm & 1u) ? c : ~c);
    }
    return result;
}

#include "transform/sbox_circuits.inc"
#include "transform/sbox_circuits_ternary.inc"

using namespace des_tables;

// Which bit of a 64-bit lane loaded from memory holds DES bit n of the block
// stored there.
constexpr int lane_bit(int n) noexcept {
    const int byte = (n - 1) / 8;
    const int bit = 7 - (n - 1) % 8;
    return (std::endian::native == std::endian::little ? byte : 7 - byte) * 8 + bit;
}

// The key schedule as a fixed choice: bit j of round r's 48-bit key is key
// bit key_bit[r][j] (0-based, as in BitslicedKey). PC-1 picks C and D, each
// round rotates them left, PC-2 picks the round key; composed here once, at
// compile time.
struct RoundKeyBits {
    std::uint8_t key_bit[rounds][48];
};

constexpr RoundKeyBits make_round_key_bits() noexcept {
    RoundKeyBits table{};
    int rotation = 0;
    for (int round = 0; round < rounds; ++round) {
        rotation += left_shifts[round];
        for (int j = 0; j < 48; ++j) {
            const int position = permuted_choice_2[j] - 1;  // in C (0..27) then D (28..55)
            const int half = position / 28;
            const int rotated = half * 28 + (position % 28 + rotation) % 28;
            table.key_bit[round][j] = static_cast<std::uint8_t>(permuted_choice_1[rotated] - 1);
        }
    }
    return table;
}

constexpr RoundKeyBits round_key_bits = make_round_key_bits();

// Where S-box output bit j (0-based over all eight boxes) lands in the round
// function's output, after P.
struct OutputPositions {
    std::uint8_t position[32];
};

constexpr OutputPositions make_output_positions() noexcept {
    OutputPositions table{};
    for (int i = 0; i < 32; ++i) table.position[permutation[i] - 1] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr OutputPositions output_positions = make_output_positions();

template <typename Word>
inline Word broadcast(std::uint64_t mask) noexcept {
    return Word{} ^ mask;
}

// Key bit n of key (0 the most significant bit of the first byte) as a word
// of all ones or all zeros, without a branch on it.
template <typename Word>
inline Word key_bit_word(const unsigned char* key, int n) noexcept {
    const auto bit = static_cast<std::uint64_t>((key[n / 8] >> (7 - n % 8)) & 1u);
    return broadcast<Word>(0 - bit);
}

// The eight S-box circuits in each gate set, as constants, so that a call
// through one is a direct call the compiler inlines.
template <typename Word>
struct Circuits {
    using Sbox = void (*)(Word, Word, Word, Word, Word, Word, Word&, Word&, Word&, Word&) noexcept;
    static constexpr Sbox and_or[8] = {sbox1<Word>, sbox2<Word>, sbox3<Word>, sbox4<Word>,
                                       sbox5<Word>, sbox6<Word>, sbox7<Word>, sbox8<Word>};
    static constexpr Sbox ternary[8] = {
        ternary_circuits::sbox1<Word>, ternary_circuits::sbox2<Word>, ternary_circuits::sbox3<Word>,
        ternary_circuits::sbox4<Word>, ternary_circuits::sbox5<Word>, ternary_circuits::sbox6<Word>,
        ternary_circuits::sbox7<Word>, ternary_circuits::sbox8<Word>};
};

// into ^= S-box Box of (E(from) ^ round key), through P. E gives each S-box
// six bits of from, the first two of them the last two of the S-box before
// (S1's those of S8): shared holds those two on the way in and this S-box's
// last two on the way out, so that each word of from is loaded once a round
// (S8 takes its last two, S1's first, from wrapped).
template <int Box, typename Word, typename KeyBit>
inline void substitute(Word* into, const Word* from, const KeyBit* key, const std::uint8_t* key_bit,
                       Word (&shared)[2], const Word (&wrapped)[2]) noexcept {
    constexpr int first = 6 * Box;
    const Word r3 = from[expansion[first + 2] - 1];
    const Word r4 = from[expansion[first + 3] - 1];
    const Word r5 = Box == 7 ? wrapped[0] : from[expansion[first + 4] - 1];
    const Word r6 = Box == 7 ? wrapped[1] : from[expansion[first + 5] - 1];
    const Word x1 = shared[0] ^ key[key_bit[first]];
    const Word x2 = shared[1] ^ key[key_bit[first + 1]];
    const Word x3 = r3 ^ key[key_bit[first + 2]];
    const Word x4 = r4 ^ key[key_bit[first + 3]];
    const Word x5 = r5 ^ key[key_bit[first + 4]];
    const Word x6 = r6 ^ key[key_bit[first + 5]];
    shared[0] = r5;
    shared[1] = r6;
    Word& y1 = into[output_positions.position[4 * Box]];
    Word& y2 = into[output_positions.position[4 * Box + 1]];
    Word& y3 = into[output_positions.position[4 * Box + 2]];
    Word& y4 = into[output_positions.position[4 * Box + 3]];
    constexpr auto circuit =
        uses_ternary_gates<Word>() ? Circuits<Word>::ternary[Box] : Circuits<Word>::and_or[Box];
    circuit(x1, x2, x3, x4, x5, x6, y1, y2, y3, y4);
}

// One round: into ^= f(from, round key).
template <typename Word, typename KeyBit>
inline void feistel(Word* into, const Word* from, const KeyBit* key, int round) noexcept {
    const std::uint8_t* key_bit = round_key_bits.key_bit[round];
    const Word wrapped[2] = {from[expansion[0] - 1], from[expansion[1] - 1]};
    Word shared[2] = {wrapped[0], wrapped[1]};
    substitute<0>(into, from, key, key_bit, shared, wrapped);
    substitute<1>(into, from, key, key_bit, shared, wrapped);
    substitute<2>(into, from, key, key_bit, shared, wrapped);
    substitute<3>(into, from, key, key_bit, shared, wrapped);
    substitute<4>(into, from, key, key_bit, shared, wrapped);
    substitute<5>(into, from, key, key_bit, shared, wrapped);
    substitute<6>(into, from, key, key_bit, shared, wrapped);
    substitute<7>(into, from, key, key_bit, shared, wrapped);
}

// The sixteen rounds on the halves left and right, in place: afterwards left
// holds L16 and right R16, so the block before the final permutation is
// (right, left). A decryption takes the round keys in reverse order.
template <typename Word, typename KeyBit>
void des_rounds(Word* left, Word* right, const KeyBit* key, bool decrypt) noexcept {
    for (int round = 0; round < rounds; round += 2) {
        feistel(left, right, key, decrypt ? rounds - 1 - round : round);
        feistel(right, left, key, decrypt ? rounds - 2 - round : round + 1);
    }
}

// The transposition of each lane's 64 x 64 bit matrix (bit p of row i
// becomes bit i of row p) is six steps, one per bit of a row's number: the
// step of width w exchanges the bits at positions with bit w set of each row
// k without w with the bits at the positions without it of row k | w. The
// steps commute, so they run in two passes of three, each on groups of 8
// rows held in registers: the widths 32, 16 and 8 on the rows k, k + 8, ...,
// k + 56, then 4, 2 and 1 on the rows 8m to 8m + 7. Each row then crosses
// memory twice, not six times.

// Which bits of row k the step of width w replaces from row k | w (shifted).
constexpr std::uint64_t step_mask(int width) noexcept {
    std::uint64_t mask = 0x00000000ffffffffu;
    for (int w = 32; w != width; w >>= 1) mask ^= mask << (w >> 1);
    return mask;
}

template <int width, typename Word>
inline void transposition_step(Word& row, Word& partner) noexcept {
    constexpr std::uint64_t mask = step_mask(width);
    if constexpr (uses_ternary_gates<Word>()) {
        // Each row takes the other's bits where the mask (shifted for row)
        // says, in one select apiece: 0xca is m ? a : b.
        const Word old_partner = partner;
        partner = ternary<0xca>(broadcast<Word>(mask), row >> width, partner);
        row = ternary<0xca>(broadcast<Word>(mask << width), old_partner << width, row);
    } else {
        const Word swapped = ((row >> width) ^ partner) & mask;
        partner ^= swapped;
        row ^= swapped << width;
    }
}

// Three steps on a group of 8 rows: widths widest, widest / 2 and widest / 4
// pair rows whose places in the group differ in bit 2, 1 and 0.
template <int widest, typename Word>
inline void three_transposition_steps(Word (&group)[8]) noexcept {
    for (int place : {0, 1, 2, 3}) transposition_step<widest>(group[place], group[place | 4]);
    for (int place : {0, 1, 4, 5}) transposition_step<widest / 2>(group[place], group[place | 2]);
    for (int place : {0, 2, 4, 6}) transposition_step<widest / 4>(group[place], group[place | 1]);
}

// The row that holds DES bit k + 1 of every block after the transposition is
// lane_bit(initial_permutation[k]) for the initial permutation's bit k; this
// is the inverse, from a row to its place among the halves (L then R).
struct HalfPlaces {
    std::uint8_t of_row[64];
};

constexpr HalfPlaces make_half_places() noexcept {
    HalfPlaces table{};
    for (int k = 0; k < 64; ++k) {
        table.of_row[lane_bit(initial_permutation[k])] = static_cast<std::uint8_t>(k);
    }
    return table;
}

constexpr HalfPlaces half_places = make_half_places();

// A row of a batch, whose bytes start at offset, from input that holds
// bytes bytes: zero where the input ends, so that a short last batch runs
// on zero blocks past its end. A whole batch (Whole) copies whole words,
// which the compiler makes single loads; so does a short one for every row
// it holds whole, and only the one row the input ends in is copied in part.
// Which way a row goes depends on the length alone.
template <bool Whole, typename Word>
inline Word load_row(const unsigned char* input, std::size_t offset, std::size_t bytes) noexcept {
    Word row{};
    if (Whole || offset + sizeof(Word) <= bytes) {
        std::memcpy(&row, input + offset, sizeof(Word));
    } else if (offset < bytes) {
        std::memcpy(&row, input + offset, bytes - offset);
    }
    return row;
}

// The same back: only the bytes the batch has.
template <bool Whole, typename Word>
inline void store_row(unsigned char* output, std::size_t offset, std::size_t bytes,
                      const Word& row) noexcept {
    if (Whole || offset + sizeof(Word) <= bytes) {
        std::memcpy(output + offset, &row, sizeof(Word));
    } else if (offset < bytes) {
        std::memcpy(output + offset, &row, bytes - offset);
    }
}

// A batch from memory to the halves, after the initial permutation: the
// transposition's first pass reads the words of input (bytes of them, the
// rest taken as zero), its second writes each bit plane where the initial
// permutation puts it.
template <bool Whole, typename Word>
inline void load_batch(Word* halves, Word* rows, const unsigned char* input,
                       std::size_t bytes) noexcept {
    for (int first = 0; first < 8; ++first) {
        Word group[8];
        for (int place = 0; place < 8; ++place) {
            group[place] = load_row<Whole, Word>(input, (first + 8 * place) * sizeof(Word), bytes);
        }
        three_transposition_steps<32>(group);
        for (int place = 0; place < 8; ++place) rows[first + 8 * place] = group[place];
    }
    for (int first = 0; first < 64; first += 8) {
        Word group[8];
        for (int place = 0; place < 8; ++place) group[place] = rows[first + place];
        three_transposition_steps<4>(group);
        for (int place = 0; place < 8; ++place) {
            halves[half_places.of_row[first + place]] = group[place];
        }
    }
}

// The halves back to memory (bytes of them): the final permutation, which
// undoes the initial one on (R16, L16), as the places the first pass reads
// from, then the transposition back.
template <bool Whole, typename Word>
inline void store_batch(unsigned char* output, std::size_t bytes, Word* rows,
                        const Word* halves) noexcept {
    for (int first = 0; first < 64; first += 8) {
        Word group[8];
        for (int place = 0; place < 8; ++place) {
            group[place] = halves[(half_places.of_row[first + place] + 32) % 64];
        }
        three_transposition_steps<4>(group);
        for (int place = 0; place < 8; ++place) rows[first + place] = group[place];
    }
    for (int first = 0; first < 8; ++first) {
        Word group[8];
        for (int place = 0; place < 8; ++place) group[place] = rows[first + 8 * place];
        three_transposition_steps<32>(group);
        for (int place = 0; place < 8; ++place) {
            store_row<Whole>(output, (first + 8 * place) * sizeof(Word), bytes, group[place]);
        }
    }
}

// A key bit as the rounds read it: a whole word, or for 512-bit words a
// 64-bit mask broadcast to a word as it is loaded (vpbroadcastq from
// memory), which keeps the keys in an eighth of the space and measured some
// 8% faster than loading whole words.
template <typename Word>
using KeyBits = std::conditional_t<uses_ternary_gates<Word>(), std::uint64_t, Word>;

// The work area of one call, kept together so that one wipe covers it.
template <typename Word>
struct State {
    KeyBits<Word> keys[2][64];  // first and second key, one per key bit
    Word rows[64];              // the batch halfway through a transposition
    Word halves[64];            // L then R, in DES's order
};

template <typename Word>
void run_batches(const BitslicedBatches& batches) noexcept {
    constexpr std::size_t batch_bytes = 64 * sizeof(Word);
    const bool triple = batches.operation == DesOperation::ede_encrypt ||
                        batches.operation == DesOperation::ede_decrypt;
    const bool decrypt = batches.operation == DesOperation::des_decrypt ||
                         batches.operation == DesOperation::ede_decrypt;
    State<Word> state;
    for (int bit = 0; bit < 64; ++bit) {
        state.keys[0][bit] = key_bit_word<KeyBits<Word>>(batches.first->bytes, bit);
        state.keys[1][bit] =
            triple ? key_bit_word<KeyBits<Word>>(batches.second->bytes, bit) : KeyBits<Word>{};
    }
    Word* const left = state.halves;
    Word* const right = state.halves + 32;
    const std::size_t total = batches.blocks * 8;
    for (std::size_t done = 0; done < total; done += batch_bytes) {
        const unsigned char* input = batches.input + done;
        unsigned char* output = batches.output + done;
        const std::size_t bytes = total - done < batch_bytes ? total - done : batch_bytes;
        // The whole batch is read before any of it is written, so output
        // may be input.
        const bool whole = bytes == batch_bytes;
        if (whole) {
            load_batch<true>(state.halves, state.rows, input, bytes);
        } else {
            load_batch<false>(state.halves, state.rows, input, bytes);
        }
        // Between the three passes of triple DES the final permutation and
        // the next initial one cancel, and the halves change places.
        des_rounds(left, right, state.keys[0], decrypt);
        if (triple) {
            des_rounds(right, left, state.keys[1], !decrypt);
            des_rounds(left, right, state.keys[0], decrypt);
        }
        if (whole) {
            store_batch<true>(output, bytes, state.rows, state.halves);
        } else {
            store_batch<false>(output, bytes, state.rows, state.halves);
        }
    }
    wipe(&state, sizeof state);
}

}  // namespace bitsliced
}  // namespace
}  // namespace ri3zed
