// The blockwise DES on AVX-512, with VBMI, BITALG and GFNI
// (src/CMakeLists.txt); runs only once the processor and the operating
// system have been seen to support them.
//
// A block's state is its two halves, each kept expanded: the 48 bits E
// makes of it, six to a byte, byte k the six bits S-box k+1 reads (the first
// in bit 5). A half's 32 bits are all among its 48, so the expanded form is
// all the state there is, and one XOR with the round key gives the
// S-boxes' eight inputs. Each of a register's eight 64-bit lanes holds the
// eight bytes in its own order (lane_order), so that a round is
// - the key XOR, with bit 6 set where the S-box is the odd one of its pair;
// - the S-boxes: three vpermt2b, each with the tables of two byte places in
//   two registers, ORed together. A place's table serves that place in every
//   lane, and its output byte says, bit j, what the S-box there gives byte j
//   of the next expanded half: P and E folded in;
// - one gf2p8affineqb, which takes bit j of each byte of lane j into place:
//   lane j is then byte j of the round function's output, expanded;
// - one vpermb back into the lanes' order.
// The initial permutation with E, the final permutation and the key
// schedule pick bits with vpshufbitqmb. Every table is a constant loaded
// whole; nothing in memory is indexed by key or data, and nothing branches on
// them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "transform/des/blockwise/avx512_instructions.hpp"
#include "transform/des/blockwise/blockwise_des.hpp"
#include "transform/des/des_tables.hpp"

namespace ri3zed {
namespace {

using namespace des_tables;

// A 64-byte constant, as the instructions read it.
struct alignas(64) Bytes64 {
    std::uint8_t bytes[64];
};

// Where DES bit n (1-based, bit 1 the most significant of the first byte) of
// a block or key is in the little-endian 64-bit word loaded from its bytes.
constexpr std::uint8_t word_bit(int n) noexcept {
    return static_cast<std::uint8_t>(8 * ((n - 1) / 8) + 7 - (n - 1) % 8);
}

// Where bit t (0 to 5) of the six of byte k goes in the expanded form.
constexpr int expanded_place(int k, int t) noexcept { return 8 * k + 5 - t; }

// The lanes of the expanded form that hold bits: bits 0 to 5 of each byte.
constexpr __mmask64 expanded_bits = 0x3F3F3F3F3F3F3F3Full;

// The round function's output bit that lands in bit 5 - t of the next
// expanded half's byte j: P's input bit permutation[expansion[6j + t] - 1],
// which is output bit m (1 to 4, 1 the most significant) of S-box
// sbox + 1. The six bits of each byte come from six different S-boxes.
struct Source {
    int sbox;
    int m;
};

constexpr Source source_of(int j, int t) noexcept {
    const int q = permutation[expansion[6 * j + t] - 1];
    return {(q - 1) / 4, (q - 1) % 4 + 1};
}

// The S-boxes' order in lane j of the rounds' registers: the six that feed
// byte j of the next expanded half, as bytes 2 to 7 in the order of the
// bits they feed, after the two that do not, as bytes 0 and 1. gf2p8affineqb
// makes bit 7 - k of its result out of byte k, so byte j comes out of lane j
// in place.
struct LaneOrder {
    std::uint8_t sbox[8][8];
};

constexpr LaneOrder make_lane_order() noexcept {
    LaneOrder order{};
    for (int j = 0; j < 8; ++j) {
        bool feeds[8] = {};
        for (int t = 0; t < 6; ++t) {
            const int sbox = source_of(j, t).sbox;
            feeds[sbox] = true;
            order.sbox[j][2 + t] = static_cast<std::uint8_t>(sbox);
        }
        int next = 0;
        for (int sbox = 0; sbox < 8; ++sbox) {
            if (!feeds[sbox]) order.sbox[j][next++] = static_cast<std::uint8_t>(sbox);
        }
    }
    return order;
}

constexpr LaneOrder lane_order = make_lane_order();

// The place in lane j's bytes of S-box sbox.
constexpr int place_in_lane(int j, int sbox) noexcept {
    for (int b = 0; b < 8; ++b) {
        if (lane_order.sbox[j][b] == sbox) return b;
    }
    return -1;
}

// The table of byte place b (2 to 7) of every lane: bit j of entry v is
// the output bit that bit 7 - b of byte j of the next expanded half takes
// from the S-box in place b of lane j (lane_order), for input v. One table
// serves a place in all eight lanes, since lane j reads only bit j.
// Input v has the S-box's first input bit in bit 5: row b1 b6, column
// b2 b3 b4 b5. Places 0 and 1 feed nothing and are left zero.
constexpr Bytes64 make_place_table(int b) noexcept {
    Bytes64 table{};
    for (int v = 0; v < 64; ++v) {
        const int row = ((v >> 4) & 2) | (v & 1);
        for (int j = 0; j < 8; ++j) {
            const Source from = source_of(j, b - 2);
            const int output = sboxes[from.sbox][row][(v >> 1) & 0xF];
            table.bytes[v] |= static_cast<std::uint8_t>(((output >> (4 - from.m)) & 1) << j);
        }
    }
    return table;
}

// The tables by pairs of places (2 and 3, 4 and 5, 6 and 7), as vpermt2b
// takes them.
constexpr Bytes64 place_tables[6] = {make_place_table(2), make_place_table(3), make_place_table(4),
                                     make_place_table(5), make_place_table(6), make_place_table(7)};

// A constant per byte of the rounds' registers, byte b of lane j made from
// the S-box in that place.
template <typename Make>
constexpr Bytes64 per_place(Make make) noexcept {
    Bytes64 result{};
    for (int j = 0; j < 8; ++j) {
        for (int b = 0; b < 8; ++b) {
            result.bytes[8 * j + b] = static_cast<std::uint8_t>(make(j, lane_order.sbox[j][b]));
        }
    }
    return result;
}

// A constant per byte place, the same in every lane.
constexpr Bytes64 per_byte_place(int (*make)(int)) noexcept {
    Bytes64 result{};
    for (int i = 0; i < 64; ++i) result.bytes[i] = static_cast<std::uint8_t>(make(i % 8));
    return result;
}

// vpermt2b takes a pair of places' tables at once and bit 6 of an input
// chooses the second: set in places 3, 5 and 7.
constexpr Bytes64 upper_table_bits = per_byte_place([](int b) { return (b & 1) << 6; });

// Which bytes each pair of tables serves: places 2 and 3, 4 and 5, 6 and 7.
constexpr __mmask64 pair_lanes[3] = {0x0C0C0C0C0C0C0C0Cull, 0x3030303030303030ull,
                                     0xC0C0C0C0C0C0C0C0ull};

// A mask constant, loaded into a mask register from memory: a 32-bit build
// would otherwise make it from two 32-bit stores, which the 64-bit load
// cannot take forwarded and waits for. GCC sees through a plain load of a
// constant and builds it that way all the same, so the constant's address
// passes through an asm the compiler cannot see into.
inline __mmask64 load_mask(const __mmask64& constant) noexcept {
    const __mmask64* from = &constant;
    __asm__("" : "+r"(from));
    return _load_mask64(const_cast<__mmask64*>(from));
}

inline __mmask64 lanes_of_pair(int pair) noexcept { return load_mask(pair_lanes[pair]); }

// From a register whose lane k holds byte k of an expanded half (in any of
// the lane's bytes) to the rounds' order: byte b of lane j takes lane
// lane_order.sbox[j][b]'s first byte.
constexpr Bytes64 to_lane_order = per_place([](int, int sbox) { return 8 * sbox; });

// The same from a round key, whose byte k is S-box k + 1's.
constexpr Bytes64 key_to_lane_order = per_place([](int, int sbox) { return sbox; });

// gf2p8affineqb's operand that makes lane j's result byte j of the next
// expanded half: bit j of each S-box output byte.
constexpr Bytes64 make_output_byte_bits() noexcept {
    Bytes64 bits{};
    for (int i = 0; i < 64; ++i) bits.bytes[i] = static_cast<std::uint8_t>(1u << (i / 8));
    return bits;
}

constexpr Bytes64 output_byte_bits = make_output_byte_bits();

// The key schedule as a choice of key bits: for round r, each place of the
// round key takes the key bit that PC-1, the shifts and PC-2 put there.
struct KeySchedule {
    Bytes64 round[16];
};

constexpr KeySchedule make_key_schedule() noexcept {
    KeySchedule schedule{};
    int shifted = 0;
    for (int r = 0; r < rounds; ++r) {
        shifted += left_shifts[r];
        for (int u = 0; u < 48; ++u) {
            const int c = permuted_choice_2[u] - 1;  // 0 to 55 in C then D
            const int half = c / 28;
            const int source = 28 * half + (c % 28 + shifted) % 28;
            schedule.round[r].bytes[expanded_place(u / 6, u % 6)] =
                word_bit(permuted_choice_1[source]);
        }
    }
    return schedule;
}

constexpr KeySchedule key_schedule = make_key_schedule();

// The initial permutation with E: the expanded L0 (half 0) or R0 (half 1)
// out of the block's bits.
constexpr Bytes64 make_initial_expand(int half) noexcept {
    Bytes64 index{};
    for (int u = 0; u < 48; ++u) {
        index.bytes[expanded_place(u / 6, u % 6)] =
            word_bit(initial_permutation[32 * half + expansion[u] - 1]);
    }
    return index;
}

constexpr Bytes64 initial_expand[2] = {make_initial_expand(0), make_initial_expand(1)};

// Each byte's bit weight by its place in its lane (1 << b in byte b), for
// the masked move that turns a mask of expanded-form bits back into bytes.
constexpr Bytes64 make_bit_weights() noexcept {
    Bytes64 weights{};
    for (int i = 0; i < 64; ++i) weights.bytes[i] = static_cast<std::uint8_t>(1u << (i % 8));
    return weights;
}

constexpr Bytes64 bit_weights = make_bit_weights();

// The final permutation out of halves in the rounds' order: for each output
// bit that comes from the half given (0 for the first of the preoutput, R16,
// 1 for L16), the place of its bit in its output byte's lane.
struct FinalPermutation {
    Bytes64 index;
    __mmask64 lanes;
};

constexpr FinalPermutation make_final_permutation(int half) noexcept {
    FinalPermutation result{};
    for (int n = 1; n <= 64; ++n) {
        int p = 0;  // the preoutput bit that output bit n takes
        for (int k = 0; k < 64; ++k) {
            if (initial_permutation[k] == n) p = k + 1;
        }
        if ((p - 1) / 32 != half) continue;
        int u = 0;  // the first copy in the expanded form of that half's bit
        while (expansion[u] != (p - 1) % 32 + 1) ++u;
        const int lane = word_bit(n) / 8;
        result.index.bytes[word_bit(n)] =
            static_cast<std::uint8_t>(8 * place_in_lane(lane, u / 6) + 5 - u % 6);
        result.lanes |= std::uint64_t{1} << word_bit(n);
    }
    return result;
}

constexpr FinalPermutation final_permutation[2] = {make_final_permutation(0),
                                                   make_final_permutation(1)};

inline __m512i load(const Bytes64& constant) noexcept { return _mm512_load_si512(constant.bytes); }

// The 8 bytes at from in every lane, straight from memory into the register
// (vpbroadcastq): through a 64-bit word they would pass the stack in 32-bit
// code, which has no 64-bit register to hold them, and stay there after the
// call. Keys, round keys and blocks all come in this way. (The masked form,
// all lanes set, because GCC 12 warns that the plain one's unused source is
// uninitialised.)
inline __m512i broadcast_8_bytes(const void* from) noexcept {
    return _mm512_maskz_broadcastq_epi64(static_cast<__mmask8>(0xFF),
                                         _mm_loadl_epi64(static_cast<const __m128i*>(from)));
}

// vpermb: byte i of the result is byte index[i] of bytes. (The zero-masking
// form with every lane kept, because GCC 12's plain form reads an undefined
// register and warns.)
inline __m512i permute_bytes(__m512i index, __m512i bytes) noexcept {
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, bytes);
}

// 64-bit code has 32 vector registers, 32-bit code 8. There a few blocks'
// state still fits them, and their rounds wait on each other's results, not
// on memory: they keep the registers' form of the rounds.
constexpr bool registers_hold_the_state = sizeof(void*) == 8;
constexpr std::size_t few_blocks = 2;

// The constants every round uses. With 32 registers they are loaded once a
// call and stay there (LoadedConstants). With 8, a copy would only sit in
// stack slots of the compiler's, half a KiB of them, so 32-bit code reads
// each from its table where a round uses it (TableConstants), through a
// pointer renewed every round that the compiler cannot see into: seen
// through, it would hoist the loads out of the rounds into those slots again.
struct LoadedConstants {
    __m512i tables[6];
    __m512i output_byte_bits;
    __m512i to_lane_order;
    __mmask64 pair_lanes[3];

    __m512i table(int place) const noexcept { return tables[place]; }
    __m512i output_bits() const noexcept { return output_byte_bits; }
    __m512i lane_order() const noexcept { return to_lane_order; }
    __mmask64 pair_lane(int pair) const noexcept { return pair_lanes[pair]; }
    const LoadedConstants& for_round(int) const noexcept { return *this; }
};

struct ConstantTables {
    const Bytes64* places;
    const Bytes64* output_bits;
    const Bytes64* lane_order;
    const __mmask64* pair_lanes;
};

constexpr ConstantTables constant_tables = {place_tables, &output_byte_bits, &to_lane_order,
                                            pair_lanes};

struct TableConstants {
    const ConstantTables* tables;

    __m512i table(int place) const noexcept { return load(tables->places[place]); }
    __m512i output_bits() const noexcept { return load(*tables->output_bits); }
    __m512i lane_order() const noexcept { return load(*tables->lane_order); }
    __mmask64 pair_lane(int pair) const noexcept { return load_mask(tables->pair_lanes[pair]); }
    // The pointer as a function of the round's number: a new value each
    // round to the compiler, which it cannot hoist out of the rounds.
    TableConstants for_round(int round) const noexcept {
        const ConstantTables* renewed = tables;
        __asm__("" : "+r"(renewed) : "r"(round));
        return {renewed};
    }
};

using RoundConstants =
    std::conditional_t<registers_hold_the_state, LoadedConstants, TableConstants>;

template <typename Constants = RoundConstants>
inline Constants load_round_constants() noexcept {
    if constexpr (std::is_same_v<Constants, LoadedConstants>) {
        LoadedConstants c;
        for (int place = 0; place < 6; ++place) c.tables[place] = load(place_tables[place]);
        for (int pair = 0; pair < 3; ++pair) c.pair_lanes[pair] = lanes_of_pair(pair);
        c.output_byte_bits = load(output_byte_bits);
        c.to_lane_order = load(to_lane_order);
        return c;
    } else {
        return TableConstants{&constant_tables};
    }
}

// The round function's output, expanded and in the lanes' order, from the
// S-boxes' inputs (the half XORed with the round key and upper_table_bits).
template <typename Constants>
inline __m512i round_function(__m512i inputs, const Constants& c) noexcept {
    __m512i pairs[3];
    for (int pair = 0; pair < 3; ++pair) {
        pairs[pair] = _mm512_maskz_permutex2var_epi8(c.pair_lane(pair), c.table(2 * pair), inputs,
                                                     c.table(2 * pair + 1));
    }
    constexpr int three_way_or = 0xFE;
    const __m512i outputs = _mm512_ternarylogic_epi64(pairs[0], pairs[1], pairs[2], three_way_or);
    const __m512i expanded = _mm512_gf2p8affine_epi64_epi8(c.output_bits(), outputs, 0);
    return permute_bytes(c.lane_order(), expanded);
}

// Round r's key in the lanes' order, with the upper-table bits set. It
// depends on no data, so the processor works it out ahead of the round.
inline __m512i round_key(const BlockwiseKey& key, int r) noexcept {
    const __m512i broadcast = broadcast_8_bytes(&key.round_keys[r]);
    return _mm512_xor_si512(permute_bytes(load(key_to_lane_order), broadcast),
                            load(upper_table_bits));
}

// Sixteen rounds on blocks' halves (a, b) side by side: a ^= f(b, K1),
// b ^= f(a, K2), and so on, so that a ends as L16 and b as R16. With 32
// registers, each half's new value and the next round's S-box inputs (it
// XORed with the next key) come out of the round function's output at once,
// one XOR apart, the inputs kept beside the halves. With 8 and more than
// few_blocks blocks, all of it lives in memory, and 64 bytes a block are
// worth more there than an XOR: the inputs are the half XORed with the
// round's key, worked out as the round reads them (des_rounds_in_memory, a
// function of its own, so that the three passes of triple DES share its
// frame rather than take one each).
template <std::size_t Blocks>
[[gnu::noinline]] void des_rounds_in_memory(__m512i (&a)[Blocks], __m512i (&b)[Blocks],
                                            const BlockwiseKey& key, bool decrypt,
                                            const TableConstants& c) noexcept {
    for (int r = 0; r < rounds; ++r) {
        __m512i(&to)[Blocks] = r % 2 == 0 ? a : b;
        const __m512i(&from)[Blocks] = r % 2 == 0 ? b : a;
        const __m512i this_key = round_key(key, decrypt ? 15 - r : r);
        const TableConstants round_constants = c.for_round(r);
        for (std::size_t i = 0; i < Blocks; ++i) {
            const __m512i output =
                round_function(_mm512_xor_si512(from[i], this_key), round_constants);
            to[i] = _mm512_xor_si512(output, to[i]);
        }
    }
}

template <std::size_t Blocks>
inline void des_rounds(__m512i (&a)[Blocks], __m512i (&b)[Blocks], const BlockwiseKey& key,
                       bool decrypt, const RoundConstants& c) noexcept {
    if constexpr (registers_hold_the_state || Blocks <= few_blocks) {
        constexpr int three_way_xor = 0x96;
        __m512i inputs[Blocks];
        const __m512i first_key = round_key(key, decrypt ? 15 : 0);
        for (std::size_t i = 0; i < Blocks; ++i) inputs[i] = _mm512_xor_si512(b[i], first_key);
        for (int r = 0; r < rounds; ++r) {
            __m512i(&to)[Blocks] = r % 2 == 0 ? a : b;
            // After the last round the next key is never used: take any.
            const int next = r + 1 < rounds ? r + 1 : r;
            const __m512i next_key = round_key(key, decrypt ? 15 - next : next);
            const auto& round_constants = c.for_round(r);
            for (std::size_t i = 0; i < Blocks; ++i) {
                const __m512i output = round_function(inputs[i], round_constants);
                inputs[i] = _mm512_ternarylogic_epi64(output, to[i], next_key, three_way_xor);
                to[i] = _mm512_xor_si512(output, to[i]);
            }
        }
    } else {
        des_rounds_in_memory(a, b, key, decrypt, c);
    }
}

// A half out of the block into the rounds' order: vpshufbitqmb picks its
// expanded bits into a mask, a masked move makes each a byte of its bit
// weight, vpsadbw sums each lane's bytes into its byte of the expanded half,
// and vpermb puts those where the lanes' order wants them.
inline __m512i initial_half(__m512i block, int half, const RoundConstants& c) noexcept {
    const __mmask64 bits = _mm512_mask_bitshuffle_epi64_mask(load_mask(expanded_bits), block,
                                                             load(initial_expand[half]));
    const __m512i sums =
        _mm512_sad_epu8(_mm512_maskz_mov_epi8(bits, load(bit_weights)), _mm512_setzero_si512());
    return permute_bytes(c.lane_order(), sums);
}

// Not inlined into the caller, whose frame would then hold one count's
// state below every other count's frame.
template <std::size_t Blocks>
[[gnu::noinline]] void run_blocks(const BlockwiseBlocks& call) noexcept {
    const unsigned char* input = call.input;
    unsigned char* output = call.output;
    const RoundConstants c = load_round_constants();
    const bool triple = is_triple(call.operation);
    const bool decrypt = is_decrypt(call.operation);
    __m512i a[Blocks];
    __m512i b[Blocks];
    for (std::size_t i = 0; i < Blocks; ++i) {
        const __m512i block = broadcast_8_bytes(input + 8 * i);
        a[i] = initial_half(block, 0, c);
        b[i] = initial_half(block, 1, c);
    }
    // The preoutput of a pass is R16 L16; the next pass's initial permutation
    // undoes the final one, so it starts from L0 = R16 and R0 = L16.
    des_rounds(a, b, *call.first, decrypt, c);
    if (triple) {
        des_rounds(b, a, *call.second, !decrypt, c);
        des_rounds(a, b, *call.first, decrypt, c);
    }
    for (std::size_t i = 0; i < Blocks; ++i) {
        const __mmask64 from_b = _mm512_mask_bitshuffle_epi64_mask(
            load_mask(final_permutation[0].lanes), b[i], load(final_permutation[0].index));
        const __mmask64 from_a = _mm512_mask_bitshuffle_epi64_mask(
            load_mask(final_permutation[1].lanes), a[i], load(final_permutation[1].index));
        // The output need not be aligned: the mask's bits go out through a
        // 64-bit word.
        const std::uint64_t word = _kor_mask64(from_b, from_a);
        std::memcpy(output + 8 * i, &word, sizeof word);
    }
}

// run_blocks for the call's count of blocks, 1 to sizeof...(Counts).
template <std::size_t... Counts>
void run_count(const BlockwiseBlocks& call, std::index_sequence<Counts...>) noexcept {
    ((call.blocks == Counts + 1 ? run_blocks<Counts + 1>(call) : void()), ...);
}

}  // namespace

void prepare_blockwise_key_avx512(BlockwiseKey& prepared, const unsigned char* key) noexcept {
    const __m512i bits = broadcast_8_bytes(key);
    // Each round key goes from its mask register straight into prepared
    // (kmovq to memory), not through a word on the stack.
    for (int r = 0; r < rounds; ++r) {
        _store_mask64(reinterpret_cast<__mmask64*>(&prepared.round_keys[r]),
                      _mm512_mask_bitshuffle_epi64_mask(load_mask(expanded_bits), bits,
                                                        load(key_schedule.round[r])));
    }
}

void blockwise_blocks_avx512(const BlockwiseBlocks& call) noexcept {
    // The whole group side by side: its blocks' rounds overlap, eight of them
    // measured 2x faster than two runs of four (and 1.7x in 32-bit code,
    // whose 8 vector registers hold little of the state either way).
    run_count(call, std::make_index_sequence<blockwise_group_blocks>{});
}

}  // namespace ri3zed
