// The blockwise DES on AVX2 (src/CMakeLists.txt); runs only once the
// processor and the operating system have been seen to support it.
//
// Each S-box output bit is read out of its truth table, a 64-bit constant,
// by AVX2's per-lane variable shift (vpsllvq), four at an instruction:
//
// - A half of a block is kept as its 32 bits twice over, in both halves of a
//   64-bit lane, so that shifting the lane right by a constant brings any six
//   cyclically adjacent bits of it, E's input to one S-box, to the bottom:
//   one shift, the round key's byte XORed in and a mask make the S-box's
//   input.
// - A truth table is kept reversed (the output for input x in bit 63 - x):
//   shifted left by the input, the lane has the output in its top bit. A
//   shift by a count in a register takes the same time whatever the count,
//   and touches no memory.
// - The top bit then picks the bit's place after P, in both halves of the
//   lane, or nothing; the places ORed together are the round function's
//   output, already in the doubled form the next round reads.
//
// A group of up to six blocks gives each block a register, whose four lanes
// read one output bit of four S-boxes at a time (box lanes): a round is
// eight shifts a block, and the lanes are then ORed across the register. A
// DES group of seven or eight gives each block a lane (block lanes): a shift
// reads one output bit for four blocks at once, twice the work for one
// block but half for four, and no shuffle across lanes; triple DES takes
// such a group as box lanes of four and the rest (blockwise_blocks_avx2
// says where each wins).
// The initial and final permutations are five exchanges of bit groups within
// each block's 64-bit word, four blocks at once. Nothing is looked up by key
// or data, nothing branches on them, and nothing allocates. The key is the
// portable variant's form (blockwise_des.hpp), read a byte at a time, and
// prepared by gathering its bits with vpshufb and vpmovmskb.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/platform.hpp"
#include "transform/des/blockwise/blockwise_des.hpp"
#include "transform/des/blockwise/blockwise_key_gather.hpp"
#include "transform/des/des_tables.hpp"

namespace ri3zed {
namespace {

namespace tables = des_tables;

constexpr std::size_t block_size = 8;

// ---------------------------------------------------------------------------
// The permutations

// Bit n (1-based, 1 the most significant) of a block's 64-bit word, its
// first byte the most significant.
constexpr std::uint64_t block_bit(int n) noexcept { return std::uint64_t{1} << (64 - n); }

// One exchange of the word's bits under mask << distance with those under
// mask: its own inverse.
struct Exchange {
    int distance;
    std::uint64_t mask;
};

constexpr std::uint64_t exchange(std::uint64_t word, const Exchange& step) noexcept {
    const std::uint64_t moved = ((word >> step.distance) ^ word) & step.mask;
    return word ^ moved ^ (moved << step.distance);
}

// IP as five exchanges, leaving L0 in the word's upper half and R0 in its
// lower one; IP^-1 is the same in reverse order.
constexpr Exchange initial_exchanges[] = {
    {36, 0x0f0f0f0f},         {48, 0x0000ffff}, {30, 0x33333333ull << 2},
    {24, 0x00ff00ffull << 8}, {33, 0x55555555},
};
constexpr std::size_t exchange_count = std::size(initial_exchanges);

constexpr std::uint64_t initial_permutation(std::uint64_t word) noexcept {
    for (std::size_t i = 0; i < exchange_count; ++i) word = exchange(word, initial_exchanges[i]);
    return word;
}

constexpr std::uint64_t final_permutation(std::uint64_t word) noexcept {
    for (std::size_t i = exchange_count; i-- > 0;) word = exchange(word, initial_exchanges[i]);
    return word;
}

// Bit permutations agree on every block once they agree on every one-bit one.
constexpr bool exchanges_make_the_initial_permutation() noexcept {
    for (int n = 1; n <= 64; ++n) {
        std::uint64_t expected = 0;
        for (int out = 1; out <= 64; ++out) {
            if (tables::initial_permutation[out - 1] == n) expected |= block_bit(out);
        }
        if (initial_permutation(block_bit(n)) != expected) return false;
        if (final_permutation(expected) != block_bit(n)) return false;
    }
    return true;
}
static_assert(exchanges_make_the_initial_permutation());

template <std::size_t Step>
inline __m256i exchange_lanes(__m256i words) noexcept {
    constexpr Exchange step = initial_exchanges[Step];
    const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(step.mask));
    const __m256i moved =
        _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi64(words, step.distance), words), mask);
    return _mm256_xor_si256(_mm256_xor_si256(words, moved),
                            _mm256_slli_epi64(moved, step.distance));
}

template <std::size_t... Step>
inline __m256i exchange_lanes(__m256i words, std::index_sequence<Step...>) noexcept {
    ((words = exchange_lanes<Step>(words)), ...);
    return words;
}

inline __m256i initial_permutation_lanes(__m256i words) noexcept {
    return exchange_lanes(words, std::index_sequence<0, 1, 2, 3, 4>{});
}

inline __m256i final_permutation_lanes(__m256i words) noexcept {
    return exchange_lanes(words, std::index_sequence<4, 3, 2, 1, 0>{});
}

// Four blocks' bytes as words, their first byte the most significant, and
// back: byte order reversed within each lane.
inline __m256i reverse_lane_bytes(__m256i words) noexcept {
    const __m256i order = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                           6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    return _mm256_shuffle_epi8(words, order);
}

// ---------------------------------------------------------------------------
// The round function

// S-box b's (0-based) six input bits are R's bits 4b to 4b+5 (bit 0 standing
// for bit 32): R rotated right by 27 - 4b (mod 32) has them in its bits 5 to
// 0, the first in bit 5, and so does a lane holding R twice, shifted right.
constexpr int expansion_shift(int box) noexcept { return (27 - 4 * box + 32) % 32; }

constexpr bool shifts_make_the_expansion() noexcept {
    for (int n = 1; n <= 32; ++n) {
        const std::uint64_t doubled = std::uint64_t{1} << (32 - n) << 32 | std::uint32_t{1}
                                                                               << (32 - n);
        for (int box = 0; box < 8; ++box) {
            const std::uint64_t input = (doubled >> expansion_shift(box)) & 63;
            std::uint64_t expected = 0;
            for (int i = 0; i < 6; ++i) {
                if (tables::expansion[6 * box + i] == n) expected |= 1u << (5 - i);
            }
            if (input != expected) return false;
        }
    }
    return true;
}
static_assert(shifts_make_the_expansion());

// Per S-box, its four output bits' reversed truth tables and their places
// after P (both halves of a lane), one lane per bit.
struct alignas(32) Lanes {
    std::uint64_t lane[4];
};

struct BoxLanes {
    Lanes table[8];
    Lanes place[8];
};

constexpr BoxLanes make_box_lanes() noexcept {
    BoxLanes result{};
    for (int box = 0; box < 8; ++box) {
        for (int k = 0; k < 4; ++k) {
            std::uint64_t table = 0;
            for (int input = 0; input < 64; ++input) {
                const unsigned bit = (tables::sbox_output(box, input) >> (3 - k)) & 1u;
                table |= std::uint64_t{bit} << (63 - input);
            }
            const std::uint64_t place = std::uint64_t{1}
                                        << (31 - tables::place_after_permutation(box, k));
            result.table[box].lane[k] = table;
            result.place[box].lane[k] = place << 32 | place;
        }
    }
    return result;
}

constexpr BoxLanes box_lanes = make_box_lanes();

inline __m256i load(const Lanes& lanes) noexcept {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.lane));
}

// The lanes' places where each lane's top bit is set, nothing elsewhere:
// vblendvpd, one instruction. (Written as a blend with zero, compilers make
// it a comparison and an AND, two instructions one after the other.)
inline __m256i places_where_set(__m256i read, __m256i places) noexcept {
    __m256i chosen = _mm256_setzero_si256();
    __asm__("vblendvpd %[read], %[places], %[chosen], %[chosen]"
            : [chosen] "+x"(chosen)
            : [places] "x"(places), [read] "x"(read));
    return chosen;
}

// Box lanes: a register's four lanes read one output bit of four S-boxes,
// boxes 4 * Half to 4 * Half + 3, so that the eight registers of a round
// share two registers of inputs.
// 64-bit code has 16 vector registers, 32-bit code 8.
constexpr bool sixteen_registers = sizeof(void*) == 8;

// A table of constants as the rounds read it: through a pointer the compiler
// cannot see into, renewed every round, so that each constant is one load
// (a broadcast load where it is one lane's) where a round uses it. Seen
// through, the compiler would hoist all of them out of the rounds' loop and,
// with too few registers to hold them, keep them in stack slots of its own:
// kilobytes of stack for what the table already holds.
template <typename Table>
inline const Table* opaque(const Table* table) noexcept {
    __asm__ volatile("" : "+r"(table));
    return table;
}

struct QuadLanes {
    Lanes shift[2];     // each lane's box's expansion_shift
    Lanes table[2][4];  // [Half][bit]: lane j the table of box 4 * Half + j
    Lanes place[2][4];
};

constexpr QuadLanes make_quad_lanes() noexcept {
    QuadLanes result{};
    for (int half = 0; half < 2; ++half) {
        for (int lane = 0; lane < 4; ++lane) {
            const int box = 4 * half + lane;
            result.shift[half].lane[lane] = static_cast<std::uint64_t>(expansion_shift(box));
            for (int k = 0; k < 4; ++k) {
                result.table[half][k].lane[lane] = box_lanes.table[box].lane[k];
                result.place[half][k].lane[lane] = box_lanes.place[box].lane[k];
            }
        }
    }
    return result;
}

constexpr QuadLanes quad_lanes = make_quad_lanes();

// The inputs of S-boxes 4 * Half to 4 * Half + 3, a lane each: the doubled
// half shifted by each box's amount, the round key's four bytes zero-extended
// to the lanes and XORed in, six bits kept.
// The key bytes go in at each box's bits of base (the XOR before the shift),
// so that output, the last term to arrive, is XORed in last.
// The round function's output for box lanes comes as the OR of its eight
// registers, each bit in one lane only: what every lane holds once the four
// lanes are combined, by XOR, since no bit is in two lanes.
inline __m256i across_lanes(__m256i parts) noexcept {
    return _mm256_xor_si256(_mm256_xor_si256(parts, _mm256_shuffle_epi32(parts, 0x4e)),
                            _mm256_xor_si256(_mm256_permute4x64_epi64(parts, 0x4e),
                                             _mm256_permute4x64_epi64(parts, 0x1b)));
}

// The inputs of S-boxes 4 * Half to 4 * Half + 3, a lane each, from the
// round's half base ^ f: the half shifted by each box's amount, the round
// key's bytes XORed in, six bits kept. The key bytes go in at each box's
// bits of base (the XOR before the shift). f comes whole in every lane
// (Whole), or as its parts in the lanes, which join as the lanes are
// combined, the cross-lane shuffles last, so that only their latency and two
// XORs lie between f and the S-boxes: the quicker for one or two blocks,
// whose rounds wait on that latency, though more work in all.
template <int Half, bool Whole>
inline __m256i quad_inputs(const QuadLanes* lanes, __m256i base, __m256i output,
                           const unsigned char* round_key) noexcept {
    std::uint32_t key_bytes;
    constexpr std::size_t key_offset = std::size_t{4} * Half;
    std::memcpy(&key_bytes, round_key + key_offset, sizeof key_bytes);
    const __m256i shifts = load(lanes->shift[Half]);
    const __m256i keys = _mm256_sllv_epi64(
        _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(static_cast<int>(key_bytes))), shifts);
    const __m256i keyed = _mm256_xor_si256(_mm256_xor_si256(base, keys), output);
    __m256i half = keyed;
    if constexpr (!Whole) {
        const __m256i within = _mm256_xor_si256(keyed, _mm256_shuffle_epi32(output, 0x4e));
        const __m256i across = _mm256_xor_si256(_mm256_permute4x64_epi64(output, 0x4e),
                                                _mm256_permute4x64_epi64(output, 0x1b));
        half = _mm256_xor_si256(within, across);
    }
    return _mm256_and_si256(_mm256_srlv_epi64(half, shifts), _mm256_set1_epi64x(63));
}

template <int Half, int Bit>
inline __m256i quad_output(const QuadLanes* lanes, __m256i inputs) noexcept {
    const __m256i read = _mm256_sllv_epi64(load(lanes->table[Half][Bit]), inputs);
    return places_where_set(read, load(lanes->place[Half][Bit]));
}

// f(R, K) in the doubled form, for R = base ^ f' given as base and f': f
// whole in every lane (Whole) or as its parts in the lanes (across_lanes
// makes them whole), f' as it came from the round before.
template <bool Whole>
inline __m256i round_function(__m256i base, __m256i output,
                              const unsigned char* round_key) noexcept {
    // 64-bit code keeps the tables in registers, the faster by some 5%.
    const QuadLanes* lanes = sixteen_registers ? &quad_lanes : opaque(&quad_lanes);
    const __m256i low = quad_inputs<0, Whole>(lanes, base, output, round_key);
    const __m256i high = quad_inputs<1, Whole>(lanes, base, output, round_key);
    const __m256i parts = _mm256_or_si256(
        _mm256_or_si256(
            _mm256_or_si256(quad_output<0, 0>(lanes, low), quad_output<0, 1>(lanes, low)),
            _mm256_or_si256(quad_output<0, 2>(lanes, low), quad_output<0, 3>(lanes, low))),
        _mm256_or_si256(
            _mm256_or_si256(quad_output<1, 0>(lanes, high), quad_output<1, 1>(lanes, high)),
            _mm256_or_si256(quad_output<1, 2>(lanes, high), quad_output<1, 3>(lanes, high))));
    if constexpr (Whole) return across_lanes(parts);
    return parts;
}

// Block lanes: a table and a place are the same in every lane. Built from an
// immediate, the compiler would spend three instructions on each; read
// through a pointer it cannot see into (opaque), each is one broadcast load.

// Output bit Bit of S-box Box for each lane's input, in its places. (Here
// the comparison and AND measure faster than vblendvpd, which shares fewer
// execution ports with the shifts.)
template <int Box, int Bit>
inline __m256i block_lanes_bit(const BoxLanes* lanes, __m256i input) noexcept {
    const __m256i table = _mm256_set1_epi64x(static_cast<long long>(lanes->table[Box].lane[Bit]));
    const __m256i place = _mm256_set1_epi64x(static_cast<long long>(lanes->place[Box].lane[Bit]));
    const __m256i read = _mm256_sllv_epi64(table, input);
    return _mm256_and_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), read), place);
}

template <int Box>
inline __m256i block_lanes_box(const BoxLanes* lanes, __m256i right,
                               const unsigned char* round_key) noexcept {
    const __m256i keyed = _mm256_xor_si256(_mm256_srli_epi64(right, expansion_shift(Box)),
                                           _mm256_set1_epi8(static_cast<char>(round_key[Box])));
    const __m256i input = _mm256_and_si256(keyed, _mm256_set1_epi64x(63));
    return _mm256_or_si256(_mm256_or_si256(block_lanes_bit<Box, 0>(lanes, input),
                                           block_lanes_bit<Box, 1>(lanes, input)),
                           _mm256_or_si256(block_lanes_bit<Box, 2>(lanes, input),
                                           block_lanes_bit<Box, 3>(lanes, input)));
}

// The table pointer again once value is known: the next box's tables are
// read only after this box's output, so that the compiler does not load all
// 64 of a round's at its start and keep them in stack slots (1.5 KiB).
inline const BoxLanes* after(const BoxLanes* lanes, __m256i value) noexcept {
    __asm__("" : "+r"(lanes) : "x"(value));
    return lanes;
}

// f(R, K) for the block in each lane, in the doubled form.
inline __m256i block_lanes_round_function(const BoxLanes* lanes, __m256i right,
                                          const unsigned char* round_key) noexcept {
    __m256i output = block_lanes_box<0>(lanes, right, round_key);
    output = _mm256_or_si256(output, block_lanes_box<1>(after(lanes, output), right, round_key));
    output = _mm256_or_si256(output, block_lanes_box<2>(after(lanes, output), right, round_key));
    output = _mm256_or_si256(output, block_lanes_box<3>(after(lanes, output), right, round_key));
    output = _mm256_or_si256(output, block_lanes_box<4>(after(lanes, output), right, round_key));
    output = _mm256_or_si256(output, block_lanes_box<5>(after(lanes, output), right, round_key));
    output = _mm256_or_si256(output, block_lanes_box<6>(after(lanes, output), right, round_key));
    return _mm256_or_si256(output, block_lanes_box<7>(after(lanes, output), right, round_key));
}

// Sixteen rounds on (L0, R0), leaving (R16, L16): the order IP^-1 takes, and
// the order the next pass of a triple DES takes. Decryption takes the round
// keys from the last. Sets registers of halves run side by side, their
// rounds interleaved.
//
// The half a round reads, R = L' ^ f' of the round before, is handed to the
// round function as its two terms: it XORs its key bits into L', known a
// round early, so that little lies between f' and the S-boxes' inputs.
// round_function(base, output, round_key) is f(base ^ settle(output), K) in
// the form settle takes, which makes it f itself.
template <std::size_t Sets, typename Round, typename Settle>
inline void des_pass(__m256i (&left)[Sets], __m256i (&right)[Sets], const BlockwiseKey& key,
                     bool decrypt, Round&& round_function, Settle&& settle) noexcept {
    const auto* round_keys = reinterpret_cast<const unsigned char*>(key.round_keys);
    int index = decrypt ? tables::rounds - 1 : 0;
    const int step = decrypt ? -1 : 1;
    // Through the rounds left holds L of the round and right the base of R:
    // R of the round is right ^ output, output f of the round before.
    __m256i output[Sets];
    // Each register's steps written out, so that the arrays stay in
    // registers rather than in memory a loop would index.
    const auto each_set = [](auto&& step) {
        [&]<std::size_t... S>(std::index_sequence<S...>) { (step(S), ...); }
        (std::make_index_sequence<Sets>{});
    };
    each_set([&](std::size_t s) { output[s] = _mm256_setzero_si256(); });
    // The rounds stay a loop: unrolled, a pass outgrows the caches.
#pragma GCC unroll 1
    for (int round = 0; round < tables::rounds; ++round) {
        const unsigned char* round_key = round_keys + block_size * index;
        each_set([&](std::size_t s) {
            const __m256i next = round_function(right[s], output[s], round_key);
            const __m256i half = _mm256_xor_si256(right[s], settle(output[s]));
            right[s] = left[s];
            left[s] = half;
            output[s] = next;
        });
        index += step;
    }
    each_set([&](std::size_t s) {
        const __m256i last_left = left[s];
        left[s] = _mm256_xor_si256(right[s], settle(output[s]));
        right[s] = last_left;
    });
}

// DES, or triple DES as three passes, on Sets registers of halves.
template <std::size_t Sets, typename Round, typename Settle>
inline void run_passes(__m256i (&left)[Sets], __m256i (&right)[Sets], const BlockwiseBlocks& call,
                       Round&& round_function, Settle&& settle) noexcept {
    const bool triple = is_triple(call.operation);
    const bool decrypt = is_decrypt(call.operation);
    des_pass(left, right, *call.first, decrypt, round_function, settle);
    if (triple) {
        des_pass(left, right, *call.second, !decrypt, round_function, settle);
        des_pass(left, right, *call.first, decrypt, round_function, settle);
    }
}

// Up to four blocks from memory as lanes of words, IP applied, and back,
// IP^-1 applied. A masked load or store touches only the lanes the mask (by
// the count, never the data) lets through.
inline __m256i lanes_of(std::size_t blocks) noexcept {
    const __m256i counts = _mm256_setr_epi64x(0, 1, 2, 3);
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(blocks)), counts);
}

inline __m256i load_blocks(const unsigned char* input, std::size_t blocks) noexcept {
    const __m256i words =
        _mm256_maskload_epi64(reinterpret_cast<const long long*>(input), lanes_of(blocks));
    return initial_permutation_lanes(reverse_lane_bytes(words));
}

inline void store_blocks(unsigned char* output, std::size_t blocks, __m256i words) noexcept {
    _mm256_maskstore_epi64(reinterpret_cast<long long*>(output), lanes_of(blocks),
                           reverse_lane_bytes(final_permutation_lanes(words)));
}

// A block's word in lane Lane as its two halves doubled in every lane, and
// back into lane Lane of words; a word holds its left half in its upper 32
// bits and its right half in its lower ones.
template <int Lane>
inline void spread_lane(__m256i words, __m256i& left, __m256i& right) noexcept {
    left = _mm256_permutevar8x32_epi32(words, _mm256_set1_epi32(2 * Lane + 1));
    right = _mm256_permutevar8x32_epi32(words, _mm256_set1_epi32(2 * Lane));
}

template <int Lane>
inline __m256i gather_lane(__m256i words, __m256i left, __m256i right) noexcept {
    const __m256i block = _mm256_blend_epi32(right, left, 0xaa);
    return _mm256_blend_epi32(words, block, 3 << (2 * Lane));
}

// Box lanes: each block a register of its own, its lanes the output bits of
// four S-boxes at a time, so that a round is eight table reads a block.
// Each way of running is one function with everything it calls inlined
// (flatten): a call inside the rounds would spill every register of the
// halves around it. None is inlined into its caller (noinline), whose frame
// would then hold its spill slots below the frame of every other way.
template <std::size_t Blocks>
[[gnu::flatten, gnu::noinline]] void run_box_lanes(const BlockwiseBlocks& call) noexcept {
    constexpr std::size_t sets = (Blocks + 3) / 4;
    __m256i words[sets];
    for (std::size_t s = 0; s < sets; ++s) {
        words[s] =
            load_blocks(call.input + 4 * s * block_size, Blocks - 4 * s < 4 ? Blocks - 4 * s : 4);
    }
    __m256i left[Blocks];
    __m256i right[Blocks];
    [&]<std::size_t... Block>(std::index_sequence<Block...>) {
        (spread_lane<Block % 4>(words[Block / 4], left[Block], right[Block]), ...);
    }
    (std::make_index_sequence<Blocks>{});
    constexpr bool whole = Blocks > 2;
    run_passes(
        left, right, call,
        [](__m256i base, __m256i output, const unsigned char* round_key) {
            return round_function<whole>(base, output, round_key);
        },
        [](__m256i output) {
            if constexpr (whole) return output;
            return across_lanes(output);
        });
    [&]<std::size_t... Block>(std::index_sequence<Block...>) {
        ((words[Block / 4] = gather_lane<Block % 4>(words[Block / 4], left[Block], right[Block])),
         ...);
    }
    (std::make_index_sequence<Blocks>{});
    for (std::size_t s = 0; s < sets; ++s) {
        store_blocks(call.output + 4 * s * block_size, Blocks - 4 * s < 4 ? Blocks - 4 * s : 4,
                     words[s]);
    }
}

// Seven or eight blocks: one to a lane, in two registers, each table
// read serving four blocks.
template <std::size_t Sets>
[[gnu::flatten, gnu::noinline]] void run_block_lanes(const BlockwiseBlocks& call) noexcept {
    __m256i left[Sets];
    __m256i right[Sets];
    for (std::size_t s = 0; s < Sets; ++s) {
        const std::size_t blocks = call.blocks - 4 * s < 4 ? call.blocks - 4 * s : 4;
        const __m256i words = load_blocks(call.input + 4 * s * block_size, blocks);
        left[s] = _mm256_shuffle_epi32(words, 0xf5);
        right[s] = _mm256_shuffle_epi32(words, 0xa0);
    }
    run_passes(
        left, right, call,
        [](__m256i base, __m256i output, const unsigned char* round_key)
            __attribute__((always_inline)) {
                return block_lanes_round_function(opaque(&box_lanes),
                                                  _mm256_xor_si256(base, output), round_key);
            },
        [](__m256i output) { return output; });
    for (std::size_t s = 0; s < Sets; ++s) {
        const std::size_t blocks = call.blocks - 4 * s < 4 ? call.blocks - 4 * s : 4;
        store_blocks(call.output + 4 * s * block_size, blocks,
                     _mm256_blend_epi32(right[s], left[s], 0xaa));
    }
}

// ---------------------------------------------------------------------------
// The key schedule: 32 words of 32 bits (blockwise_key_gather.hpp).

constexpr auto key_gathers = make_key_gathers<32>();

// The most blocks a group runs as box lanes in one go.
// 32-bit code stops at five: with its 8 vector registers the halves of six
// blocks spill, and their frame (1.3 KiB) would take a call of 48 bytes
// past 2 KiB of stack; four blocks and two cost it some 3% more time there.
constexpr std::size_t box_lanes_at_most = sixteen_registers ? 6 : 5;

// Box lanes for the call's count of blocks, 1 to sizeof...(Counts).
template <std::size_t... Counts>
void run_box_lanes_up_to(const BlockwiseBlocks& call, std::index_sequence<Counts...>) noexcept {
    ((call.blocks == Counts + 1 ? run_box_lanes<Counts + 1>(call) : void()), ...);
}

// Six to eight blocks (five too, where box lanes stop at four) as box lanes
// of four and then of the rest.
void run_box_lanes_in_two(const BlockwiseBlocks& call) noexcept {
    BlockwiseBlocks part = call;
    part.blocks = 4;
    run_box_lanes<4>(part);
    part.input += 4 * block_size;
    part.output += 4 * block_size;
    part.blocks = call.blocks - 4;
    run_box_lanes_up_to(part, std::make_index_sequence<4>{});
}

}  // namespace

void prepare_blockwise_key_avx2(BlockwiseKey& prepared, const unsigned char* key) noexcept {
    std::uint64_t key_word;
    std::memcpy(&key_word, key, sizeof key_word);
    // The key's 8 bytes in both halves, as vpshufb reads each half.
    const __m256i key_bytes = _mm256_set1_epi64x(static_cast<long long>(key_word));
    auto* round_keys = reinterpret_cast<unsigned char*>(prepared.round_keys);
    for (std::size_t word = 0; word < key_gathers.words; ++word) {
        const __m256i index =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(key_gathers.index[word]));
        const __m256i mask =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(key_gathers.mask[word]));
        const __m256i picked = _mm256_and_si256(_mm256_shuffle_epi8(key_bytes, index), mask);
        const auto bits =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(picked, mask)));
        std::memcpy(round_keys + 4 * word, &bits, sizeof bits);
    }
    wipe(&key_word, sizeof key_word);
    _mm256_zeroall();
}

void blockwise_blocks_avx2(const BlockwiseBlocks& call) noexcept {
    // The count of blocks and the operation are public: which way runs
    // depends on them alone. Box lanes are the cheaper up to six blocks; from
    // seven, block lanes for DES, and for triple DES box lanes four blocks and
    // the rest at a time (measured in both word sizes). 32-bit code takes box
    // lanes in two for DES as well: with its 8 vector registers, block lanes'
    // spill slots take some 2.2 KiB of stack, twice what box lanes' do, which
    // would take a call of 64 bytes past 2 KiB.
    if (call.blocks <= box_lanes_at_most) {
        run_box_lanes_up_to(call, std::make_index_sequence<box_lanes_at_most>{});
    } else if (is_triple(call.operation) || !sixteen_registers) {
        run_box_lanes_in_two(call);
    } else {
        run_block_lanes<2>(call);
    }
    // No register keeps a block, a half or a key byte.
    _mm256_zeroall();
}

}  // namespace ri3zed
