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
// - The key schedule works on the key as one 64-bit word: for each round,
//   every round-key bit comes from a key bit known at compile time, and the
//   bits that move by the same rotation are moved together (a rotation by a
//   constant and a mask).
//
// Everything the functions need is computed here at compile time from the
// standard's tables (des_tables.hpp) and checked against them by
// static_assert: the exchanges against IP, the rotations against E, the
// truth tables against the S-boxes and P. Nothing runs at load time and
// nothing allocates.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "platform/platform.hpp"
#include "transform/blockwise_des.hpp"
#include "transform/des_tables.hpp"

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

// Where bit i (0-based, 0 the first) of the standard's 48-bit round key goes
// in a BlockwiseKey round key: byte i / 6, the group's first bit in bit 5.
constexpr int round_key_place(int i) noexcept { return 8 * (i / 6) + 5 - i % 6; }

// The round-key bits one rotation of the key word puts in place.
struct KeyMove {
    int rotation;  // left
    std::uint64_t mask;
};

struct RoundKeyMoves {
    KeyMove move[48];
    std::size_t count;
};

// Round round's key bits, each traced back through PC-2, the left shifts of
// C and D so far, and PC-1 to the key bit it is, then grouped by how far
// they move.
constexpr RoundKeyMoves make_round_key_moves(int round) noexcept {
    int shifted = 0;
    for (int r = 0; r <= round; ++r) shifted += tables::left_shifts[r];
    RoundKeyMoves result{};
    for (int i = 0; i < 48; ++i) {
        const int chosen = tables::permuted_choice_2[i] - 1;  // 0-based over C then D
        const int half = chosen / 28;
        const int before_shifts = 28 * half + (chosen % 28 + shifted) % 28;
        const int key_bit = 64 - tables::permuted_choice_1[before_shifts];  // in the key word
        const int place = round_key_place(i);
        const int rotation = (place - key_bit + 64) % 64;
        std::size_t m = 0;
        while (m < result.count && result.move[m].rotation != rotation) ++m;
        if (m == result.count) result.move[result.count++].rotation = rotation;
        result.move[m].mask |= std::uint64_t{1} << place;
    }
    return result;
}

struct KeyMoves {
    RoundKeyMoves round[tables::rounds];
};

constexpr KeyMoves make_key_moves() noexcept {
    KeyMoves result{};
    for (int round = 0; round < tables::rounds; ++round) {
        result.round[round] = make_round_key_moves(round);
    }
    return result;
}

constexpr KeyMoves key_moves = make_key_moves();

// Round Round's key from the key word: constant rotations and masks only.
template <std::size_t Round>
inline std::uint64_t round_key(std::uint64_t key) noexcept {
    return [key]<std::size_t... M>(std::index_sequence<M...>) {
        return ((std::rotl(key, key_moves.round[Round].move[M].rotation) &
                 key_moves.round[Round].move[M].mask) |
                ...);
    }
    (std::make_index_sequence<key_moves.round[Round].count>{});
}

template <std::size_t... Round>
inline void all_round_keys(BlockwiseKey& prepared, std::uint64_t key,
                           std::index_sequence<Round...>) noexcept {
    ((prepared.round_keys[Round] = round_key<Round>(key)), ...);
}

}  // namespace

void prepare_blockwise_key_portable(BlockwiseKey& prepared, const unsigned char* key) noexcept {
    std::uint64_t word = load_word(key);
    all_round_keys(prepared, word, std::make_index_sequence<tables::rounds>{});
    wipe(word);
}

void blockwise_blocks_portable(const BlockwiseBlocks& call) noexcept {
    const BlockwiseKey& first = *call.first;
    // Only read by the triple-DES operations; single DES may pass none.
    const BlockwiseKey* second = call.second;
    const bool triple =
        call.operation == DesOperation::ede_encrypt || call.operation == DesOperation::ede_decrypt;
    const bool decrypt =
        call.operation == DesOperation::des_decrypt || call.operation == DesOperation::ede_decrypt;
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
