#include "transform/transforms.hpp"

#include <cstdint>
#include <iterator>

#include "platform/platform.hpp"

namespace ri3zed {
namespace {

constexpr unsigned char single_des_pad_byte = 0x00;
constexpr unsigned char triple_des_pad_byte = 0x20;

// The call's blocks, a final partial block counted.
std::int32_t blocks_of(std::int32_t length) noexcept { return output_length(length) / block_size; }

std::int32_t walk_blockwise(BlockwiseVariant variant, DesOperation operation,
                            const BlockwiseKey& first, const BlockwiseKey& second,
                            const unsigned char* input, std::int32_t length, unsigned char* output,
                            unsigned char pad_byte) noexcept {
    return walk_ecb<blockwise_group_blocks>(
        input, length, output, pad_byte, blockwise_group_blocks,
        [&](const unsigned char* from, unsigned char* to, std::size_t blocks) {
            run_blockwise(variant, {operation, &first, &second, from, to, blocks});
        });
}

// A planned call's working area holds the build's largest batch, in which
// the blockwise DES's groups fit as well.
static_assert(blockwise_group_blocks <= bitsliced_largest_batch_blocks);

std::int32_t walk_planned(const EngineVariants& variants, const CallPlan& plan,
                          DesOperation operation, const BitslicedKey& bitsliced_first,
                          const BitslicedKey& bitsliced_second, const BlockwiseKey& blockwise_first,
                          const BlockwiseKey& blockwise_second, const unsigned char* input,
                          std::int32_t length, unsigned char* output,
                          unsigned char pad_byte) noexcept {
    EcbPart parts[std::size(bitsliced_variants) + 1];
    std::size_t count = 0;
    for (std::int32_t part = 0; part < plan.bitsliced_parts; ++part, ++count) {
        parts[count] = {static_cast<std::size_t>(plan.bitsliced[part].blocks),
                        bitsliced_batch_blocks(plan.bitsliced[part].variant)};
    }
    if (plan.blockwise_blocks > 0) {
        parts[count++] = {static_cast<std::size_t>(plan.blockwise_blocks), blockwise_group_blocks};
    }
    return walk_ecb_parts<bitsliced_largest_batch_blocks>(
        input, length, output, pad_byte, parts, count,
        [&](std::size_t part, const unsigned char* from, unsigned char* to, std::size_t blocks) {
            if (part < static_cast<std::size_t>(plan.bitsliced_parts)) {
                run_bitsliced(plan.bitsliced[part].variant, operation, bitsliced_first,
                              bitsliced_second, from, to, blocks);
            } else {
                run_blockwise(variants.blockwise,
                              {operation, &blockwise_first, &blockwise_second, from, to, blocks});
            }
        });
}

// What an engine's frames leave below the caller's once they return. The
// engines wipe every secret they keep, but a compiler keeps what it likes in
// spill slots of its own, and 32-bit x86 code, with its 8 registers of each
// kind, spills keys, round keys and blocks there all the time; x86-64 and
// ARM64 code keeps them in registers. GCC's s390x code spills round keys as
// well (the stack-residue test finds them there), and a processor family
// without variants of its own is treated so too, RISC-V among them. So such
// a call ends by wiping as much stack below it as the engine's frames take:
// a frame of that size, where the engine's frames were. The stack-residue
// test holds every build to this.
constexpr bool spills_secrets =
    architecture == Architecture::x86_32 || architecture == Architecture::other;

// How deep a call's frames go below the entry point in i386 code (GCC 12,
// -O3), measured on a stack filled with a pattern, with room to spare: the
// blockwise DES 0.9 KiB (portable, its key schedule the deepest), 2 KiB
// (AVX2, groups of up to six blocks; 4.3 KiB for seven or eight, whose
// 256-bit halves spill) and 2.5 KiB (AVX-512); the bitsliced
// engine 9.3 KiB (SSE2), 14.1 KiB (AVX2) and 16.6 KiB (AVX-512), its work
// area, which it wipes itself, included. The wipe covers all of it, and no
// more: at 8 bytes the wipe is a good part of the call.
constexpr std::size_t kib = 1024;

template <std::size_t Bytes>
[[gnu::noinline]] void wipe_stack_below() noexcept {
    unsigned char frames[Bytes];
    wipe(frames, sizeof frames);
}

// After a call of blocks blocks (at most a group of them at a time), or a
// key preparation (blocks 0).
void wipe_blockwise_spills(BlockwiseVariant variant, std::int32_t blocks) noexcept {
    if constexpr (spills_secrets) {
        switch (variant) {
            case BlockwiseVariant::avx512:
                wipe_stack_below<3 * kib + kib / 2>();
                break;
            case BlockwiseVariant::avx2:
                if (blocks <= 6) {
                    wipe_stack_below<2 * kib + kib / 2>();
                } else {
                    wipe_stack_below<6 * kib>();
                }
                break;
            default:
                // s390x's frames, each with a register save area of 160
                // bytes, take the portable DES deeper: the test passes
                // there from a 2 KiB wipe on, and 3 KiB leave room.
                if constexpr (architecture == Architecture::x86_32) {
                    wipe_stack_below<1 * kib + kib / 2>();
                } else {
                    wipe_stack_below<3 * kib>();
                }
                break;
        }
    }
}

void wipe_bitsliced_spills(BitslicedVariant variant) noexcept {
    if constexpr (spills_secrets) {
        switch (variant) {
            case BitslicedVariant::avx512:
                wipe_stack_below<17 * kib + kib / 2>();
                break;
            case BitslicedVariant::avx2:
                wipe_stack_below<15 * kib>();
                break;
            default:
                wipe_stack_below<10 * kib>();
                break;
        }
    }
}

// A planned call runs the bitsliced parts and then, below the walker's
// working area of a bitsliced batch (4 KiB), the blockwise DES: the deepest
// of those frames is what the wipes cover. The bitsliced variants' frames go
// deeper the wider the variant, so the widest in the plan stands for all.
void wipe_planned_spills(const CallPlan& plan, BlockwiseVariant blockwise) noexcept {
    if (plan.bitsliced_parts > 0) wipe_bitsliced_spills(plan.bitsliced[0].variant);
    if constexpr (spills_secrets) {
        if (plan.blockwise_blocks > 0) {
            switch (blockwise) {
                case BlockwiseVariant::avx512:
                    wipe_stack_below<8 * kib>();
                    break;
                case BlockwiseVariant::avx2:
                    wipe_stack_below<10 * kib + kib / 2>();
                    break;
                default:
                    wipe_stack_below<6 * kib>();
                    break;
            }
        }
    }
}

}  // namespace

EngineVariants fastest_engine_variants() noexcept {
    return {fastest_blockwise_variant(), fastest_bitsliced_variant()};
}

namespace {

// The plan of a call weighs its ways of running by what they cost, in a
// unit of the pair's blockwise DES: a batch of a bitsliced variant costs what
// the blockwise DES takes for its break-even count of blocks, and r blocks on
// the blockwise DES cost r. The bulk of a long call goes to full batches of
// the widest variant; what is left (fewer blocks than its batch) to the
// cheapest mix of a padded batch, narrower batches and the blockwise DES.
//
// The break-even counts, per pair of variants: the number of blocks at which
// the blockwise variant's time crosses that of one batch of the bitsliced
// variant (the median of the engine's time over the counts up to its batch,
// a short batch costing what a full one does), interpolated between the
// counts measured on either side. Measured with bench/engines_bench.cpp on
// AMD EPYC (Zen 5), GCC 12 -O3, taskset to one CPU, three repetitions, the
// engines timed in turn within each iteration, 2027-01; the i686 build for
// 32-bit x86, whose 8 vector registers slow the blockwise DES and the
// narrow bitsliced variants more than the wide ones. x86-64: the blockwise
// AVX-512 variant takes some 90 ns for its first group of 8 blocks and 75 ns
// for each next one (DES; 220 and 210 for triple DES), the portable one 240
// ns for the first block and 145 for each next (450 and 430; its key
// schedule is now 44 ns of the first), the AVX2 one 150 ns for one block,
// 230 for four, 320 for six and 380 for eight (365, 600, 870 and 1085);
// a bitsliced
// batch 850, 1010, 1060 and 830 ns (portable, SSE2, AVX2, AVX-512; triple
// DES 2240, 2530, 2480, 1810). 32-bit x86: batches of 4.3, 1.8, 1.5 and 1.4
// us (11.4, 4.5, 3.5, 3.3), the blockwise portable DES 740 ns for the first
// block (its key schedule, now 58 ns of it) and 225 for each next, the
// AVX2 one 183, 294, 462 and 501 ns for one, four, six and eight blocks
// (449, 815, 1273 and 1445). The portable and AVX2 rows measured again after
// the portable key schedule's rewrite.
struct BreakEven {
    std::int32_t single;
    std::int32_t triple;
};

struct PairCounts {
    BlockwiseVariant blockwise;
    BitslicedVariant bitsliced;
    BreakEven x86_64;
    BreakEven i386;
};

// ARM64's pairs, a row per pair as for x86, but estimated, not measured: no
// ARM machine has run them yet. Each count is a bitsliced batch's time over
// the blockwise DES's for a group of eight blocks, times eight, from the
// instructions each executes (counted under qemu-aarch64, GCC 12 -O3: a
// NEON batch of 128 blocks 12,710 for DES and 33,731 for triple DES, with
// SHA3 11,110 and 28,931; the blockwise NEON DES 906 for one or two blocks
// and 2,429 for eight, 6,169 for triple DES; the portable one 3,869 a block,
// 11,384 for triple DES) and what Neoverse N1 (two vector pipes; NEON
// alone) and V1 (four; SHA3) are documented to issue: a batch about 1.5 us
// on N1 and 0.8 us on V1 for DES, eight blocks on the blockwise NEON DES
// about 0.44 and 0.24 us. The portable bitsliced variant, which every ARM64
// processor outruns with NEON, is costed as the NEON one.
struct ArmPairCounts {
    BlockwiseVariant blockwise;
    BitslicedVariant bitsliced;
    BreakEven arm64;
};

// The one table of counts, a row per pair. A new blockwise variant gets a row
// for each bitsliced variant, measured the same way; until it has them, it
// plans with the portable variant's rows.
constexpr PairCounts pair_counts[] = {
    {BlockwiseVariant::portable, BitslicedVariant::portable, {6, 5}, {18, 18}},
    {BlockwiseVariant::portable, BitslicedVariant::sse2, {7, 6}, {8, 7}},
    {BlockwiseVariant::portable, BitslicedVariant::avx2, {7, 6}, {6, 5}},
    {BlockwiseVariant::portable, BitslicedVariant::avx512, {5, 4}, {6, 5}},
    {BlockwiseVariant::avx2, BitslicedVariant::portable, {15, 14}, {66, 60}},
    {BlockwiseVariant::avx2, BitslicedVariant::sse2, {17, 15}, {29, 25}},
    {BlockwiseVariant::avx2, BitslicedVariant::avx2, {16, 15}, {21, 19}},
    {BlockwiseVariant::avx2, BitslicedVariant::avx512, {13, 10}, {21, 18}},
    {BlockwiseVariant::avx512, BitslicedVariant::portable, {58, 56}, {160, 151}},
    {BlockwiseVariant::avx512, BitslicedVariant::sse2, {73, 64}, {65, 59}},
    {BlockwiseVariant::avx512, BitslicedVariant::avx2, {78, 63}, {51, 44}},
    {BlockwiseVariant::avx512, BitslicedVariant::avx512, {57, 42}, {49, 41}},
};

constexpr ArmPairCounts arm_pair_counts[] = {
    {BlockwiseVariant::portable, BitslicedVariant::portable, {6, 5}},
    {BlockwiseVariant::portable, BitslicedVariant::neon, {4, 3}},
    {BlockwiseVariant::portable, BitslicedVariant::neon_sha3, {3, 3}},
    {BlockwiseVariant::neon, BitslicedVariant::portable, {28, 30}},
    {BlockwiseVariant::neon, BitslicedVariant::neon, {28, 30}},
    {BlockwiseVariant::neon, BitslicedVariant::neon_sha3, {26, 27}},
};

constexpr std::int32_t break_even_in(const BreakEven& counts, bool triple) noexcept {
    return triple ? counts.triple : counts.single;
}

// The pair's row for this build's processor family, if it has one.
constexpr const BreakEven* pair_row(BlockwiseVariant blockwise,
                                    BitslicedVariant bitsliced) noexcept {
    if constexpr (architecture == Architecture::arm64) {
        for (const ArmPairCounts& row : arm_pair_counts) {
            if (row.blockwise == blockwise && row.bitsliced == bitsliced) return &row.arm64;
        }
    } else {
        for (const PairCounts& row : pair_counts) {
            if (row.blockwise == blockwise && row.bitsliced == bitsliced) {
                return architecture == Architecture::x86_32 ? &row.i386 : &row.x86_64;
            }
        }
    }
    return nullptr;
}

// Every bitsliced variant of the build has a row with the portable
// blockwise DES, which a blockwise variant without rows of its own plans
// with.
constexpr bool every_bitsliced_variant_has_a_portable_row() noexcept {
    for (const BitslicedVariant bitsliced : bitsliced_variants) {
        if (pair_row(BlockwiseVariant::portable, bitsliced) == nullptr) return false;
    }
    return true;
}
static_assert(every_bitsliced_variant_has_a_portable_row());

// The pair's break-even count: its own row, or for a blockwise variant
// without rows, the portable variant's.
constexpr std::int32_t break_even(BlockwiseVariant blockwise, BitslicedVariant bitsliced,
                                  bool triple) noexcept {
    const BreakEven* row = pair_row(blockwise, bitsliced);
    if (row == nullptr) row = pair_row(BlockwiseVariant::portable, bitsliced);
    return break_even_in(*row, triple);
}

// The bitsliced variants a pair's plan may use: its own and the narrower
// ones, widest first (the enumeration runs from narrow to wide).
struct PlanVariants {
    BitslicedVariant variant[std::size(bitsliced_variants)];
    std::int32_t batch_blocks[std::size(bitsliced_variants)];
    std::int32_t cost[std::size(bitsliced_variants)];
    std::size_t count = 0;
};

PlanVariants plan_variants(const EngineVariants& variants, bool triple) noexcept {
    PlanVariants found;
    for (std::size_t i = std::size(bitsliced_variants); i-- > 0;) {
        const BitslicedVariant variant = bitsliced_variants[i];
        if (i > bitsliced_rank(variants.bitsliced)) continue;
        found.variant[found.count] = variant;
        found.batch_blocks[found.count] =
            static_cast<std::int32_t>(bitsliced_batch_blocks(variant));
        found.cost[found.count] = break_even(variants.blockwise, variant, triple);
        ++found.count;
    }
    return found;
}

struct CostedPlan {
    CallPlan plan;
    std::int64_t cost = 0;
};

// The cheapest way to run blocks blocks after what so_far has planned, with
// the variants from first on: all on the blockwise DES; or for a variant,
// enough of its batches to take them all (the last one short); or its full
// batches and the rest, on the narrower variants and the blockwise DES. At
// most 2^4 ways, each a few additions.
void plan_rest(const PlanVariants& variants, std::size_t first, std::int32_t blocks,
               const CostedPlan& so_far, CostedPlan& best) noexcept {
    for (std::size_t i = first; i < variants.count; ++i) {
        const std::int32_t batch = variants.batch_blocks[i];
        const std::int32_t batches = blocks / batch;
        CostedPlan next = so_far;
        CallPlan::BitslicedPart& part = next.plan.bitsliced[next.plan.bitsliced_parts++];
        part.variant = variants.variant[i];
        if (blocks % batch != 0) {
            part.blocks = blocks;
            next.cost = so_far.cost + static_cast<std::int64_t>(batches + 1) * variants.cost[i];
            if (next.cost < best.cost) best = next;
        }
        if (batches > 0) {
            part.blocks = batches * batch;
            next.cost = so_far.cost + static_cast<std::int64_t>(batches) * variants.cost[i];
            plan_rest(variants, i + 1, blocks - part.blocks, next, best);
        }
    }
    if (so_far.cost + blocks < best.cost) {
        best = so_far;
        best.plan.blockwise_blocks = blocks;
        best.cost = so_far.cost + blocks;
    }
}

}  // namespace

CallPlan plan_call(const EngineVariants& variants, std::int32_t blocks, bool triple) noexcept {
    const PlanVariants usable = plan_variants(variants, triple);
    CostedPlan best;
    best.cost = INT64_MAX;
    plan_rest(usable, 0, blocks, CostedPlan{}, best);
    return best.plan;
}

namespace {

// For each pair, the smallest break-even count of the bitsliced variants its
// plan may use (its own and the narrower ones), worked out at compile time:
// every call asks it first, and a short call asks nothing else.
struct TakeoverCounts {
    std::int32_t blocks[std::size(blockwise_variants)][std::size(bitsliced_variants)][2];
};

constexpr TakeoverCounts make_takeover_counts() noexcept {
    TakeoverCounts counts{};
    for (std::size_t blockwise = 0; blockwise < blockwise_variants.size(); ++blockwise) {
        for (std::size_t widest = 0; widest < bitsliced_variants.size(); ++widest) {
            for (const bool triple : {false, true}) {
                std::int32_t least = INT32_MAX;
                for (std::size_t variant = 0; variant <= widest; ++variant) {
                    const std::int32_t count = break_even(blockwise_variants[blockwise],
                                                          bitsliced_variants[variant], triple);
                    if (count < least) least = count;
                }
                counts.blocks[blockwise][widest][triple] = least;
            }
        }
    }
    return counts;
}

constexpr TakeoverCounts takeover_counts = make_takeover_counts();

}  // namespace

std::int32_t bitsliced_takeover_blocks(const EngineVariants& variants, bool triple) noexcept {
    return takeover_counts
        .blocks[blockwise_rank(variants.blockwise)][bitsliced_rank(variants.bitsliced)][triple];
}

void prepare_key(PreparedKey& prepared, const unsigned char* key,
                 BlockwiseVariant variant) noexcept {
    prepare_blockwise_key(variant, prepared.blockwise, key);
    prepare_bitsliced_key(prepared.bitsliced, key);
    wipe_blockwise_spills(variant, 0);
}

std::int32_t single_des_on(const EngineVariants& variants, const unsigned char* input,
                           std::int32_t length, unsigned char* output, const unsigned char* key,
                           DesOperation operation) noexcept {
    // Each engine prepares only the key form it uses, for this call alone.
    const std::int32_t blocks = blocks_of(length);
    BlockwiseKey blockwise;
    if (blocks < bitsliced_takeover_blocks(variants, false)) {
        prepare_blockwise_key(variants.blockwise, blockwise, key);
        const std::int32_t written =
            walk_blockwise(variants.blockwise, operation, blockwise, blockwise, input, length,
                           output, single_des_pad_byte);
        wipe(blockwise);
        wipe_blockwise_spills(variants.blockwise, blocks);
        return written;
    }
    const CallPlan plan = plan_call(variants, blocks, false);
    BitslicedKey bitsliced;
    prepare_bitsliced_key(bitsliced, key);
    if (plan.blockwise_blocks > 0) prepare_blockwise_key(variants.blockwise, blockwise, key);
    const std::int32_t written =
        walk_planned(variants, plan, operation, bitsliced, bitsliced, blockwise, blockwise, input,
                     length, output, single_des_pad_byte);
    wipe(bitsliced);
    if (plan.blockwise_blocks > 0) wipe(blockwise);
    wipe_planned_spills(plan, variants.blockwise);
    return written;
}

std::int32_t triple_des_on(const EngineVariants& variants, const unsigned char* input,
                           std::int32_t length, unsigned char* output, const PreparedKey& first,
                           const PreparedKey& second, DesOperation operation) noexcept {
    const std::int32_t blocks = blocks_of(length);
    if (blocks < bitsliced_takeover_blocks(variants, true)) {
        const std::int32_t written =
            walk_blockwise(variants.blockwise, operation, first.blockwise, second.blockwise, input,
                           length, output, triple_des_pad_byte);
        wipe_blockwise_spills(variants.blockwise, blocks);
        return written;
    }
    const CallPlan plan = plan_call(variants, blocks, true);
    const std::int32_t written =
        walk_planned(variants, plan, operation, first.bitsliced, second.bitsliced, first.blockwise,
                     second.blockwise, input, length, output, triple_des_pad_byte);
    wipe_planned_spills(plan, variants.blockwise);
    return written;
}

std::int32_t single_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const unsigned char* key, DesOperation operation) noexcept {
    return single_des_on(fastest_engine_variants(), input, length, output, key, operation);
}

std::int32_t triple_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const PreparedKey& first, const PreparedKey& second,
                        DesOperation operation) noexcept {
    return triple_des_on(fastest_engine_variants(), input, length, output, first, second,
                         operation);
}

}  // namespace ri3zed
