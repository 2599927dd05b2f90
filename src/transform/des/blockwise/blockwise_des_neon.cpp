// The blockwise DES on ARM64 NEON (Advanced SIMD, part of every ARMv8-A
// processor; src/CMakeLists.txt builds this file for ARM64 only). It runs
// once the processor has been seen to have it.
//
// A half of a block is kept expanded, in the round keys' form: byte k holds
// the six bits E gives S-box k+1, the first in bit 5, bits 6 and 7 zero. A
// half's 32 bits are all among its 48, so the expanded form is all the state
// there is, and one XOR with the round key gives the S-boxes' inputs.
//
// The S-boxes are held in registers: TBL with four table registers reads a
// 64-byte table at each byte of a register (an index of 64 or more gives 0),
// and S-box k's table gives, for each of its 64 inputs, the six bits it sends
// through P and E to the next expanded half, each in the bit it takes in the
// byte it goes to. Where two of them would take the same bit of the table's
// byte (P puts two of an S-box's outputs in the same place of different
// bytes), the second is kept one bit higher and read through a copy of the
// lookup shifted right by one. Each byte of
// the next half then takes its six bits out of six lookups' bytes by bitwise
// selects (BIT/BSL) with constant masks, and the half it is XORed into makes
// the next one.
//
// Two ways of laying blocks in the lanes, by the count (which is public):
// - box lanes, one block or two: a register holds both blocks' halves, a
//   byte per S-box. Each table is read at all sixteen bytes and selects by
//   lane keep its own S-box's bytes; the next half's bytes then fetch the
//   bytes they need (TBL, constant indices, on the lookups and their shifted
//   copy) and take one bit from each. A round is eight lookups.
// - block lanes, three to eight blocks: a register per S-box, its lanes the
//   blocks, so that one lookup serves every block and the next half's bytes
//   take their bits out of whole registers. A round is eight lookups and 40
//   selects, whatever the count.
//
// The initial permutation with E, the final permutation and the key schedule
// move bits by byte shuffles with constant indices (TBL), shifts of each
// byte by a constant count of its own (USHL) and selects of one bit (BIT);
// the halves move between the two layouts by TBL with constant indices.
// Every table, index, shift and mask is worked out here at compile time from
// the standard's tables (des_tables.hpp) and checked against them by
// static_assert, on models of the instructions. Nothing in memory is indexed
// by key or data, nothing branches on them, nothing allocates, and the
// vector registers that held blocks, halves or key bits are cleared before
// the entry points return.
//
// GCC 12 handles NEON's multi-register tables poorly: left to itself it
// moves them between registers and through the stack, and it spills
// halves when it starts every lookup of a round at once. So each
// four-register lookup is one asm statement with its table in v16-v19, and
// empty asm statements order the lookups: in the code GCC 12 and Clang 14
// make, no block, half or key byte is ever stored on the stack.

#include <arm_neon.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "transform/des/blockwise/blockwise_des.hpp"
#include "transform/des/des_tables.hpp"

namespace ri3zed {
namespace {

namespace tables = des_tables;

// NEON's byte lanes are the bytes in memory order on little-endian ARM64,
// which every index below counts on.
static_assert(std::endian::native == std::endian::little);

constexpr int boxes = 8;
constexpr int box_bits = 6;
constexpr std::size_t block_size = 8;

// ---------------------------------------------------------------------------
// The round function's wiring

// What feeds expanded bit t (0 the first) of byte i of the next half: output
// bit `bit` (0 the first) of S-box `box` (0-based), which P puts where E
// takes that bit from.
struct Feed {
    int box;
    int bit;
};

constexpr Feed feed(int i, int t) noexcept {
    const int output = tables::permutation[tables::expansion[box_bits * i + t] - 1] - 1;
    return {output / 4, output % 4};
}

// The bit of a table's byte that holds what feeds expanded bit t of byte i:
// 5 - t, where it goes, or one higher (raised) where another bit of the same
// table goes to 5 - t. Bits are placed from the lowest destination up, each
// where it goes if that bit is still free, else one higher.
struct Places {
    int place[boxes][box_bits];
    bool raised[boxes][box_bits];
    int highest[boxes];  // the highest bit each table uses
    bool valid;
};

constexpr Places make_places() noexcept {
    Places result{};
    result.valid = true;
    for (int box = 0; box < boxes; ++box) {
        bool taken[8] = {};
        for (int to = 0; to < box_bits; ++to) {
            const int t = box_bits - 1 - to;
            for (int i = 0; i < boxes; ++i) {
                if (feed(i, t).box != box) continue;
                const bool raised = taken[to];
                const int place = to + (raised ? 1 : 0);
                if (place > 7 || taken[place]) {
                    result.valid = false;
                    continue;
                }
                taken[place] = true;
                result.place[i][t] = place;
                result.raised[i][t] = raised;
                if (place > result.highest[box]) result.highest[box] = place;
            }
        }
    }
    return result;
}

constexpr Places places = make_places();
static_assert(places.valid, "every table's bits have places of their own");

struct alignas(64) Table {
    std::uint8_t entry[64];
};

// S-box box's table: for input v (its first bit in bit 5), each bit it feeds
// in its place.
constexpr Table make_table(int box) noexcept {
    Table table{};
    for (int v = 0; v < 64; ++v) {
        for (int i = 0; i < boxes; ++i) {
            for (int t = 0; t < box_bits; ++t) {
                const Feed from = feed(i, t);
                if (from.box != box) continue;
                const unsigned bit = (tables::sbox_output(box, v) >> (3 - from.bit)) & 1u;
                table.entry[v] |= static_cast<std::uint8_t>(bit << places.place[i][t]);
            }
        }
    }
    return table;
}

// In memory in S-box order: the lookups walk them with one pointer.
constexpr Table sbox_tables[boxes] = {make_table(0), make_table(1), make_table(2), make_table(3),
                                      make_table(4), make_table(5), make_table(6), make_table(7)};

// Box lanes: whether byte i's bit `to` comes from a byte with bits 6 and 7
// clear, a shifted copy or a table that never uses them.
constexpr bool clean_source(int i, int to) noexcept {
    const int t = box_bits - 1 - to;
    return places.raised[i][t] || places.highest[feed(i, t).box] < box_bits;
}

// The bit whose sources are clean in every byte: the one the selects start
// from, so that bits 6 and 7 of the next half come out 0 (every other select
// takes only bits 0 to 5).
constexpr int find_base_bit() noexcept {
    for (int to = 0; to < box_bits; ++to) {
        bool clean = true;
        for (int i = 0; i < boxes; ++i) clean = clean && clean_source(i, to);
        if (clean) return to;
    }
    return -1;
}

constexpr int base_bit = find_base_bit();
static_assert(base_bit >= 0, "one bit of every byte comes from a clean source");

// The order box lanes' selects take the bits in: the base first.
struct BitOrder {
    int bit[box_bits];
};

constexpr BitOrder make_bit_order() noexcept {
    BitOrder order{};
    order.bit[0] = base_bit;
    int next = 1;
    for (int to = 0; to < box_bits; ++to) {
        if (to != base_bit) order.bit[next++] = to;
    }
    return order;
}

constexpr BitOrder bit_order = make_bit_order();

// Block lanes: what S-box `box` feeds, as it comes: byte `target`'s bit
// `bit`, from the lookup or its shifted copy (raised), the first of the
// byte's six (the S-boxes taken in order) or not. The first is taken alone
// (an AND), so that bits 6 and 7 come out 0; the others each by a select.
struct Insert {
    int target;
    int bit;
    bool raised;
    bool first;
};

struct Inserts {
    Insert insert[boxes][box_bits];
    bool valid;
};

constexpr Inserts make_inserts() noexcept {
    Inserts result{};
    result.valid = true;
    bool started[boxes] = {};
    for (int box = 0; box < boxes; ++box) {
        int fed = 0;
        for (int i = 0; i < boxes; ++i) {
            for (int to = 0; to < box_bits; ++to) {
                const int t = box_bits - 1 - to;
                if (feed(i, t).box != box) continue;
                if (fed == box_bits) {
                    result.valid = false;
                    continue;
                }
                result.insert[box][fed++] = {i, to, places.raised[i][t], !started[i]};
                started[i] = true;
            }
        }
        result.valid = result.valid && fed == box_bits;
    }
    return result;
}

constexpr Inserts inserts = make_inserts();
static_assert(inserts.valid, "each S-box feeds six bits, in six bytes");

// ---------------------------------------------------------------------------
// Constants as the instructions read them

struct alignas(16) Bytes16 {
    std::uint8_t byte[16];
};

struct alignas(16) Shifts16 {
    std::int8_t count[16];
};

// A mask of whole bytes, the same in both 8-byte halves: MOVI makes it.
constexpr std::uint64_t lanes_mask(unsigned lanes) noexcept {
    std::uint64_t mask = 0;
    for (int lane = 0; lane < 8; ++lane) {
        if ((lanes >> lane) & 1u) mask |= std::uint64_t{0xff} << (8 * lane);
    }
    return mask;
}

// Box lanes: the fetch for bit bit_order.bit[n] of every byte of the next
// half, from the lookups (bytes 0-15) or their shifted copy (16-31); bytes
// 8-15 are the second block's.
struct BoxFetches {
    Bytes16 fetch[box_bits];
};

constexpr BoxFetches make_box_fetches() noexcept {
    BoxFetches result{};
    for (int n = 0; n < box_bits; ++n) {
        const int t = box_bits - 1 - bit_order.bit[n];
        for (int lane = 0; lane < 16; ++lane) {
            const int i = lane % 8;
            result.fetch[n].byte[lane] = static_cast<std::uint8_t>(8 * (lane / 8) + feed(i, t).box +
                                                                   (places.raised[i][t] ? 16 : 0));
        }
    }
    return result;
}

constexpr BoxFetches box_fetches = make_box_fetches();

// One step of a bit gather: each byte takes the byte `index` names in the
// table registers (0 where it names none), shifted by its own count (left
// where positive, right where negative), and keeps one bit of it.
struct GatherStep {
    Bytes16 index;
    Shifts16 shift;
};

// The standard's bit n (1-based, 1 the most significant bit of the first
// byte) of a block or key: its byte and its bit counted from the least
// significant.
struct BitAt {
    int byte;
    int bit;
};

constexpr BitAt bit_at(int n) noexcept { return {(n - 1) / 8, 7 - (n - 1) % 8}; }

// IP and E at once, for two blocks in a register: step `to` makes bit `to`
// of every expanded byte of L0 (half 0) or R0 (half 1).
struct InitialSteps {
    GatherStep step[2][box_bits];
};

constexpr InitialSteps make_initial_steps() noexcept {
    InitialSteps result{};
    for (int half = 0; half < 2; ++half) {
        for (int to = 0; to < box_bits; ++to) {
            GatherStep& step = result.step[half][to];
            for (int lane = 0; lane < 16; ++lane) {
                const int t = box_bits - 1 - to;
                const int n = 32 * half + tables::expansion[box_bits * (lane % 8) + t];
                const BitAt from = bit_at(tables::initial_permutation[n - 1]);
                step.index.byte[lane] = static_cast<std::uint8_t>(8 * (lane / 8) + from.byte);
                step.shift.count[lane] = static_cast<std::int8_t>(to - from.bit);
            }
        }
    }
    return result;
}

constexpr InitialSteps initial_steps = make_initial_steps();

// IP^-1 on the preoutput R16 L16, for two blocks: step `to` makes bit `to`
// of every output byte out of the halves' expanded forms, R16 in table bytes
// 0-15 and L16 in 16-31, from the first copy E makes of each bit.
struct FinalSteps {
    GatherStep step[8];
};

constexpr FinalSteps make_final_steps() noexcept {
    FinalSteps result{};
    for (int to = 0; to < 8; ++to) {
        GatherStep& step = result.step[to];
        for (int lane = 0; lane < 16; ++lane) {
            const int n = 8 * (lane % 8) + 8 - to;  // the output bit
            int p = 0;                              // the preoutput bit it takes
            while (tables::initial_permutation[p] != n) ++p;
            const int half = p / 32;
            int k = 0;  // its first place in the expanded half
            while (tables::expansion[k] != p % 32 + 1) ++k;
            step.index.byte[lane] = static_cast<std::uint8_t>(16 * half + 8 * (lane / 8) + k / 6);
            step.shift.count[lane] = static_cast<std::int8_t>(to - (box_bits - 1 - k % 6));
        }
    }
    return result;
}

constexpr FinalSteps final_steps = make_final_steps();

// Between the layouts, by TBL on four registers: block lanes' register k
// holds byte k of R in lanes 0-7 and of L in lanes 8-15, block j in lane j
// (8 + j), from box lanes' R and L registers (blocks 2r and 2r+1 in register
// r); and box lanes' R register r back from block registers 0-3 and 4-7,
// its L register 8 bytes on in each.
struct LayoutMoves {
    Bytes16 right[boxes];
    Bytes16 left[boxes];
    Bytes16 low[4];
    Bytes16 high[4];
};

// A lane that takes nothing (0), 8 bytes on as well.
constexpr std::uint8_t no_lane = 0x80;

constexpr LayoutMoves make_layout_moves() noexcept {
    LayoutMoves moves{};
    for (int k = 0; k < boxes; ++k) {
        for (int lane = 0; lane < 16; ++lane) {
            const auto byte = static_cast<std::uint8_t>(8 * (lane % 8) + k);
            moves.right[k].byte[lane] = lane < 8 ? byte : no_lane;
            moves.left[k].byte[lane] = lane < 8 ? no_lane : byte;
        }
    }
    for (int r = 0; r < 4; ++r) {
        for (int lane = 0; lane < 16; ++lane) {
            const int block = 2 * r + lane / 8;
            const int k = lane % 8;
            const auto byte = static_cast<std::uint8_t>(16 * (k % 4) + block);
            moves.low[r].byte[lane] = k < 4 ? byte : no_lane;
            moves.high[r].byte[lane] = k < 4 ? no_lane : byte;
        }
    }
    return moves;
}

constexpr LayoutMoves layout_moves = make_layout_moves();

// The key schedule: the 128 bytes of the round keys, 16 at a time (two
// rounds), each byte's six bits gathered from the key's 8 bytes. Round key
// round's bit t of S-box box's byte is the key bit PC-2 chooses, moved by the
// rounds' shifts within C or D, from where PC-1 takes it.
constexpr int round_key_bit(int round, int box, int t) noexcept {
    int shifted = 0;
    for (int r = 0; r <= round; ++r) shifted += tables::left_shifts[r];
    const int chosen = tables::permuted_choice_2[box_bits * box + t] - 1;  // C then D
    const int half = chosen / 28;
    return tables::permuted_choice_1[28 * half + (chosen % 28 + shifted) % 28];
}

struct KeySteps {
    GatherStep step[8][box_bits];  // [two rounds][bit]
};

constexpr KeySteps make_key_steps() noexcept {
    KeySteps result{};
    for (int pair = 0; pair < 8; ++pair) {
        for (int to = 0; to < box_bits; ++to) {
            GatherStep& step = result.step[pair][to];
            for (int lane = 0; lane < 16; ++lane) {
                const BitAt from =
                    bit_at(round_key_bit(2 * pair + lane / 8, lane % 8, box_bits - 1 - to));
                step.index.byte[lane] = static_cast<std::uint8_t>(from.byte);
                step.shift.count[lane] = static_cast<std::int8_t>(to - from.bit);
            }
        }
    }
    return result;
}

constexpr KeySteps key_steps = make_key_steps();

// ---------------------------------------------------------------------------
// The checks: models of the instructions on the constants above, against
// DES as the standard's tables give it.

struct Vector {
    std::uint8_t byte[16];
};

// TBL: an index past the table's size bytes gives 0.
constexpr Vector table_lookup(const std::uint8_t* table, int size, const Vector& index) noexcept {
    Vector result{};
    for (int lane = 0; lane < 16; ++lane) {
        result.byte[lane] = index.byte[lane] < size ? table[index.byte[lane]] : 0;
    }
    return result;
}

// BSL: mask's bits from ones, the rest from zeros.
constexpr Vector select(const Vector& mask, const Vector& ones, const Vector& zeros) noexcept {
    Vector result{};
    for (int lane = 0; lane < 16; ++lane) {
        result.byte[lane] = static_cast<std::uint8_t>((mask.byte[lane] & ones.byte[lane]) |
                                                      (~mask.byte[lane] & zeros.byte[lane]));
    }
    return result;
}

constexpr Vector every_byte(unsigned value) noexcept {
    Vector result{};
    for (auto& byte : result.byte) byte = static_cast<std::uint8_t>(value);
    return result;
}

constexpr Vector lanes_vector(unsigned lanes) noexcept {
    Vector result{};
    for (int lane = 0; lane < 16; ++lane) {
        result.byte[lane] = ((lanes >> (lane % 8)) & 1u) ? 0xff : 0;
    }
    return result;
}

constexpr Vector to_vector(const Bytes16& bytes) noexcept {
    Vector result{};
    for (int lane = 0; lane < 16; ++lane) result.byte[lane] = bytes.byte[lane];
    return result;
}

// USHL.
constexpr Vector shift_each(const Vector& bytes, const Shifts16& shift) noexcept {
    Vector result{};
    for (int lane = 0; lane < 16; ++lane) {
        const int count = shift.count[lane];
        const unsigned byte = bytes.byte[lane];
        result.byte[lane] = static_cast<std::uint8_t>(count >= 0 ? byte << count : byte >> -count);
    }
    return result;
}

// f(R, K) as the standard has it, R and f with bit 1 the most significant,
// K as the round keys hold it; and a half in the expanded form.
constexpr std::uint32_t reference_f(std::uint32_t right, const std::uint8_t* key) noexcept {
    std::uint32_t substituted = 0;
    for (int box = 0; box < boxes; ++box) {
        unsigned input = 0;
        for (int t = 0; t < box_bits; ++t) {
            const int n = tables::expansion[box_bits * box + t];
            input = input << 1 | ((right >> (32 - n)) & 1u);
        }
        substituted |= tables::sbox_output(box, static_cast<int>(input ^ key[box]))
                       << (28 - 4 * box);
    }
    std::uint32_t result = 0;
    for (int n = 1; n <= 32; ++n) {
        result |= ((substituted >> (32 - tables::permutation[n - 1])) & 1u) << (32 - n);
    }
    return result;
}

constexpr std::uint8_t expanded_byte(std::uint32_t half, int i) noexcept {
    unsigned byte = 0;
    for (int t = 0; t < box_bits; ++t) {
        byte = byte << 1 | ((half >> (32 - tables::expansion[box_bits * i + t])) & 1u);
    }
    return static_cast<std::uint8_t>(byte);
}

// Box lanes' round function as box_round does it, on one block (bytes 0-7)
// and another (8-15).
constexpr Vector model_box_round(const Vector& inputs) noexcept {
    Vector looked[boxes];
    for (int box = 0; box < boxes; ++box) {
        looked[box] = table_lookup(sbox_tables[box].entry, 64, inputs);
    }
    Vector pairs[4];
    for (int p = 0; p < 4; ++p) {
        pairs[p] = select(lanes_vector(0xaa), looked[2 * p + 1], looked[2 * p]);
    }
    const Vector own = select(lanes_vector(0xf0), select(lanes_vector(0xcc), pairs[3], pairs[2]),
                              select(lanes_vector(0xcc), pairs[1], pairs[0]));
    std::uint8_t both[32] = {};
    for (int lane = 0; lane < 16; ++lane) {
        both[lane] = own.byte[lane];
        both[16 + lane] = static_cast<std::uint8_t>(own.byte[lane] >> 1);
    }
    Vector next = table_lookup(both, 32, to_vector(box_fetches.fetch[0]));
    for (int n = 1; n < box_bits; ++n) {
        next = select(every_byte(1u << bit_order.bit[n]),
                      table_lookup(both, 32, to_vector(box_fetches.fetch[n])), next);
    }
    return next;
}

// Block lanes' round function as block_source does it, on eight blocks:
// register k's lanes 0-7 hold byte k of each block's R, lanes 8-15 L's.
struct BlockState {
    Vector registers[boxes];
};

constexpr BlockState model_block_round(const BlockState& state, unsigned key_byte) noexcept {
    BlockState f{};
    for (int box = 0; box < boxes; ++box) {
        Vector looked{};
        for (int lane = 0; lane < 8; ++lane) {  // the D form: lanes 8-15 are 0
            const unsigned index = state.registers[box].byte[lane] ^ key_byte;
            looked.byte[lane] = index < 64 ? sbox_tables[box].entry[index] : 0;
        }
        Vector shifted{};
        for (int lane = 0; lane < 16; ++lane) {
            shifted.byte[lane] = static_cast<std::uint8_t>(looked.byte[lane] >> 1);
        }
        for (const Insert& insert : inserts.insert[box]) {
            const Vector& from = insert.raised ? shifted : looked;
            Vector& to = f.registers[insert.target];
            to = insert.first ? select(every_byte(1u << insert.bit), from, Vector{})
                              : select(every_byte(1u << insert.bit), from, to);
        }
    }
    BlockState next{};
    for (int k = 0; k < boxes; ++k) {
        for (int lane = 0; lane < 16; ++lane) {
            next.registers[k].byte[lane] = static_cast<std::uint8_t>(
                state.registers[k].byte[(lane + 8) % 16] ^ f.registers[k].byte[lane]);
        }
    }
    return next;
}

// The S-boxes are separate functions of their inputs, so a key whose bytes
// are all v gives S-box k the input E(R)_k ^ v, and v from 0 to 63 gives it
// every input, whatever R: that checks every output bit for every input of
// its S-box. Eight blocks' halves R and L, expanded, and f(R, K) expanded.
struct Halves {
    std::uint8_t right[8][boxes];
    std::uint8_t left[8][boxes];
    std::uint8_t f[8][boxes];
};

constexpr Halves make_halves(unsigned v) noexcept {
    std::uint8_t key[boxes];
    for (auto& byte : key) byte = static_cast<std::uint8_t>(v);
    Halves result{};
    for (int block = 0; block < 8; ++block) {
        const std::uint32_t right = 0x12345678u ^ (0x9e3779b9u * static_cast<std::uint32_t>(block));
        const std::uint32_t left = 0xedcba987u + 0x01000193u * static_cast<std::uint32_t>(block);
        const std::uint32_t f = reference_f(right, key);
        for (int k = 0; k < boxes; ++k) {
            result.right[block][k] = expanded_byte(right, k);
            result.left[block][k] = expanded_byte(left, k);
            result.f[block][k] = expanded_byte(f, k);
        }
    }
    return result;
}

constexpr bool box_round_matches_the_tables() noexcept {
    for (unsigned v = 0; v < 64; ++v) {
        const Halves halves = make_halves(v);
        Vector inputs{};
        for (int lane = 0; lane < 16; ++lane) {
            inputs.byte[lane] = static_cast<std::uint8_t>(halves.right[lane / 8][lane % 8] ^ v);
        }
        const Vector next = model_box_round(inputs);
        for (int lane = 0; lane < 16; ++lane) {
            if (next.byte[lane] != halves.f[lane / 8][lane % 8]) return false;
        }
    }
    return true;
}
static_assert(box_round_matches_the_tables());

constexpr bool block_round_matches_the_tables() noexcept {
    for (unsigned v = 0; v < 64; ++v) {
        const Halves halves = make_halves(v);
        BlockState state{};
        for (int k = 0; k < boxes; ++k) {
            for (int block = 0; block < 8; ++block) {
                state.registers[k].byte[block] = halves.right[block][k];
                state.registers[k].byte[8 + block] = halves.left[block][k];
            }
        }
        const BlockState next = model_block_round(state, v);
        for (int k = 0; k < boxes; ++k) {
            for (int block = 0; block < 8; ++block) {
                if (next.registers[k].byte[block] != (halves.left[block][k] ^ halves.f[block][k]) ||
                    next.registers[k].byte[8 + block] != halves.right[block][k]) {
                    return false;
                }
            }
        }
    }
    return true;
}
static_assert(block_round_matches_the_tables());

// A gather as gather() does it: each step's fetch, shift and one bit.
template <std::size_t Steps>
constexpr Vector model_gather(const std::uint8_t* table, int size,
                              const GatherStep (&steps)[Steps]) noexcept {
    Vector result{};
    for (std::size_t to = 0; to < Steps; ++to) {
        const Vector fetched = table_lookup(table, size, to_vector(steps[to].index));
        result = select(every_byte(1u << to), shift_each(fetched, steps[to].shift), result);
    }
    return result;
}

// IP with E and IP^-1 are bit permutations (E with copies), so checking
// every one-bit block checks every block.
constexpr bool gathers_make_the_permutations() noexcept {
    for (int n = 1; n <= 64; ++n) {
        std::uint8_t block[16] = {};
        const BitAt at = bit_at(n);
        block[at.byte] = static_cast<std::uint8_t>(1u << at.bit);
        block[8 + at.byte] = static_cast<std::uint8_t>(1u << at.bit);
        // IP as the standard has it, then each half expanded.
        std::uint32_t halves[2] = {};
        for (int out = 1; out <= 64; ++out) {
            if (tables::initial_permutation[out - 1] == n) {
                halves[(out - 1) / 32] |= 1u << (32 - ((out - 1) % 32 + 1));
            }
        }
        std::uint8_t expanded[32] = {};
        for (int half = 0; half < 2; ++half) {
            const Vector made = model_gather(block, 16, initial_steps.step[half]);
            for (int lane = 0; lane < 16; ++lane) {
                const std::uint8_t expected = expanded_byte(halves[half], lane % 8);
                if (made.byte[lane] != expected) return false;
                // As a preoutput, the first half in table bytes 0-15.
                expanded[16 * half + lane] = expected;
            }
        }
        // IP^-1 of IP's output: the block itself.
        const Vector out = model_gather(expanded, 32, final_steps.step);
        for (int lane = 0; lane < 16; ++lane) {
            if (out.byte[lane] != block[lane]) return false;
        }
    }
    return true;
}
static_assert(gathers_make_the_permutations());

// Every byte of eight blocks' halves to block lanes and back, each byte
// telling where it was.
constexpr bool layout_moves_go_there_and_back() noexcept {
    std::uint8_t rights[64] = {};
    std::uint8_t lefts[64] = {};
    for (int byte = 0; byte < 64; ++byte) {
        rights[byte] = static_cast<std::uint8_t>(byte);
        lefts[byte] = static_cast<std::uint8_t>(64 + byte);
    }
    std::uint8_t state[boxes * 16] = {};
    for (int k = 0; k < boxes; ++k) {
        const Vector right = table_lookup(rights, 64, to_vector(layout_moves.right[k]));
        const Vector left = table_lookup(lefts, 64, to_vector(layout_moves.left[k]));
        for (int lane = 0; lane < 16; ++lane) {
            const int block = lane % 8;
            const std::uint8_t byte = static_cast<std::uint8_t>(right.byte[lane] | left.byte[lane]);
            if (byte != (lane < 8 ? rights : lefts)[8 * block + k]) return false;
            state[16 * k + lane] = byte;
        }
    }
    for (int r = 0; r < 4; ++r) {
        for (int half = 0; half < 2; ++half) {
            Vector low = to_vector(layout_moves.low[r]);
            Vector high = to_vector(layout_moves.high[r]);
            for (int lane = 0; lane < 16; ++lane) {
                low.byte[lane] = static_cast<std::uint8_t>(low.byte[lane] + 8 * half);
                high.byte[lane] = static_cast<std::uint8_t>(high.byte[lane] + 8 * half);
            }
            const Vector from_low = table_lookup(state, 64, low);
            const Vector from_high = table_lookup(state + 64, 64, high);
            for (int lane = 0; lane < 16; ++lane) {
                const std::uint8_t byte =
                    static_cast<std::uint8_t>(from_low.byte[lane] | from_high.byte[lane]);
                if (byte != (half == 0 ? rights : lefts)[16 * r + lane]) return false;
            }
        }
    }
    return true;
}
static_assert(layout_moves_go_there_and_back());

// The schedule the standard describes: PC-1 into C and D (here the key bits'
// numbers), each round's left shifts, PC-2: round_key_bit agrees with it. And
// the gather takes those key bits, on keys whose bytes are all different.
constexpr bool key_steps_make_the_schedule() noexcept {
    int c[28] = {};
    int d[28] = {};
    for (int i = 0; i < 28; ++i) {
        c[i] = tables::permuted_choice_1[i];
        d[i] = tables::permuted_choice_1[28 + i];
    }
    for (int round = 0; round < tables::rounds; ++round) {
        for (int shift = 0; shift < tables::left_shifts[round]; ++shift) {
            const int c0 = c[0];
            const int d0 = d[0];
            for (int i = 0; i < 27; ++i) {
                c[i] = c[i + 1];
                d[i] = d[i + 1];
            }
            c[27] = c0;
            d[27] = d0;
        }
        for (int box = 0; box < boxes; ++box) {
            for (int t = 0; t < box_bits; ++t) {
                const int chosen = tables::permuted_choice_2[box_bits * box + t];
                if (round_key_bit(round, box, t) !=
                    (chosen <= 28 ? c[chosen - 1] : d[chosen - 29])) {
                    return false;
                }
            }
        }
    }
    constexpr std::uint8_t keys[][8] = {{0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1},
                                        {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10},
                                        {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}};
    for (const auto& key : keys) {
        for (int pair = 0; pair < 8; ++pair) {
            const Vector made = model_gather(key, 8, key_steps.step[pair]);
            for (int lane = 0; lane < 16; ++lane) {
                unsigned expected = 0;
                for (int t = 0; t < box_bits; ++t) {
                    const BitAt at = bit_at(round_key_bit(2 * pair + lane / 8, lane % 8, t));
                    expected = expected << 1 | ((key[at.byte] >> at.bit) & 1u);
                }
                if (made.byte[lane] != expected) return false;
            }
        }
    }
    return true;
}
static_assert(key_steps_make_the_schedule());

// ---------------------------------------------------------------------------
// The instructions

inline uint8x16_t load(const Bytes16& bytes) noexcept { return vld1q_u8(bytes.byte); }

inline uint8x16_t every_byte_vector(unsigned value) noexcept {
    return vdupq_n_u8(static_cast<std::uint8_t>(value));
}

inline uint8x16_t lanes(unsigned which) noexcept {
    return vreinterpretq_u8_u64(vdupq_n_u64(lanes_mask(which)));
}

// step(I) for I = 0 to Count - 1, written out: a loop over registers left to
// the compiler may stay a loop, its registers in memory it indexes.
template <std::size_t Count, typename Step>
inline void each(Step&& step) noexcept {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (step(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<Count>{});
}

// Registers as the table of a two- or four-register TBL, copied in whole:
// built member by member, GCC 12 keeps it on the stack, or stores it there
// where nothing reads it.
inline uint8x16x2_t table_pair(uint8x16_t first, uint8x16_t second) noexcept {
    uint8x16x2_t pair;
    __builtin_memcpy(&pair.val[0], &first, sizeof first);
    __builtin_memcpy(&pair.val[1], &second, sizeof second);
    return pair;
}

inline uint8x16x4_t table_quad(uint8x16_t first, uint8x16_t second, uint8x16_t third,
                               uint8x16_t fourth) noexcept {
    uint8x16x4_t quad;
    __builtin_memcpy(&quad.val[0], &first, sizeof first);
    __builtin_memcpy(&quad.val[1], &second, sizeof second);
    __builtin_memcpy(&quad.val[2], &third, sizeof third);
    __builtin_memcpy(&quad.val[3], &fourth, sizeof fourth);
    return quad;
}

// A constant's address the compiler cannot see through, so that it loads
// the constant where it is used rather than keeping it in a register from
// the start.
template <typename T>
inline const T* opaque(const T* constant) noexcept {
    __asm__("" : "+r"(constant));
    return constant;
}

// Marks a value as made here, with the loads on either side kept there: the
// compiler would otherwise start every part of a call at once, with more
// values than there are registers.
inline void made_here(uint8x16_t& value) noexcept { __asm__ volatile("" : "+w"(value)::"memory"); }

// A bit gather: each step's fetch (lookup, on the table registers), shift
// and bit.
template <std::size_t Steps, typename Lookup>
inline uint8x16_t gather(const GatherStep (&constant_steps)[Steps], Lookup&& lookup) noexcept {
    const GatherStep* steps = opaque(constant_steps);
    uint8x16_t result = vdupq_n_u8(0);
    each<Steps>([&](auto to) {
        const uint8x16_t fetched =
            vshlq_u8(lookup(load(steps[to].index)), vld1q_s8(steps[to].shift.count));
        result = vbslq_u8(every_byte_vector(1u << to), fetched, result);
    });
    return result;
}

// TBL on the table at `table`, loaded into v16-v19, the pointer moved on to
// the next table: at all sixteen bytes (box lanes), or at lanes 0-7 (block
// lanes), the D form clearing lanes 8-15.
inline uint8x16_t look_up_boxes(const Table*& table, uint8x16_t index) noexcept {
    uint8x16_t result;
    __asm__(
        "ld1 {v16.16b-v19.16b}, [%[table]], #64\n\t"
        "tbl %[result].16b, {v16.16b-v19.16b}, %[index].16b"
        : [result] "=w"(result), [table] "+r"(table)
        : [index] "w"(index), "m"(*table)
        : "v16", "v17", "v18", "v19");
    return result;
}

inline uint8x16_t look_up_blocks(const Table*& table, uint8x16_t index) noexcept {
    uint8x16_t result;
    __asm__(
        "ld1 {v16.16b-v19.16b}, [%[table]], #64\n\t"
        "tbl %[result].8b, {v16.16b-v19.16b}, %[index].8b"
        : [result] "=w"(result), [table] "+r"(table)
        : [index] "w"(index), "m"(*table)
        : "v16", "v17", "v18", "v19");
    return result;
}

// Clears the vector registers a call may have left key bits, halves or
// blocks in. v8-v15 are not among them: a function that uses them restores
// their lower halves from its caller's (the calling convention), which
// clears their upper halves.
inline void clear_vector_registers() noexcept {
    __asm__ volatile(
        "movi v0.16b, #0\n\tmovi v1.16b, #0\n\tmovi v2.16b, #0\n\tmovi v3.16b, #0\n\t"
        "movi v4.16b, #0\n\tmovi v5.16b, #0\n\tmovi v6.16b, #0\n\tmovi v7.16b, #0\n\t"
        "movi v16.16b, #0\n\tmovi v17.16b, #0\n\tmovi v18.16b, #0\n\tmovi v19.16b, #0\n\t"
        "movi v20.16b, #0\n\tmovi v21.16b, #0\n\tmovi v22.16b, #0\n\tmovi v23.16b, #0\n\t"
        "movi v24.16b, #0\n\tmovi v25.16b, #0\n\tmovi v26.16b, #0\n\tmovi v27.16b, #0\n\t"
        "movi v28.16b, #0\n\tmovi v29.16b, #0\n\tmovi v30.16b, #0\n\tmovi v31.16b, #0" ::
            : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20",
              "v21", "v22", "v23", "v24", "v25", "v26", "v27", "v28", "v29", "v30", "v31");
}

// Two blocks from memory (one, the register's second half 0, where the
// group ends there), and back: only the group's own bytes are read and
// written.
template <bool Two>
inline uint8x16_t load_blocks(const unsigned char* input) noexcept {
    if constexpr (Two) return vld1q_u8(input);
    return vcombine_u8(vld1_u8(input), vdup_n_u8(0));
}

template <bool Two>
inline void store_blocks(unsigned char* output, uint8x16_t blocks) noexcept {
    if constexpr (Two) {
        vst1q_u8(output, blocks);
    } else {
        vst1_u8(output, vget_low_u8(blocks));
    }
}

// The call's passes: DES, or triple DES as three. A pass after another
// starts from L0 = R16 and R0 = L16 of the one before, its IP undoing the
// other's IP^-1: pass(key, decrypt, after_a_pass) swaps the halves first
// where it is told so.
template <typename Pass>
inline void run_passes(const BlockwiseBlocks& call, Pass&& pass) noexcept {
    const bool decrypt = is_decrypt(call.operation);
    pass(*call.first, decrypt, false);
    if (is_triple(call.operation)) {
        pass(*call.second, !decrypt, true);
        pass(*call.first, decrypt, true);
    }
}

// ---------------------------------------------------------------------------
// Box lanes

// The round function on two blocks' S-box inputs (R ^ K): the next half's
// part f(R, K), expanded.
inline uint8x16_t box_round(uint8x16_t inputs, const Table* table) noexcept {
    // Byte k of every block from table k: the lookups in pairs, the pairs in
    // fours, then the two fours.
    const uint8x16_t odd = lanes(0xaa);
    const uint8x16_t pairs = lanes(0xcc);
    const uint8x16_t upper = lanes(0xf0);
    uint8x16_t pair[4];
    each<4>([&](auto p) {
        const uint8x16_t even_box = look_up_boxes(table, inputs);
        const uint8x16_t odd_box = look_up_boxes(table, inputs);
        pair[p] = vbslq_u8(odd, odd_box, even_box);
    });
    const uint8x16_t own =
        vbslq_u8(upper, vbslq_u8(pairs, pair[3], pair[2]), vbslq_u8(pairs, pair[1], pair[0]));
    const uint8x16x2_t both = table_pair(own, vshrq_n_u8(own, 1));
    const BoxFetches* fetches = opaque(&box_fetches);
    uint8x16_t fetched[box_bits];
    each<box_bits>([&](auto n) { fetched[n] = vqtbl2q_u8(both, load(fetches->fetch[n])); });
    const auto bit = [](int n) { return every_byte_vector(1u << bit_order.bit[n]); };
    const auto bits = [](int n, int m) {
        return every_byte_vector((1u << bit_order.bit[n]) | (1u << bit_order.bit[m]));
    };
    // The base's bits 6 and 7 (0) are the only ones no select replaces.
    const uint8x16_t first = vbslq_u8(bit(1), fetched[1], fetched[0]);
    const uint8x16_t second = vbslq_u8(bit(3), fetched[3], fetched[2]);
    const uint8x16_t third = vbslq_u8(bit(5), fetched[5], fetched[4]);
    return vbslq_u8(bits(4, 5), third, vbslq_u8(bits(2, 3), second, first));
}

// Sixteen rounds on two blocks' halves: a ^= f(b, K1), b ^= f(a, K2), and
// so on, so that a ends as L16 and b as R16. Decryption takes the round keys
// from the last.
[[gnu::always_inline]] inline void box_pass(uint8x16_t& a, uint8x16_t& b, const BlockwiseKey& key,
                                            bool decrypt) noexcept {
    const std::uint64_t* round_key = key.round_keys + (decrypt ? tables::rounds - 1 : 0);
    const std::ptrdiff_t step = decrypt ? -1 : 1;
    const auto round = [&](uint8x16_t& to, uint8x16_t from) {
        // The round key in both blocks' bytes.
        const uint8x16_t keys = vreinterpretq_u8_u64(vld1q_dup_u64(round_key));
        to = veorq_u8(to, box_round(veorq_u8(from, keys), opaque(sbox_tables)));
        round_key += step;
    };
    // The rounds stay a loop: two rounds are some 360 bytes of code, sixteen
    // written out 2.8 KiB, three times over in a call of triple DES.
#pragma GCC unroll 1
    for (int pair = 0; pair < tables::rounds / 2; ++pair) {
        round(a, b);
        round(b, a);
    }
}

// Each way of running is one function with everything it calls inlined
// (flatten), kept out of its caller (noinline, where flatten would not
// reach): a call inside the rounds would pass the halves through memory.
template <std::size_t Blocks>
[[gnu::flatten, gnu::noinline]] void run_box_lanes(const BlockwiseBlocks& call) noexcept {
    static_assert(Blocks == 1 || Blocks == 2);
    const uint8x16_t blocks = load_blocks<Blocks == 2>(call.input);
    const auto lookup = [blocks](uint8x16_t index) { return vqtbl1q_u8(blocks, index); };
    uint8x16_t a = gather(initial_steps.step[0], lookup);
    uint8x16_t b = gather(initial_steps.step[1], lookup);
    run_passes(
        call, [&](const BlockwiseKey& key, bool decrypt, bool after_a_pass)
                  __attribute__((always_inline)) {
                      if (after_a_pass) std::swap(a, b);
                      box_pass(a, b, key, decrypt);
                  });
    const uint8x16x2_t halves = table_pair(b, a);
    store_blocks<Blocks == 2>(call.output, gather(final_steps.step, [halves](uint8x16_t index) {
                                  return vqtbl2q_u8(halves, index);
                              }));
}

// ---------------------------------------------------------------------------
// Block lanes: register k holds byte k of R in lanes 0-7 and of L in 8-15.
// Each round takes L ^ f(R, K) into lanes 0-7 and R into 8-15.

// S-box Box's lookup for every block and its six inserts into f; the L half
// of its register moves down for the round's XOR.
template <std::size_t Box>
inline void block_source(uint8x16_t (&state)[boxes], uint8x16_t (&f)[boxes], uint8x8_t round_key,
                         const Table*& table) noexcept {
    const uint8x16_t inputs = veorq_u8(state[Box], vdupq_lane_u8(round_key, Box));
    state[Box] = vextq_u8(state[Box], state[Box], 8);
    const uint8x16_t looked = look_up_blocks(table, inputs);
    const uint8x16_t shifted = vshrq_n_u8(looked, 1);
    each<box_bits>([&](auto e) {
        constexpr Insert insert = inserts.insert[Box][e];
        const uint8x16_t from = insert.raised ? shifted : looked;
        const uint8x16_t bit = every_byte_vector(1u << insert.bit);
        if constexpr (insert.first) {
            f[insert.target] = vandq_u8(from, bit);
        } else {
            f[insert.target] = vbslq_u8(bit, from, f[insert.target]);
        }
    });
    // The next S-box's lookup waits for these inserts: the compiler would
    // otherwise make all eight lookups first, and run out of registers.
    constexpr auto fed = [](int e) { return inserts.insert[Box][e].target; };
    __asm__(""
            : "+r"(table)
            : "w"(f[fed(0)]), "w"(f[fed(1)]), "w"(f[fed(2)]), "w"(f[fed(3)]), "w"(f[fed(4)]),
              "w"(f[fed(5)]));
}

// Sixteen rounds; decryption takes the round keys from the last. The rounds
// stay a loop, as in box lanes.
[[gnu::always_inline]] inline void block_pass(uint8x16_t (&state)[boxes], const BlockwiseKey& key,
                                              bool decrypt) noexcept {
    const std::uint64_t* round_key = key.round_keys + (decrypt ? tables::rounds - 1 : 0);
    const std::ptrdiff_t step = decrypt ? -1 : 1;
#pragma GCC unroll 1
    for (int round = 0; round < tables::rounds; ++round) {
        const Table* table = opaque(sbox_tables);
        const uint8x8_t round_key_bytes = vld1_u8(reinterpret_cast<const std::uint8_t*>(round_key));
        uint8x16_t f[boxes];
        each<boxes>([&](auto box) { block_source<box>(state, f, round_key_bytes, table); });
        each<boxes>([&](auto k) { state[k] = veorq_u8(state[k], f[k]); });
        round_key += step;
    }
}

// Box lanes' initial and final permutations, two blocks at a time, the
// halves moved to block lanes and back around the rounds.
template <std::size_t Blocks>
[[gnu::flatten, gnu::noinline]] void run_block_lanes(const BlockwiseBlocks& call) noexcept {
    constexpr std::size_t registers = (Blocks + 1) / 2;
    uint8x16_t lefts[4];
    uint8x16_t rights[4];
    each<4>([&](auto r) {
        if constexpr (r < registers) {
            const uint8x16_t blocks =
                load_blocks<(2 * r + 2 <= Blocks)>(call.input + 2 * r * block_size);
            const auto lookup = [blocks](uint8x16_t index) { return vqtbl1q_u8(blocks, index); };
            lefts[r] = gather(initial_steps.step[0], lookup);
            rights[r] = gather(initial_steps.step[1], lookup);
            made_here(lefts[r]);
            made_here(rights[r]);
        } else {
            lefts[r] = vdupq_n_u8(0);
            rights[r] = vdupq_n_u8(0);
        }
    });
    const uint8x16x4_t right_table = table_quad(rights[0], rights[1], rights[2], rights[3]);
    const uint8x16x4_t left_table = table_quad(lefts[0], lefts[1], lefts[2], lefts[3]);
    const LayoutMoves* moves = opaque(&layout_moves);
    uint8x16_t state[boxes];
    each<boxes>([&](auto k) {
        state[k] = vorrq_u8(vqtbl4q_u8(right_table, load(moves->right[k])),
                            vqtbl4q_u8(left_table, load(moves->left[k])));
    });
    run_passes(
        call, [&](const BlockwiseKey& key, bool decrypt, bool after_a_pass)
                  __attribute__((always_inline)) {
                      if (after_a_pass) {
                          each<boxes>([&](auto k) { state[k] = vextq_u8(state[k], state[k], 8); });
                      }
                      block_pass(state, key, decrypt);
                  });
    // R16 in lanes 0-7, L16 in 8-15.
    const uint8x16x4_t low = table_quad(state[0], state[1], state[2], state[3]);
    const uint8x16x4_t high = table_quad(state[4], state[5], state[6], state[7]);
    each<registers>([&](auto r) {
        const LayoutMoves* back = opaque(&layout_moves);
        const uint8x16_t right_low = load(back->low[r]);
        const uint8x16_t right_high = load(back->high[r]);
        const uint8x16_t eight = vdupq_n_u8(8);
        const uint8x16x2_t halves =
            table_pair(vorrq_u8(vqtbl4q_u8(low, right_low), vqtbl4q_u8(high, right_high)),
                       vorrq_u8(vqtbl4q_u8(low, vaddq_u8(right_low, eight)),
                                vqtbl4q_u8(high, vaddq_u8(right_high, eight))));
        store_blocks<(2 * r + 2 <= Blocks)>(call.output + 2 * r * block_size,
                                            gather(final_steps.step, [halves](uint8x16_t index) {
                                                return vqtbl2q_u8(halves, index);
                                            }));
    });
}

// Which way runs depends on the count of blocks alone, which is public. One
// or two blocks fill one register in box lanes, where a round's lookups and
// selects take some 45 instructions; from three, block lanes take some 115
// a round, whatever the count, where box lanes would take 45 for every two
// blocks (counted in the code GCC 12 makes, not measured on ARM hardware).
constexpr std::size_t box_lanes_at_most = 2;

template <std::size_t Blocks>
void run_group(const BlockwiseBlocks& call) noexcept {
    if constexpr (Blocks <= box_lanes_at_most) {
        run_box_lanes<Blocks>(call);
    } else {
        run_block_lanes<Blocks>(call);
    }
}

template <std::size_t... Counts>
void run_count(const BlockwiseBlocks& call, std::index_sequence<Counts...>) noexcept {
    ((call.blocks == Counts + 1 ? run_group<Counts + 1>(call) : void()), ...);
}

}  // namespace

void prepare_blockwise_key_neon(BlockwiseKey& prepared, const unsigned char* key) noexcept {
    // A fetch names the key's 8 bytes only.
    const uint8x16_t bytes = vcombine_u8(vld1_u8(key), vdup_n_u8(0));
    const auto lookup = [bytes](uint8x16_t index) { return vqtbl1q_u8(bytes, index); };
    auto* round_keys = reinterpret_cast<std::uint8_t*>(prepared.round_keys);
    each<8>(
        [&](auto pair) { vst1q_u8(round_keys + 16 * pair, gather(key_steps.step[pair], lookup)); });
    clear_vector_registers();
}

void blockwise_blocks_neon(const BlockwiseBlocks& call) noexcept {
    run_count(call, std::make_index_sequence<blockwise_group_blocks>{});
    clear_vector_registers();
}

}  // namespace ri3zed
