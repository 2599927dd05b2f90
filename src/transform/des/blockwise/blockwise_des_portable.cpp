// The portable variant of the blockwise DES: one block at a time in two
// 32-bit halves, on any processor, with no memory address and no branch that
// depends on the key or the data.
//
// - IP and IP^-1 are five exchanges of bit groups between the halves
//   (constant shifts and masks).
// - E is eight rotations of R by constant amounts: each brings one S-box's
//   six input bits to the bottom of the word.
// - Each S-box output bit is read out of a 64-bit constant, its truth table
//   over the box's 64 inputs, by a rotation whose count is the (secret) 6-bit
//   input. The table is stored rotated by the place P gives that bit, so the
//   rotation leaves it exactly there and one AND keeps it. A rotation or shift
//   by a count held in a register takes the same time whatever the count on
//   x86 (ror/shr by cl) and on ARM (ror/lsr by register), so the count leaks
//   nothing; memcheck sees no branch and no address in it either.
//
//   A 64-bit rotation by a variable count is not one instruction on a 32-bit
//   processor: the compiler tests the count's bit 5 and may branch on it. So
//   where words are 32 bits wide, each truth table is kept as its two 32-bit
//   halves, the half is picked by a mask made from the input's bit 5, and
//   only 32-bit rotations move bits.
// - The key schedule gathers C's and D's even and odd bits into fields of
//   their own (IP's exchanges, then constant rotations and masks), reads
//   each round-key bit of eight rounds at once as an 8-bit window of a
//   field, and transposes those windows into round keys (see "The key
//   schedule" below). All of it on 32-bit words where words are 32 bits.
//
// Everything the functions need is computed here at compile time from the
// standard's tables (des_tables.hpp) and checked against them by
// static_assert: the exchanges against IP, the rotations against E, the
// truth tables against the S-boxes and P, the key schedule's windows and
// transposes against the rounds and their shifts. Nothing runs at load time and
// nothing allocates.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

#include "platform/platform.hpp"
#include "transform/des/blockwise/blockwise_des.hpp"
#include "transform/des/des_tables.hpp"

namespace ri3zed {
namespace {

namespace tables = des_tables;

constexpr std::size_t block_size = 8;

// Rotations by a count that may be secret, written as two shifts by masked
// counts: compilers turn them into one rotate instruction, and nothing
// branches on the count (libstdc++'s std::rotr tests it for 0, a branch an
// unoptimised build keeps).
constexpr std::uint64_t rotate_right_64(std::uint64_t word, std::uint32_t count) noexcept {
    return (word >> (count & 63)) | (word << ((64 - count) & 63));
}

constexpr std::uint32_t rotate_right_32(std::uint32_t word, std::uint32_t count) noexcept {
    return (word >> (count & 31)) | (word << ((32 - count) & 31));
}

// Whether 64-bit rotations by a variable count are single instructions.
constexpr bool wide_words = sizeof(void*) >= 8;

// ---------------------------------------------------------------------------
// The block's permutations

// The bit of a 64-bit block or key word for the standard's bit n (1-based,
// 1 the most significant), and of a 32-bit half.
constexpr std::uint64_t block_bit(int n) noexcept { return std::uint64_t{1} << (64 - n); }
constexpr std::uint32_t half_bit(int n) noexcept { return std::uint32_t{1} << (32 - n); }

// One exchange: the bits of `from` under mask << shift trade places with the
// bits of `to` under mask. Its own inverse.
struct Exchange {
    bool left_to_right;  // from is the left half, to the right one; else the other way
    int shift;
    std::uint32_t mask;
};

// IP on the halves loaded big-endian (bytes 0-3 left, 4-7 right), leaving
// L0 in left and R0 in right; IP^-1 is the same exchanges in reverse order.
constexpr Exchange initial_exchanges[] = {
    {true, 4, 0x0f0f0f0f},  {true, 16, 0x0000ffff}, {false, 2, 0x33333333},
    {false, 8, 0x00ff00ff}, {true, 1, 0x55555555},
};
constexpr std::size_t exchange_count = std::size(initial_exchanges);

constexpr void exchange(std::uint32_t& left, std::uint32_t& right, const Exchange& step) noexcept {
    std::uint32_t& from = step.left_to_right ? left : right;
    std::uint32_t& to = step.left_to_right ? right : left;
    const std::uint32_t moved = ((from >> step.shift) ^ to) & step.mask;
    to ^= moved;
    from ^= moved << step.shift;
}

constexpr void initial_permutation(std::uint32_t& left, std::uint32_t& right) noexcept {
    for (std::size_t i = 0; i < exchange_count; ++i) exchange(left, right, initial_exchanges[i]);
}

constexpr void final_permutation(std::uint32_t& left, std::uint32_t& right) noexcept {
    for (std::size_t i = exchange_count; i-- > 0;) exchange(left, right, initial_exchanges[i]);
}

// The exchanges are bit permutations, so agreeing with the standard's table
// on every one-bit block is agreeing on every block.
constexpr bool exchanges_make_the_initial_permutation() noexcept {
    for (int n = 1; n <= 64; ++n) {
        std::uint32_t left = static_cast<std::uint32_t>(block_bit(n) >> 32);
        std::uint32_t right = static_cast<std::uint32_t>(block_bit(n));
        initial_permutation(left, right);
        std::uint64_t expected = 0;
        for (int out = 1; out <= 64; ++out) {
            if (tables::initial_permutation[out - 1] == n) expected |= block_bit(out);
        }
        if ((std::uint64_t{left} << 32 | right) != expected) return false;
        final_permutation(left, right);
        if ((std::uint64_t{left} << 32 | right) != block_bit(n)) return false;
    }
    return true;
}
static_assert(exchanges_make_the_initial_permutation());

// ---------------------------------------------------------------------------
// The round function

// S-box b's (0-based) six input bits are E's bits 6b+1 to 6b+6, which are R's
// bits 4b to 4b+5 (bit 0 standing for bit 32): R rotated right by 27 - 4b
// (mod 32) has them in its bits 5 to 0, the first in bit 5. The bits above
// are other bits of R; every use of the input ignores them.
constexpr int expansion_rotation(int box) noexcept { return (27 - 4 * box + 32) % 32; }

constexpr bool rotations_make_the_expansion() noexcept {
    for (int n = 1; n <= 32; ++n) {
        for (int box = 0; box < 8; ++box) {
            const std::uint32_t input = std::rotr(half_bit(n), expansion_rotation(box)) & 63;
            std::uint32_t expected = 0;
            for (int i = 0; i < 6; ++i) {
                if (tables::expansion[6 * box + i] == n) expected |= 1u << (5 - i);
            }
            if (input != expected) return false;
        }
    }
    return true;
}
static_assert(rotations_make_the_expansion());

// One output bit of one S-box: its truth table over the 6-bit input (first
// bit in bit 5), rotated left by the place P moves the bit to, so that the
// table rotated right by the input holds the output bit in that place.
struct OutputBit {
    std::uint64_t table;  // for 64-bit words
    std::uint32_t low;    // for 32-bit words: inputs 0-31 ...
    std::uint32_t high;   // ... and 32-63, each rotated within its half
    std::uint32_t place;  // the bit's place in f's output
};

struct SboxBits {
    OutputBit bit[8][4];  // S-box b (0-based), output bit k (0 the first)
};

constexpr SboxBits make_sbox_bits() noexcept {
    SboxBits result{};
    for (int box = 0; box < 8; ++box) {
        for (int k = 0; k < 4; ++k) {
            std::uint64_t table = 0;
            for (int input = 0; input < 64; ++input) {
                const int row = ((input >> 4) & 2) | (input & 1);
                const int column = (input >> 1) & 15;
                const unsigned value = tables::sboxes[box][row][column];
                table |= std::uint64_t{(value >> (3 - k)) & 1u} << input;
            }
            // The S-boxes' outputs are f's bits before P, S1's first in bit 1.
            const int before = 4 * box + k + 1;
            int after = 0;
            while (tables::permutation[after] != before) ++after;
            const int place = 32 - (after + 1);
            OutputBit& bit = result.bit[box][k];
            bit.table = std::rotl(table, place);
            bit.low = std::rotl(static_cast<std::uint32_t>(table), place);
            bit.high = std::rotl(static_cast<std::uint32_t>(table >> 32), place);
            bit.place = std::uint32_t{1} << place;
        }
    }
    return result;
}

constexpr SboxBits sbox_bits = make_sbox_bits();

// One output bit for input, in its place; high is all ones for inputs 32-63.
template <bool Wide>
constexpr std::uint32_t read_bit(const OutputBit& bit, std::uint32_t input,
                                 std::uint32_t high) noexcept {
    if constexpr (Wide) {
        return static_cast<std::uint32_t>(rotate_right_64(bit.table, input)) & bit.place;
    } else {
        const std::uint32_t half = bit.low ^ ((bit.low ^ bit.high) & high);
        return rotate_right_32(half, input) & bit.place;
    }
}

// S-box Box's four output bits for input (bits 5-0; the rest are ignored), in
// the places P moves them to.
//
// The 32 bits a round places never overlap, so OR, XOR and addition combine
// them alike. They are combined as a balanced tree with another operation at
// each level, here and in round_function: compilers turn a run of one
// operation into a single chain (GCC does, whatever the parentheses), and a
// chain of 32 would hold each round up for 32 steps.
template <int Box, bool Wide>
constexpr std::uint32_t substitute(std::uint32_t input) noexcept {
    const std::uint32_t high = 0u - ((input >> 5) & 1u);
    const OutputBit* bits = sbox_bits.bit[Box];
    return (read_bit<Wide>(bits[0], input, high) | read_bit<Wide>(bits[1], input, high)) ^
           (read_bit<Wide>(bits[2], input, high) | read_bit<Wide>(bits[3], input, high));
}

// Both ways of reading the tables give P(S(input)) for every box and input;
// both are checked whichever this build runs.
template <int Box>
constexpr bool substitution_matches_the_tables() noexcept {
    for (std::uint32_t input = 0; input < 64; ++input) {
        const int row = static_cast<int>(((input >> 4) & 2) | (input & 1));
        const int column = static_cast<int>((input >> 1) & 15);
        const unsigned value = tables::sboxes[Box][row][column];
        std::uint32_t expected = 0;
        for (int after = 1; after <= 32; ++after) {
            const int before = tables::permutation[after - 1];
            if ((before - 1) / 4 == Box && (value >> (3 - (before - 1) % 4)) & 1u) {
                expected |= half_bit(after);
            }
        }
        // Garbage above bit 5, as the expansion leaves it, changes nothing.
        const std::uint32_t with_garbage = input | 0xabcdef00;
        if (substitute<Box, true>(with_garbage) != expected ||
            substitute<Box, false>(with_garbage) != expected) {
            return false;
        }
    }
    return true;
}
static_assert([]<std::size_t... Box>(std::index_sequence<Box...>) {
    return (substitution_matches_the_tables<Box>() && ...);
}(std::make_index_sequence<8>{}));

// f(R, K): byte b of the round key is XORed into S-box b's input; its bits
// 6 and 7 are 0, and the bits of the input above bit 5 are ignored anyway.
template <std::size_t... Box>
inline std::uint32_t round_function(std::uint32_t right, std::uint64_t round_key,
                                    std::index_sequence<Box...>) noexcept {
    const std::uint32_t out[] = {
        substitute<Box, wide_words>(std::rotr(right, expansion_rotation(Box)) ^
                                    static_cast<std::uint32_t>(round_key >> (8 * Box)))...};
    return ((out[0] + out[1]) | (out[2] + out[3])) ^ ((out[4] + out[5]) | (out[6] + out[7]));
}

inline std::uint32_t round_function(std::uint32_t right, std::uint64_t round_key) noexcept {
    return round_function(right, round_key, std::make_index_sequence<8>{});
}

// Sixteen rounds on (L0, R0), leaving (R16, L16): the order IP^-1 takes, and
// the order the next pass of a triple DES takes, since IP^-1 and the next
// IP cancel. Decryption takes the round keys from the last.
inline void des_pass(std::uint32_t& left, std::uint32_t& right, const BlockwiseKey& key,
                     bool decrypt) noexcept {
    // Worked on in copies nothing else can reach, so that they stay in
    // registers rather than being reloaded after every store.
    std::uint32_t l = left;
    std::uint32_t r = right;
    int index = decrypt ? tables::rounds - 1 : 0;
    const int step = decrypt ? -1 : 1;
    for (int round = 0; round < tables::rounds; round += 2) {
        l ^= round_function(r, key.round_keys[index]);
        r ^= round_function(l, key.round_keys[index + step]);
        index += 2 * step;
    }
    left = r;
    right = l;
}

// A block or key as one word, its first byte the most significant.
inline std::uint64_t load_word(const unsigned char* bytes) noexcept {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < block_size; ++i) word = word << 8 | bytes[i];
    return word;
}

inline void store_word(unsigned char* bytes, std::uint64_t word) noexcept {
    for (std::size_t i = 0; i < block_size; ++i) {
        bytes[i] = static_cast<unsigned char>(word >> (8 * (block_size - 1 - i)));
    }
}

// ---------------------------------------------------------------------------
// The key schedule
//
// Round r's key bit i is bit (c + s) mod 28 of C or D, where c is the bit PC-2
// names and s the left shifts of rounds 1 to r+1. Split each half into its
// even bits and its odd bits, 14 of each, a field for each: s even takes bit
// (c + s) / 2 of the field of c's parity, s odd bit (c + s) / 2 of the other
// one (rounding down, modulo 14). The totals s of the sixteen rounds are 1,
// 2, 4, ..., 14, 15, 17, ..., 27, 28: the even ones 28 (as 0), 2, ..., 14 and
// the odd ones 15, 17, ..., 27 and 29 (as 1) step by 2. So across the eight
// rounds of each kind, key bit i runs through eight consecutive bits of one
// field, which a field held as bits 0 to 28 (bit m + 14 a copy of bit m)
// gives as one 8-bit window.
//
// The schedule is built in three steps, each made of constant rotations and
// masks only:
// 1. the four fields from the key (PC-1 and the split in one), each with
//    its bits from the top down, then its copies;
// 2. for each kind of round, six rows: row t's byte j is the window of key
//    bit 6j + 5 - t (the bit that lands in bit t of S-box j+1's byte), bit
//    7 - k of it the kind's k-th round;
// 3. the rows taken as 8x8 bit matrices, one a byte, and transposed: then
//    word 7 - k's byte j holds S-box j+1's six bits of the kind's k-th
//    round key, in place, with bits 6 and 7 0 (the two missing rows).
// 64-bit words hold both fields of a half (one at bit 0, one at bit 32) and
// a row's eight bytes; 32-bit words one field, and the four bytes of a half.

constexpr int half_bits = 28;
constexpr int field_bits = 14;
constexpr int kinds = 2;
constexpr int kind_rounds = 8;

// The left shifts of rounds 1 to round+1 (round 0-based).
constexpr int total_shifts(int round) noexcept {
    int shifted = 0;
    for (int r = 0; r <= round; ++r) shifted += tables::left_shifts[r];
    return shifted;
}

// The total of the kind's k-th round, as the windows count it: 2k for the
// even kind, 15 + 2k for the odd one.
constexpr int kind_shifts(int kind, int k) noexcept { return kind == 0 ? 2 * k : 15 + 2 * k; }

// The round (0-based) whose total is the kind's k-th, modulo 28.
constexpr int kind_round(int kind, int k) noexcept {
    for (int round = 0; round < tables::rounds; ++round) {
        if (total_shifts(round) % half_bits == kind_shifts(kind, k) % half_bits) return round;
    }
    return -1;
}

constexpr bool kinds_take_every_round_once() noexcept {
    int seen[tables::rounds] = {};
    for (int kind = 0; kind < kinds; ++kind) {
        for (int k = 0; k < kind_rounds; ++k) {
            const int round = kind_round(kind, k);
            if (round < 0 || seen[round]++ != 0) return false;
        }
    }
    return true;
}
static_assert(kinds_take_every_round_once());

// The rotations and masks that gather bits from source words into target
// words: every target bit comes from one source bit, and the bits that move
// from the same source by the same rotation into the same target move
// together.
template <typename Word>
struct BitMove {
    std::size_t target;
    std::size_t source;
    int rotation;  // left
    Word mask;     // in the target
};

template <typename Word, std::size_t Capacity>
struct Gather {
    static constexpr int word_bits = 8 * sizeof(Word);
    BitMove<Word> move[Capacity];
    std::size_t count;

    constexpr void add(std::size_t target, int to_bit, std::size_t source, int from_bit) noexcept {
        const int rotation = ((to_bit - from_bit) % word_bits + word_bits) % word_bits;
        std::size_t m = 0;
        while (m < count && !(move[m].target == target && move[m].source == source &&
                              move[m].rotation == rotation)) {
            ++m;
        }
        if (m == count) move[count++] = {target, source, rotation, 0};
        move[m].mask |= Word{1} << to_bit;
    }
};

template <const auto& gather, typename Word, std::size_t... M>
inline void apply_gather(Word* targets, const Word* sources, std::index_sequence<M...>) noexcept {
    ((targets[gather.move[M].target] |=
      std::rotl(sources[gather.move[M].source], gather.move[M].rotation) & gather.move[M].mask),
     ...);
}

template <const auto& gather, typename Word>
inline void apply_gather(Word* targets, const Word* sources) noexcept {
    apply_gather<gather>(targets, sources, std::make_index_sequence<gather.count>{});
}

// Where field f of half h (each 0 or 1) lies: the source word (64-bit: one a
// half; 32-bit: one a field) and the place of its bit m (0 to 28), from the
// top down (see key_bit_place).
template <bool Wide>
constexpr std::size_t field_word(int half, int parity) noexcept {
    return Wide ? half : 2 * half + parity;
}
template <bool Wide>
constexpr int field_place(int parity, int m) noexcept {
    return (Wide ? 32 * parity : 0) + 2 * field_bits - m;
}

template <bool Wide>
using KeyWord = std::conditional_t<Wide, std::uint64_t, std::uint32_t>;
template <bool Wide>
constexpr std::size_t field_words = Wide ? 2 : 4;
template <bool Wide>
constexpr std::size_t key_words = Wide ? 1 : 2;
// The rows of both kinds' matrices: 64-bit, row t is word t; 32-bit, half
// h's row t is word 8h + t.
template <bool Wide>
constexpr std::size_t matrix_words = Wide ? kind_rounds : 2 * kind_rounds;

// Step 1 begins as IP does: PC-1 takes the key's columns, as IP takes the
// block's, so the same exchanges bring each column of the key (bit c of
// every byte) into a byte of its own. Two exchanges within each byte then
// part the bits of the odd bytes from those of the even ones, which are the
// odd and the even bits of C and D. What is left for the fields is a few
// moves of nibbles.
struct WordExchange {
    int shift;
    std::uint32_t mask;
};
constexpr WordExchange byte_exchanges[] = {{1, 0x22222222}, {2, 0x0c0c0c0c}};

constexpr std::uint32_t exchange_within(std::uint32_t word, const WordExchange& step) noexcept {
    const std::uint32_t moved = ((word >> step.shift) ^ word) & step.mask;
    return word ^ moved ^ (moved << step.shift);
}

constexpr void gather_key_columns(std::uint32_t& left, std::uint32_t& right) noexcept {
    initial_permutation(left, right);
    for (const WordExchange& step : byte_exchanges) {
        left = exchange_within(left, step);
        right = exchange_within(right, step);
    }
}

// Where the standard's key bit n (1-based) is once the key's halves (bytes
// 0-3 left) have been through gather_key_columns: its place in the pair, 63
// the top bit of left, 0 the bottom bit of right.
constexpr int key_bit_place(int n) noexcept {
    std::uint32_t left = static_cast<std::uint32_t>(block_bit(n) >> 32);
    std::uint32_t right = static_cast<std::uint32_t>(block_bit(n));
    gather_key_columns(left, right);
    return std::countr_zero(std::uint64_t{left} << 32 | right);
}

// Field bit m (m < 14) of half h, parity f is the half's bit 2m + f, key bit
// PC-1[28h + 2m + f]; the key as one word (left on top) or as its halves.
template <bool Wide>
constexpr auto make_field_gather() noexcept {
    Gather<KeyWord<Wide>, 56> gather{};
    for (int half = 0; half < 2; ++half) {
        for (int parity = 0; parity < 2; ++parity) {
            for (int m = 0; m < field_bits; ++m) {
                const int place =
                    key_bit_place(tables::permuted_choice_1[half_bits * half + 2 * m + parity]);
                const std::size_t source = Wide || place < 32 ? key_words<Wide> - 1 : 0;
                gather.add(field_word<Wide>(half, parity), field_place<Wide>(parity, m), source,
                           Wide ? place : place % 32);
            }
        }
    }
    return gather;
}

// Step 2, for one kind: key bit i (0-based, PC-2's order) goes to byte i / 6
// of row 5 - i % 6. For PC-2's bit c of half h and a total s, the field is
// that of parity (c + s) mod 2 and its bit (c + s) / 2; over the kind's
// rounds s grows by 2, so the window starts at the first round's bit and the
// field is the same.
template <bool Wide>
constexpr auto make_row_gather(int kind) noexcept {
    Gather<KeyWord<Wide>, 48> gather{};
    for (int i = 0; i < 48; ++i) {
        const int chosen = tables::permuted_choice_2[i] - 1;
        const int half = chosen / half_bits;
        const int first = chosen % half_bits + kind_shifts(kind, 0);
        const int parity = first % 2;
        const int start = first / 2;
        const int row = 5 - i % 6;
        const int byte = Wide ? i / 6 : i / 6 - 4 * half;
        const std::size_t target = Wide ? row : kind_rounds * half + row;
        // Window bit k, the kind's k-th round, in bit 7 - k of the byte:
        // both run from the top down.
        for (int k = 0; k < kind_rounds; ++k) {
            gather.add(target, 8 * byte + 7 - k, field_word<Wide>(half, parity),
                       field_place<Wide>(parity, start + k));
        }
    }
    return gather;
}

template <bool Wide>
constexpr auto field_gather = make_field_gather<Wide>();
// One variable per kind: a template argument may name a whole object but,
// for Clang, not an element of an array.
template <bool Wide, std::size_t Kind>
constexpr auto row_gather = make_row_gather<Wide>(static_cast<int>(Kind));

// The windows reach field bit 28 at most: the field three times over (bits
// 0-13, 14-27 and 28) covers them all.
constexpr bool windows_stay_within_the_copies() noexcept {
    for (int kind = 0; kind < kinds; ++kind) {
        for (int i = 0; i < 48; ++i) {
            const int first = (tables::permuted_choice_2[i] - 1) % half_bits + kind_shifts(kind, 0);
            if (first / 2 + kind_rounds - 1 > 2 * field_bits) return false;
        }
    }
    return true;
}
static_assert(windows_stay_within_the_copies());

// Each field's 14 bits (bits 0-13 at 28-15) again as bits 14-27 (at 14-1),
// and its bit 0 as bit 28 (at 0); bottom is the bottom bit of every field.
template <typename Word>
constexpr Word repeat_fields(Word fields, Word bottom) noexcept {
    fields |= fields >> field_bits;
    return fields | (fields >> (2 * field_bits) & bottom);
}

// A byte mask in every byte of Word.
template <typename Word>
constexpr Word every_byte(std::uint8_t byte) noexcept {
    return static_cast<Word>(0x0101010101010101u) * byte;
}

// Step 3: each byte of the eight rows (rows 6 and 7 are 0) transposed as an
// 8x8 bit matrix, row t's bit k to row k's bit t: the quarters, the pairs,
// then the single bits exchanged, row a's bits k + d with row a + d's bits k.
struct RowExchange {
    int row;
    int distance;
    std::uint8_t low_bits;  // the bits k of a byte
};

constexpr RowExchange row_exchanges[] = {
    {0, 4, 0x0f}, {1, 4, 0x0f}, {2, 4, 0x0f}, {3, 4, 0x0f}, {0, 2, 0x33}, {1, 2, 0x33},
    {4, 2, 0x33}, {5, 2, 0x33}, {0, 1, 0x55}, {2, 1, 0x55}, {4, 1, 0x55}, {6, 1, 0x55},
};

template <typename Word, std::size_t... E>
inline void transpose_bytes(Word* matrix, std::index_sequence<E...>) noexcept {
    (
        [matrix] {
            constexpr RowExchange step = row_exchanges[E];
            const Word moved =
                ((matrix[step.row] >> step.distance) ^ matrix[step.row + step.distance]) &
                every_byte<Word>(step.low_bits);
            matrix[step.row + step.distance] ^= moved;
            matrix[step.row] ^= moved << step.distance;
        }(),
        ...);
}

template <typename Word>
inline void transpose_bytes(Word* matrix) noexcept {
    transpose_bytes(matrix, std::make_index_sequence<std::size(row_exchanges)>{});
}

// The exchanges transpose every byte: checked on every one-bit matrix.
constexpr bool exchanges_transpose_the_bytes() noexcept {
    for (int t = 0; t < kind_rounds; ++t) {
        for (int k = 0; k < 8; ++k) {
            std::uint8_t matrix[kind_rounds] = {};
            matrix[t] = static_cast<std::uint8_t>(1u << k);
            for (const RowExchange& step : row_exchanges) {
                std::uint8_t& a = matrix[step.row];
                std::uint8_t& b = matrix[step.row + step.distance];
                const std::uint8_t moved = ((a >> step.distance) ^ b) & step.low_bits;
                b ^= moved;
                a ^= static_cast<std::uint8_t>(moved << step.distance);
            }
            for (int row = 0; row < kind_rounds; ++row) {
                if (matrix[row] != (row == k ? 1u << t : 0u)) return false;
            }
        }
    }
    return true;
}
static_assert(exchanges_transpose_the_bytes());

// The rounds in the order the transposes give them: kind_order[kind][w] for
// word w, which holds the kind's (7 - w)-th round.
constexpr auto make_kind_order() noexcept {
    std::array<std::array<int, kind_rounds>, kinds> order{};
    for (int kind = 0; kind < kinds; ++kind) {
        for (int w = 0; w < kind_rounds; ++w) order[kind][w] = kind_round(kind, 7 - w);
    }
    return order;
}
constexpr auto kind_order = make_kind_order();

// Everything the schedule works on, wiped in one go at the end.
template <bool Wide>
struct ScheduleWork {
    std::uint32_t halves_of_key[2];
    KeyWord<Wide> key[key_words<Wide>];
    KeyWord<Wide> fields[field_words<Wide>];
    KeyWord<Wide> matrix[matrix_words<Wide>];
};

template <bool Wide, std::size_t Kind>
inline void schedule_kind(BlockwiseKey& prepared, ScheduleWork<Wide>& work) noexcept {
    for (auto& word : work.matrix) word = 0;
    apply_gather<row_gather<Wide, Kind>>(work.matrix, work.fields);
    for (std::size_t first = 0; first < matrix_words<Wide>; first += kind_rounds) {
        transpose_bytes(work.matrix + first);
    }
    for (int k = 0; k < kind_rounds; ++k) {
        std::uint64_t round_key = work.matrix[k];
        if constexpr (!Wide) round_key |= std::uint64_t{work.matrix[kind_rounds + k]} << 32;
        prepared.round_keys[kind_order[Kind][k]] = round_key;
    }
}

template <bool Wide>
inline void schedule(BlockwiseKey& prepared, const unsigned char* key) noexcept {
    using Word = KeyWord<Wide>;
    ScheduleWork<Wide> work;
    const std::uint64_t loaded = load_word(key);
    std::uint32_t& left = work.halves_of_key[0];
    std::uint32_t& right = work.halves_of_key[1];
    left = static_cast<std::uint32_t>(loaded >> 32);
    right = static_cast<std::uint32_t>(loaded);
    gather_key_columns(left, right);
    if constexpr (Wide) {
        work.key[0] = std::uint64_t{left} << 32 | right;
    } else {
        work.key[0] = left;
        work.key[1] = right;
    }
    for (auto& field : work.fields) field = 0;
    apply_gather<field_gather<Wide>>(work.fields, work.key);
    const Word bottom = Wide ? Word(0x0000000100000001u) : Word{1};
    for (Word& field : work.fields) field = repeat_fields(field, bottom);
    schedule_kind<Wide, 0>(prepared, work);
    schedule_kind<Wide, 1>(prepared, work);
    wipe(work);
}

}  // namespace

void prepare_blockwise_key_portable(BlockwiseKey& prepared, const unsigned char* key) noexcept {
    schedule<wide_words>(prepared, key);
}

void blockwise_blocks_portable(const BlockwiseBlocks& call) noexcept {
    const BlockwiseKey& first = *call.first;
    // Only read by the triple-DES operations; single DES may pass none.
    const BlockwiseKey* second = call.second;
    const bool triple = is_triple(call.operation);
    const bool decrypt = is_decrypt(call.operation);
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    for (std::size_t block = 0; block < call.blocks; ++block) {
        const std::uint64_t in = load_word(call.input + block * block_size);
        left = static_cast<std::uint32_t>(in >> 32);
        right = static_cast<std::uint32_t>(in);
        initial_permutation(left, right);
        des_pass(left, right, first, decrypt);
        if (triple) {
            des_pass(left, right, *second, !decrypt);
            des_pass(left, right, first, decrypt);
        }
        final_permutation(left, right);
        store_word(call.output + block * block_size, std::uint64_t{left} << 32 | right);
    }
    wipe(left);
    wipe(right);
}

}  // namespace ri3zed
