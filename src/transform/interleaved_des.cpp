#include "transform/interleaved_des.hpp"

#include <bit>
#include <cstring>
#include <utility>

#include "platform/platform.hpp"
#include "transform/des_tables.hpp"

namespace ri3zed {
namespace {

using namespace des_tables;

constexpr std::size_t block_size = 8;

// --- The round function's tables ------------------------------------------------
//
// The round function XORs the round key into E(R), splits the 48 bits into
// eight 6-bit groups, one per S-box, and permutes the S-boxes' 32 output bits
// with P. Each table below is one S-box followed by P: for each 6-bit input,
// the S-box's 4 output bits already in their places after P, so the round
// function's output is the XOR of eight lookups. A table is indexed by a
// whole byte whose two high bits it ignores (each entry stands four times),
// so an index is a byte of the word, with no 6-bit mask.
//
// E is folded into two rotations of R. Group g (1-based) of E(R) is R's bits
// 4g-4 to 4g+1, wrapping around: rotated right by 3, R holds the groups of
// S1, S3, S5 and S7 in bits 24-29, 16-21, 8-13 and 0-5, and rotated right by
// 7 those of S8, S2, S4 and S6 in the same places. The round keys are stored
// in that same arrangement (InterleavedKey), so each lookup's index is one
// byte of a rotated word.

// The 32-bit word's bit for the standard's bit n (1 the most significant).
constexpr std::uint32_t word_bit(int n) noexcept { return std::uint32_t{1} << (32 - n); }

struct RoundTables {
    std::uint32_t box[8][256];
};

constexpr RoundTables make_round_tables() noexcept {
    RoundTables tables{};
    for (int box = 0; box < 8; ++box) {
        for (int x = 0; x < 256; ++x) {
            const int row = ((x >> 4) & 2) | (x & 1);
            const int column = (x >> 1) & 15;
            const std::uint32_t substituted = std::uint32_t{sboxes[box][row][column]}
                                              << (28 - 4 * box);
            std::uint32_t permuted = 0;
            for (int bit = 1; bit <= 32; ++bit) {
                if (substituted & word_bit(permutation[bit - 1])) permuted |= word_bit(bit);
            }
            tables.box[box][x] = permuted;
        }
    }
    return tables;
}

constexpr RoundTables round_tables = make_round_tables();

// f(R, K) for one round key in the stored arrangement.
inline std::uint32_t round_function(std::uint32_t right, const std::uint32_t* round_key) noexcept {
    const std::uint32_t odd = std::rotr(right, 3) ^ round_key[0];   // S1 S3 S5 S7
    const std::uint32_t even = std::rotr(right, 7) ^ round_key[1];  // S8 S2 S4 S6
    const auto& box = round_tables.box;
    return box[0][odd >> 24] ^ box[2][(odd >> 16) & 255] ^ box[4][(odd >> 8) & 255] ^
           box[6][odd & 255] ^ box[7][even >> 24] ^ box[1][(even >> 16) & 255] ^
           box[3][(even >> 8) & 255] ^ box[5][even & 255];
}

// --- The key schedule's tables ----------------------------------------------------
//
// PC-1 takes the key's 56 key bits into C and D (28 bits each); every round
// rotates both left and PC-2 takes the round key's 48 bits from them. Both
// choices are lookups here: PC-1 by the key's sixteen 4-bit pieces, PC-2 by
// C's and D's four 7-bit pieces each.

// C and D in one word: C in bits 55-28, D in bits 27-0, each with its bit 1
// the most significant.
constexpr std::uint64_t halves_bit(int position) noexcept {  // 0-based over C then D
    return std::uint64_t{1} << (55 - position);
}

// Where bit j (0-based) of a 48-bit round key goes in the stored
// arrangement: the low word holds S1, S3, S5 and S7's groups, the high word
// S8, S2, S4 and S6's (see round_function).
constexpr std::uint64_t round_key_bit(int j) noexcept {
    const int group = j / 6;  // 0 for S1
    const int bit_in_group = 5 - j % 6;
    int shift = 0;
    if (group % 2 == 0) {
        shift = 24 - 8 * (group / 2);
    } else {
        shift = 32 + (group == 7 ? 24 : 16 - 8 * (group / 2));
    }
    return std::uint64_t{1} << (shift + bit_in_group);
}

struct KeyTables {
    std::uint64_t choice_1[16][16];  // key piece (4 bits) -> C and D bits
    std::uint64_t choice_2[8][128];  // C's then D's 7-bit pieces -> round key bits
};

constexpr KeyTables make_key_tables() noexcept {
    KeyTables tables{};
    for (int piece = 0; piece < 16; ++piece) {
        for (int value = 0; value < 16; ++value) {
            for (int position = 0; position < 56; ++position) {
                const int key_bit = permuted_choice_1[position] - 1;  // 0-based
                if (key_bit / 4 == piece && (value >> (3 - key_bit % 4)) & 1) {
                    tables.choice_1[piece][value] |= halves_bit(position);
                }
            }
        }
    }
    for (int piece = 0; piece < 8; ++piece) {
        for (int value = 0; value < 128; ++value) {
            for (int j = 0; j < 48; ++j) {
                const int position = permuted_choice_2[j] - 1;  // 0-based over C then D
                const int in_half = position % 28;
                if (position / 28 == piece / 4 && in_half / 7 == piece % 4 &&
                    (value >> (6 - in_half % 7)) & 1) {
                    tables.choice_2[piece][value] |= round_key_bit(j);
                }
            }
        }
    }
    return tables;
}

constexpr KeyTables key_tables = make_key_tables();

constexpr std::uint32_t half_mask = 0x0fffffff;

inline std::uint32_t rotate_half(std::uint32_t half, int shift) noexcept {
    return ((half << shift) | (half >> (28 - shift))) & half_mask;
}

// --- The permutations -------------------------------------------------------------------
//
// IP on the block as two big-endian words, as five exchanges of bit groups
// between them; each exchange is its own inverse, so IP^-1 is the same five
// in reverse order.

inline void exchange(std::uint32_t& a, std::uint32_t& b, int shift, std::uint32_t mask) noexcept {
    const std::uint32_t swapped = ((a >> shift) ^ b) & mask;
    b ^= swapped;
    a ^= swapped << shift;
}

inline void initial_permutation(std::uint32_t& left, std::uint32_t& right) noexcept {
    exchange(left, right, 4, 0x0f0f0f0f);
    exchange(left, right, 16, 0x0000ffff);
    exchange(right, left, 2, 0x33333333);
    exchange(right, left, 8, 0x00ff00ff);
    exchange(left, right, 1, 0x55555555);
}

inline void final_permutation(std::uint32_t& left, std::uint32_t& right) noexcept {
    exchange(left, right, 1, 0x55555555);
    exchange(right, left, 8, 0x00ff00ff);
    exchange(right, left, 2, 0x33333333);
    exchange(left, right, 16, 0x0000ffff);
    exchange(left, right, 4, 0x0f0f0f0f);
}

inline std::uint32_t load_big_endian(const unsigned char* bytes) noexcept {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

inline void store_big_endian(unsigned char* bytes, std::uint32_t word) noexcept {
    bytes[0] = static_cast<unsigned char>(word >> 24);
    bytes[1] = static_cast<unsigned char>(word >> 16);
    bytes[2] = static_cast<unsigned char>(word >> 8);
    bytes[3] = static_cast<unsigned char>(word);
}

// --- Blocks side by side ----------------------------------------------------------------

// Runs step(lane) for every lane, written out in full so that each lane's
// halves stay in registers.
template <std::size_t Lanes, typename Step>
inline void for_each_lane(Step&& step) noexcept {
    [&]<std::size_t... Lane>(std::index_sequence<Lane...>) { (step(Lane), ...); }
    (std::make_index_sequence<Lanes>{});
}

template <std::size_t Lanes>
struct Halves {
    std::uint32_t left[Lanes];
    std::uint32_t right[Lanes];
};

// One DES pass of sixteen rounds over every lane, the lanes' rounds
// interleaved. The halves come in as (L0, R0) and leave as (R16, L16), the
// order IP^-1 takes, which is also the order the next pass of a triple DES
// takes them in: between passes IP^-1 and IP cancel.
template <bool Decrypt, std::size_t Lanes>
inline void des_pass(Halves<Lanes>& halves, const InterleavedKey& key) noexcept {
    // Worked on in a copy that nothing else can reach, so that the compiler
    // keeps it in registers: a store through halves could otherwise change
    // the round keys for all it knows, and would be reloaded every round.
    Halves<Lanes> local = halves;
    for (int round = 0; round < rounds; round += 2) {
        const std::uint32_t* first = key.round_keys[Decrypt ? rounds - 1 - round : round];
        const std::uint32_t* second = key.round_keys[Decrypt ? rounds - 2 - round : round + 1];
        const std::uint32_t first_key[2] = {first[0], first[1]};
        const std::uint32_t second_key[2] = {second[0], second[1]};
        for_each_lane<Lanes>([&](std::size_t lane) {
            local.left[lane] ^= round_function(local.right[lane], first_key);
        });
        for_each_lane<Lanes>([&](std::size_t lane) {
            local.right[lane] ^= round_function(local.left[lane], second_key);
        });
    }
    for_each_lane<Lanes>([&](std::size_t lane) {
        halves.left[lane] = local.right[lane];
        halves.right[lane] = local.left[lane];
    });
}

// Lanes consecutive blocks from input to output, which may be input: every
// block is read before any is written.
template <std::size_t Lanes>
void run_lanes(DesOperation operation, const InterleavedKey& first, const InterleavedKey& second,
               const unsigned char* input, unsigned char* output) noexcept {
    Halves<Lanes> halves;
    for_each_lane<Lanes>([&](std::size_t lane) {
        halves.left[lane] = load_big_endian(input + lane * block_size);
        halves.right[lane] = load_big_endian(input + lane * block_size + 4);
        initial_permutation(halves.left[lane], halves.right[lane]);
    });
    switch (operation) {
        case DesOperation::des_encrypt:
            des_pass<false>(halves, first);
            break;
        case DesOperation::des_decrypt:
            des_pass<true>(halves, first);
            break;
        case DesOperation::ede_encrypt:
            des_pass<false>(halves, first);
            des_pass<true>(halves, second);
            des_pass<false>(halves, first);
            break;
        case DesOperation::ede_decrypt:
            des_pass<true>(halves, first);
            des_pass<false>(halves, second);
            des_pass<true>(halves, first);
            break;
    }
    for_each_lane<Lanes>([&](std::size_t lane) {
        final_permutation(halves.left[lane], halves.right[lane]);
        store_big_endian(output + lane * block_size, halves.left[lane]);
        store_big_endian(output + lane * block_size + 4, halves.right[lane]);
    });
}

}  // namespace

void prepare_interleaved_key(InterleavedKey& prepared, const unsigned char* key) noexcept {
    std::uint64_t halves = 0;
    for (int byte = 0; byte < 8; ++byte) {
        halves |= key_tables.choice_1[2 * byte][key[byte] >> 4] |
                  key_tables.choice_1[2 * byte + 1][key[byte] & 15];
    }
    std::uint32_t c = static_cast<std::uint32_t>(halves >> 28) & half_mask;
    std::uint32_t d = static_cast<std::uint32_t>(halves) & half_mask;
    const auto& choice = key_tables.choice_2;
    for (int round = 0; round < rounds; ++round) {
        c = rotate_half(c, left_shifts[round]);
        d = rotate_half(d, left_shifts[round]);
        const std::uint64_t round_key = choice[0][c >> 21] | choice[1][(c >> 14) & 127] |
                                        choice[2][(c >> 7) & 127] | choice[3][c & 127] |
                                        choice[4][d >> 21] | choice[5][(d >> 14) & 127] |
                                        choice[6][(d >> 7) & 127] | choice[7][d & 127];
        prepared.round_keys[round][0] = static_cast<std::uint32_t>(round_key);
        prepared.round_keys[round][1] = static_cast<std::uint32_t>(round_key >> 32);
    }
}

void interleaved_ecb(DesOperation operation, const InterleavedKey& first,
                     const InterleavedKey& second, const unsigned char* input, std::size_t length,
                     unsigned char* output, unsigned char pad_byte) noexcept {
    constexpr std::size_t group_bytes = interleaved_lanes * block_size;
    std::size_t offset = 0;
    for (; offset + group_bytes <= length; offset += group_bytes) {
        run_lanes<interleaved_lanes>(operation, first, second, input + offset, output + offset);
    }
    const std::size_t rest = length - offset;
    if (rest == 0) return;
    // The last up to four blocks, the partial one padded, in a call-local
    // group: the padding must not be written into the caller's input.
    unsigned char group[group_bytes];
    const std::size_t blocks = (rest + block_size - 1) / block_size;
    std::memcpy(group, input + offset, rest);
    std::memset(group + rest, pad_byte, blocks * block_size - rest);
    switch (blocks) {
        case 1:
            run_lanes<1>(operation, first, second, group, group);
            break;
        case 2:
            run_lanes<2>(operation, first, second, group, group);
            break;
        case 3:
            run_lanes<3>(operation, first, second, group, group);
            break;
        default:
            run_lanes<4>(operation, first, second, group, group);
            break;
    }
    std::memcpy(output + offset, group, blocks * block_size);
    wipe(group);
}

}  // namespace ri3zed
