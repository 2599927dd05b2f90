#pragma once

// The bitsliced DES engine, written once over a word type Word: std::uint64_t
// or a GCC/Clang vector of them, with &, |, ^, ~ and shifts lane by lane. A
// batch is 64 words: word i holds bit i of every block of the batch, each
// 64-bit lane of the words a 64-block slice. The gates the S-boxes are built
// of are the variant's choice (GateSet), not the word's: SSE2 and NEON both
// take 128-bit words.
//
// Only the variants' files (bitsliced_des_portable.cpp, _sse2, _avx2,
// _avx512, _neon and _neon_sha3) include this, each compiled for its own
// instruction set. Everything here has internal linkage, so the linker cannot
// take one variant's instance of a helper for another's, and AVX2 code never
// runs where a baseline caller expected baseline code.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#if defined(__AVX512F__)
#include <immintrin.h>
#endif
#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "platform/platform.hpp"
#include "transform/des/bitsliced/bitsliced_des.hpp"
#include "transform/des/des_tables.hpp"

namespace ri3zed {
namespace {
namespace bitsliced {

// The gates a variant's S-box circuits and transposition are made of, each
// gate one instruction of its processor:
enum class GateSet {
    // AND, OR, XOR, NOT and AND-NOT (sbox_circuits.inc): the portable, SSE2
    // and AVX2 variants.
    two_input,
    // Any function of three signals (sbox_circuits_ternary.inc), AVX-512's
    // vpternlogq; the transposition takes one select per row and step.
    ternary,
    // NEON's AND, ORR, EOR, BIC, ORN, MVN and bit select (BSL, BIT, BIF)
    // (sbox_circuits_select.inc); the transposition takes NEON's element
    // transpositions, shift-and-inserts and bit selects.
    select,
    // Those and ARMv8.2's SHA3 EOR3 and BCAX (sbox_circuits_sha3.inc).
    select_sha3,
};

constexpr bool uses_neon_gates(GateSet gates) noexcept {
    return gates == GateSet::select || gates == GateSet::select_sha3;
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

#if defined(__ARM_NEON)
// A 128-bit word as NEON's intrinsics take it, and back.
template <typename Word>
inline uint64x2_t to_neon(Word word) noexcept {
    static_assert(sizeof(Word) == sizeof(uint64x2_t));
    return reinterpret_cast<uint64x2_t>(word);
}

template <typename Word>
inline Word from_neon(uint64x2_t word) noexcept {
    return reinterpret_cast<Word>(word);
}
#endif

// The bit select: a where m has a one, b where it has a zero. On NEON one
// instruction, BSL, BIT or BIF by which of the three registers the compiler
// lets it overwrite.
template <typename Word>
inline Word bit_select(Word a, Word b, Word m) noexcept {
#if defined(__ARM_NEON)
    if constexpr (sizeof(Word) == sizeof(uint64x2_t)) {
        return from_neon<Word>(vbslq_u64(to_neon(m), to_neon(a), to_neon(b)));
    }
#endif
    return (a & m) | (b & ~m);
}

// a ^ b ^ c, and a ^ (b & ~c): with ARMv8.2's SHA3 one instruction each
// (EOR3, BCAX).
template <typename Word>
inline Word eor3(Word a, Word b, Word c) noexcept {
#if defined(__ARM_FEATURE_SHA3)
    if constexpr (sizeof(Word) == sizeof(uint64x2_t)) {
        return from_neon<Word>(veor3q_u64(to_neon(a), to_neon(b), to_neon(c)));
    }
#endif
    return a ^ b ^ c;
}

template <typename Word>
inline Word bcax(Word a, Word b, Word c) noexcept {
#if defined(__ARM_FEATURE_SHA3)
    if constexpr (sizeof(Word) == sizeof(uint64x2_t)) {
        return from_neon<Word>(vbcaxq_u64(to_neon(a), to_neon(b), to_neon(c)));
    }
#endif
    return a ^ (b & ~c);
}

#include "transform/des/bitsliced/sbox_circuits.inc"
#include "transform/des/bitsliced/sbox_circuits_select.inc"
#include "transform/des/bitsliced/sbox_circuits_sha3.inc"
#include "transform/des/bitsliced/sbox_circuits_ternary.inc"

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

// The same as byte offsets into the keys' words (16 times the key bit), for
// the NEON variants: each key word is then one load at a register offset.
// From key bits GCC shifts each index first, an instruction a load, as it
// takes no scaled register offset for 128-bit loads.
struct RoundKeyOffsets {
    std::uint16_t offset[rounds][48];
};

template <std::size_t word_bytes>
constexpr RoundKeyOffsets make_round_key_offsets() noexcept {
    RoundKeyOffsets table{};
    for (int round = 0; round < rounds; ++round) {
        for (int j = 0; j < 48; ++j) {
            table.offset[round][j] =
                static_cast<std::uint16_t>(round_key_bits.key_bit[round][j] * word_bytes);
        }
    }
    return table;
}

template <std::size_t word_bytes>
constexpr RoundKeyOffsets round_key_offsets = make_round_key_offsets<word_bytes>();

// The key word for bit j of the round key: key_bit holds key bits or, as
// 16-bit numbers, byte offsets (RoundKeyOffsets).
template <typename KeyBit, typename Index>
inline const KeyBit& round_key_word(const KeyBit* key, const Index* key_bit, int j) noexcept {
    if constexpr (sizeof(Index) == 1) {
        return key[key_bit[j]];
    } else {
        return *reinterpret_cast<const KeyBit*>(reinterpret_cast<const unsigned char*>(key) +
                                                key_bit[j]);
    }
}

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

// The eight S-box circuits of each gate set, as constants, so that a call
// through one is a direct call the compiler inlines.
template <typename Word, GateSet gates>
struct Circuits;

template <typename Word>
struct Circuits<Word, GateSet::two_input> {
    using Sbox = void (*)(Word, Word, Word, Word, Word, Word, Word&, Word&, Word&, Word&) noexcept;
    static constexpr Sbox sbox[8] = {sbox1<Word>, sbox2<Word>, sbox3<Word>, sbox4<Word>,
                                     sbox5<Word>, sbox6<Word>, sbox7<Word>, sbox8<Word>};
};

template <typename Word>
struct Circuits<Word, GateSet::ternary> {
    using Sbox = void (*)(Word, Word, Word, Word, Word, Word, Word&, Word&, Word&, Word&) noexcept;
    static constexpr Sbox sbox[8] = {ternary_circuits::sbox1<Word>, ternary_circuits::sbox2<Word>,
                                     ternary_circuits::sbox3<Word>, ternary_circuits::sbox4<Word>,
                                     ternary_circuits::sbox5<Word>, ternary_circuits::sbox6<Word>,
                                     ternary_circuits::sbox7<Word>, ternary_circuits::sbox8<Word>};
};

template <typename Word>
struct Circuits<Word, GateSet::select> {
    using Sbox = void (*)(Word, Word, Word, Word, Word, Word, Word&, Word&, Word&, Word&) noexcept;
    static constexpr Sbox sbox[8] = {select_circuits::sbox1<Word>, select_circuits::sbox2<Word>,
                                     select_circuits::sbox3<Word>, select_circuits::sbox4<Word>,
                                     select_circuits::sbox5<Word>, select_circuits::sbox6<Word>,
                                     select_circuits::sbox7<Word>, select_circuits::sbox8<Word>};
};

template <typename Word>
struct Circuits<Word, GateSet::select_sha3> {
    using Sbox = void (*)(Word, Word, Word, Word, Word, Word, Word&, Word&, Word&, Word&) noexcept;
    static constexpr Sbox sbox[8] = {sha3_circuits::sbox1<Word>, sha3_circuits::sbox2<Word>,
                                     sha3_circuits::sbox3<Word>, sha3_circuits::sbox4<Word>,
                                     sha3_circuits::sbox5<Word>, sha3_circuits::sbox6<Word>,
                                     sha3_circuits::sbox7<Word>, sha3_circuits::sbox8<Word>};
};

// into ^= S-box Box of (E(from) ^ round key), through P. E gives each S-box
// six bits of from, the first two of them the last two of the S-box before
// (S1's those of S8): shared holds those two on the way in and this S-box's
// last two on the way out, so that each word of from is loaded once a round
// (S8 takes its last two, S1's first, from wrapped).
template <int Box, GateSet gates, typename Word, typename KeyBit, typename Index>
inline void substitute(Word* into, const Word* from, const KeyBit* key, const Index* key_bit,
                       Word (&shared)[2], const Word (&wrapped)[2]) noexcept {
    constexpr int first = 6 * Box;
    const Word r3 = from[expansion[first + 2] - 1];
    const Word r4 = from[expansion[first + 3] - 1];
    const Word r5 = Box == 7 ? wrapped[0] : from[expansion[first + 4] - 1];
    const Word r6 = Box == 7 ? wrapped[1] : from[expansion[first + 5] - 1];
    const Word x1 = shared[0] ^ round_key_word(key, key_bit, first);
    const Word x2 = shared[1] ^ round_key_word(key, key_bit, first + 1);
    const Word x3 = r3 ^ round_key_word(key, key_bit, first + 2);
    const Word x4 = r4 ^ round_key_word(key, key_bit, first + 3);
    const Word x5 = r5 ^ round_key_word(key, key_bit, first + 4);
    const Word x6 = r6 ^ round_key_word(key, key_bit, first + 5);
    shared[0] = r5;
    shared[1] = r6;
    Word& y1 = into[output_positions.position[4 * Box]];
    Word& y2 = into[output_positions.position[4 * Box + 1]];
    Word& y3 = into[output_positions.position[4 * Box + 2]];
    Word& y4 = into[output_positions.position[4 * Box + 3]];
    Circuits<Word, gates>::sbox[Box](x1, x2, x3, x4, x5, x6, y1, y2, y3, y4);
}

// One round: into ^= f(from, round key).
template <GateSet gates, typename Word, typename KeyBit>
inline void feistel(Word* into, const Word* from, const KeyBit* key, int round) noexcept {
    const auto* key_bit = [round] {
        if constexpr (uses_neon_gates(gates)) {
            return round_key_offsets<sizeof(KeyBit)>.offset[round];
        } else {
            return round_key_bits.key_bit[round];
        }
    }();
    const Word wrapped[2] = {from[expansion[0] - 1], from[expansion[1] - 1]};
    Word shared[2] = {wrapped[0], wrapped[1]};
    substitute<0, gates>(into, from, key, key_bit, shared, wrapped);
    substitute<1, gates>(into, from, key, key_bit, shared, wrapped);
    substitute<2, gates>(into, from, key, key_bit, shared, wrapped);
    substitute<3, gates>(into, from, key, key_bit, shared, wrapped);
    substitute<4, gates>(into, from, key, key_bit, shared, wrapped);
    substitute<5, gates>(into, from, key, key_bit, shared, wrapped);
    substitute<6, gates>(into, from, key, key_bit, shared, wrapped);
    substitute<7, gates>(into, from, key, key_bit, shared, wrapped);
}

// The sixteen rounds on the halves left and right, in place: afterwards left
// holds L16 and right R16, so the block before the final permutation is
// (right, left). A decryption takes the round keys in reverse order.
template <GateSet gates, typename Word, typename KeyBit>
void des_rounds(Word* left, Word* right, const KeyBit* key, bool decrypt) noexcept {
    for (int round = 0; round < rounds; round += 2) {
        feistel<gates>(left, right, key, decrypt ? rounds - 1 - round : round);
        feistel<gates>(right, left, key, decrypt ? rounds - 2 - round : round + 1);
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

#if defined(__ARM_NEON) && !defined(__ARM_BIG_ENDIAN)
// A step in NEON's own instructions. Widths 32, 16 and 8 exchange whole
// elements: row takes the even 32-, 16- or 8-bit elements of both (TRN1),
// partner the odd ones (TRN2), two instructions for the six of a shift, mask
// and swap. Width 4 is within bytes: partner takes row's high nibbles
// shifted into its low ones (SRI), row partner's low nibbles into its high
// ones (SLI). Widths 2 and 1 are a shift and a bit select for each row.
template <int width>
inline void neon_transposition_step(uint64x2_t& row, uint64x2_t& partner) noexcept {
    if constexpr (width == 32) {
        const uint32x4_t a = vreinterpretq_u32_u64(row);
        const uint32x4_t b = vreinterpretq_u32_u64(partner);
        row = vreinterpretq_u64_u32(vtrn1q_u32(a, b));
        partner = vreinterpretq_u64_u32(vtrn2q_u32(a, b));
    } else if constexpr (width == 16) {
        const uint16x8_t a = vreinterpretq_u16_u64(row);
        const uint16x8_t b = vreinterpretq_u16_u64(partner);
        row = vreinterpretq_u64_u16(vtrn1q_u16(a, b));
        partner = vreinterpretq_u64_u16(vtrn2q_u16(a, b));
    } else if constexpr (width == 8) {
        const uint8x16_t a = vreinterpretq_u8_u64(row);
        const uint8x16_t b = vreinterpretq_u8_u64(partner);
        row = vreinterpretq_u64_u8(vtrn1q_u8(a, b));
        partner = vreinterpretq_u64_u8(vtrn2q_u8(a, b));
    } else if constexpr (width == 4) {
        const uint8x16_t a = vreinterpretq_u8_u64(row);
        const uint8x16_t b = vreinterpretq_u8_u64(partner);
        partner = vreinterpretq_u64_u8(vsriq_n_u8(b, a, 4));
        row = vreinterpretq_u64_u8(vsliq_n_u8(a, b, 4));
    } else {
        constexpr std::uint64_t mask = step_mask(width);
        const uint64x2_t old_partner = partner;
        partner = vbslq_u64(vdupq_n_u64(mask), vshrq_n_u64(row, width), partner);
        row = vbslq_u64(vdupq_n_u64(mask << width), vshlq_n_u64(old_partner, width), row);
    }
}

constexpr bool neon_transposition = true;
#else
constexpr bool neon_transposition = false;
#endif

template <int width, GateSet gates, typename Word>
inline void transposition_step(Word& row, Word& partner) noexcept {
    constexpr std::uint64_t mask = step_mask(width);
    if constexpr (gates == GateSet::ternary) {
        // Each row takes the other's bits where the mask (shifted for row)
        // says, in one select apiece: 0xca is m ? a : b.
        const Word old_partner = partner;
        partner = ternary<0xca>(broadcast<Word>(mask), row >> width, partner);
        row = ternary<0xca>(broadcast<Word>(mask << width), old_partner << width, row);
    } else if constexpr (uses_neon_gates(gates) && neon_transposition) {
#if defined(__ARM_NEON) && !defined(__ARM_BIG_ENDIAN)
        uint64x2_t neon_row = to_neon(row);
        uint64x2_t neon_partner = to_neon(partner);
        neon_transposition_step<width>(neon_row, neon_partner);
        row = from_neon<Word>(neon_row);
        partner = from_neon<Word>(neon_partner);
#endif
    } else {
        const Word swapped = ((row >> width) ^ partner) & mask;
        partner ^= swapped;
        row ^= swapped << width;
    }
}

// Three steps on a group of 8 rows: widths widest, widest / 2 and widest / 4
// pair rows whose places in the group differ in bit 2, 1 and 0.
template <int widest, GateSet gates, typename Word>
inline void three_transposition_steps(Word (&group)[8]) noexcept {
    for (int place : {0, 1, 2, 3}) {
        transposition_step<widest, gates>(group[place], group[place | 4]);
    }
    for (int place : {0, 1, 4, 5}) {
        transposition_step<widest / 2, gates>(group[place], group[place | 2]);
    }
    for (int place : {0, 2, 4, 6}) {
        transposition_step<widest / 4, gates>(group[place], group[place | 1]);
    }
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
// A batch's last block read apart (last, at last_offset in the batch; null
// for none) is put in its row over what input gave. Which way a row goes
// depends on the length alone.
template <bool Whole, typename Word>
inline Word load_row(const unsigned char* input, std::size_t offset, std::size_t bytes,
                     const unsigned char* last, std::size_t last_offset) noexcept {
    Word row{};
    if (Whole || offset + sizeof(Word) <= bytes) {
        std::memcpy(&row, input + offset, sizeof(Word));
    } else if (offset < bytes) {
        std::memcpy(&row, input + offset, bytes - offset);
    }
    if (!Whole && last != nullptr && offset <= last_offset && last_offset < offset + sizeof(Word)) {
        std::memcpy(reinterpret_cast<unsigned char*>(&row) + (last_offset - offset), last, 8);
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
// rest taken as zero, and a last block read apart as load_row says), its
// second writes each bit plane where the initial permutation puts it.
template <bool Whole, GateSet gates, typename Word>
inline void load_batch(Word* halves, Word* rows, const unsigned char* input, std::size_t bytes,
                       const unsigned char* last = nullptr, std::size_t last_offset = 0) noexcept {
    for (int first = 0; first < 8; ++first) {
        Word group[8];
        for (int place = 0; place < 8; ++place) {
            group[place] = load_row<Whole, Word>(input, (first + 8 * place) * sizeof(Word), bytes,
                                                 last, last_offset);
        }
        three_transposition_steps<32, gates>(group);
        for (int place = 0; place < 8; ++place) rows[first + 8 * place] = group[place];
    }
    for (int first = 0; first < 64; first += 8) {
        Word group[8];
        for (int place = 0; place < 8; ++place) group[place] = rows[first + place];
        three_transposition_steps<4, gates>(group);
        for (int place = 0; place < 8; ++place) {
            halves[half_places.of_row[first + place]] = group[place];
        }
    }
}

// The halves back to memory (bytes of them): the final permutation, which
// undoes the initial one on (R16, L16), as the places the first pass reads
// from, then the transposition back.
template <bool Whole, GateSet gates, typename Word>
inline void store_batch(unsigned char* output, std::size_t bytes, Word* rows,
                        const Word* halves) noexcept {
    for (int first = 0; first < 64; first += 8) {
        Word group[8];
        for (int place = 0; place < 8; ++place) {
            group[place] = halves[(half_places.of_row[first + place] + 32) % 64];
        }
        three_transposition_steps<4, gates>(group);
        for (int place = 0; place < 8; ++place) rows[first + place] = group[place];
    }
    for (int first = 0; first < 8; ++first) {
        Word group[8];
        for (int place = 0; place < 8; ++place) group[place] = rows[first + 8 * place];
        three_transposition_steps<32, gates>(group);
        for (int place = 0; place < 8; ++place) {
            store_row<Whole>(output, (first + 8 * place) * sizeof(Word), bytes, group[place]);
        }
    }
}

// A key bit as the rounds read it: a whole word, or for AVX-512's 512-bit
// words (the ternary gate set) a 64-bit mask broadcast to a word as it is
// loaded (vpbroadcastq from memory), which keeps the keys in an eighth of the
// space and measured some 8% faster than loading whole words.
template <typename Word, GateSet gates>
using KeyBits = std::conditional_t<gates == GateSet::ternary, std::uint64_t, Word>;

// The work area of one call, kept together so that one wipe covers it, and
// aligned to a cache line: 32-bit x86 aligns a struct of 64-bit words to 4
// bytes only, and words that straddle two lines made the portable variant
// there take twice the time.
template <typename Word, GateSet gates>
struct alignas(64) State {
    KeyBits<Word, gates> keys[2][64];  // first and second key, one per key bit
    Word rows[64];                     // the batch halfway through a transposition
    Word halves[64];                   // L then R, in DES's order
};

template <GateSet gates, typename Word>
void run_batches(const BitslicedBlocks& call) noexcept {
    constexpr std::size_t batch_bytes = 64 * sizeof(Word);
    const bool triple = is_triple(call.operation);
    const bool decrypt = is_decrypt(call.operation);
    State<Word, gates> state;
    for (int bit = 0; bit < 64; ++bit) {
        state.keys[0][bit] = key_bit_word<KeyBits<Word, gates>>(call.first->bytes, bit);
        state.keys[1][bit] = triple ? key_bit_word<KeyBits<Word, gates>>(call.second->bytes, bit)
                                    : KeyBits<Word, gates>{};
    }
    Word* const left = state.halves;
    Word* const right = state.halves + 32;
    const std::size_t total = call.blocks * 8;
    // The bytes input holds: all of them, or all but a last block read
    // apart.
    const std::size_t in_input = call.last_block != nullptr ? total - 8 : total;
    for (std::size_t done = 0; done < total; done += batch_bytes) {
        const unsigned char* input = call.input + done;
        unsigned char* output = call.output + done;
        const std::size_t bytes = total - done < batch_bytes ? total - done : batch_bytes;
        // The whole batch is read before any of it is written, so output
        // may be input.
        if (done + bytes > in_input) {
            load_batch<false, gates>(state.halves, state.rows, input, in_input - done,
                                     call.last_block, in_input - done);
        } else if (bytes == batch_bytes) {
            load_batch<true, gates>(state.halves, state.rows, input, bytes);
        } else {
            load_batch<false, gates>(state.halves, state.rows, input, bytes);
        }
        // Between the three passes of triple DES the final permutation and
        // the next initial one cancel, and the halves change places.
        des_rounds<gates>(left, right, state.keys[0], decrypt);
        if (triple) {
            des_rounds<gates>(right, left, state.keys[1], !decrypt);
            des_rounds<gates>(left, right, state.keys[0], decrypt);
        }
        if (bytes == batch_bytes) {
            store_batch<true, gates>(output, bytes, state.rows, state.halves);
        } else {
            store_batch<false, gates>(output, bytes, state.rows, state.halves);
        }
    }
    wipe(&state, sizeof state);
}

}  // namespace bitsliced
}  // namespace
}  // namespace ri3zed
