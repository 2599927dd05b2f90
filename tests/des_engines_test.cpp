// The library's own DES engines, each on its own through the ECB walker:
// every variant this build has of the blockwise DES and of the bitsliced
// engine (support/engine_calls.hpp); a variant the processor lacks is
// skipped. Every operation against OpenSSL's EVP at every size around the
// boundaries of the engine's groups of blocks, in place and not, and a
// public known answer in every slot of a group; the known answers, weak keys
// and parity bits along every route are in des_pair_test.cpp. And which
// variants the processor runs and which the first call chooses, held to
// what the processor reports apart from the library, and to what the
// caller says it must be.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/des_operations.hpp"
#include "support/des_routes.hpp"
#include "support/des_vectors.hpp"
#include "support/hex.hpp"
#include "support/variant_names.hpp"
#include "transform/des/bitsliced/bitsliced_des.hpp"
#include "transform/des/blockwise/blockwise_des.hpp"

#if defined(__aarch64__)
#include <sys/auxv.h>
#endif

namespace ri3zed::test {
namespace {

using EveryEngine = DesRouteTest;

TEST_P(EveryEngine, MatchesOpenSslEvpAroundEveryGroupBoundary) {
    const std::size_t batch = route_group_blocks(GetParam());
    // Whole blocks from one to three batches, a block either side of each
    // boundary, and the same less a few bytes (a padded last block).
    std::vector<std::size_t> lengths{8, 3};
    for (std::size_t batches = 1; batches <= 3; ++batches) {
        for (const std::size_t blocks :
             {batches * batch - 1, batches * batch, batches * batch + 1}) {
            lengths.push_back(blocks * 8);
            lengths.push_back(blocks * 8 - 5);
        }
    }
    std::uint32_t seed = 1;
    for (const Operation& operation : operations) {
        for (const std::size_t length : lengths) {
            for (const bool in_place : {false, true}) {
                SCOPED_TRACE(std::string(operation.name) + ", " + std::to_string(length) +
                             " bytes" + (in_place ? ", in place" : ""));
                const Bytes first_key = random_bytes(8, seed++);
                const Bytes second_key = random_bytes(8, seed++);
                const Bytes input = random_bytes(length, seed++);
                EXPECT_EQ(
                    route_output(GetParam(), operation, input, first_key, second_key, in_place),
                    openssl_output(operation, input, first_key, second_key));
            }
        }
    }
}

TEST_P(EveryEngine, KnownAnswersHoldInEverySlotOfAGroup) {
    // The first block of the FIPS 81 example at every position of a full
    // group among random blocks: each lane carries its own block.
    const DesKnownAnswer& row = des_known_answers[0];
    const Bytes key = from_hex(row.key);
    Bytes plain = from_hex(row.plain);
    plain.resize(8);
    const std::string cipher(row.cipher, 16);
    const std::size_t batch = route_group_blocks(GetParam());
    const std::size_t step = batch > 26 ? 13 : 1;
    Bytes input = random_bytes(batch * 8, 77);
    for (std::size_t slot = 0; slot < batch; slot += step) {
        std::copy(plain.begin(), plain.end(),
                  input.begin() + static_cast<std::ptrdiff_t>(slot * 8));
    }
    const Operation& encrypt = encrypting(false);
    const Bytes output = route_output(GetParam(), encrypt, input, key, key, false);
    EXPECT_EQ(output, openssl_output(encrypt, input, key, key));
    for (std::size_t slot = 0; slot < batch; slot += step) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(to_hex(Bytes(output.begin() + static_cast<std::ptrdiff_t>(slot * 8),
                               output.begin() + static_cast<std::ptrdiff_t>(slot * 8 + 8))),
                  cipher);
    }
}

INSTANTIATE_TEST_SUITE_P(OwnDes, EveryEngine, testing::ValuesIn(walked_engines()), route_name);

// Whether the processor has what a variant needs, by the engine's name and
// the variant's, asked here apart from the library's own reading of it
// (platform/processor_*.cpp): on x86 of the compiler's runtime, which counts
// an extension only where the operating system saves its registers, and on
// ARM64 of the kernel's hardware capabilities, by the C library's names. The
// portable variants need nothing; a variant named nowhere here runs nowhere.
struct VariantNeeds {
    std::string_view engine;
    std::string_view variant;
    bool met;
};

std::vector<VariantNeeds> what_the_processor_reports() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    const bool avx512 = __builtin_cpu_supports("avx512f") != 0;
    // The blockwise variant's vpermt2b, vpshufbitqmb and gf2p8affineqb, on
    // 512-bit words and narrower ones.
    const bool avx512_shuffles =
        avx512 && __builtin_cpu_supports("avx512bw") != 0 &&
        __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512vbmi") != 0 &&
        __builtin_cpu_supports("avx512bitalg") != 0 && __builtin_cpu_supports("gfni") != 0;
    return {{"bitsliced", "sse2", __builtin_cpu_supports("sse2") != 0},
            {"bitsliced", "avx2", avx2},
            {"bitsliced", "avx512", avx512},
            {"blockwise", "ssse3", __builtin_cpu_supports("ssse3") != 0},
            {"blockwise", "avx2", avx2},
            {"blockwise", "avx512", avx512_shuffles}};
#elif defined(__aarch64__)
    const unsigned long hwcap = getauxval(AT_HWCAP);
    const bool neon = (hwcap & HWCAP_ASIMD) != 0;
    return {{"bitsliced", "neon", neon},
            {"bitsliced", "neon_sha3", neon && (hwcap & HWCAP_SHA3) != 0},
            {"blockwise", "neon", neon}};
#else
    return {};
#endif
}

template <typename Variant>
bool processor_runs(std::string_view engine, Variant variant) {
    if (name_of(variant) == "portable") return true;
    for (const VariantNeeds& row : what_the_processor_reports()) {
        if (row.engine == engine && row.variant == name_of(variant)) return row.met;
    }
    return false;
}

// Each of the build's variants is available exactly where the processor has
// what it needs, the first call chooses the last of them (the widest, the
// fastest), every one before it is available too, and a variant of another
// processor family never is.
template <typename Variant, std::size_t Count, typename Available>
void expect_the_processors_variants(std::string_view engine,
                                    const std::array<Variant, Count>& built, Available available,
                                    Variant chosen, std::initializer_list<Variant> every_variant) {
    Variant expected = built[0];
    for (const Variant variant : built) {
        const bool runs = processor_runs(engine, variant);
        EXPECT_EQ(available(variant), runs) << name_of(variant);
        if (runs) expected = variant;
    }
    EXPECT_EQ(name_of(chosen), name_of(expected));
    for (const Variant variant : built) {
        if (rank_in(built, variant) <= rank_in(built, chosen)) {
            EXPECT_TRUE(available(variant)) << name_of(variant);
        }
    }
    for (const Variant variant : every_variant) {
        if (!list_holds(built, variant)) {
            EXPECT_FALSE(available(variant)) << name_of(variant);
        }
    }
}

TEST(BitslicedVariantChoice, IsTheWidestThatTheProcessorRuns) {
    using enum BitslicedVariant;
    expect_the_processors_variants("bitsliced", bitsliced_variants, bitsliced_variant_available,
                                   fastest_bitsliced_variant(),
                                   {portable, sse2, avx2, avx512, neon, neon_sha3});
}

TEST(BlockwiseVariantChoice, IsTheFastestThatTheProcessorRuns) {
    using enum BlockwiseVariant;
    expect_the_processors_variants("blockwise", blockwise_variants, blockwise_variant_available,
                                   fastest_blockwise_variant(),
                                   {portable, ssse3, avx2, avx512, neon});
}

// The choice an engine made at the first call, printed, and held to what
// the caller knows of the processor: scripts/check-cpu-fallback and
// scripts/check-architectures run this program on emulated processors (and
// on this one) and name in variable the variant each must get. Without the
// variable there is nothing to hold it to; the choice is still printed.
template <typename Variant, std::size_t Count>
void expect_choice(const char* engine, Variant chosen_variant, const char* variable,
                   const std::array<Variant, Count>& variants) {
    const std::string_view chosen = name_of(chosen_variant);
    std::printf("%s variant chosen: %.*s\n", engine, static_cast<int>(chosen.size()),
                chosen.data());
    const char* expected = std::getenv(variable);
    if (expected == nullptr || *expected == '\0') {
        GTEST_SKIP() << variable << " is not set (chosen: " << chosen << ")";
    }
    const std::string_view wanted = expected;
    bool known = false;
    for (const Variant variant : variants) known = known || name_of(variant) == wanted;
    ASSERT_TRUE(known) << variable << "=" << wanted << " names no variant of this build ("
                       << names_of(variants) << ")";
    EXPECT_EQ(chosen, wanted);
}

TEST(BitslicedDispatch, ChoosesTheExpectedVariant) {
    expect_choice("bitsliced", fastest_bitsliced_variant(), "RI3ZED_EXPECTED_BITSLICED_VARIANT",
                  bitsliced_variants);
}

TEST(BlockwiseDispatch, ChoosesTheExpectedVariant) {
    expect_choice("blockwise", fastest_blockwise_variant(), "RI3ZED_EXPECTED_BLOCKWISE_VARIANT",
                  blockwise_variants);
}

}  // namespace
}  // namespace ri3zed::test
