#include "transform/call_plan.hpp"

#include <atomic>
#include <cstdint>
#include <iterator>

#include "platform/architecture.hpp"

namespace ri3zed {

namespace {

// The pair fastest_engine_variants() found, as the two variants' ranks, or
// -1 before the first call. It is worked out from the kept answer of what
// the processor has (platform/processor.hpp), which only changes with it,
// once, since every call asks for it first and a short call takes some 100
// ns in all.
constinit std::atomic<int> fastest_pair{-1};

constexpr int ranks_per_list = 16;
static_assert(std::size(blockwise_variants) <= ranks_per_list &&
              std::size(bitsliced_variants) <= ranks_per_list);

}  // namespace

EngineVariants fastest_engine_variants() noexcept {
    int pair = fastest_pair.load(std::memory_order_relaxed);
    if (pair < 0) {
        const EngineVariants found{fastest_blockwise_variant(), fastest_bitsliced_variant()};
        pair = static_cast<int>(blockwise_rank(found.blockwise)) * ranks_per_list +
               static_cast<int>(bitsliced_rank(found.bitsliced));
        fastest_pair.store(pair, std::memory_order_relaxed);
    }
    return {blockwise_variants[static_cast<std::size_t>(pair / ranks_per_list)],
            bitsliced_variants[static_cast<std::size_t>(pair % ranks_per_list)]};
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

namespace {

// The longest call that always runs on the blockwise DES: one group.
constexpr auto short_call_blocks = static_cast<std::int32_t>(blockwise_group_blocks);

// For each pair, the smallest break-even count of the bitsliced variants its
// plan may use (its own and the narrower ones), but above short_call_blocks,
// worked out at compile time: every call asks it first, and a short call
// asks nothing else.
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
                counts.blocks[blockwise][widest][triple] =
                    least > short_call_blocks ? least : short_call_blocks + 1;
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

CallPlan plan_call(const EngineVariants& variants, std::int32_t blocks, bool triple) noexcept {
    if (blocks < bitsliced_takeover_blocks(variants, triple)) {
        CallPlan blockwise;
        blockwise.blockwise_blocks = blocks;
        return blockwise;
    }
    const PlanVariants usable = plan_variants(variants, triple);
    CostedPlan best;
    best.cost = INT64_MAX;
    plan_rest(usable, 0, blocks, CostedPlan{}, best);
    return best.plan;
}

}  // namespace ri3zed
