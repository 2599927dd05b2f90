// The library's own DES engines, each on its own through the ECB walker:
// every variant this build has of the blockwise DES (run_blockwise) and of
// the bitsliced engine (run_bitsliced); a variant the processor lacks is
// skipped. Every operation against OpenSSL's EVP at
// every size around the boundaries of the engine's groups of blocks, in
// place and not, the public known answers, weak keys and keys that differ
// only in parity. And which variant the first call chooses, where the
// caller says which it must be.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/des_operations.hpp"
#include "support/des_vectors.hpp"
#include "support/hex.hpp"
#include "support/openssl_reference.hpp"
#include "support/variant_names.hpp"
#include "transform/des/bitsliced/bitsliced_des.hpp"
#include "transform/des/blockwise/blockwise_des.hpp"
#include "transform/ecb_walker.hpp"

namespace ri3zed::test {
namespace {

// One engine: a variant of the blockwise DES or of the bitsliced one.
struct Engine {
    std::string name;
    bool bitsliced;
    BlockwiseVariant blockwise;  // when not bitsliced
    BitslicedVariant variant;    // when bitsliced
};

// Every variant of each engine that this build has, by name:
// blockwise_portable, ..., bitsliced_avx512.
std::vector<Engine> build_engines() {
    std::vector<Engine> found;
    for (const BlockwiseVariant variant : blockwise_variants) {
        found.push_back({"blockwise_" + std::string(name_of(variant)), false, variant,
                         BitslicedVariant::portable});
    }
    for (const BitslicedVariant variant : bitsliced_variants) {
        found.push_back({"bitsliced_" + std::string(name_of(variant)), true,
                         BlockwiseVariant::portable, variant});
    }
    return found;
}

const std::vector<Engine> engines = build_engines();

bool available(const Engine& engine) {
    return engine.bitsliced ? bitsliced_variant_available(engine.variant)
                            : blockwise_variant_available(engine.blockwise);
}

// The blocks the engine works on at once: where its boundaries are.
std::size_t group_blocks(const Engine& engine) {
    return engine.bitsliced ? bitsliced_batch_blocks(engine.variant) : blockwise_group_blocks;
}

void run_engine(const Engine& engine, const Operation& operation, const unsigned char* first_key,
                const unsigned char* second_key, const unsigned char* input, std::size_t length,
                unsigned char* output) {
    const auto walk = [&](auto&& run) {
        walk_ecb(input, static_cast<std::int32_t>(length), output, operation.pad_byte,
                 group_blocks(engine), run);
    };
    if (engine.bitsliced) {
        BitslicedKey first;
        BitslicedKey second;
        prepare_bitsliced_key(first, first_key);
        prepare_bitsliced_key(second, second_key);
        walk([&](const unsigned char* from, unsigned char* to, std::size_t blocks) {
            run_bitsliced(engine.variant, operation.operation, first, second, from, to, blocks);
        });
    } else {
        BlockwiseKey first;
        BlockwiseKey second;
        prepare_blockwise_key(engine.blockwise, first, first_key);
        prepare_blockwise_key(engine.blockwise, second, second_key);
        walk([&](const unsigned char* from, unsigned char* to, std::size_t blocks) {
            run_blockwise(engine.blockwise,
                          {operation.operation, &first, &second, from, to, blocks});
        });
    }
}

// The engine's output for input under the two keys (the second used by EDE
// only); in_place runs it on one buffer.
Bytes engine_output(const Engine& engine, const Operation& operation, const Bytes& input,
                    const Bytes& first_key, const Bytes& second_key, bool in_place) {
    const std::size_t rounded = (input.size() + 7) / 8 * 8;
    // A canary block after the rounded-up length must survive.
    Bytes output(rounded + 8, 0xEE);
    if (in_place) {
        std::copy(input.begin(), input.end(), output.begin());
        run_engine(engine, operation, first_key.data(), second_key.data(), output.data(),
                   input.size(), output.data());
    } else {
        run_engine(engine, operation, first_key.data(), second_key.data(), input.data(),
                   input.size(), output.data());
    }
    for (std::size_t i = rounded; i < output.size(); ++i) {
        EXPECT_EQ(output[i], 0xEE) << "byte " << i << " past the output";
    }
    output.resize(rounded);
    return output;
}

// OpenSSL EVP's answer on the padded input.
Bytes reference_output(const Operation& operation, const Bytes& input, const Bytes& first_key,
                       const Bytes& second_key) {
    const Bytes blocks = padded(input, operation.pad_byte);
    return operation.triple ? evp_des_ede_ecb(blocks, first_key, second_key, operation.encrypt)
                            : evp_des_ecb(blocks, first_key, operation.encrypt);
}

class EveryEngine : public testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        if (!available(GetParam())) {
            GTEST_SKIP() << GetParam().name << " is not available on this processor";
        }
    }
};

TEST_P(EveryEngine, MatchesOpenSslEvpAroundEveryGroupBoundary) {
    const std::size_t batch = group_blocks(GetParam());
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
                    engine_output(GetParam(), operation, input, first_key, second_key, in_place),
                    reference_output(operation, input, first_key, second_key));
            }
        }
    }
}

TEST_P(EveryEngine, GivesThePublicKnownAnswers) {
    for (const auto& row : des_known_answers) {
        SCOPED_TRACE(row.source);
        const Bytes key = from_hex(row.key);
        EXPECT_EQ(
            to_hex(engine_output(GetParam(), operations[0], from_hex(row.plain), key, key, false)),
            row.cipher);
        EXPECT_EQ(
            to_hex(engine_output(GetParam(), operations[1], from_hex(row.cipher), key, key, false)),
            to_hex(padded(from_hex(row.plain), des_pad)));
    }
    for (const auto& row : triple_des_known_answers) {
        SCOPED_TRACE(row.source);
        const Bytes first = from_hex(row.first_key);
        const Bytes second = from_hex(row.second_key);
        EXPECT_EQ(to_hex(engine_output(GetParam(), operations[2], from_hex(row.plain), first,
                                       second, false)),
                  row.cipher);
        EXPECT_EQ(to_hex(engine_output(GetParam(), operations[3], from_hex(row.cipher), first,
                                       second, false)),
                  to_hex(padded(from_hex(row.plain), triple_des_pad)));
    }
}

TEST_P(EveryEngine, KnownAnswersHoldInEverySlotOfAGroup) {
    // The FIPS 81 block at every position of a full group among random
    // blocks: each lane carries its own block.
    const std::size_t batch = group_blocks(GetParam());
    const std::size_t step = batch > 26 ? 13 : 1;
    const Bytes key = from_hex("0123456789abcdef");
    const Bytes plain = from_hex("4e6f772069732074");
    Bytes input = random_bytes(batch * 8, 77);
    for (std::size_t slot = 0; slot < batch; slot += step) {
        std::copy(plain.begin(), plain.end(),
                  input.begin() + static_cast<std::ptrdiff_t>(slot * 8));
    }
    const Bytes output = engine_output(GetParam(), operations[0], input, key, key, false);
    EXPECT_EQ(output, reference_output(operations[0], input, key, key));
    for (std::size_t slot = 0; slot < batch; slot += step) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(to_hex(Bytes(output.begin() + static_cast<std::ptrdiff_t>(slot * 8),
                               output.begin() + static_cast<std::ptrdiff_t>(slot * 8 + 8))),
                  "3fa40e8a984d4815");
    }
}

TEST_P(EveryEngine, AcceptsWeakKeys) {
    // Under a weak key encryption is its own inverse.
    const Bytes input = random_bytes(group_blocks(GetParam()) * 8 + 24, 9);
    for (const auto& row : des_weak_keys) {
        SCOPED_TRACE(row.what);
        const Bytes key = from_hex(row.key);
        const Bytes once = engine_output(GetParam(), operations[0], input, key, key, false);
        EXPECT_EQ(once, reference_output(operations[0], input, key, key));
        EXPECT_EQ(engine_output(GetParam(), operations[0], once, key, key, false), input);
    }
}

TEST_P(EveryEngine, IgnoresParityBits) {
    const Bytes input = random_bytes(group_blocks(GetParam()) * 8 + 13, 21);
    for (const Operation& operation : operations) {
        for (const auto& row : parity_only_pairs) {
            SCOPED_TRACE(std::string(operation.name) + ", " + row.what);
            const Bytes key = from_hex(row.key);
            const Bytes other = from_hex(row.same_but_parity);
            const Bytes expected = reference_output(operation, input, key, other);
            EXPECT_EQ(engine_output(GetParam(), operation, input, key, other, false), expected);
            EXPECT_EQ(engine_output(GetParam(), operation, input, other, key, false), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OwnDes, EveryEngine, testing::ValuesIn(engines),
                         [](const testing::TestParamInfo<Engine>& info) {
                             return info.param.name;
                         });

// The transforms take the widest variant of the build that the processor
// runs, and every narrower one runs there too; a variant of another
// processor family is never available.
TEST(BitslicedVariantChoice, IsTheWidestAvailableOfTheBuildsVariants) {
    BitslicedVariant expected = BitslicedVariant::portable;
    for (const BitslicedVariant variant : bitsliced_variants) {
        if (bitsliced_variant_available(variant)) expected = variant;
    }
    EXPECT_EQ(fastest_bitsliced_variant(), expected);
    for (const BitslicedVariant variant : bitsliced_variants) {
        if (bitsliced_rank(variant) <= bitsliced_rank(expected)) {
            EXPECT_TRUE(bitsliced_variant_available(variant)) << name_of(variant);
        }
    }
    for (const BitslicedVariant variant :
         {BitslicedVariant::sse2, BitslicedVariant::avx2, BitslicedVariant::avx512,
          BitslicedVariant::neon, BitslicedVariant::neon_sha3}) {
        if (!bitsliced_variant_built(variant)) {
            EXPECT_FALSE(bitsliced_variant_available(variant)) << name_of(variant);
        }
    }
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
